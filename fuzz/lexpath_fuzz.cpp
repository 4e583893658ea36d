// Both lexical path rule sets: cleaning is idempotent, a join of one element
// is its clean form, a directory is clean, and cleaning keeps the volume and
// whether the path is absolute.
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/foundation/lexpath.h"

namespace {

using kiv::fuzz::check;

template <class Rules>
void checkRules(std::string_view path, const char* rules) {
  const std::string cleaned = Rules::clean(path);
  check(!cleaned.empty(), rules, path, "clean is never empty");
  check(Rules::clean(cleaned) == cleaned, rules, path, "clean(clean(x)) == clean(x)");
  if (!path.empty()) {
    check(Rules::join({path}) == cleaned, rules, path, "join({x}) == clean(x)");
    check(Rules::join({"", path, ""}) == cleaned, rules, path, "join skips empty elements");
  }
  const std::string dir = Rules::dir(path);
  check(Rules::clean(dir) == dir, rules, path, "dir(x) is clean");
  check(Rules::isAbs(cleaned) == Rules::isAbs(path), rules, path, "clean keeps isAbs");
  std::string volume(Rules::volumeName(path));
  for (char& c : volume) {
    if (c == '/') c = Rules::separator;
  }
  check(Rules::volumeName(cleaned) == volume, rules, path, "clean keeps the volume");
  check(Rules::volumeName(dir) == volume, rules, path, "dir keeps the volume");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path = kiv::fuzz::asText(data, size);
  checkRules<kiv::WindowsPath>(path, "WindowsPath");
  checkRules<kiv::PosixPath>(path, "PosixPath");
  return 0;
}
