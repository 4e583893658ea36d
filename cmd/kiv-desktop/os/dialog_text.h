// Texts on their way into a dialog box: made showable, and shaped so that a
// dialog that grows with its text still fits on the screen.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kiv::desktop {

/// The text with every byte that is not part of valid UTF-8 and every zero
/// character replaced by U+FFFD, so that a dialog shows the rest of it rather
/// than nothing.
std::string dialogText(std::string_view text);

/// How much text a dialog that grows with its text can take: lines at most
/// `columns` wide (a wide East Asian character counts two) and at most
/// `lines` lines.
struct DialogTextLimits {
  size_t columns = 100;
  size_t lines = 32;
};

/// The valid UTF-8 `text` shaped to `limits`: CR LF read as a line break,
/// longer lines broken after their last space within the width (or at the
/// width when there is none); if still too many lines, the first third of the
/// allowance and as many of the last lines as fit, with a line "…" between.
std::string fitDialogText(std::string_view text, DialogTextLimits limits = {});

}  // namespace kiv::desktop
