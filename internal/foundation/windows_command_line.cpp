// Windows command lines: quoting and parsing by the runtime's rules, and batch
// files through cmd.exe. Portable, for the Windows build and its tests.
#include "internal/foundation/windows_command_line.h"

#include <algorithm>

#include "internal/foundation/text.h"

namespace kiv {

std::string quoteWindowsArgument(std::string_view argument) {
  const bool quoted =
      argument.empty() || argument.find_first_of(" \t\n\v") != std::string_view::npos;
  if (!quoted && argument.find('"') == std::string_view::npos) return std::string(argument);

  std::string out;
  out.reserve(argument.size() + 2);
  if (quoted) out += '"';
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // A closing quote follows: the backslashes before it are doubled so that
  // it stays a closing quote.
  out.append(quoted ? 2 * backslashes : backslashes, '\\');
  if (quoted) out += '"';
  return out;
}

std::string windowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i == 0) {
      const std::string& program = argv[0];
      if (program.empty() || program.find_first_of(" \t") != std::string::npos) {
        line += '"' + program + '"';
      } else {
        line += program;
      }
      continue;
    }
    line += ' ';
    line += quoteWindowsArgument(argv[i]);
  }
  return line;
}

std::vector<std::string> parseWindowsCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  if (n == 0) return args;

  std::string program;
  if (line[0] == '"') {
    const size_t close = line.find('"', 1);
    program = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    i = close == std::string_view::npos ? n : close + 1;
  } else {
    while (i < n && line[i] != ' ' && line[i] != '\t') program += line[i++];
  }
  args.push_back(std::move(program));

  auto isBlank = [&](size_t k) { return line[k] == ' ' || line[k] == '\t'; };
  while (true) {
    while (i < n && isBlank(i)) ++i;
    if (i >= n) break;
    std::string arg;
    bool inQuotes = false;
    while (i < n && (inQuotes || !isBlank(i))) {
      if (line[i] == '\\') {
        size_t backslashes = 0;
        while (i < n && line[i] == '\\') {
          ++backslashes;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            arg += '"';
            ++i;
          }
          // An even count leaves the quote to the branch below.
        } else {
          arg.append(backslashes, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        ++i;
        if (inQuotes && i < n && line[i] == '"') {
          // Two quotes inside a quoted part: a literal quote, and the quoted
          // part ends there (CommandLineToArgvW's reading).
          arg += '"';
          ++i;
          inQuotes = false;
        } else {
          inQuotes = !inQuotes;
        }
        continue;
      }
      arg += line[i++];
    }
    args.push_back(std::move(arg));
  }
  return args;
}

namespace {

// The interpreter's switches before the command, as batchCommandLine writes
// them.
const std::vector<std::string> kBatchSwitches = {"/d", "/s", "/c"};

bool isCommandInterpreter(std::string_view program) {
  const size_t slash = program.find_last_of("\\/");
  const std::string_view name =
      slash == std::string_view::npos ? program : program.substr(slash + 1);
  return lowerAscii(name) == "cmd.exe";
}

// The interpreter and its switches, each as its own argument.
std::vector<std::string> interpreterHead(std::string_view interpreter) {
  std::vector<std::string> head{std::string(interpreter)};
  head.insert(head.end(), kBatchSwitches.begin(), kBatchSwitches.end());
  return head;
}

}  // namespace

std::string batchCommandLine(std::string_view interpreter, const std::vector<std::string>& argv) {
  return windowsCommandLine(interpreterHead(interpreter)) + " \"" + windowsCommandLine(argv) + '"';
}

std::vector<std::string> parseProcessCommandLine(std::string_view line) {
  std::vector<std::string> args = parseWindowsCommandLine(line);
  if (args.empty() || !isCommandInterpreter(args.front())) return args;
  // cmd.exe does not split its line by the usual rules: with /s, what follows
  // /c is one command once its first and last quotes are gone. Only the exact
  // form batchCommandLine writes is read that way.
  const std::vector<std::string> head = interpreterHead(args.front());
  const std::string prefix = windowsCommandLine(head) + " \"";
  if (line.size() <= prefix.size() || line.substr(0, prefix.size()) != prefix ||
      line.back() != '"') {
    return args;
  }
  std::vector<std::string> read = head;
  read.emplace_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
  return read;
}

std::optional<std::string> batchCommandOf(const std::vector<std::string>& args) {
  if (args.empty() || !isCommandInterpreter(args.front())) return std::nullopt;
  const std::vector<std::string> head = interpreterHead(args.front());
  if (args.size() != head.size() + 1 || !std::equal(head.begin(), head.end(), args.begin())) {
    return std::nullopt;
  }
  return args.back();
}

namespace {

bool unsafeForBatch(std::string_view text) {
  return text.find_first_of("%^&|<>!\"\r\n") != std::string_view::npos;
}

}  // namespace

Result<void> checkBatchArguments(std::string_view program, const std::vector<std::string>& args) {
  if (unsafeForBatch(program)) {
    return Error("batch file path \"" + std::string(program) +
                 "\" cannot be passed safely to cmd.exe");
  }
  for (const std::string& arg : args) {
    if (unsafeForBatch(arg)) {
      return Error("argument " + quote(arg) + " cannot be passed safely to a batch file");
    }
  }
  return {};
}

}  // namespace kiv
