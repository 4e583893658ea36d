#include "tests/support/child.h"

#include "tests/support/child_impl.h"

namespace kivtest {

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Child::~Child() {
  if (!impl_->exited()) {
    impl_->kill();
    (void)impl_->waitExit(std::chrono::seconds(10));
  }
  impl_->joinReaders();
}

kiv::Result<std::unique_ptr<Child>> Child::start(const std::string& program,
                                                 const ChildOptions& options) {
  kiv::Result<std::unique_ptr<Impl>> impl = Impl::spawn(program, options);
  if (!impl.ok()) return impl.error();
  return std::unique_ptr<Child>(new Child(std::move(impl).value()));
}

int Child::pid() const { return impl_->pid(); }
void Child::interrupt() { impl_->interrupt(); }
void Child::terminate() { impl_->terminate(); }
void Child::kill() { impl_->kill(); }

std::optional<ExitCode> Child::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<ExitCode> code = impl_->waitExit(timeout);
  if (!code) return std::nullopt;
  if (!impl_->output.waitClosed(deadline)) return std::nullopt;
  return code;
}

std::optional<ExitCode> Child::waitExit(std::chrono::milliseconds timeout) {
  return impl_->waitExit(timeout);
}

bool Child::waitForOutput(std::string_view needle, std::chrono::milliseconds timeout) {
  return impl_->output.waitFor(needle, std::chrono::steady_clock::now() + timeout);
}

std::string Child::out() const { return impl_->output.out(); }
std::string Child::err() const { return impl_->output.err(); }

kiv::Result<Finished> runProgram(const std::string& program, const ChildOptions& options,
                                 std::chrono::milliseconds timeout) {
  kiv::Result<std::unique_ptr<Child>> child = Child::start(program, options);
  if (!child.ok()) return child.error();
  Child& c = *child.value();
  std::optional<ExitCode> code = c.wait(timeout);
  if (!code) {
    return kiv::Error(program + " did not end within " + std::to_string(timeout.count()) +
                      " ms; output so far: " + c.out() + c.err());
  }
  return Finished{*code, c.out(), c.err()};
}

std::string builtProgram(std::string_view cmakePath) {
  std::string path(cmakePath);
#ifdef _WIN32
  // Test-only code: under Wine the build's Unix paths are reached through Z:.
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
  }
#endif
  return path;
}

}  // namespace kivtest
