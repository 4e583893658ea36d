// Texts on their way to the user in an alert: control characters made visible
// for a dialog and for a terminal alike, and for a dialog made showable and
// shaped so that a dialog that grows with its text still fits on the screen.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kiv::desktop {

/// The text with its control characters written out as escapes, so that the
/// service's output can neither drive a terminal (colours, a bell, a carriage
/// return that overwrites the line) nor reorder what a dialog shows:
/// - C0 controls (U+0001 to U+001F) and DEL as \xHH, two upper-case hex
///   digits: ESC is "\x1B", BEL "\x07", a lone CR "\x0D", DEL "\x7F";
/// - C1 controls (U+0080 to U+009F) and the bidirectional embeddings,
///   overrides and isolates (U+202A to U+202E, U+2066 to U+2069) as \uHHHH:
///   "\u0085", "\u202E", "\u2066";
/// - a byte that is not part of valid UTF-8 and lies in 0x80 to 0x9F, which a
///   terminal that reads 8-bit controls would take for a C1 control, as \xHH.
/// Kept as they are: the line feed, the tab, a CR directly before a line feed
/// (a Windows program's line end), the zero character and every other byte.
/// A backslash of the text is not doubled, so ordinary texts such as Windows
/// paths read unchanged; an escape is told from literal text by the reader.
std::string escapeControls(std::string_view text);

/// An alert as standard error gets it: the title, a line feed, the message
/// and a line feed, both escaped as escapeControls() does.
std::string alertStderrText(std::string_view title, std::string_view message);

/// The text as a dialog can show it: every byte that is not part of valid
/// UTF-8 and every zero character replaced by U+FFFD (so that a dialog shows
/// the rest of it rather than nothing), and the control characters escaped
/// as escapeControls() does.
std::string dialogText(std::string_view text);

/// How much text a dialog that grows with its text can take: lines at most
/// `columns` wide (a wide East Asian character counts two) and at most
/// `lines` lines.
struct DialogTextLimits {
  size_t columns = 100;
  size_t lines = 32;
};

/// The valid UTF-8 `text` (as dialogText() gives it) shaped to `limits`: CR LF
/// read as a line break, longer lines broken after their last space within
/// the width (or at the width when there is none, but never inside an escape
/// such as "\x1B" or "\u202E"); if still too many lines, the first third of
/// the allowance and as many of the last lines as fit, with a line "…"
/// between.
std::string fitDialogText(std::string_view text, DialogTextLimits limits = {});

}  // namespace kiv::desktop
