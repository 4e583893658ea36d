// process_helper: a small child program for the process tests. The first
// argument names what it does:
//   args ...              each further argument on a line of its own, in double
//                         quotes with escapes
//   cwd                   the working directory
//   env NAME...           each variable's value on a line, "<unset>" if unset
//   stdin                 reads standard input to its end, then "read N bytes"
//   interleave N          "out i" to standard output and "err i" to standard
//                         error, alternately, for i from 0 to N-1
//   exit CODE             exits with CODE (decimal or 0x hexadecimal)
//   sleep MS              sleeps, then exits 0
//   spawn [--pdeath] ...  starts itself with the arguments that follow, its
//                         output going where this one's goes (killOnParentDeath
//                         with --pdeath), prints "child <pid>" and sleeps 60 s
//   daemon MS             (POSIX) starts a daemon: forks, the child takes a
//                         session of its own and forks the daemon, which sleeps
//                         MS with its streams on the null device; prints "child
//                         <daemon's pid>" and sleeps 60 s
#pragma once

#include <string>
#include <vector>

namespace processhelper {

/// `args` holds the program's own name first.
int helperMain(const std::vector<std::string>& args);

}  // namespace processhelper
