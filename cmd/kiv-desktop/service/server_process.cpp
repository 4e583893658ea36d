// Starting the service (hidden, its output into the tail, bound to the
// launcher's life) and stopping it, and the texts of its exit. Portable.
#include "cmd/kiv-desktop/service/server_process.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "cmd/kiv-desktop/service/discovery.h"
#include "cmd/kiv-desktop/service/service_origin.h"
#include "cmd/kiv-desktop/service/tree_binding.h"
#include "internal/foundation/env.h"
#include "internal/foundation/fs.h"
#include "internal/foundation/kivpath/paths.h"
#include "internal/foundation/lexpath.h"
#include "internal/foundation/text.h"
#include "internal/foundation/windows_command_line.h"

namespace kiv::desktop {
namespace {

std::string hex(uint32_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[value % 16]);
    value /= 16;
  } while (value != 0);
  return out;
}

// Set once the output pipe has reached its end (every writer closed it).
struct DrainState {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
};

void copyOutput(PipeReader pipe, std::shared_ptr<tailBuffer> tail,
                std::shared_ptr<DrainState> drain) {
  std::vector<char> buffer(kCopyChunkBytes);
  for (;;) {
    Result<size_t> n = pipe.read(buffer.data(), buffer.size());
    if (!n.ok() || n.value() == 0) break;
    tail->Write(std::string_view(buffer.data(), n.value()));
  }
  {
    std::lock_guard lock(drain->mu);
    drain->ended = true;
  }
  drain->cv.notify_all();
}

// Posts the result once the service has ended and its output has come in. A
// process the service started may hold the pipe for as long as it lives, so
// the wait for the output is bounded: the result always arrives.
void watchExit(std::shared_ptr<Process> cmd, std::shared_ptr<DrainState> drain,
               std::shared_ptr<OneSlot<ExitResult>> done) {
  Result<ExitStatus> status = cmd->wait();
  {
    std::unique_lock lock(drain->mu);
    drain->cv.wait_for(lock, kOutputDrainLimit, [&] { return drain->ended; });
  }
  done->tryPut(status.ok() ? exitResultOf(status.value()) : ExitResult(status.error()));
}

}  // namespace

ExitResult exitResultOf(const ExitStatus& status) {
  if (status.signal != 0) return Error("signal: " + signalDescription(status.signal));
  if (status.code == 0) return std::nullopt;
  if (status.code >= 0x10000) return Error("exit status 0x" + hex(status.code));
  return Error("exit status " + std::to_string(status.code));
}

std::string exitResultText(const ExitResult& result) {
  return result ? result->message() : "<nil>";
}

std::string outputForMessage(std::string_view tail) {
  const std::string_view trimmed = trimSpace(tail);
  return trimmed.empty() ? std::string(kNoOutput) : std::string(trimmed);
}

int serverProcess::pid() const { return cmd ? cmd->pid() : 0; }

Result<void> serverProcess::stop() {
  {
    std::lock_guard lock(mu);
    wasStopped = true;
  }
  if (!cmd) return {};
  return cmd->kill();
}

bool serverProcess::stopped() const {
  std::lock_guard lock(mu);
  return wasStopped;
}

std::string serverProcess::output() const { return outputForMessage(tail->String()); }

std::vector<std::string> serviceEnvironment(const std::vector<std::string>& entries,
                                            bool windowsRules, std::string_view systemRoot) {
  if (!windowsRules) return entries;
  std::vector<std::string> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string_view name = variableName(entries[i]);
    bool later = false;
    for (size_t j = i + 1; j < entries.size() && !later; ++j) {
      later = sameVariableName(name, variableName(entries[j]), windowsRules);
    }
    if (!later) out.push_back(entries[i]);
  }
  bool hasSystemRoot = false;
  for (const std::string& entry : out) {
    hasSystemRoot =
        hasSystemRoot || sameVariableName(variableName(entry), "SYSTEMROOT", windowsRules);
  }
  if (!hasSystemRoot) out.push_back("SYSTEMROOT=" + std::string(systemRoot));
  return out;
}

Result<std::unique_ptr<serverProcess>> startServer(const std::string& host, int64_t port,
                                                   const std::string& workspace,
                                                   const LockHandle* heldLock,
                                                   StopRequest* request) {
  Result<std::string> program = findKiv();
  if (!program.ok()) return program.error();
  return startServerProgram(program.value(), host, port, workspace, heldLock, request);
}

Result<std::unique_ptr<serverProcess>> startServerProgram(const std::string& program,
                                                          const std::string& host, int64_t port,
                                                          const std::string& workspace,
                                                          const LockHandle* heldLock,
                                                          StopRequest* request) {
  ProcessOptions options;
  options.program = program;
  options.args = serviceArguments(host, port);

  // A relative workspace stays relative: it names a place under the
  // launcher's working directory, as the user typed it.
  const std::string dir =
      workspace.empty() ? NativePath::join({kivpath::KivHome(), "workspace"}) : workspace;
  if (makeDirectories(dir).ok()) options.workDir = dir;

  options.environment = serviceEnvironment(environmentEntries(), environmentNamesIgnoreCase(),
                                           getEnvOrEmpty("SYSTEMROOT"));
  options.hidden = true;
  options.stdinMode = StdinMode::null;
  options.output = OutputMode::mergedPipe;
  std::shared_ptr<TreeBinding> binding = prepareTreeBinding(options);
  options.treeBinding.guardianHolds = heldLock;
  // What the guardian keeps of the launch: the port, for the stop command.
  options.treeBinding.guardianTitle = serviceGuardianTitle(port);
  options.abandonStartOn = request;

  Result<Process> started = Process::start(options);
  if (!started.ok()) return Error::wrap("无法启动 " + program, started.error());
  auto cmd = std::make_shared<Process>(std::move(started).value());

  auto service = std::make_unique<serverProcess>();
  service->cmd = cmd;
  service->release = attachTreeBinding(std::move(binding), cmd);

  auto drain = std::make_shared<DrainState>();
  if (std::optional<PipeReader> pipe = cmd->takeOutput()) {
    std::thread(copyOutput, std::move(*pipe), service->tail, drain).detach();
  } else {
    drain->ended = true;
  }
  // Both tasks own what they touch, so neither needs the record to outlive
  // them: the copier may still be reading from a pipe that a process the
  // service started keeps open after the launcher is done with the service.
  std::thread(watchExit, cmd, drain, service->done).detach();
  return service;
}

}  // namespace kiv::desktop
