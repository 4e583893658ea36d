// The launcher records of the setup program's helper, and the command line a
// closed launcher is started again with (relaunch.h).
#include "packaging/windows/relaunch/relaunch.h"

#include "internal/foundation/windows_command_line.h"

namespace kiv::relaunch {
namespace {

constexpr std::string_view kLauncherTag = "launcher";
constexpr std::string_view kUnreadableTag = "unreadable";

void appendField(std::string& out, std::string_view field) {
  out += field;
  out += '\0';
}

}  // namespace

std::string encodeLauncher(const Launcher& launcher) {
  std::string out;
  if (!launcher.unreadable.empty()) {
    appendField(out, kUnreadableTag);
    appendField(out, launcher.unreadable);
    return out;
  }
  appendField(out, kLauncherTag);
  appendField(out, launcher.workingDirectory);
  appendField(out, launcher.commandLine);
  return out;
}

Result<std::vector<Launcher>> decodeLaunchers(std::string_view list) {
  std::vector<std::string_view> fields;
  while (!list.empty()) {
    const size_t end = list.find('\0');
    if (end == std::string_view::npos) return Error("launcher list: a record is cut off");
    fields.push_back(list.substr(0, end));
    list.remove_prefix(end + 1);
  }
  std::vector<Launcher> launchers;
  for (size_t i = 0; i < fields.size();) {
    if (fields[i] == kLauncherTag && i + 2 < fields.size()) {
      launchers.push_back({std::string(fields[i + 2]), std::string(fields[i + 1]), ""});
      i += 3;
    } else if (fields[i] == kUnreadableTag && i + 1 < fields.size()) {
      launchers.push_back({"", "", std::string(fields[i + 1])});
      i += 2;
    } else {
      return Error("launcher list: a record is cut off or of no known kind");
    }
  }
  return launchers;
}

std::string relaunchCommandLine(std::string_view program, std::string_view recordedLine) {
  std::vector<std::string> argv = parseWindowsCommandLine(recordedLine);
  if (argv.empty()) argv.emplace_back();
  argv[0] = std::string(program);
  argv.insert(argv.begin() + 1, "-no-open");
  return windowsCommandLine(argv);
}

}  // namespace kiv::relaunch
