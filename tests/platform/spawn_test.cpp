// Starting programs: the Windows command line that the C runtime splits back into the same
// arguments, and the POSIX start with its arguments, working folder and closed descriptors.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/environment.hpp"
#include "platform/spawn.hpp"
#include "child_record.hpp"
#include "tree_snapshot.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::read_text_file;
using testsupport::wait_for_record;
using testsupport::wait_for_text;
using testsupport::write_file;

namespace {

// The C runtime's split of a command line (the rules of parse_cmdline for the arguments after
// the program's name), written from its documentation as the judge of the quoting.
std::vector<std::string> runtime_split(std::string_view line) {
  // Collects only the arguments after the program's name; the name itself is skipped and never
  // returned.
  std::vector<std::string> out;
  std::size_t i = 0;
  // The program's name: up to the closing quote when quoted, else up to a blank.
  if (i < line.size() && line[i] == '"') {
    // A quoted name ends at the next quote, with no backslash escapes inside it; without a closing
    // quote the name runs to the end of the line, so no arguments come back.
    i = line.find('"', 1);
    i = i == std::string_view::npos ? line.size() : i + 1;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  // One argument per pass: blanks between arguments are skipped, and the end of the line after
  // them ends the split.
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return out;
    std::string arg;
    bool quoted = false;
    // Blanks end an argument only outside quotes; inside quotes they belong to it.
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // Backslashes are counted first, because what they mean depends on whether a quote follows
      // them.
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        // Before a quote, each pair of backslashes gives one; an odd one left over makes the quote
        // literal. For example \\\" is three backslashes then a quote: one backslash is kept and
        // the quote goes in as text.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';  // "" inside quotes: a literal quote
          ++i;
        } else {
          // An even count before a quote toggles quoting and adds nothing, so "" alone gives an
          // empty argument.
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        // The guard keeps the blank that ends an argument out of it; the outer loop's blank
        // skipping takes it next.
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    // Pushed even when empty, so an empty quoted argument is kept as one.
    out.push_back(std::move(arg));
  }
}

}  // namespace

TEST(WindowsCommandLine, QuotesAsTheRuntimeReadsIt) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // In "C:\my dir\\" the trailing backslash is doubled because a closing quote follows it; the tab
  // case is quoted because a tab splits like a space.
  const Case cases[] = {
      {{}, R"("C:\Program Files\T\launcher.exe")"},
      {{"--post-update"}, R"("C:\Program Files\T\launcher.exe" --post-update)"},
      {{""}, R"("C:\Program Files\T\launcher.exe" "")"},
      {{"a b", "c"}, R"("C:\Program Files\T\launcher.exe" "a b" c)"},
      {{R"(C:\dir\)"}, R"("C:\Program Files\T\launcher.exe" C:\dir\)"},
      {{R"(C:\my dir\)"}, R"("C:\Program Files\T\launcher.exe" "C:\my dir\\")"},
      {{R"(say "hi")"}, R"("C:\Program Files\T\launcher.exe" "say \"hi\"")"},
      {{R"(a\"b)"}, R"("C:\Program Files\T\launcher.exe" "a\\\"b")"},
      {{R"(a\\b)"}, R"("C:\Program Files\T\launcher.exe" a\\b)"},
      {{"tab\there"}, "\"C:\\Program Files\\T\\launcher.exe\" \"tab\there\""},
      {{"url.dll,FileProtocolHandler", "https://example.org/?a=1&b=2"},
       R"("C:\Program Files\T\launcher.exe" url.dll,FileProtocolHandler https://example.org/?a=1&b=2)"},
  };
  const std::string program = R"(C:\Program Files\T\launcher.exe)";
  for (const auto& c : cases) {
    const auto line = platform::windows_command_line(program, c.args);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, c.line);
    // Besides the exact text, each line must split back into the same arguments.
    EXPECT_EQ(runtime_split(*line), c.args) << *line;
  }
}

// Only the round trip is checked here, so any quoting the split reads back correctly passes.
TEST(WindowsCommandLine, AwkwardArgumentsComeBackUnchanged) {
  const std::vector<std::string> args = {
      "\\",
      "\\\\",
      "\"",
      "\\\"",
      "\"\"",
      " ",
      "a\\ b\\\\",
      "x\"y z\\\\\"",
      "\v",
      "\n",
      "--user-dir=C:\\Users\\JOAOS~1\\AppData\\Roaming\\Tolvaren-test",
      "ação",
  };
  const auto line = platform::windows_command_line("game.exe", args);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(runtime_split(*line), args) << *line;
  // A program name that is empty, or one holding a quote, which the quoted-name rule above cannot
  // carry, gets no command line.
  EXPECT_FALSE(platform::windows_command_line("", args).has_value());
  EXPECT_FALSE(platform::windows_command_line("a\"b.exe", args).has_value());
}

#ifndef _WIN32
// The children here are shell scripts, and the descriptor check reads /proc: POSIX-only. The
// Windows cases below start a small program instead.
TEST(StartProcess, PassesArgumentsAndWorkingFolder) {
  testsupport::TempDir dir;
  const fs::path out = dir.path() / "out.txt";
  const fs::path script = dir.path() / "child.sh";
  // The script writes to a .tmp name and renames it, so the reader sees the record appear whole.
  write_file(script, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; pwd -P; } > '" + out.string() +
                         ".tmp' && mv '" + out.string() + ".tmp' '" + out.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directory(dir.path() / "work");

  struct Case {
    std::vector<std::string> args;
    std::optional<fs::path> working_dir;
    std::string expected;
  };
  // Canonical, because pwd -P prints the physical folder even if the path reaches it through
  // links.
  const std::string here = fs::canonical(fs::current_path()).string();
  const std::string work = fs::canonical(dir.path() / "work").string();
  const Case cases[] = {
      {{"--post-update"}, std::nullopt, "1\n[--post-update]\n" + here + "\n"},
      {{"a b", "", "*", "$HOME"}, dir.path() / "work", "4\n[a b]\n[]\n[*]\n[$HOME]\n" + work + "\n"},
  };
  for (const auto& c : cases) {
    // Removed first so that the wait cannot pick up the previous case's record.
    fs::remove(out);
    const std::error_code ec = platform::start_process(script, c.args, {.working_dir = c.working_dir});
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(wait_for_record(out), c.expected);
  }
}

TEST(StartProcess, DescriptorsOfTheCallerStayBehind) {
  testsupport::TempDir dir;
  const fs::path out = dir.path() / "out.txt";
  const int fd = ::open(dir.path().c_str(), O_RDONLY);  // inheritable: no close-on-exec
  // At 3 or above, so the check is on a descriptor other than standard input, output and error.
  ASSERT_GE(fd, 3);
  const fs::path script = dir.path() / "child.sh";
  write_file(script, "#!/bin/sh\nif [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then r=open; else r=closed; fi\n" +
                         "echo $r > '" + out.string() + ".tmp' && mv '" + out.string() + ".tmp' '" + out.string() +
                         "'\n");
  fs::permissions(script, fs::perms::owner_all);
  const std::error_code ec = platform::start_process(script, {});
  ::close(fd);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(wait_for_text(out, [](std::string_view text) { return text.ends_with('\n'); }), "closed\n");
}

TEST(StartProcess, ReportsWhatCannotBeStarted) {
  testsupport::TempDir dir;
  const fs::path script = dir.path() / "child.sh";
  write_file(script, "#!/bin/sh\nexit 0\n");
  fs::permissions(script, fs::perms::owner_all);
  const fs::path not_executable = dir.path() / "data.bin";
  write_file(not_executable, "just bytes");

  EXPECT_TRUE(platform::start_process(dir.path() / "absent", {}));
  EXPECT_TRUE(platform::start_process(not_executable, {}));
  EXPECT_TRUE(platform::start_process(script, {}, {.working_dir = dir.path() / "absent"}));
  EXPECT_TRUE(platform::start_process("tolvaren-no-such-command", {}));
  // true is found through PATH, so success here shows that bare names are searched for.
  EXPECT_FALSE(platform::start_process("true", {}));  // a bare name is looked up in PATH
}

#else

// The child is echo_args.exe (built beside this test), which writes its arguments and working
// folder to args.txt beside itself.
namespace {

fs::path copy_echo_args(const fs::path& dir) {
  // Copied into the temporary folder so that args.txt is written beside the copy, where this test
  // reads it.
  const fs::path exe = dir / "child.exe";
  fs::copy_file(platform::current_exe_path().value().parent_path() / "echo_args.exe", exe);
  return exe;
}

std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

TEST(StartProcess, PassesArgumentsAndWorkingFolder) {
  testsupport::TempDir dir;
  const fs::path exe = copy_echo_args(dir.path());
  const fs::path out = dir.path() / "args.txt";
  fs::create_directory(dir.path() / "work");

  struct Case {
    std::vector<std::string> args;
    std::optional<fs::path> working_dir;
    std::string expected;
  };
  // Not made canonical here, unlike the POSIX test; the expected folder is compared as the path
  // gives it.
  const std::string here = utf8_of(fs::current_path());
  const std::string work = utf8_of(dir.path() / "work");
  const Case cases[] = {
      {{"--post-update"}, std::nullopt, "1\n--post-update\n" + here + "\n"},
      {{"a b", "", "*", "\"q\" \\", "ação"}, dir.path() / "work", "5\na b\n\n*\n\"q\" \\\nação\n" + work + "\n"},
  };
  for (const auto& c : cases) {
    fs::remove(out);
    const std::error_code ec = platform::start_process(exe, c.args, {.working_dir = c.working_dir});
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(wait_for_record(out), c.expected);
  }
}

TEST(StartProcess, ReportsWhatCannotBeStarted) {
  testsupport::TempDir dir;
  const fs::path exe = copy_echo_args(dir.path());
  write_file(dir.path() / "data.bin", "just bytes");

  EXPECT_TRUE(platform::start_process(dir.path() / "absent.exe", {}));
  EXPECT_TRUE(platform::start_process(dir.path() / "data.bin", {}));
  EXPECT_TRUE(platform::start_process(exe, {}, {.working_dir = dir.path() / "absent"}));
  EXPECT_TRUE(platform::start_process("tolvaren-no-such-command", {}));
  // hostname.exe is given without a folder; its start succeeding shows the system's program search
  // is used.
  EXPECT_FALSE(platform::start_process("hostname.exe", {}));  // a bare name goes through the system's search
}

#endif
