// The two ends of the test helpers' argument passing: the record arg_recorder
// writes (each argument followed by a zero byte), and the hexadecimal form in
// which alert_probe takes any bytes, a zero among them, on every system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivtest {

/// The arguments in an arg_recorder record.
inline std::vector<std::string> splitRecord(const std::string& record) {
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1) {
    args.push_back(record.substr(start, end - start));
  }
  return args;
}

/// `bytes` as lower-case hexadecimal digits, two per byte.
inline std::string hexBytes(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

}  // namespace kivtest
