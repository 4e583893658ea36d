// Test helper (POSIX end-to-end tests): a copy of the launcher with the fake
// service beside it as `kiv`, in a folder of its own, with the browser opener
// a recorder and the home and the PID file's cache inside that folder. Needs
// the end-to-end test target's program paths (KIV_DESKTOP_PROGRAM,
// FAKE_SERVICE_PROGRAM, ARG_RECORDER_PROGRAM).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace kivtest {

struct InstalledLauncher {
  /// `extraEnv` is added to the environment of every run.
  explicit InstalledLauncher(const std::string& name, EnvChanges extraEnv = {})
      : tmp(name), extraEnv_(std::move(extraEnv)) {
    std::filesystem::copy_file(KIV_DESKTOP_PROGRAM, launcher);
    std::filesystem::copy_file(FAKE_SERVICE_PROGRAM, tmp.join("kiv"));
    tmp.makeDir("bin");
    std::filesystem::copy_file(ARG_RECORDER_PROGRAM, tmp.join("bin/xdg-open"));
    tmp.makeDir("cache");
    tmp.makeDir("cache/kiv");
  }

  /// Options for a run with `args`: the folder's home, cache and search path,
  /// and no display.
  ChildOptions options(std::vector<std::string> args) const {
    ChildOptions options;
    options.args = std::move(args);
    options.env = {{"KIV_HOME", tmp.join("home")},
                   {"XDG_CACHE_HOME", tmp.join("cache")},
                   {"PATH", tmp.join("bin")},
                   {"ARG_RECORDER_LOG", opened},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt}};
    options.env.insert(options.env.end(), extraEnv_.begin(), extraEnv_.end());
    return options;
  }

  TempDir tmp;
  std::string launcher = tmp.join("kiv-desktop");
  /// Where the recorder writes what the browser was asked to open.
  std::string opened = tmp.join("opened.txt");
  std::string pidFile = tmp.join("cache/kiv/desktop.pid");

 private:
  EnvChanges extraEnv_;
};

}  // namespace kivtest
