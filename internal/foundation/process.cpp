// What a started child's owner does the same way on every system: the end is
// observed by one thread at a time and recorded once; every later question is
// answered from the record.

#include <utility>

#include "internal/foundation/process.h"
#include "internal/foundation/process_impl.h"

namespace kiv {

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

int Process::pid() const { return impl_->pid; }
bool Process::inJob() const { return impl_->inJob; }

std::optional<PipeReader> Process::takeOutput() { return std::exchange(impl_->out, std::nullopt); }
std::optional<PipeReader> Process::takeError() { return std::exchange(impl_->err, std::nullopt); }

namespace {

// Runs `look` as the one observer, without the lock, and hands back what it
// saw; the caller records it.
template <typename Look>
auto observe(Process::Impl& impl, std::unique_lock<std::mutex>& lock, Look look) {
  impl.observing = true;
  lock.unlock();
  auto seen = look();
  lock.lock();
  impl.observing = false;
  impl.observerDone.notify_all();
  return seen;
}

}  // namespace

Result<ExitStatus> Process::wait() {
  Impl& impl = *impl_;
  std::unique_lock<std::mutex> lock(impl.mutex);
  impl.observerDone.wait(lock, [&] { return impl.ended || !impl.observing; });
  if (impl.ended) return impl.status;
  Result<ExitStatus> seen = observe(impl, lock, [&] { return impl.observeEnd(); });
  if (!seen.ok()) return seen.error();
  impl.ended = true;
  return impl.status = seen.value();
}

std::optional<ExitStatus> Process::tryWait() {
  Impl& impl = *impl_;
  std::unique_lock<std::mutex> lock(impl.mutex);
  if (impl.ended) return impl.status;
  // The wait() that observes records the end as soon as it comes.
  if (impl.observing) return std::nullopt;
  const std::optional<ExitStatus> seen = observe(impl, lock, [&] { return impl.peekEnd(); });
  if (!seen) return std::nullopt;
  impl.ended = true;
  return impl.status = *seen;
}

Result<void> Process::kill() { return impl_->killUnlessEnded(); }
Result<void> Process::killGroup() { return impl_->killTree(); }

Result<void> Process::Impl::killUnlessEnded() {
  std::lock_guard<std::mutex> lock(mutex);
  if (ended) return {};
  return signalChild();
}

}  // namespace kiv
