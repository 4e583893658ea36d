// fake_opener: stands in for the browser opener (xdg-open, rundll32) in
// tests. It writes each argument, followed by "\n", to the file named by
// FAKE_OPENER_RECORD (whole, through a temporary file and a rename) and
// exits 0.
#pragma once

#include <string>
#include <vector>

namespace fakeopener {

/// The program, given its arguments without the program itself.
int fakeOpenerMain(const std::vector<std::string>& args);

}  // namespace fakeopener
