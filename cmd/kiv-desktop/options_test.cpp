// The launcher's command line: what is accepted, what is refused, the usage,
// and the host as the rest of the launcher sees it.
#include "cmd/kiv-desktop/options.h"

#include <gtest/gtest.h>

#include "cmd/kiv-desktop/service/service_origin.h"
#include "internal/foundation/service_address.h"

namespace kiv::desktop {
namespace {

// Flattens every option into one line, so a case also fails when parsing one option disturbs
// another. Switches print as 0 or 1, and an empty host or workspace leaves nothing after its "=".
std::string describe(const Options& o) {
  return "host=" + o.host + " port=" + std::to_string(o.port) + " noOpen=" +
         std::to_string(o.noOpen) + " stop=" + std::to_string(o.stop) +
         " version=" + std::to_string(o.version) + " workspace=" + o.workspace;
}

// Each case compares the complete resulting options, not just the one it sets. The integer forms
// follow parseInteger(): 0x75bd is 28672 + 1280 + 176 + 13 = 30141, the default port, while the
// leading zero in "010" selects base 8 and gives 8. Only the 64-bit limits apply at this stage, so
// -1 and 70000 are accepted as ports.
TEST(ParseCommandLine, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Spelled out instead of built from a default Options, so a changed default fails here.
  const std::string defaults = "host=127.0.0.1 port=30141 noOpen=0 stop=0 version=0 workspace=";
  // The smallest integer has magnitude 2^63, which parseInteger() allows only after a minus sign.
  // A repeated option keeps its last value. A switch never takes the next argument: in "-stop
  // false -version", "false" is the first non-option, so stop stays 1 and -version is not read.
  // Values split at the first "=", which leaves "a=b" whole for the workspace.
  const Case cases[] = {
      {{}, defaults},
      {{"-version", "-stop"}, "host=127.0.0.1 port=30141 noOpen=0 stop=1 version=1 workspace="},
      {{"-port", "0x75bd"}, defaults},
      {{"-port=0X75BD"}, defaults},
      {{"--port", "8080"}, "host=127.0.0.1 port=8080 noOpen=0 stop=0 version=0 workspace="},
      {{"-port", "010"}, "host=127.0.0.1 port=8 noOpen=0 stop=0 version=0 workspace="},
      {{"-port=0b1_0"}, "host=127.0.0.1 port=2 noOpen=0 stop=0 version=0 workspace="},
      {{"-port=0o17"}, "host=127.0.0.1 port=15 noOpen=0 stop=0 version=0 workspace="},
      {{"-port=30_141"}, defaults},
      {{"-port=0x_75bd"}, defaults},
      {{"-port=-1"}, "host=127.0.0.1 port=-1 noOpen=0 stop=0 version=0 workspace="},
      {{"-port=+70000"}, "host=127.0.0.1 port=70000 noOpen=0 stop=0 version=0 workspace="},
      {{"-port=-9223372036854775808"},
       "host=127.0.0.1 port=-9223372036854775808 noOpen=0 stop=0 version=0 workspace="},
      {{"-port=1", "-port=2"}, "host=127.0.0.1 port=2 noOpen=0 stop=0 version=0 workspace="},
      // Parsing stops at the first non-option; what follows is ignored.
      {{"extra", "-stop"}, defaults},
      {{"-stop", "false", "-version"}, "host=127.0.0.1 port=30141 noOpen=0 stop=1 version=0 workspace="},
      {{"-", "-stop"}, defaults},
      {{"--", "-stop"}, defaults},
      // A text option takes the next argument even when it starts with a dash.
      {{"-host", "-stop"}, "host=-stop port=30141 noOpen=0 stop=0 version=0 workspace="},
      {{"-host=::1", "--no-open"}, "host=::1 port=30141 noOpen=1 stop=0 version=0 workspace="},
      {{"-host="}, "host= port=30141 noOpen=0 stop=0 version=0 workspace="},
      {{"-host", "[::1]"}, "host=::1 port=30141 noOpen=0 stop=0 version=0 workspace="},
      {{"-workspace=a=b"}, "host=127.0.0.1 port=30141 noOpen=0 stop=0 version=0 workspace=a=b"},
      {{"-workspace", "D:\\工作区 Рабочая"},
       "host=127.0.0.1 port=30141 noOpen=0 stop=0 version=0 workspace=D:\\工作区 Рабочая"},
      {{"-workspace="}, defaults},
      {{"-no-open=true", "-no-open=F"}, defaults},
      {{"-stop=1", "-version=T"}, "host=127.0.0.1 port=30141 noOpen=0 stop=1 version=1 workspace="},
      {{"-stop=False", "-no-open=TRUE"}, "host=127.0.0.1 port=30141 noOpen=1 stop=0 version=0 workspace="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result<CommandLine> r = parseCommandLine(c.args);
    // Must hold before value() is read; a failure leaves the whole test, so later cases do not
    // run.
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Checked separately because describe() covers only the options.
    EXPECT_FALSE(r.value().helpRequested);
    EXPECT_EQ(describe(r.value().options), c.want);
  }
}

// A host in brackets, as an address writes an IPv6 literal, is the bare
// host: the address brackets it once, and the service is given it bare.
TEST(ParseCommandLine, ABracketedHostIsTheBareHostEverywhere) {
  // `host` is what the parser stores; `address` is what baseURL() makes of it and the port.
  struct Case {
    std::vector<std::string> args;
    std::string host;
    std::string address;
  };
  // bareHost() acts only on text with a colon and takes off one pair. So "[[::1]]" is stored as
  // "[::1]" and bracketed again in the address, "[::1" has no pair to lose, and "[localhost]" and
  // "[]" stay as typed for want of a colon.
  const Case cases[] = {
      {{"-host", "[::1]", "-port", "8080"}, "::1", "http://[::1]:8080"},
      {{"-host=::1", "-port", "8080"}, "::1", "http://[::1]:8080"},
      {{"--host=[fe80::1%eth0]"}, "fe80::1%eth0", "http://[fe80::1%eth0]:30141"},
      {{"-stop", "-host", "[::1]"}, "::1", "http://[::1]:30141"},
      // One pair, and only around what an address would bracket.
      {{"-host", "[[::1]]"}, "[::1]", "http://[[::1]]:30141"},
      {{"-host", "[::1"}, "[::1", "http://[[::1]:30141"},
      {{"-host", "[localhost]"}, "[localhost]", "http://[localhost]:30141"},
      {{"-host", "[]"}, "[]", "http://[]:30141"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result<CommandLine> r = parseCommandLine(c.args);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const Options& o = r.value().options;
    EXPECT_EQ(o.host, c.host);
    EXPECT_EQ(baseURL(o.host, o.port), c.address);
    // The service gets the stored host without added brackets, the port as decimal text, and
    // "--no-open" although no case here sets the launcher's own switch.
    EXPECT_EQ(serviceArguments(o.host, o.port),
              (std::vector<std::string>{"--web", "--web-host", c.host, "--web-port",
                                        std::to_string(o.port), "--no-open"}));
  }
}

// Compares whole messages, since the text is printed to the user. Option names appear with one
// dash however they were typed, and switches have a wording of their own for bad values.
TEST(ParseCommandLine, RejectedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // "08" fails because 8 is no octal digit. "0x" is too short to count as a prefix, so it is read
  // as octal and fails at the "x". 9223372036854775808 is 2^63: it fits the unsigned magnitude and
  // is refused only by the signed limit, whereas 0x1_0000_0000_0000_0000 is 2^64 and already
  // overflows in parseMagnitude(). "-no-open=" carries an explicit empty value, so the implied
  // "true" does not apply.
  const Case cases[] = {
      {{"-port", "abc"}, R"(invalid value "abc" for flag -port: parse error)"},
      {{"-port", "08"}, R"(invalid value "08" for flag -port: parse error)"},
      {{"-port="}, R"(invalid value "" for flag -port: parse error)"},
      {{"-port=0x"}, R"(invalid value "0x" for flag -port: parse error)"},
      {{"-port=1__0"}, R"(invalid value "1__0" for flag -port: parse error)"},
      {{"-port=_10"}, R"(invalid value "_10" for flag -port: parse error)"},
      {{"-port=10_"}, R"(invalid value "10_" for flag -port: parse error)"},
      {{"-port=1 0"}, R"(invalid value "1 0" for flag -port: parse error)"},
      {{"-port=9223372036854775808"},
       R"(invalid value "9223372036854775808" for flag -port: value out of range)"},
      {{"-port=-9223372036854775809"},
       R"(invalid value "-9223372036854775809" for flag -port: value out of range)"},
      {{"-port=0x1_0000_0000_0000_0000"},
       R"(invalid value "0x1_0000_0000_0000_0000" for flag -port: value out of range)"},
      {{"-port=端口\n"}, R"(invalid value "端口\n" for flag -port: parse error)"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"--workspace"}, "flag needs an argument: -workspace"},
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"-nope=1", "-stop"}, "flag provided but not defined: -nope"},
      {{"---stop"}, "bad flag syntax: ---stop"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-stop=yes"}, R"(invalid boolean value "yes" for -stop: parse error)"},
      {{"-no-open="}, R"(invalid boolean value "" for -no-open: parse error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result<CommandLine> r = parseCommandLine(c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.want);
  }
}

// Help is recognised only after the option table has no such name, and parsing returns at once. It
// is a successful result, not an error, even after other options or with a value, as in "-help=x",
// where the value is dropped.
TEST(ParseCommandLine, HelpSpellingsAskForTheUsage) {
  // The first element names its type because bare braces give the range loop nothing to deduce
  // from.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"-help"}, {"--help"}, {"--h"}, {"-stop", "-help=x"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    Result<CommandLine> r = parseCommandLine(args);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().helpRequested);
  }
}

// Pins the exact layout, tabs included. The order is that of the table in optionDefs(), which is
// not sorted at run time, so an option added out of place shows up here. Only host and port carry
// a default text; the host's is quoted, the port's is not, and switches show no value type.
TEST(UsageText, ListsTheOptionsAlphabeticallyWithDefaults) {
  EXPECT_EQ(usageText(),
            "kiv-desktop - Kiv 桌面入口：后台启动本地服务，界面在浏览器中打开\n"
            "\n"
            "用法: kiv-desktop [选项]\n"
            "\n"
            "  -host string\n"
            "    \t本地服务监听地址 (default \"127.0.0.1\")\n"
            "  -no-open\n"
            "    \t启动后不自动打开浏览器\n"
            "  -port int\n"
            "    \t本地服务监听端口 (default 30141)\n"
            "  -stop\n"
            "    \t停止正在运行的 Kiv 桌面服务后退出\n"
            "  -version\n"
            "    \t显示版本信息\n"
            "  -workspace string\n"
            "    \t启动时使用的工作区目录（默认：kiv home 下的 workspace）\n");
}

}  // namespace
}  // namespace kiv::desktop
