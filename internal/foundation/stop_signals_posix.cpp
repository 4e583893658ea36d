// Interrupt and termination requests on POSIX: blocked signals taken by one
// waiter thread.
#ifdef _WIN32
#error "stop_signals_posix.cpp is for POSIX builds"
#endif

#include "internal/foundation/stop_signals.h"
#include "internal/foundation/stop_request.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace kiv {

namespace {

// The waiter sleeps in sigwaitinfo with no timeout, so an idle process makes no
// wake-ups at all. To end it, the end of the subscription sends this signal to
// the waiter thread alone (pthread_kill); the waiter keeps it blocked and waits for it
// together with the stop signals, so it can only ever be taken there, never
// run a handler or end the process.
int wakeSignal() { return SIGRTMIN; }

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

std::mutex subscriberMutex;
bool subscribed = false;

// The waiter thread of one subscription.
struct Subscription {
  StopSignalCallback onSignal;
  std::atomic<bool> ending{false};
  std::thread waiter;

  void wait(sigset_t set) {
    for (;;) {
      siginfo_t info;
      const int signal = sigwaitinfo(&set, &info);
      if (signal < 0) continue;  // EINTR: a stopped-and-continued process
      if (signal == wakeSignal()) {
        if (ending.load()) return;
        continue;  // someone else's; not ours to act on
      }
      onSignal(signal == SIGINT ? StopSignal::interrupt : StopSignal::termination);
    }
  }

  void end() {
    ending.store(true);
    pthread_kill(waiter.native_handle(), wakeSignal());
    waiter.join();
    std::lock_guard lock(subscriberMutex);
    subscribed = false;
  }
};

}  // namespace

void blockStopSignals() {
  const sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void restoreStopSignalDefaults() {
  const sigset_t set = stopSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

Result<Registration> subscribeStopSignals(StopSignalCallback onSignal) {
  std::lock_guard lock(subscriberMutex);
  if (subscribed) return Error("stop signals already have a subscriber");

  sigset_t set = stopSet();
  sigaddset(&set, wakeSignal());
  // The waiter must start with all three blocked: a wake-up that reached it
  // before it blocked them itself would end the process (the default action
  // of a real-time signal). A thread inherits its creator's mask, so block
  // them here for the moment of creation.
  sigset_t previous;
  if (const int rc = pthread_sigmask(SIG_BLOCK, &set, &previous); rc != 0) {
    return errnoError("pthread_sigmask", rc);
  }
  auto subscription = std::make_shared<Subscription>();
  subscription->onSignal = std::move(onSignal);
  subscription->waiter = std::thread([raw = subscription.get(), set] { raw->wait(set); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  subscribed = true;
  return Registration([subscription] { subscription->end(); });
}

int exitCodeFor(StopSignal signal) {
  switch (signal) {
    case StopSignal::interrupt:
      return 128 + SIGINT;
    case StopSignal::termination:
      return 128 + SIGTERM;
    case StopSignal::sessionEnd:
      break;
  }
  return 0;
}

void endAsSignalIfOne(int exitCode) {
  int signal = 0;
  if (exitCode == exitCodeFor(StopSignal::interrupt)) signal = SIGINT;
  if (exitCode == exitCodeFor(StopSignal::termination)) signal = SIGTERM;
  if (signal == 0) return;
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(signal, &defaultAction, nullptr);
  // The stop signals are blocked in every thread, so the one raised here
  // waits for this thread to unblock it and then ends the process.
  raise(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace kiv
