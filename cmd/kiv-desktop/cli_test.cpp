// The launcher as a user's shell or a script sees it: the real executable,
// its exit code and the exact bytes on its standard streams.
#include <gtest/gtest.h>

#include "cmd/kiv-desktop/options.h"
#include "internal/foundation/version.h"
#include "tests/support/child.h"

namespace kiv::desktop {
namespace {

using kivtest::builtProgram;
using kivtest::ChildOptions;
using kivtest::runProgram;

TEST(LauncherCommandLine, ExitCodesAndStreams) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;
  };
  const std::string usage = usageText();
  const std::string versionLine = "kiv-desktop " + std::string(kVersion) + "\n";
  const Case cases[] = {
      {{"-version"}, 0, versionLine, ""},
      {{"--version", "-stop"}, 0, versionLine, ""},
      {{"-version=true", "-port", "abc"}, 2, "",
       "invalid value \"abc\" for flag -port: parse error\n" + usage},
      {{"-h"}, 2, "", usage},
      {{"--help", "-version"}, 2, "", usage},
      {{"--undefined", "-version"}, 2, "", "flag provided but not defined: -undefined\n" + usage},
      {{"-port"}, 2, "", "flag needs an argument: -port\n" + usage},
      // Arguments outside ASCII arrive intact (UTF-16 on Windows, converted once).
      {{"-port=端口", "-version"}, 2, "", "invalid value \"端口\" for flag -port: parse error\n" + usage},
      {{"-Порт"}, 2, "", "flag provided but not defined: -Порт\n" + usage},
      {{"-stop=да"}, 2, "", "invalid boolean value \"да\" for -stop: parse error\n" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ChildOptions options;
    options.args = c.args;
    Result<kivtest::Finished> r = runProgram(builtProgram(KIV_DESKTOP_PROGRAM), options);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value().exitCode, c.exitCode);
    EXPECT_EQ(r.value().out, c.out);
    EXPECT_EQ(r.value().err, c.err);
  }
}

}  // namespace
}  // namespace kiv::desktop
