// Game process detection and termination: path normalisation rules for both systems, folder
// containment, and a real child process started from a temporary game folder.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_record.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "tree_snapshot.hpp"
#include "tvcore/game.hpp"

namespace fs = std::filesystem;
using tvcore::PathFlavour;

namespace {

struct NormalizeCase {
  const char* input;
  const char* expected;
};

TEST(NormalizeExePath, WindowsRules) {
  const NormalizeCase cases[] = {
      {"C:/GAMES/Foo/Client.EXE", "c:\\games\\foo\\client.exe"},
      {"c:\\games\\foo", "c:\\games\\foo"},
      {"\\\\?\\C:\\Games\\Foo\\Client.exe", "c:\\games\\foo\\client.exe"},
      // The marker is dropped after lower-casing: the UNC marker stays, lower-cased.
      {"\\\\?\\UNC\\Server\\Share\\Game.exe", "unc\\server\\share\\game.exe"},
      // Separators are turned first, so the forward-slash spelling of the marker goes too.
      {"//?/D:/Jogo", "d:\\jogo"},
      // Only a leading marker is removed.
      {"C:\\\\?\\x", "c:\\\\?\\x"},
      {"\\\\server\\share\\Game.exe", "\\\\server\\share\\game.exe"},
      // Full Unicode lower-casing, including the case that grows the text (U+0130).
      {"C:\\ÁRVORE\\ÇÃO\\\u0130.EXE", "c:\\árvore\\ção\\i\u0307.exe"},
      {"C:\\\xff\\a", "c:\\\uFFFD\\a"},
      {"C:\\", "c:\\"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tvcore::normalize_exe_path(c.input, PathFlavour::Windows), c.expected) << c.input;
  }
}

TEST(NormalizeExePath, PosixRules) {
  const NormalizeCase cases[] = {
      // Case matters and "\" is part of a name on POSIX file systems.
      {"/Games/Foo/Client", "/Games/Foo/Client"},
      {"/games/a\\b", "/games/a\\b"},
      {"\\\\?\\x", "\\\\?\\x"},
      {"/jogos/\xff/cliente", "/jogos/\uFFFD/cliente"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tvcore::normalize_exe_path(c.input, PathFlavour::Posix), c.expected) << c.input;
  }
}

TEST(FolderPrefix, EndsWithExactlyOneSeparator) {
  struct Case {
    PathFlavour flavour;
    const char* folder;
    const char* expected;
  };
  const Case cases[] = {
      {PathFlavour::Windows, "c:\\games\\foo", "c:\\games\\foo\\"},
      {PathFlavour::Windows, "c:\\", "c:\\"},
      {PathFlavour::Windows, "", "\\"},
      {PathFlavour::Posix, "/srv/game", "/srv/game/"},
      {PathFlavour::Posix, "/srv/game/", "/srv/game/"},
      {PathFlavour::Posix, "/", "/"},
      {PathFlavour::Posix, "", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tvcore::folder_prefix(c.folder, c.flavour), c.expected) << c.folder;
  }
}

// A real temporary folder by its canonical path, removed with everything in it.
class TempDir {
 public:
  const fs::path& path() const { return path_; }

 private:
  testsupport::TempDir dir_{"tolvaren-game-"};
  fs::path path_ = fs::canonical(dir_.path());
};

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  ASSERT_TRUE(f.good());
}

TEST(ExeInFolder, Containment) {
  TempDir tmp;
  const fs::path game = tmp.path() / "game";
  touch(game / "client");
  touch(game / "bin" / "helper");
  touch(tmp.path() / "game-test" / "client");
  const bool links = testsupport::symlinks_work(tmp.path());
  if (links) testsupport::make_directory_symlink(game, tmp.path() / "link");

  const tvcore::ProcessId own = platform::current_process_id();
  const tvcore::ProcessId other = own + 1;
  struct Case {
    const char* what;
    fs::path folder;
    tvcore::ProcessId pid;
    std::optional<fs::path> exe;
    bool expected;
  };
  const Case cases[] = {
      {"directly inside", game, other, game / "client", true},
      {"in a subfolder", game, other, game / "bin" / "helper", true},
      {"folder given with a trailing separator", game / "", other, game / "client", true},
      {"sibling whose name shares the prefix", game, other, tmp.path() / "game-test" / "client", false},
      {"the folder itself", game, other, game, false},
#ifdef _WIN32
      {"different case: the same folder on Windows", game, other, tmp.path() / "GAME" / "client", true},
#else
      {"different case on a case-sensitive system", game, other, tmp.path() / "GAME" / "client", false},
#endif
      {"folder through a link, process by its real path", tmp.path() / "link", other, game / "client", true},
      {"folder by its real path, process through a link", game, other, tmp.path() / "link" / "client", true},
      {"missing folder compared as given", "/nonexistent-tolvaren/game", other, "/nonexistent-tolvaren/game/x", true},
      {"missing folder against another path", "/nonexistent-tolvaren/game", other, game / "client", false},
      {"the launcher itself", game, own, game / "client", false},
      {"no readable executable", game, other, std::nullopt, false},
  };
  for (const auto& c : cases) {
    if (!links && std::strstr(c.what, "link")) continue;  // the cases through the link named "link"
    const std::string prefix = tvcore::folder_prefix(tvcore::normalize_exe_path(c.folder));
    EXPECT_EQ(tvcore::exe_in_folder(own, prefix, platform::ProcessEntry{c.pid, c.exe}), c.expected) << c.what;
  }
}

#ifndef _WIN32
// On POSIX the child is /bin/sleep, started with posix_spawn and reaped with its wait status;
// the test of a killed child's leftover status is POSIX-only. On Windows the child is a
// stand-in client program.

// A child process that is killed and reaped when the test ends, whatever happened.
class Child {
 public:
  explicit Child(const fs::path& exe) {
    std::string prog = exe.string();
    std::string arg = "30";
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ) == 0) pid_ = pid;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  tvcore::ProcessId pid() const { return static_cast<tvcore::ProcessId>(pid_); }
  bool started() const { return pid_ > 0; }
  // Reaps the child; its wait status.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

fs::path copy_child_into(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path exe = folder / "client";
  fs::copy_file("/bin/sleep", exe);
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return exe;
}

TEST(GameProcess, KillOfEndedProcessAnswersAtOnce) {
  TempDir tmp;
  Child child(copy_child_into(tmp.path() / "game"));
  ASSERT_TRUE(child.started());
  const tvcore::ProcessId pid = child.pid();
  kill(static_cast<pid_t>(pid), SIGKILL);
  child.wait();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(tvcore::kill_game({pid}));
  // One check and no pause.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

#else

// A stand-in game client: echo_args.exe (built beside this test) copied into the folder and
// started with "--wait 30"; it is found in the process listing by its path, and ended when the
// test ends, whatever happened.
class Child {
 public:
  explicit Child(const fs::path& exe) {
    const std::vector<std::string> args = {"--wait", "30"};
    if (platform::start_process(exe, args)) return;
    // The record is written once the child runs, so the listing then holds it.
    (void)testsupport::wait_for_record(exe.parent_path() / "args.txt");
    const std::string wanted = tvcore::normalize_exe_path(exe);
    for (const auto& e : platform::list_processes(true)) {
      if (e.exe && tvcore::normalize_exe_path(*e.exe) == wanted) pid_ = e.pid;
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    // Only the clean-up after the test's own checks: a child that outlives the wait ends with
    // its 30 s anyway.
    if (pid_) (void)tvcore::kill_game({pid_});
  }
  tvcore::ProcessId pid() const { return pid_; }
  bool started() const { return pid_ != 0; }

 private:
  tvcore::ProcessId pid_ = 0;
};

fs::path copy_child_into(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path exe = folder / "client.exe";
  fs::copy_file(platform::current_exe_path().value().parent_path() / "echo_args.exe", exe);
  return exe;
}

#endif

using Pids = std::vector<tvcore::ProcessId>;

Pids sorted(Pids pids) {
  std::sort(pids.begin(), pids.end());
  return pids;
}

TEST(GameProcess, DetectedInItsFolderAndKilled) {
  TempDir tmp;
  const fs::path game = tmp.path() / "game";
  const fs::path sibling = tmp.path() / "game-test";
  Child in_game(copy_child_into(game / "bin"));
  Child in_sibling(copy_child_into(sibling));
  ASSERT_TRUE(in_game.started());
  ASSERT_TRUE(in_sibling.started());
  const bool links = testsupport::symlinks_work(tmp.path());  // not under Wine
  if (links) testsupport::make_directory_symlink(game, tmp.path() / "link");

  EXPECT_EQ(tvcore::running_game_pids(game), Pids{in_game.pid()});
  if (links) {
    EXPECT_EQ(tvcore::running_game_pids(tmp.path() / "link"), Pids{in_game.pid()});
  }
  EXPECT_EQ(tvcore::running_game_pids(sibling), Pids{in_sibling.pid()});
  EXPECT_EQ(sorted(tvcore::running_game_pids(tmp.path())), sorted({in_game.pid(), in_sibling.pid()}));

  const auto check = tvcore::ensure_game_not_running(game);
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().kind(), tvcore::ErrorKind::GameRunning);
  EXPECT_EQ(check.error().pids(), Pids{in_game.pid()});

  // On POSIX the child is not reaped yet: having ended is enough, its leftover exit status is
  // not a live process.
  EXPECT_TRUE(tvcore::kill_game({in_game.pid()}));
  EXPECT_TRUE(tvcore::running_game_pids(game).empty());
  EXPECT_TRUE(tvcore::ensure_game_not_running(game).has_value());
#ifndef _WIN32
  const int status = in_game.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
#endif

  EXPECT_EQ(tvcore::running_game_pids(sibling), Pids{in_sibling.pid()});
}

TEST(GameProcess, LauncherNeverListsItself) {
  const fs::path self = platform::current_exe_path().value();
  const tvcore::ProcessId own = platform::current_process_id();
  const auto listing = platform::list_processes(true);
  const auto me = std::find_if(listing.begin(), listing.end(), [&](const auto& e) { return e.pid == own; });
  ASSERT_NE(me, listing.end());
  ASSERT_TRUE(me->exe.has_value());
  EXPECT_EQ(*me->exe, self);

  // The test executable lies in its own folder, so only the exclusion keeps it out.
  const std::string prefix = tvcore::folder_prefix(tvcore::normalize_exe_path(self.parent_path()));
  EXPECT_TRUE(tvcore::exe_in_folder(own + 1, prefix, *me));
  const auto pids = tvcore::running_game_pids(self.parent_path());
  EXPECT_EQ(std::count(pids.begin(), pids.end(), own), 0);
}

}  // namespace
