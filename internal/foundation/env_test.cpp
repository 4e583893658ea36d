/*
 * Tests the environment functions against the real process environment, and the two name rules
 * against tables. The first two tests change variables of this process, so an EnvGuard or a
 * closing unsetEnv puts them back. The name rules take their input as data, so both systems' rules
 * are tested on either one; only the home variable and the default for letter case depend on the
 * platform.
 */
#include "internal/foundation/env.h"

#include <gtest/gtest.h>

#include "tests/support/env_guard.h"
#include "tests/support/platform.h"

namespace kiv {
namespace {

using kivtest::EnvGuard;

TEST(Env, SetEmptyAndUnsetAreTold) {
  const std::string name = "KIV_TEST_ENV_VARIABLE";
  EnvGuard env;
  env.unset(name);
  EXPECT_EQ(getEnv(name), std::nullopt);
  EXPECT_EQ(getEnvOrEmpty(name), "");

  ASSERT_TRUE(setEnv(name, "").ok());
  EXPECT_EQ(getEnv(name), std::optional<std::string>(""));
  EXPECT_EQ(getEnvOrEmpty(name), "");

  const std::string text = "测试 Тест \xF0\x9F\x98\x80 dir";
  ASSERT_TRUE(setEnv(name, text).ok());
  EXPECT_EQ(getEnv(name), text);

  // Longer than any first guess at a buffer size (Windows allows 32767
  // characters).
  const std::string longText(30000, 'x');
  ASSERT_TRUE(setEnv(name, longText).ok());
  // Compared inside EXPECT_TRUE so that a failure does not print 30000 characters.
  EXPECT_TRUE(getEnv(name) == longText);

  ASSERT_TRUE(unsetEnv(name).ok());
  EXPECT_EQ(getEnv(name), std::nullopt);
  EXPECT_TRUE(unsetEnv(name).ok()) << "unsetting an unset variable is fine";
}

TEST(Env, GuardRestoresEveryState) {
  const std::string set = "KIV_TEST_WAS_SET", empty = "KIV_TEST_WAS_EMPTY",
                    unset = "KIV_TEST_WAS_UNSET";
  ASSERT_TRUE(setEnv(set, "before").ok());
  ASSERT_TRUE(setEnv(empty, "").ok());
  ASSERT_TRUE(unsetEnv(unset).ok());
  {
    EnvGuard env;
    env.unset(set);
    env.set(empty, "now");
    env.set(unset, "now");
    // A second change to the same name: the guard must go back to the state before the first one,
    // unset, not to "now".
    env.set(unset, "again");
  }
  EXPECT_EQ(getEnv(set), "before");
  EXPECT_EQ(getEnv(empty), std::optional<std::string>(""));
  EXPECT_EQ(getEnv(unset), std::nullopt);
  ASSERT_TRUE(unsetEnv(set).ok());
  ASSERT_TRUE(unsetEnv(empty).ok());
}

TEST(Env, UserHomeVariableIsTheSystemsOwn) {
  EXPECT_EQ(userHomeVariable(), kivtest::kWindows ? "USERPROFILE" : "HOME");
}

TEST(Env, VariableNameOfAnEntry) {
  const struct {
    std::string_view entry, name;
  } cases[] = {
      {"PATH=C:\\a", "PATH"},
      {"A=b=c", "A"},
      {"EMPTY=", "EMPTY"},
      {"=C:=C:\\work", "=C:"},  // Windows' per-drive directory
      {"NOVALUE", "NOVALUE"},
      {"=", "="},
      {"", ""},
  };
  // variableName looks for '=' from index 1. In "=C:=C:\work" it finds the one at index 3 and
  // returns "=C:"; "=" has none after its first character and comes back whole.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry));
    EXPECT_EQ(variableName(c.entry), c.name);
  }
}

TEST(Env, SameVariableNameUnderEitherRule) {
  const struct {
    std::string_view a, b;
    // The expected answers with ignoreCase true and false.
    bool ignoringCase, exactly;
  } cases[] = {
      {"PATH", "PATH", true, true},
      {"Path", "PATH", true, false},
      {"SystemRoot", "SYSTEMROOT", true, false},
      {"=c:", "=C:", true, false},
      {"kiv_1", "KIV_1", true, false},
      {"PATH", "PATHEXT", false, false},
      {"PATH", "PAT", false, false},
      {"", "", true, true},
      {"A_B", "A-B", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(sameVariableName(c.a, c.b, true), c.ignoringCase);
    // Swapping the names must not change the answer.
    EXPECT_EQ(sameVariableName(c.b, c.a, true), c.ignoringCase);
    EXPECT_EQ(sameVariableName(c.a, c.b, false), c.exactly);
  }
  // This system's rule, when none is named.
  EXPECT_EQ(sameVariableName("Path", "PATH"), kivtest::kWindows);
  EXPECT_EQ(environmentNamesIgnoreCase(), kivtest::kWindows);
}

}  // namespace
}  // namespace kiv
