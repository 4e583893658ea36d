/*
 * Acts out one small behaviour per run, chosen by the second element of the argument vector, and
 * returns the exit code for the caller's main to pass on. helperMain compares that word with each
 * command in turn, and a match returns at once. Only the spawn command starts another process,
 * running the same program with the remaining arguments as its command. Usage errors and a failed
 * spawn return 2 with a message on standard error.
 */
#include "tests/process/process_helper.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/foundation/console.h"
#include "internal/foundation/env.h"
#include "internal/foundation/process.h"
#include "internal/foundation/text.h"

namespace processhelper {
namespace {

using kiv::writeStderr;
using kiv::writeStdout;

void sleepMs(long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The option counts only directly after the command: {"helper", "spawn", "--pdeath", "sleep", "5"}
// moves `next` to 3, and the child gets {"sleep", "5"}.
int spawn(const std::vector<std::string>& args) {
  kiv::ProcessOptions options;
  options.program = args[0];
  size_t next = 2;
  if (next < args.size() && args[next] == "--pdeath") {
    options.treeBinding.killOnParentDeath = true;
    ++next;
  }
  options.args.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  // The child writes to this process's own output, so a reader of that pipe sees its end only once
  // both have closed it.
  options.output = kiv::OutputMode::inherit;
  kiv::Result<kiv::Process> child = kiv::Process::start(options);
  if (!child.ok()) {
    writeStderr("spawn: " + child.error().message() + "\n");
    return 2;
  }
  writeStdout("child " + std::to_string(child.value().pid()) + "\n");
  sleepMs(60000);
  return 0;
}

}  // namespace

int helperMain(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    writeStderr("process_helper: no command\n");
    return 2;
  }
  const std::string& command = args[1];
  if (command == "args") {
    for (size_t i = 2; i < args.size(); ++i) writeStdout(kiv::quote(args[i]) + "\n");
    return 0;
  }
  if (command == "cwd") {
    // With an error code the call does not throw; a failure gives an empty path and so a blank
    // line.
    std::error_code ec;
    const std::u8string cwd = std::filesystem::current_path(ec).u8string();
    writeStdout(std::string(cwd.begin(), cwd.end()) + "\n");
    return 0;
  }
  if (command == "env") {
    for (size_t i = 2; i < args.size(); ++i) {
      writeStdout(kiv::getEnv(args[i]).value_or("<unset>") + "\n");
    }
    return 0;
  }
  if (command == "stdin") {
    size_t total = 0;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) total += n;
    writeStdout("read " + std::to_string(total) + " bytes\n");
    return 0;
  }
  // Without its operand a command matches nothing here and ends as an unknown command.
  if (command == "interleave" && args.size() > 2) {
    const int count = std::atoi(args[2].c_str());
    for (int i = 0; i < count; ++i) {
      writeStdout("out " + std::to_string(i) + "\n");
      writeStderr("err " + std::to_string(i) + "\n");
    }
    return 0;
  }
  if (command == "exit" && args.size() > 2) {
    // Base 0 reads the prefix: "0x10" gives 16 and "010" gives 8. Parsing as unsigned lets codes
    // above INT_MAX through, their low 32 bits kept by the cast.
    return static_cast<int>(std::strtoul(args[2].c_str(), nullptr, 0));
  }
  if (command == "sleep" && args.size() > 2) {
    sleepMs(std::atoll(args[2].c_str()));
    return 0;
  }
  if (command == "spawn") return spawn(args);
  writeStderr("process_helper: unknown command " + command + "\n");
  return 2;
}

}  // namespace processhelper
