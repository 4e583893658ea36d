// Text helpers shared by the launcher and the service. Texts are UTF-8 inside
// the program; UTF-16 appears only at the Windows API boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/foundation/error.h"

namespace kiv {

/// The text in double quotes with Go-style escapes: `"` and `\` escaped with a
/// backslash, \a \b \f \n \r \t \v, other control characters and bytes that are
/// not valid UTF-8 as \xNN, other unprintable characters as \uNNNN or
/// \UNNNNNNNN; printable characters, non-ASCII ones included, kept as they are.
std::string quote(std::string_view text);

/// One character read from the start of a UTF-8 text.
struct Utf8Char {
  char32_t value;  ///< U+FFFD when the bytes are not valid UTF-8
  size_t width;    ///< its length in bytes; 1 when not valid, so a walk moves on
  bool valid;
};

/// The character at the start of `text`, which is not empty. Overlong forms,
/// surrogates and values above U+10FFFF are not valid; an invalid sequence
/// counts as its first byte alone.
Utf8Char decodeUtf8(std::string_view text);

/// Appends the UTF-8 form of `c`, which is at most U+10FFFF.
void appendUtf8(std::string& out, char32_t c);

/// UTF-8 to UTF-16. Bytes that are not valid UTF-8 become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

/// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

/// The text without white space at either end (ASCII and Unicode white space).
std::string_view trimSpace(std::string_view text);

/// The text with A-Z turned into a-z; every other byte kept.
std::string lowerAscii(std::string_view text);

/// The host as it goes before ":port" in an address or a Host header: in
/// brackets when it holds a colon (an IPv6 literal), else as given.
std::string bracketHost(std::string_view host);

/// The host without the one pair of brackets around it ("[::1]" is "::1"),
/// else as given: how an address's host is read back.
std::string_view unbracketHost(std::string_view host);

}  // namespace kiv
