// Child processes: one options record, one owner per started process, and the
// few facts about other processes that the launcher needs. What every system
// shares is in process.cpp, the rest in process_linux.cpp and
// process_windows.cpp; this header holds no OS header.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/foundation/error.h"

namespace kiv {

/// Where a child's standard input comes from.
enum class StdinMode {
  null,     ///< the null device: reads see end of file at once
  inherit,  ///< the caller's own standard input
};

/// Where a child's standard output and standard error go.
enum class OutputMode {
  null,           ///< both to the null device
  inherit,        ///< the caller's own standard output and standard error
  mergedPipe,     ///< both into one pipe, in the order the child wrote them (takeOutput)
  separatePipes,  ///< one pipe each (takeOutput, takeError)
};

/// The handle of a held lock: on POSIX a descriptor with a flock on it. Only
/// the OS layer makes one or looks inside (posix.h); portable code hands it on
/// by address (TreeBindingOptions::guardianHolds). None exists on Windows.
class LockHandle;

/// The request to end the process (stop_request.h).
class StopRequest;

/// How a child's tree is bound to the caller's life (its "tree binding"): the
/// child and what it starts end with the caller, however the caller ends. On
/// Linux a guardian process does it (guardTree), on Windows a kill-on-close
/// job (windowsJob); each field says which system it acts on. All off by
/// default: the child then outlives the caller.
struct TreeBindingOptions {
  /// POSIX: the child leads a process group of its own (killGroup reaches it
  /// and its descendants). Windows: CREATE_NEW_PROCESS_GROUP.
  bool ownGroup = false;
  /// POSIX: the child gets SIGKILL when the thread that started it ends (the
  /// parent-death signal), so start it from a thread that lives as long as the
  /// caller, normally the main thread (with guardTree: when the guardian ends).
  /// Nothing on Windows (see windowsJob).
  bool killOnParentDeath = false;
  /// POSIX (Linux): the child and everything descended from it end with the
  /// caller, as a kill-on-close job does on Windows. A guardian process, forked
  /// from the caller, starts the child and adopts whatever the child's
  /// descendants leave behind (a child subreaper), whatever process group or
  /// session they move to. It ignores every signal but SIGKILL, and ends the
  /// whole tree when killGroup() runs, when the owner is destroyed, or when the
  /// caller ends in any way, SIGKILL included (its control pipe reaches end of
  /// file). It leads a process group of its own and is named
  /// kGuardianProcessName, so that what is aimed at the caller by group or by
  /// name (kill -- -<group>, pkill, killall, pkill -f) does not reach it:
  /// its command line is guardianTitle. The guardian
  /// keeps the child's id reserved until then, and kill() signals the child
  /// through a pidfd. A guardian killed on its own is reported as the child's
  /// death by SIGKILL, and what is left in the child's group (ownGroup) is
  /// killed with it. Ignored on Windows.
  bool guardTree = false;
  /// POSIX (Linux), with guardTree: the guardian's command line
  /// (/proc/<pid>/cmdline, what ps shows and pkill -f matches), one argument
  /// without a NUL; empty: kGuardianProcessName. A fork of the caller would
  /// otherwise show the caller's own command line. The guardian writes it
  /// over the caller's argument area, once it has started the child, and on
  /// into the environment area behind it where the argument area is too
  /// small. Where both together are too small (or it is a page or longer),
  /// the command line reads kGuardianProcessName instead, or as much of that
  /// name as fits: never a part of this title, so a title that carries a
  /// number (a port) is either whole or absent. Ignored on Windows.
  std::string guardianTitle;
  /// POSIX, with guardTree: how long killGroup() (and the owner's end) waits
  /// for the guardian to have ended the tree. After that the caller kills the
  /// guardian, the child and the child's group itself, and goes on.
  std::chrono::milliseconds guardianEndLimit{3000};
  /// POSIX, with guardTree: a lock's handle the guardian keeps open until it
  /// ends, which is once the child and every descendant are gone, so the lock
  /// is not let go when the caller dies before the tree does. The guardian
  /// has its own copy: the handle need only outlive start(). Null: none.
  /// Ignored on Windows.
  const LockHandle* guardianHolds = nullptr;
  /// Windows: a job object handle (as an integer). The child is created as a
  /// member of this job (or, where the system refuses that, suspended, assigned
  /// and only then resumed), so not even its first child can start outside
  /// it. If assigning fails, it runs outside the job (inJob() says which).
  /// 0: no job. Ignored elsewhere.
  std::uintptr_t windowsJob = 0;
};

/// How to start a child, in the manner of Chromium's launch options: plain
/// fields with defaults.
struct ProcessOptions {
  /// The program to run, as a path; it is not looked up on the search path.
  /// On Windows a path without an extension is tried with .com, .exe, .bat and
  /// .cmd appended, and a .bat or .cmd runs through cmd.exe (an argument that
  /// cmd.exe would read as syntax is refused).
  std::string program;
  /// The arguments after the program; the child's argv[0] is `program`.
  std::vector<std::string> args;
  /// The child's working directory; empty keeps the caller's. Windows: one
  /// too long for CreateProcessW goes by its short name, and without one that
  /// fits the start fails ("CreateProcessW: <system message>").
  std::string workDir;
  /// Every variable of the child, as "NAME=value"; nullopt passes the caller's
  /// environment on as it is.
  std::optional<std::vector<std::string>> environment;
  /// Windows: no console window (CREATE_NO_WINDOW) and the window hidden
  /// (SW_HIDE). Nothing elsewhere.
  bool hidden = false;
  StdinMode stdinMode = StdinMode::null;
  OutputMode output = OutputMode::null;
  /// POSIX, with treeBinding.guardTree: a request to end that cuts short start()'s wait
  /// for the child's start (the guardian's first report, which a guardian
  /// that is stopped holds back). When it comes before the report, or had
  /// come already, the guardian ends the child and its group and everything
  /// the child started (a stopped one is let go on first; one that does not
  /// end within treeBinding.guardianEndLimit is killed, with what can be reached of the
  /// tree), it is reaped, and start() fails with kStartAbandoned. Null: none.
  /// Ignored on Windows, where the start does not wait for another process.
  StopRequest* abandonStartOn = nullptr;
  /// How the child's tree is bound to the caller's life.
  TreeBindingOptions treeBinding;
};

/// How a process ended.
struct ExitStatus {
  /// The exit code (on Windows the full 32-bit value).
  uint32_t code = 0;
  /// POSIX: the signal that killed it, else 0.
  int signal = 0;

  bool success() const { return code == 0 && signal == 0; }
};

/// The read end of a pipe from a child. Reads block until data or end of
/// file; the pipe is closed when the reader goes away.
class PipeReader {
 public:
  PipeReader(PipeReader&&) noexcept;
  PipeReader& operator=(PipeReader&&) noexcept;
  ~PipeReader();

  /// Up to `size` bytes into `buffer`; 0 at end of file (every writer closed).
  Result<size_t> read(char* buffer, size_t size);

  struct Os;

 private:
  friend class Process;
  explicit PipeReader(std::unique_ptr<Os> os);
  std::unique_ptr<Os> os_;
};

/// A started child process. The process id (or handle) stays this child's for
/// the lifetime of the object: on POSIX the child is observed ended without
/// being reaped (its id cannot be reused while it is a zombie) and is reaped
/// only when the object goes away; on Windows the object holds its handle.
/// So kill() and killGroup() can never reach a stranger that inherited the id.
/// (With guardTree the guardian, which is the child's parent, holds the ended
/// child unreaped until killGroup() or the owner's end.)
///
/// wait() may run on one thread while kill() runs on another. Destroying the
/// object does not end a child that still runs, except with guardTree, where
/// it does what killGroup() does.
class Process {
 public:
  static Result<Process> start(const ProcessOptions& options);
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  int pid() const;
  /// Whether the child went into TreeBindingOptions::windowsJob (false elsewhere).
  bool inJob() const;

  /// The pipe of OutputMode::mergedPipe or the standard output pipe of
  /// OutputMode::separatePipes; nothing otherwise or once taken.
  std::optional<PipeReader> takeOutput();
  /// The standard error pipe of OutputMode::separatePipes; nothing otherwise.
  std::optional<PipeReader> takeError();

  /// Blocks until the child has ended.
  Result<ExitStatus> wait();
  /// The end, if the child has ended by now; does not block. While a wait()
  /// on another thread watches for the end, it shows here once that wait()
  /// has seen it.
  std::optional<ExitStatus> tryWait();

  /// Kills the child at once (SIGKILL; TerminateProcess with exit code 1).
  /// Once its end has been observed this does nothing and succeeds.
  Result<void> kill();
  /// POSIX: kills the child's whole process group (ownGroup), also after the
  /// child's own end, since what it started may still run there (the
  /// unreaped child keeps the group's id reserved). With guardTree: ends the
  /// child and every descendant, in whatever group or session, and returns
  /// once they are all gone and reaped and the guardian has ended, or after
  /// TreeBindingOptions::guardianEndLimit at most; only the first call acts.
  /// Windows: as kill().
  Result<void> killGroup();

  struct Impl;

 private:
  explicit Process(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// The name (PR_SET_NAME, as /proc/<pid>/comm shows it) of a guardian
/// process (TreeBindingOptions::guardTree), and its command line unless
/// TreeBindingOptions::guardianTitle gives another; its executable is the
/// caller's.
inline constexpr char kGuardianProcessName[] = "kiv-guardian";

/// The error of a start cut short by ProcessOptions::abandonStartOn.
inline constexpr char kStartAbandoned[] = "start abandoned: a request to end came first";

/// How long killProcessById (other_process.h) waits for the killed process to
/// end, and the owner of a guardian for it to end after killing it.
inline constexpr std::chrono::milliseconds kKillWaitLimit{1000};

/// POSIX: the lower-case description of a signal ("killed", "segmentation
/// fault"); "signal N" when the system has none. Windows: "signal N".
std::string signalDescription(int signal);

}  // namespace kiv
