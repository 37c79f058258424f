// The records of the page's wire contract as the writers give them, held to the golden files in
// tests/wire, which the page's tests read as well: the page's fake native side answers with them
// and its type check holds types.ts to them. A record whose shape changes here fails this suite
// until its file is rewritten, and then the page's tests until the page follows.
// TOLVAREN_REWRITE_WIRE=1 rewrites the files from the writers instead of checking them.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/command_error.hpp"
#include "launcher/dispatch.hpp"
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
    EXPECT_EQ(minified(text), golden.json)
        << golden.file << " differs from what the native side writes; when the change is meant, rewrite the "
        << "files (TOLVAREN_REWRITE_WIRE=1) and let the page follow";
  }
}
