// The records of the page's wire contract as the writers give them, held to the golden files in
// tests/wire, which the page's tests read as well: the page's fake native side answers with them
// and its type check holds types.ts to them. A record whose shape changes here fails this suite
// until its file is rewritten, and then the page's tests until the page follows.
// TOLVAREN_REWRITE_WIRE=1 rewrites the files from the writers instead of checking them.
// The other way, the records that the page builds as a command's argument are files written as
// the page sends them, read here by the dispatcher's own readers.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/command_error.hpp"
#include "launcher/dispatch.hpp"
#include "launcher/settings.hpp"
#include "launcher/wire.hpp"
#include "testdata.hpp"
#include "tvcore/progress.hpp"

namespace fs = std::filesystem;
using launcher::ErrorCode;

namespace {

fs::path wire_dir() { return testsupport::utf8_path(TOLVAREN_SOURCE_DIR) / "tests" / "wire"; }

// The answers that the page's tests take by default: the official channel open and installed,
// the test channel closed. The launcher's version is a sample, not this build's, so that a new
// version leaves the files as they are.
launcher::InfoSnapshot info() {
  launcher::InfoSnapshot out;
  out.launcher_version = "3.1.4";
  out.channel = "live";
  out.channels = {{"live", "Oficial", std::nullopt}};
  out.closed = false;
  out.closed_channels = {{"test", std::nullopt, std::nullopt}};
  out.channels_source = launcher::ChannelsSource::Remote;
  out.channels_verified_at = "2025-03-01T10:00:00Z";
  out.install_dir = "C:\\Jogos\\Tolvaren";
  out.channel_dir = "C:\\Jogos\\Tolvaren";
  out.default_install_dir = "C:\\Jogos\\Tolvaren";
  out.base_url = "https://updates.tolvaren.example";
  out.after_play = launcher::AfterPlay::Close;
  out.links = {{"site", "https://tolvaren.example/"}, {"discord", "https://discord.example/tolvaren"}};
  out.installed_version = "1.2.3";
  out.post_update = false;
  return out;
}

std::string progress_events() {
  const auto remaining = tvcore::ProgressEvent::downloading(1048576, 4194304, 1, 3, 524288, true);
  const auto bundle = tvcore::bundle_progress(1048576, 4194304, 2, 8, 262144);
  return "[" + launcher::serialize(remaining) + "," + launcher::serialize(bundle) + "]";
}

std::string error_codes() {
  std::string out = "[";
  for (int i = 0; i <= static_cast<int>(ErrorCode::Other); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += launcher::code_name(static_cast<ErrorCode>(i));
    out += '"';
  }
  return out + "]";
}

// The commands as the page calls them: name, the one argument's key and type (null when none),
// and the answer's type.
std::string commands() {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const launcher::CommandSignature& c : launcher::command_signatures()) {
    nlohmann::ordered_json argument = nullptr;
    if (!c.argument_key.empty()) argument = {{"key", c.argument_key}, {"type", c.argument_type}};
    out.push_back({{"name", c.name}, {"argument", argument}, {"answer", c.answer}});
  }
  return out.dump();
}

struct Golden {
  const char* file;
  std::string json;  // compact, as the writer gives it
};

std::vector<Golden> goldens() {
  launcher::CheckResult ready;
  ready.status = launcher::CheckResult::Status::Ready;
  ready.version = "1.2.3";
  ready.downloaded_files = 2;
  ready.deleted_files = 1;
  launcher::RefreshResult refresh;
  refresh.info = info();
  refresh.notice = launcher::ChannelNotice{"test", true, "Fim do teste"};
  refresh.verified = true;
  const launcher::NewsResult news{
      R"([{"title": "Manutenção programada", "date": "2026-12-01", "image": "https://img.example/manutencao.png",
           "markdown": "O servidor fica **fechado** das 8h às 10h.", "url": "https://tolvaren.example/noticias/1"}])",
      true};
  return {
      {"info-snapshot.json", launcher::serialize(info())},
      {"check-result.json", launcher::serialize(ready)},
      {"refresh-result.json", launcher::serialize(refresh)},
      {"news-result.json", launcher::serialize(news)},
      {"command-error.json", launcher::serialize(launcher::CommandError::with_message(
                                 ErrorCode::Busy, "uma verificação já está em andamento"))},
      {"progress-events.json", progress_events()},
      {"launcher-update.json", launcher::launcher_update_payload("0.5.0")},
      {"error-codes.json", error_codes()},
      {"commands.json", commands()},
  };
}

std::string minified(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (simdjson::minify(text.data(), text.size(), out.data(), length)) return "not JSON: " + text;
  out.resize(length);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines that differ between two texts, as a unified diff with two lines of context: "-" for a
// line of `before` only, "+" for one of `after` only.
std::string line_diff(const std::string& before, const std::string& after) {
  const std::vector<std::string> a = lines_of(before);
  const std::vector<std::string> b = lines_of(after);
  // common[i][j]: the length of the longest common run of lines of a[i..] and b[j..].
  std::vector<std::vector<std::size_t>> common(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = a.size(); i-- > 0;)
    for (std::size_t j = b.size(); j-- > 0;)
      common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  struct Line {
    char mark;
    std::size_t before_line;  // where in `before` it stands, or is added
    const std::string* text;
  };
  std::vector<Line> script;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      script.push_back({' ', i, &a[i]});
      ++i;
      ++j;
    } else if (j == b.size() || (i < a.size() && common[i + 1][j] >= common[i][j + 1])) {
      script.push_back({'-', i, &a[i]});
      ++i;
    } else {
      script.push_back({'+', i, &b[j]});
      ++j;
    }
  }
  constexpr std::size_t kContext = 2;
  std::string out;
  std::size_t written = 0;  // the script's lines before this one are written
  for (std::size_t k = 0; k < script.size(); ++k) {
    if (script[k].mark == ' ') continue;
    // One hunk holds the changes that are less than two contexts apart.
    std::size_t last = k;
    for (std::size_t n = k + 1; n < script.size() && n <= last + 2 * kContext; ++n)
      if (script[n].mark != ' ') last = n;
    const std::size_t first = std::max(written, k >= kContext ? k - kContext : 0);
    const std::size_t end = std::min(script.size(), last + kContext + 1);
    out += "@@ line " + std::to_string(script[first].before_line + 1) + " @@\n";
    for (std::size_t n = first; n < end; ++n) out += script[n].mark + *script[n].text + "\n";
    written = end;
    k = last;
  }
  return out;
}

// The text in the files' pretty form, so that a diff of two texts shows one member a line.
std::string pretty(const std::string& text) {
  try {
    return nlohmann::ordered_json::parse(text).dump(2);
  } catch (const nlohmann::json::exception&) {
    return text;
  }
}

// What a command takes that the page builds as a record, read back from its file by the reader
// with which the dispatcher decodes the argument: each form in which the page sends it, with the
// value that it must read as, so that a key that the reader does not know (skipped) fails too.
template <class T>
::testing::AssertionResult reads_as(const std::string& text, const std::vector<T>& meant) {
  auto read = tvcore::json::read_document<std::vector<T>>(text);
  if (!read) return ::testing::AssertionFailure() << "the dispatcher's reader refuses it: " << read.error();
  if (read->size() != meant.size())
    return ::testing::AssertionFailure() << "it holds " << read->size() << " values, not " << meant.size();
  for (std::size_t i = 0; i < meant.size(); ++i)
    if ((*read)[i] != meant[i])
      return ::testing::AssertionFailure() << "value [" << i << "] reads as another value than the one meant";
  return ::testing::AssertionSuccess();
}

// The settings dialog's two forms: a base URL typed in, and the field left empty.
std::vector<launcher::SettingsInput> settings_inputs() {
  return {
      {"test", "D:\\Jogos\\Tolvaren", "https://espelho.tolvaren.example", launcher::AfterPlay::Minimize},
      {"live", "C:\\Jogos\\Tolvaren", std::nullopt, launcher::AfterPlay::Close},
  };
}

// A command's answer and argument by the page's name: a record when it begins in upper case.
bool is_record(std::string_view type) {
  return !type.empty() && std::isupper(static_cast<unsigned char>(type.front()));
}

// A record's golden file is its name in kebab case: "SettingsInput", "settings-input.json".
std::string file_of(std::string_view type) {
  std::string out;
  for (std::size_t i = 0; i < type.size(); ++i) {
    const auto c = static_cast<unsigned char>(type[i]);
    if (i > 0 && std::isupper(c) && std::islower(static_cast<unsigned char>(type[i - 1]))) out += '-';
    out += static_cast<char>(std::tolower(c));
  }
  return out + ".json";
}

// Each record that a command takes, by the page's name for it (as in commands.json; its file is
// that name in kebab case).
struct SentGolden {
  std::string_view type;
  ::testing::AssertionResult (*reads_as_meant)(const std::string& text);
};

const SentGolden kSent[] = {
    {"SettingsInput", [](const std::string& text) { return reads_as(text, settings_inputs()); }},
};

bool rewriting() {
  const char* value = std::getenv("TOLVAREN_REWRITE_WIRE");
  return value && std::string_view(value) == "1";
}

}  // namespace

TEST(WireGolden, EveryRecordIsItsFile) {
  const bool rewrite = rewriting();
  for (const Golden& golden : goldens()) {
    const fs::path file = wire_dir() / golden.file;
    if (rewrite) {
      // Two-space pretty form, for a reader of the files and a diff of one line per member.
      std::ofstream(file, std::ios::binary) << nlohmann::ordered_json::parse(golden.json).dump(2) << '\n';
    }
    const std::string text = testsupport::read_text_file(file);
    ASSERT_FALSE(text.empty()) << "missing " << file.string();
    if (minified(text) == golden.json) continue;
    ADD_FAILURE() << golden.file << " differs from what the native side writes (-: the file, +: the writer); when "
                  << "the change is meant, rewrite the files (TOLVAREN_REWRITE_WIRE=1) and let the page follow\n"
                  << line_diff(pretty(text), pretty(golden.json));
  }
}

TEST(WireGolden, EveryRecordOfTheCommandsHasItsFile) {
  const std::vector<Golden> written = goldens();
  for (const launcher::CommandSignature& c : launcher::command_signatures()) {
    if (is_record(c.answer)) {
      EXPECT_TRUE(std::ranges::find(written, file_of(c.answer), &Golden::file) != written.end())
          << c.name << " answers a " << c.answer << ", which has no value in goldens() to hold " << file_of(c.answer)
          << " to its writer";
    }
    if (is_record(c.argument_type)) {
      EXPECT_TRUE(std::ranges::find(kSent, c.argument_type, &SentGolden::type) != std::end(kSent))
          << c.name << " takes a " << c.argument_type << ", which has no entry in kSent to read "
          << file_of(c.argument_type) << " with";
    }
  }
}

TEST(WireGolden, WhatThePageSendsIsReadAsThePageMeansIt) {
  for (const SentGolden& sent : kSent) {
    const std::string file = file_of(sent.type);
    const std::string text = testsupport::read_text_file(wire_dir() / file);
    ASSERT_FALSE(text.empty()) << "missing " << file;
    EXPECT_TRUE(sent.reads_as_meant(text)) << file << " is not what the native side reads; the file is what the "
                                           << "page sends: change it with app/ui/src/types.ts";
  }
}
