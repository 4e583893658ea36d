// Child processes on Windows: CreateProcessW (hidden, in a job, with chosen
// handles), wait and kill.
#ifndef _WIN32
#error "process_windows.cpp is for Windows builds"
#endif

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "internal/foundation/process.h"
#include "internal/foundation/process_impl.h"
#include "internal/foundation/text.h"
#include "internal/foundation/win32.h"
#include "internal/foundation/windows_command_line.h"

namespace kiv {
namespace {

bool isFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(toApiPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

/// The extension of the last path element, lower-case, with its dot; "" if none.
std::string extensionOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/:");
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return lowerAscii(path.substr(dot));
}

Result<std::string> resolveProgram(const std::string& program) {
  if (!extensionOf(program).empty()) return program;
  for (const char* extension : {".com", ".exe", ".bat", ".cmd"}) {
    const std::string candidate = program + extension;
    if (isFile(candidate)) return candidate;
  }
  return Error("program \"" + program + "\" not found with .com, .exe, .bat or .cmd");
}

std::wstring commandInterpreter() {
  wchar_t directory[MAX_PATH];
  const UINT n = GetSystemDirectoryW(directory, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return std::wstring(directory, n) + L"\\cmd.exe";
  wchar_t comspec[MAX_PATH];
  const DWORD m = GetEnvironmentVariableW(L"ComSpec", comspec, MAX_PATH);
  if (m > 0 && m < MAX_PATH) return std::wstring(comspec, m);
  return L"cmd.exe";
}

/// An inheritable duplicate of a handle of this process, for one child.
Result<UniqueHandle> inheritableCopy(HANDLE handle) {
  HANDLE self = GetCurrentProcess();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return lastWindowsError("DuplicateHandle");
  }
  return UniqueHandle(copy);
}

/// The parent's standard handle, or the null device when it has none (a GUI
/// program started from the desktop).
Result<UniqueHandle> inheritedStandard(DWORD which, HANDLE nullDevice) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) h = nullDevice;
  return inheritableCopy(h);
}

Result<UniqueHandle> openNullDevice() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &sa, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastWindowsError("CreateFileW NUL");
  return UniqueHandle(h);
}

// The pipe is made non-inheritable; only the child's end gets an inheritable
// copy, which lives until CreateProcessW has handed it on.
Result<void> makePipe(UniqueHandle& readEnd, UniqueHandle& childEnd) {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return lastWindowsError("CreatePipe");
  readEnd.reset(r);
  UniqueHandle writeEnd(w);
  Result<UniqueHandle> copy = inheritableCopy(writeEnd.get());
  if (!copy.ok()) return copy.error();
  childEnd = std::move(copy).value();
  return {};
}

class AttributeList {
 public:
  // `job`, when given, makes the child a member from its creation. The list
  // keeps the addresses, so both must outlive it; the system only reads them.
  Result<void> init(const HANDLE* handles, size_t count, const HANDLE* job) {
    const DWORD attributes = job != nullptr ? 2 : 1;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, attributes, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, attributes, 0, &size)) {
      list_ = nullptr;
      return lastWindowsError("InitializeProcThreadAttributeList");
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   const_cast<HANDLE*>(handles), count * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      return lastWindowsError("UpdateProcThreadAttribute");
    }
    if (job != nullptr &&
        !UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST,
                                   const_cast<HANDLE*>(job), sizeof(HANDLE), nullptr, nullptr)) {
      return lastWindowsError("UpdateProcThreadAttribute");
    }
    return {};
  }
  ~AttributeList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// CreateProcessW takes a current directory of at most MAX_PATH - 2
// characters (a backslash is added to it), long paths turned on or not. A
// longer one is passed by its short (8.3) name; with no short name that fits,
// the start fails rather than the child running in another folder (Wine
// would start it in C:\windows).
Result<std::wstring> processWorkDir(const std::string& dir) {
  std::wstring wide = toWide(dir);
  if (wide.size() <= MAX_PATH - 2) return wide;
  const std::wstring full = toApiPath(dir);
  std::wstring shortName(full.size() + 1, L'\0');
  DWORD n = GetShortPathNameW(full.c_str(), shortName.data(), static_cast<DWORD>(shortName.size()));
  if (n >= shortName.size()) {
    shortName.resize(n);
    n = GetShortPathNameW(full.c_str(), shortName.data(), static_cast<DWORD>(shortName.size()));
  }
  if (n == 0 || n >= shortName.size()) return lastWindowsError("GetShortPathNameW");
  shortName.resize(n);
  wide = toWide(stripExtendedPrefix(fromWide(shortName)));
  if (wide.size() > MAX_PATH - 2) return windowsError("CreateProcessW", ERROR_FILENAME_EXCED_RANGE);
  return wide;
}

/// What CreateProcessW runs: the program, or the command interpreter for a
/// batch file, its command line, and the environment block (empty: this
/// process's own).
struct CommandLine {
  std::wstring application;
  std::wstring line;
  std::wstring environment;
};

// Each entry ends in a NUL and the block in one more, so an empty block is
// two NULs.
std::wstring environmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& entry : entries) {
    block += toWide(entry);
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

Result<CommandLine> commandLineFor(const ProcessOptions& options) {
  Result<std::string> resolved = resolveProgram(options.program);
  if (!resolved.ok()) return resolved.error();
  const std::string& program = resolved.value();
  const std::string extension = extensionOf(program);

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  CommandLine command;
  if (extension == ".bat" || extension == ".cmd") {
    if (Result<void> r = checkBatchArguments(program, options.args); !r.ok()) return r.error();
    command.application = commandInterpreter();
    command.line = toWide(batchCommandLine(fromWide(command.application), argv));
  } else {
    command.application = toWide(program);
    command.line = toWide(windowsCommandLine(argv));
  }
  if (options.environment) command.environment = environmentBlock(*options.environment);
  return command;
}

/// What the child's standard streams come from (the null device for what it
/// does not get), and the pipes its output is read through. The child's ends
/// (inRead, outWrite, errWrite) are inheritable: copies of this process's
/// standard handles, or the pipes' write ends.
struct StandardHandles {
  UniqueHandle nullDevice;
  UniqueHandle inRead, outWrite, errWrite;
  UniqueHandle outRead, errRead;
  HANDLE stdinHandle = nullptr;
  HANDLE stdoutHandle = nullptr;
  HANDLE stderrHandle = nullptr;
};

Result<void> openStandardHandles(const ProcessOptions& options, StandardHandles& handles) {
  Result<UniqueHandle> nullDevice = openNullDevice();
  if (!nullDevice.ok()) return nullDevice.error();
  handles.nullDevice = std::move(nullDevice).value();
  const HANDLE null = handles.nullDevice.get();
  if (options.stdinMode == StdinMode::inherit) {
    Result<UniqueHandle> h = inheritedStandard(STD_INPUT_HANDLE, null);
    if (!h.ok()) return h.error();
    handles.inRead = std::move(h).value();
  }
  handles.stdinHandle = handles.inRead.valid() ? handles.inRead.get() : null;
  handles.stdoutHandle = handles.stderrHandle = null;
  switch (options.output) {
    case OutputMode::null:
      break;
    case OutputMode::inherit: {
      Result<UniqueHandle> out = inheritedStandard(STD_OUTPUT_HANDLE, null);
      if (!out.ok()) return out.error();
      Result<UniqueHandle> err = inheritedStandard(STD_ERROR_HANDLE, null);
      if (!err.ok()) return err.error();
      handles.outWrite = std::move(out).value();
      handles.errWrite = std::move(err).value();
      handles.stdoutHandle = handles.outWrite.get();
      handles.stderrHandle = handles.errWrite.get();
      break;
    }
    case OutputMode::mergedPipe:
      if (Result<void> r = makePipe(handles.outRead, handles.outWrite); !r.ok()) {
        return r.error();
      }
      handles.stdoutHandle = handles.stderrHandle = handles.outWrite.get();
      break;
    case OutputMode::separatePipes:
      if (Result<void> r = makePipe(handles.outRead, handles.outWrite); !r.ok()) {
        return r.error();
      }
      if (Result<void> r = makePipe(handles.errRead, handles.errWrite); !r.ok()) {
        return r.error();
      }
      handles.stdoutHandle = handles.outWrite.get();
      handles.stderrHandle = handles.errWrite.get();
      break;
  }
  return {};
}

/// Everything CreateProcessW is given but the attribute list, which each
/// attempt makes anew. It points into what it was made from.
struct ChildPlan {
  const wchar_t* application = nullptr;
  wchar_t* commandLine = nullptr;    // CreateProcessW may write to it
  wchar_t* environment = nullptr;    // nullptr: this process's own
  const wchar_t* workDir = nullptr;  // nullptr: this process's own
  HANDLE stdinHandle = nullptr;
  HANDLE stdoutHandle = nullptr;
  HANDLE stderrHandle = nullptr;
  HANDLE inherit[3] = {};
  size_t inheritCount = 0;
  HANDLE job = nullptr;
  bool hidden = false;
  bool ownGroup = false;
};

ChildPlan childPlan(const ProcessOptions& options, CommandLine& command,
                    const StandardHandles& handles, const std::wstring& workDir) {
  ChildPlan plan;
  plan.application = command.application.c_str();
  plan.commandLine = command.line.data();
  plan.environment = command.environment.empty() ? nullptr : command.environment.data();
  plan.workDir = workDir.empty() ? nullptr : workDir.c_str();
  plan.stdinHandle = handles.stdinHandle;
  plan.stdoutHandle = handles.stdoutHandle;
  plan.stderrHandle = handles.stderrHandle;
  // Only these handles reach the child, whatever else this process has made
  // inheritable (a handle may appear only once in the list).
  for (HANDLE h : {handles.stdinHandle, handles.stdoutHandle, handles.stderrHandle}) {
    HANDLE* const end = plan.inherit + plan.inheritCount;
    if (std::find(plan.inherit, end, h) == end) plan.inherit[plan.inheritCount++] = h;
  }
  plan.job = reinterpret_cast<HANDLE>(options.treeBinding.windowsJob);
  plan.hidden = options.hidden;
  plan.ownGroup = options.treeBinding.ownGroup;
  return plan;
}

/// One CreateProcessW. With `jobAtCreation` the child is a member of the
/// plan's job from its creation; otherwise, with a job, it is created
/// suspended.
Result<PROCESS_INFORMATION> createProcess(const ChildPlan& plan, bool jobAtCreation) {
  AttributeList attributes;
  if (Result<void> r =
          attributes.init(plan.inherit, plan.inheritCount, jobAtCreation ? &plan.job : nullptr);
      !r.ok()) {
    return r.error();
  }
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = plan.stdinHandle;
  info.StartupInfo.hStdOutput = plan.stdoutHandle;
  info.StartupInfo.hStdError = plan.stderrHandle;
  info.lpAttributeList = attributes.get();
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (plan.hidden) {
    info.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    info.StartupInfo.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW;
  }
  if (plan.ownGroup) flags |= CREATE_NEW_PROCESS_GROUP;
  if (plan.job != nullptr && !jobAtCreation) flags |= CREATE_SUSPENDED;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(plan.application, plan.commandLine, nullptr, nullptr, TRUE, flags,
                      plan.environment, plan.workDir, &info.StartupInfo, &pi)) {
    return lastWindowsError("CreateProcessW");
  }
  return pi;
}

struct CreatedChild {
  UniqueHandle process;
  DWORD pid = 0;
  bool inJob = false;
};

// A child created suspended is assigned to the job, then let run; one the
// system does not assign runs outside it. One that cannot be let run is ended.
Result<void> joinJobAndResume(HANDLE job, CreatedChild& child, HANDLE thread) {
  child.inJob = AssignProcessToJobObject(job, child.process.get());
  if (ResumeThread(thread) == static_cast<DWORD>(-1)) {
    Error error = lastWindowsError("ResumeThread");
    TerminateProcess(child.process.get(), 1);
    return error;
  }
  return {};
}

// The create call. The job is named at creation, so the child is a member
// before its first instruction: a launcher killed while CreateProcessW runs
// (under Wine that takes a good part of a second) cannot leave it outside.
// Should the system refuse that, the child is created suspended and assigned
// before it runs (stranded, suspended, if the launcher dies in between).
Result<CreatedChild> createChild(const ChildPlan& plan) {
  const bool job = plan.job != nullptr;
  Result<PROCESS_INFORMATION> created = createProcess(plan, job);
  const bool inJob = job && created.ok();
  if (!created.ok() && job) created = createProcess(plan, false);
  if (!created.ok()) return created.error();
  const PROCESS_INFORMATION pi = created.value();
  CreatedChild child{UniqueHandle(pi.hProcess), pi.dwProcessId, inJob};
  UniqueHandle thread(pi.hThread);
  if (job && !inJob) {
    if (Result<void> r = joinJobAndResume(plan.job, child, thread.get()); !r.ok()) {
      return r.error();
    }
  }
  return child;
}

}  // namespace

struct PipeReader::Os {
  UniqueHandle handle;
};

PipeReader::PipeReader(std::unique_ptr<Os> os) : os_(std::move(os)) {}
PipeReader::PipeReader(PipeReader&&) noexcept = default;
PipeReader& PipeReader::operator=(PipeReader&&) noexcept = default;
PipeReader::~PipeReader() = default;

Result<size_t> PipeReader::read(char* buffer, size_t size) {
  const DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(os_->handle.get(), buffer, chunk, &got, nullptr)) {
    // Every writer closed its end.
    if (GetLastError() == ERROR_BROKEN_PIPE) return size_t{0};
    return lastWindowsError("ReadFile");
  }
  return static_cast<size_t>(got);
}

// The owned handle keeps the id from being reused, so terminating is safe at
// any time; once the end is known it is still left undone, so the exit code
// that was seen stays the child's.
struct Process::Impl::Os {
  UniqueHandle process;

  Result<ExitStatus> exitStatus() const {
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return lastWindowsError("GetExitCodeProcess");
    ExitStatus status;
    status.code = code;
    return status;
  }
};

Process::Impl::~Impl() = default;

Result<ExitStatus> Process::Impl::observeEnd() {
  if (WaitForSingleObject(os->process.get(), INFINITE) == WAIT_FAILED) {
    return lastWindowsError("WaitForSingleObject");
  }
  return os->exitStatus();
}

std::optional<ExitStatus> Process::Impl::peekEnd() {
  if (WaitForSingleObject(os->process.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
  Result<ExitStatus> status = os->exitStatus();
  if (!status.ok()) return std::nullopt;
  return status.value();
}

Result<void> Process::Impl::signalChild() {
  if (!TerminateProcess(os->process.get(), 1)) {
    const DWORD error = GetLastError();
    // A child that has just ended refuses termination (access denied).
    if (WaitForSingleObject(os->process.get(), 0) == WAIT_OBJECT_0) return {};
    return windowsError("TerminateProcess", error);
  }
  return {};
}

Result<void> Process::Impl::killTree() { return killUnlessEnded(); }

Result<Process> Process::start(const ProcessOptions& options) {
  Result<CommandLine> command = commandLineFor(options);
  if (!command.ok()) return command.error();
  StandardHandles handles;
  if (Result<void> r = openStandardHandles(options, handles); !r.ok()) return r.error();
  const Result<std::wstring> workDir = processWorkDir(options.workDir);
  if (!workDir.ok()) return workDir.error();

  const ChildPlan plan = childPlan(options, command.value(), handles, workDir.value());
  Result<CreatedChild> created = createChild(plan);
  if (!created.ok()) return created.error();
  CreatedChild& child = created.value();

  auto impl = std::make_unique<Impl>();
  impl->pid = static_cast<int>(child.pid);
  impl->inJob = child.inJob;
  impl->os = std::unique_ptr<Impl::Os>(new Impl::Os{std::move(child.process)});
  auto reader = [](UniqueHandle handle) {
    return PipeReader(std::unique_ptr<PipeReader::Os>(new PipeReader::Os{std::move(handle)}));
  };
  if (handles.outRead.valid()) impl->out = reader(std::move(handles.outRead));
  if (handles.errRead.valid()) impl->err = reader(std::move(handles.errRead));
  return Process(std::move(impl));
}

std::string signalDescription(int signal) { return "signal " + std::to_string(signal); }

}  // namespace kiv
