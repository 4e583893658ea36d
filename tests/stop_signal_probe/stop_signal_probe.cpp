// stop_signal_probe: subscribes to the stop signals, prints "ready\n", then
// the name of the first one that reaches it ("interrupt\n" or
// "termination\n"), and exits 0. A console program, so that under Wine a
// SIGINT reaches it as Ctrl+C.
#include <string>

#include "internal/foundation/console.h"
#include "internal/foundation/one_slot.h"
#include "internal/foundation/stop_signals.h"

int main() {
  kiv::blockStopSignals();
  kiv::OneSlot<kiv::StopSignal> received;
  kiv::Result<kiv::Registration> subscription =
      kiv::subscribeStopSignals([&received](kiv::StopSignal signal) { received.tryPut(signal); });
  if (!subscription.ok()) {
    kiv::writeStderr("stop_signal_probe: " + subscription.error().message() + "\n");
    return 1;
  }
  kiv::writeStdout("ready\n");
  const kiv::StopSignal signal = received.take();
  kiv::writeStdout(std::string(kiv::stopSignalName(signal)) + "\n");
  return 0;
}
