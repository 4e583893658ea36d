/*
 * Runs parseServiceCommandLine in-process on tables of argument lists, one for lines it must
 * accept and one for lines it must refuse. An accepted line is compared as a single text that
 * describe makes from the parsed result, so a field changed by mistake fails the case too. A
 * refused line is compared by its exact error message, because that text is what the user gets to
 * read. A new option needs a place in describe as well as cases in both tables.
 */
#include "cmd/kiv/options.h"

#include <gtest/gtest.h>

namespace kiv::service {
namespace {

// Flattens the result so that one comparison covers host, port and the three flags, and a failure
// prints them together. The flags come out as 0 or 1.
std::string describe(const ServiceCommandLine& cl) {
  return "host=" + cl.options.host + " port=" + std::to_string(cl.options.port) +
         " noOpen=" + std::to_string(cl.options.noOpen) + " help=" +
         std::to_string(cl.helpRequested) + " version=" + std::to_string(cl.versionRequested);
}

TEST(ParseServiceCommandLine, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The empty line pins the defaults. The other cases start from those defaults too, so each
  // "want" differs from the first only where its arguments set something.
  const Case cases[] = {
      {{}, "host=127.0.0.1 port=30141 noOpen=0 help=0 version=0"},
      // What the launcher passes.
      {{"--web", "--web-host", "127.0.0.1", "--web-port", "30141", "--no-open"},
       "host=127.0.0.1 port=30141 noOpen=1 help=0 version=0"},
      {{"--web-host=::1", "--web-port=8080"}, "host=::1 port=8080 noOpen=0 help=0 version=0"},
      {{"-web-host", "localhost", "-web-port", "0"}, "host=localhost port=0 noOpen=0 help=0 version=0"},
      {{"--web-port=65535"}, "host=127.0.0.1 port=65535 noOpen=0 help=0 version=0"},
      {{"--web-port=00080"}, "host=127.0.0.1 port=80 noOpen=0 help=0 version=0"},
      // The launcher hands its host option on unchanged, dashes and all.
      {{"--web-host", "-stop"}, "host=-stop port=30141 noOpen=0 help=0 version=0"},
      {{"--web-host=a=b"}, "host=a=b port=30141 noOpen=0 help=0 version=0"},
      {{"--web-port=1", "--web-port", "2"}, "host=127.0.0.1 port=2 noOpen=0 help=0 version=0"},
      {{"--help"}, "host=127.0.0.1 port=30141 noOpen=0 help=1 version=0"},
      {{"-h"}, "host=127.0.0.1 port=30141 noOpen=0 help=1 version=0"},
      {{"--version"}, "host=127.0.0.1 port=30141 noOpen=0 help=0 version=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result<ServiceCommandLine> r = parseServiceCommandLine(c.args);
    // ASSERT leaves the test here, because there is no value to describe after an error. The cases
    // after it are then not run.
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(describe(r.value()), c.want);
  }
}

TEST(ParseServiceCommandLine, RejectedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // "---web" loses two dashes and leaves the name "-web", while "--" leaves an empty name; neither
  // is known. "65536" has five digits and fails on range, whereas the twenty nines already fail on
  // length. The line break in "--web\n" must come back as a backslash and an n, which keeps the
  // message on one line.
  const Case cases[] = {
      {{"--bogus"}, "unknown option \"--bogus\""},
      {{"-bogus=1"}, "unknown option \"-bogus\""},
      {{"--"}, "unknown option \"--\""},
      {{"---web"}, "unknown option \"---web\""},
      {{"--Web"}, "unknown option \"--Web\""},
      {{"--web\n"}, "unknown option \"--web\\n\""},
      {{"serve"}, "unexpected argument \"serve\""},
      {{"-"}, "unexpected argument \"-\""},
      {{"--web", ""}, "unexpected argument \"\""},
      {{"--web-port"}, "option --web-port needs a value"},
      {{"--web-host"}, "option --web-host needs a value"},
      {{"--web-host="}, "option --web-host needs a non-empty value"},
      {{"--web=true"}, "option --web takes no value"},
      {{"--no-open=1"}, "option --no-open takes no value"},
      {{"--web-port", "abc"},
       "invalid value \"abc\" for --web-port: want a port number from 0 to 65535"},
      {{"--web-port=65536"},
       "invalid value \"65536\" for --web-port: want a port number from 0 to 65535"},
      {{"--web-port=-1"}, "invalid value \"-1\" for --web-port: want a port number from 0 to 65535"},
      {{"--web-port=+80"}, "invalid value \"+80\" for --web-port: want a port number from 0 to 65535"},
      {{"--web-port="}, "invalid value \"\" for --web-port: want a port number from 0 to 65535"},
      {{"--web-port=0x10"},
       "invalid value \"0x10\" for --web-port: want a port number from 0 to 65535"},
      {{"--web-port=99999999999999999999"},
       "invalid value \"99999999999999999999\" for --web-port: want a port number from 0 to 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result<ServiceCommandLine> r = parseServiceCommandLine(c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace kiv::service
