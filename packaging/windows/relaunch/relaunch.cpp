// The launcher records of the setup program's helper, and the command line a
// closed launcher is started again with (relaunch.h).
#include "packaging/windows/relaunch/relaunch.h"

#include <charconv>
#include <cstddef>
#include <system_error>
#include <utility>

#include "internal/foundation/windows_command_line.h"

namespace kiv::relaunch {
namespace {

// A launcher whose environment is unknown: an older helper's record, or one
// whose environment could not be read (the token's user and elevation, then
// the reason, follow the command line).
constexpr std::string_view kLauncherTag = "launcher";
constexpr std::string_view kNoEnvironmentTag = "launcher-no-environment";
// After the command line: the token's user and elevation (both empty when
// unknown), then the number of variables, and each of them.
constexpr std::string_view kEnvironmentTag = "launcher-environment";
constexpr std::string_view kUnreadableTag = "unreadable";

// The NUL ends a field rather than parting two, so an empty field still leaves its mark and the
// fields after it keep their positions.
void appendField(std::string& out, std::string_view field) {
  out += field;
  out += '\0';
}

}  // namespace

// The tag comes first because it settles how many fields follow: one for an unreadable launcher,
// five without an environment, and five plus the variables with one.
std::string encodeLauncher(const Launcher& launcher) {
  std::string out;
  if (!launcher.unreadable.empty()) {
    appendField(out, kUnreadableTag);
    appendField(out, launcher.unreadable);
    return out;
  }
  appendField(out, launcher.environment ? kEnvironmentTag : kNoEnvironmentTag);
  appendField(out, launcher.workingDirectory);
  appendField(out, launcher.commandLine);
  // Both token fields are written even when the token is unknown, so the field after them stays at
  // offset 5. An empty elevation matches no name in elevationNamed, which is how decodeLaunchers
  // sees that there was no token.
  appendField(out, launcher.token ? std::string_view(launcher.token->user) : "");
  appendField(out, launcher.token ? elevationName(launcher.token->elevation) : "");
  if (!launcher.environment) {
    appendField(out, launcher.environmentUnreadable);
    return out;
  }
  // The count marks where the record ends; a variable is free text, so the reader could not tell
  // by its look whether it is the next record's tag.
  appendField(out, std::to_string(launcher.environment->size()));
  for (const std::string& variable : *launcher.environment) appendField(out, variable);
  return out;
}

// Cuts the text into fields first, then walks them record by record, the tag at `i` giving the
// step to the next. One bad record fails the whole list.
Result<std::vector<Launcher>> decodeLaunchers(std::string_view list) {
  std::vector<std::string_view> fields;
  while (!list.empty()) {
    const size_t end = list.find('\0');
    // Text after the last NUL is a field whose end was never written.
    if (end == std::string_view::npos) return Error("launcher list: a record is cut off");
    fields.push_back(list.substr(0, end));
    list.remove_prefix(end + 1);
  }
  std::vector<Launcher> launchers;
  for (size_t i = 0; i < fields.size();) {
    if (fields[i] == kLauncherTag && i + 2 < fields.size()) {
      launchers.push_back({std::string(fields[i + 2]), std::string(fields[i + 1]), ""});
      i += 3;
    } else if ((fields[i] == kNoEnvironmentTag || fields[i] == kEnvironmentTag) &&
               i + 5 < fields.size()) {
      // The record holds the directory before the command line, the struct the other way round,
      // hence offset 2 before offset 1.
      Launcher launcher{std::string(fields[i + 2]), std::string(fields[i + 1]), ""};
      if (const std::optional<Elevation> elevation = elevationNamed(fields[i + 4])) {
        launcher.token = TokenFacts{std::string(fields[i + 3]), *elevation};
      }
      if (fields[i] == kNoEnvironmentTag) {
        launcher.environmentUnreadable = std::string(fields[i + 5]);
        launchers.push_back(std::move(launcher));
        i += 6;
        continue;
      }
      size_t count = 0;
      const std::string_view countText = fields[i + 5];
      const auto [end, error] =
          std::from_chars(countText.data(), countText.data() + countText.size(), count);
      // The whole field must be a number. The count is held against the fields left, not added to
      // `i`, so a huge one cannot overflow; the branch's own check keeps i + 6 within
      // fields.size().
      if (error != std::errc() || end != countText.data() + countText.size() || countText.empty() ||
          count > fields.size() - (i + 6)) {
        return Error("launcher list: a record is cut off or of no known kind");
      }
      const auto first = fields.begin() + static_cast<std::ptrdiff_t>(i + 6);
      // Copies the views into strings of their own. A count of 0 gives an empty environment, which
      // is not the same as none.
      launcher.environment.emplace(first, first + static_cast<std::ptrdiff_t>(count));
      launchers.push_back(std::move(launcher));
      i += 6 + count;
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
  // Makes sure there is a slot for the program, which the next two lines rely on.
  if (argv.empty()) argv.emplace_back();
  argv[0] = std::string(program);
  argv.insert(argv.begin() + 1, "-no-open");
  return windowsCommandLine(argv);
}

std::string environmentBlock(const std::vector<std::string>& environment) {
  std::string block;
  for (const std::string& variable : environment) {
    block += variable;
    block += '\0';
  }
  if (environment.empty()) block += '\0';
  block += '\0';
  return block;
}


std::string_view elevationName(Elevation elevation) {
  switch (elevation) {
    case Elevation::full:
      return "full";
    case Elevation::limited:
      return "limited";
    case Elevation::standard:
      break;
  }
  return "default";
}

std::optional<Elevation> elevationNamed(std::string_view name) {
  // Searches through elevationName, so the two directions cannot drift apart.
  for (Elevation e : {Elevation::standard, Elevation::full, Elevation::limited}) {
    if (name == elevationName(e)) return e;
  }
  return std::nullopt;
}

StartWith chooseStart(const StartFacts& facts) {
  if (facts.allUsers) return StartWith::nothing;
  // Without a reference a full token counts as raised, since nothing shows that the user had such
  // rights.
  const bool raised = [&] {
    if (facts.own.elevation != Elevation::full) return false;
    return !facts.reference || facts.reference->elevation != Elevation::full;
  }();
  // Must come before the user comparison, which reads the reference.
  if (!facts.reference) return raised ? StartWith::nothing : StartWith::ownToken;
  if (facts.own.user == facts.reference->user && !raised) return StartWith::ownToken;
  return facts.shellTokenAvailable ? StartWith::shellToken : StartWith::nothing;
}

}  // namespace kiv::relaunch
