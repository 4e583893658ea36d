// The real kiv-desktop at the end of the user's session, under Wine: started
// as from the Start menu (a GUI program, no console), then `wineboot
// --end-session` asks every top-level window, as a sign-out does. Whatever the
// launcher was doing, it ends with 0 and leaves nothing behind: no service, no
// listener, no PID file, and no message box on the way out. A polite close
// (`taskkill` without /F, which posts WM_CLOSE) ends it the same way, with the
// exit code of a termination request.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/foundation/fs.h"
#include "tests/support/child.h"
#include "tests/support/message_box.h"
#include "tests/support/net.h"
#include "tests/support/poll.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

using kivtest::Child;
using kivtest::ChildOptions;
using kivtest::EnvChanges;
using kivtest::TempDir;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kWait = 30s;
// What a sign-out may take of the launcher's time, with a margin for Wine.
constexpr std::chrono::milliseconds kEndLimit = 5s;
const std::string kWineboot = "C:\\windows\\system32\\wineboot.exe";
const std::string kTaskkill = "C:\\windows\\system32\\taskkill.exe";

// The message boxes (dialogs of class #32770) the process shows now.
std::set<HWND> visibleBoxes(int pid) {
  struct Search {
    DWORD pid;
    std::set<HWND> found;
  } search{static_cast<DWORD>(pid), {}};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t className[16] = {};
        GetClassNameW(window, className, static_cast<int>(std::size(className)));
        if (owner == s->pid && IsWindowVisible(window) && std::wstring(className) == L"#32770") {
          s->found.insert(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string copyProgram(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::create_directories(pathFromUtf8(to).parent_path(), ec);
  std::filesystem::copy_file(pathFromUtf8(kivtest::builtProgram(from)), pathFromUtf8(to), ec);
  EXPECT_FALSE(ec) << "copying " << from << " to " << to << ": " << ec.message();
  return to;
}

struct Phase {
  const char* name;
  EnvChanges env;
  // Waits until the launcher is in the phase; false when it never got there.
  std::function<bool(Child&, uint16_t port)> reached;
  // The launcher's exit code once a polite close ended it there.
  int closedCode;
};

class SessionEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GetFileAttributesA(kWineboot.c_str()) == INVALID_FILE_ATTRIBUTES) {
      GTEST_SKIP() << "ends the session with Wine's wineboot";
    }
    launcher = copyProgram(KIV_DESKTOP_PROGRAM, tmp.join("app/kiv-desktop.exe"));
    copyProgram(FAKE_SERVICE_PROGRAM, tmp.join("app/kiv.exe"));
    tmp.makeDir("home");
    tmp.makeDir("cache");
    tmp.makeDir("path");
  }

  std::string pidFile() const { return tmp.join("cache/kiv/desktop.pid"); }
  std::string factsFile() const { return tmp.join("facts.txt"); }

  std::unique_ptr<Child> start(uint16_t port, const EnvChanges& extra) const {
    ChildOptions o;
    o.args = {"-port", std::to_string(port), "-no-open"};
    o.env = {{"KIV_HOME", tmp.join("home")},
             {"LocalAppData", tmp.join("cache")},
             {"PATH", tmp.join("path")},
             {"FAKE_SERVICE_FACTS", factsFile()},
             {"FAKE_SERVICE_TEXT", "fake kiv 正在运行\n"}};
    o.env.insert(o.env.end(), extra.begin(), extra.end());
    Result<std::unique_ptr<Child>> c = Child::start(launcher, o);
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? std::move(c).value() : nullptr;
  }

  // The service's id, once it has written its facts.
  std::optional<int> servicePid() const {
    std::optional<int> pid;
    kivtest::pollUntil(kWait, [&] {
      const std::string facts = kivtest::readWholeFile(factsFile());
      const size_t at = facts.find("pid: ");
      if (at == std::string::npos || facts.back() != '\n') return false;
      pid = std::stoi(facts.substr(at + 5));
      return true;
    }, 20ms);
    return pid;
  }

  void endInEachPhase(const std::string& ender,
                      const std::function<std::vector<std::string>(int)>& args,
                      const std::function<int(const Phase&)>& code);

  TempDir tmp{"kiv-session-end"};
  std::string launcher;
};

const std::vector<Phase>& phases() {
  static const std::vector<Phase> all = {
      {"supervision", {},
       [](Child& c, uint16_t port) {
         return c.waitForOutput("Kiv 已启动：http://127.0.0.1:" + std::to_string(port) + "\n",
                                kWait);
       },
       0},
      // A service slow to answer: the launcher is in its start-up wait.
      {"the start-up wait", {{"FAKE_SERVICE_MODE", "never-listen"}},
       [](Child&, uint16_t) { return true; }, static_cast<int>(0xC000013A)},
      // The service failed while supervised, before the launcher heard of
      // anything else; its alert is open. A request to end closes it, and
      // the launch ends as a termination request would. The service answers
      // for a few seconds first, so that the start-up wait sees it up even
      // on a busy machine.
      {"an open alert",
       {{"FAKE_SERVICE_MODE", "serve-then-exit"},
        {"FAKE_SERVICE_EXIT_AFTER_MS", "4000"},
        {"FAKE_SERVICE_EXIT_CODE", "3"}},
       [](Child& c, uint16_t port) {
         return c.waitForOutput(
                    "Kiv 已启动：http://127.0.0.1:" + std::to_string(port) + "\n", kWait) &&
                kivtest::pollUntil(kWait, [&] { return !visibleBoxes(c.pid()).empty(); }, 20ms);
       },
       static_cast<int>(0xC000013A)},
  };
  return all;
}

// Starts the launcher, waits for each phase, runs `ender` (given the
// launcher's id) and checks that the launcher ended within kEndLimit with
// `code(phase)` and left nothing behind.
void SessionEnd::endInEachPhase(const std::string& ender,
                                const std::function<std::vector<std::string>(int)>& args,
                                const std::function<int(const Phase&)>& code) {
  for (const Phase& phase : phases()) {
    SCOPED_TRACE(phase.name);
    std::error_code ec;
    std::filesystem::remove(pathFromUtf8(factsFile()), ec);
    Result<uint16_t> port = kivtest::freePort();
    ASSERT_TRUE(port.ok()) << port.error().message();
    std::unique_ptr<Child> c = start(port.value(), phase.env);
    ASSERT_TRUE(c);
    const std::optional<int> service = servicePid();
    ASSERT_TRUE(service.has_value()) << "the service never started";
    ASSERT_TRUE(phase.reached(*c, port.value())) << "out: " << c->out();
    const std::set<HWND> boxesBefore = visibleBoxes(c->pid());

    const auto begin = std::chrono::steady_clock::now();
    Result<std::unique_ptr<Child>> ending =
        Child::start(ender, ChildOptions{.args = args(c->pid())});
    ASSERT_TRUE(ending.ok()) << ending.error().message();
    // The display read back until the launcher is gone: no new box.
    std::set<HWND> boxesShown;
    std::optional<int> exit;
    while (!exit && std::chrono::steady_clock::now() - begin < kEndLimit) {
      for (HWND box : visibleBoxes(c->pid())) {
        if (!boxesBefore.contains(box)) boxesShown.insert(box);
      }
      exit = c->waitExit(10ms);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - begin);
    std::cout << phase.name << ": the launcher ended " << took.count() << " ms after "
              << ender << " started\n";

    if (!exit) {
      ADD_FAILURE() << "the launcher still runs " << kEndLimit.count() << " ms after " << ender
                    << " started";
      c->kill();
      continue;
    }
    EXPECT_EQ(*exit, code(phase));
    EXPECT_TRUE(boxesShown.empty()) << boxesShown.size() << " message box(es) shown";
    EXPECT_TRUE(kivtest::waitUntilGone(*service, kEndLimit)) << "the service " << *service;
    EXPECT_FALSE(kivtest::tryConnect("127.0.0.1", port.value(), 1s).ok()) << "the port is open";
    EXPECT_FALSE(std::filesystem::exists(pathFromUtf8(pidFile()), ec));
    EXPECT_TRUE(ending.value()->waitExit(kWait).has_value());
  }
}

TEST_F(SessionEnd, EndsTheLauncherWhereverItStands) {
  endInEachPhase(
      kWineboot, [](int) { return std::vector<std::string>{"--end-session"}; },
      [](const Phase&) { return 0; });
}

TEST_F(SessionEnd, APoliteCloseIsARequestToEnd) {
  endInEachPhase(
      kTaskkill, [](int pid) { return std::vector<std::string>{"/PID", std::to_string(pid)}; },
      [](const Phase& phase) { return phase.closedCode; });
}

}  // namespace
}  // namespace kiv::desktop
