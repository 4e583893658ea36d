// The PID file's content rule: what it accepts is a positive number whose
// decimal text reads back the same.
#include <string>

#include "cmd/kiv-desktop/state/pid_file.h"
#include "fuzz/fuzz_support.h"

using kiv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content = kiv::fuzz::asText(data, size);
  const kiv::Result<int64_t> id = kiv::desktop::parsePIDFileContent(content);
  if (!id.ok()) {
    check(id.error().message() == "pid 文件内容无效", "the one error text", content,
          id.error().message());
    return 0;
  }
  check(id.value() > 0, "a process id is positive", content);
  const std::string text = std::to_string(id.value());
  for (const std::string& written : {text, text + "\n"}) {
    const kiv::Result<int64_t> again = kiv::desktop::parsePIDFileContent(written);
    check(again.ok() && again.value() == id.value(), "the decimal text reads back", content,
          written);
  }
  return 0;
}
