// The settings file and the page's settings argument: what the reader accepts and how older
// files are normalised, the exact written layout, the replacement of the file and its failures.
#include <gtest/gtest.h>

#include "file_size_limit.hpp"
#include "launcher/io_error.hpp"
#include "launcher/settings.hpp"
#include "tree_snapshot.hpp"
#include "tvcore/paths.hpp"

namespace fs = std::filesystem;
using launcher::AfterPlay;
using launcher::Settings;
using launcher::SettingsInput;
using testsupport::TempDir;
using testsupport::write_file;
using tvcore::path_from_utf8;

namespace {

// Builds a record with the arguments in field order (version, channel, install folder, override,
// after-play), so a case names only its leading fields; for example, settings(2, "test") is
// version 2 with channel "test" and the rest unset.
Settings settings(std::uint32_t version, std::optional<std::string> channel = std::nullopt,
                  std::optional<fs::path> install_dir = std::nullopt,
                  std::optional<std::string> base_url_override = std::nullopt,
                  std::optional<AfterPlay> after_play = std::nullopt) {
  return Settings{version, std::move(channel), std::move(install_dir), std::move(base_url_override), after_play};
}

// The reader returns this record for a missing, unreadable or rejected file: version 2 with every
// optional field unset.
const Settings kDefault = settings(2);

}  // namespace

TEST(LoadSettings, Documents) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  struct Case {
    std::string bytes;
    Settings expected;
  };
  // An absent version or version 0 comes back as 2, while 7, 9 and the largest uint32 are kept.
  // afterPlay may be a string or an object with one key whose value is null. An array is read by
  // position, and with six entries it is rejected.
  const Case cases[] = {
      // An old "minimize" is dropped; from version 2 on it stays; "close" always stays.
      {R"({"version": 1, "afterPlay": "minimize"})", kDefault},
      {R"({"version": 2, "afterPlay": "minimize"})", settings(2, {}, {}, {}, AfterPlay::Minimize)},
      {R"({"afterPlay": "minimize"})", kDefault},
      {R"({"afterPlay": {"minimize": null}, "version": 3})", settings(3, {}, {}, {}, AfterPlay::Minimize)},
      {R"({"version": 0, "afterPlay": "close"})", settings(2, {}, {}, {}, AfterPlay::Close)},
      {R"({"version": 9, "afterPlay": {"close": null}})", settings(9, {}, {}, {}, AfterPlay::Close)},
      {R"({"version": 7})", settings(7)},
      {R"({"version": 4294967295})", settings(4294967295u)},
      {R"({"version": 2, "channel": "test", "installDir": "/jogos/Tolvarên", "baseUrlOverride": "https://b.example",
           "afterPlay": null})",
       settings(2, "test", path_from_utf8("/jogos/Tolvarên"), "https://b.example")},
      {R"({"channel": null, "installDir": null, "baseUrlOverride": null})", kDefault},
      {R"({"version": 2, "channel": "test", "theme": {"dark": [true]}})", settings(2, "test")},
      {" \n\t{\"channel\": \"test\"}\r\n ", settings(2, "test")},
      {"[2, \"test\"]", settings(2, "test")},
      {"[]", kDefault},
      {R"([5, "live", "/jogos", "https://b.example", {"minimize": null}])",
       settings(5, "live", fs::path("/jogos"), "https://b.example", AfterPlay::Minimize)},
      {"[1, null, null, null, \"minimize\"]", kDefault},
      // Anything wrong gives the default record, valid keys included.
      {R"({"version": null, "channel": "test"})", kDefault},
      {R"({"version": 2.5, "channel": "test"})", kDefault},
      {R"({"version": 2.0, "channel": "test"})", kDefault},
      {R"({"version": -1, "channel": "test"})", kDefault},
      {R"({"version": 4294967296, "channel": "test"})", kDefault},
      {R"({"version": 2, "channel": "test", "channel": "live"})", kDefault},
      {R"({"version": 2, "channel": 3})", kDefault},
      {R"({"version": 2, "afterPlay": "MINIMIZE"})", kDefault},
      {R"({"version": 2, "afterPlay": {"minimize": 1}})", kDefault},
      {R"({"version": 2, "afterPlay": {"minimize": null, "close": null}})", kDefault},
      {R"({"version": 2, "afterPlay": {}})", kDefault},
      {"[2, \"test\", null, null, null, null]", kDefault},
      {"[null, \"test\"]", kDefault},
      {"{\"version\": 2, \"channel\": \"test\"} x", kDefault},
      {"\xEF\xBB\xBF{\"version\": 2, \"channel\": \"test\"}", kDefault},
      {"{\"version\": 2, \"channel\": \"t\xFF\"}", kDefault},
      {"\"test\"", kDefault},
      {"null", kDefault},
      {"", kDefault},
  };
  // Every case rewrites the same file, so each load sees only that case's bytes.
  for (const Case& c : cases) {
    write_file(file, c.bytes);
    EXPECT_EQ(launcher::load_settings(file), c.expected) << c.bytes;
    // Loading never rewrites the file, normalised or not.
    EXPECT_EQ(testsupport::read_text_file(file), c.bytes);
  }
}

// Neither an absent file nor a folder at the file's path is reported as an error; both read as the
// default record.
TEST(LoadSettings, MissingOrUnreadableFile) {
  TempDir dir;
  EXPECT_EQ(launcher::load_settings(dir.path() / "settings.json"), kDefault);
  fs::create_directories(dir.path() / "folder.json");
  EXPECT_EQ(launcher::load_settings(dir.path() / "folder.json"), kDefault);
}

// Output uses a two-space indent and no final newline. An unset afterPlay key is left out, while
// the other three unset fields are written as null. Quotes, backslashes and tabs are escaped, but
// non-ASCII characters stay as UTF-8. Each case is also read back, so the layout and the reader
// agree.
TEST(WriteSettings, ExactLayout) {
  struct Case {
    Settings settings;
    std::string text;
  };
  const Case cases[] = {
      {kDefault,
       "{\n"
       "  \"version\": 2,\n"
       "  \"channel\": null,\n"
       "  \"installDir\": null,\n"
       "  \"baseUrlOverride\": null\n"
       "}"},
      {settings(7, "test", path_from_utf8("/jogos/Tolvarên \"x\"\\y"), "https://b.example/\tç", AfterPlay::Minimize),
       "{\n"
       "  \"version\": 7,\n"
       "  \"channel\": \"test\",\n"
       "  \"installDir\": \"/jogos/Tolvarên \\\"x\\\"\\\\y\",\n"
       "  \"baseUrlOverride\": \"https://b.example/\\tç\",\n"
       "  \"afterPlay\": \"minimize\"\n"
       "}"},
      {settings(2, {}, {}, {}, AfterPlay::Close),
       "{\n"
       "  \"version\": 2,\n"
       "  \"channel\": null,\n"
       "  \"installDir\": null,\n"
       "  \"baseUrlOverride\": null,\n"
       "  \"afterPlay\": \"close\"\n"
       "}"},
  };
  // One path serves every case: the first write creates the "launcher" folder, and each later
  // write replaces the file left by the case before it.
  TempDir dir;
  const fs::path file = dir.path() / "launcher" / "settings.json";
  for (const Case& c : cases) {
    ASSERT_TRUE(launcher::write_settings(file, c.settings));
    EXPECT_EQ(testsupport::read_text_file(file), c.text);
    EXPECT_EQ(launcher::load_settings(file), c.settings);
  }
}

TEST(WriteSettings, CreatesFoldersAndReplacesTheFile) {
  TempDir dir;
  const fs::path file = dir.path() / "Tolvaren" / "launcher" / "settings.json";
  // Both missing parent folders are created by this first write. The long name makes the first
  // content longer than the second, so bytes of the old content would show if the second write
  // reused the file in place.
  ASSERT_TRUE(launcher::write_settings(file, settings(2, "a-much-longer-channel-name-than-the-next")));
  // Replaced by a rename, never rewritten in place: a second name of the old file keeps the old
  // content whole, and the file itself holds exactly the new one.
  const fs::path alias = dir.path() / "alias.json";
  // A hard link is a second name for the same file data. Only a rename that puts a new file under
  // the old name leaves this alias with the earlier content.
  fs::create_hard_link(file, alias);
  ASSERT_TRUE(launcher::write_settings(file, settings(2, "b")));
  EXPECT_EQ(launcher::load_settings(file), settings(2, "b"));
  EXPECT_EQ(launcher::load_settings(alias), settings(2, "a-much-longer-channel-name-than-the-next"));
  // The temporary file the new content is written to must not stay behind after a successful
  // replacement.
  EXPECT_FALSE(fs::exists(dir.path() / "Tolvaren" / "launcher" / "settings.json.tmp"));
}

// Each block uses its own subfolder of one temporary folder, so a failure left by one block cannot
// affect the next.
TEST(WriteSettings, Failures) {
  TempDir dir;
  {
    SCOPED_TRACE("install folder not valid Unicode");
    const fs::path file = dir.path() / "a" / "settings.json";
    write_file(file, "old");
#ifdef _WIN32
    // A lone surrogate has no UTF-8 form, so the record cannot be encoded, and the file must still
    // hold "old".
    const fs::path not_unicode(L"/jogos/\xD800");  // a lone surrogate
#else
    // The byte 0xFF never appears in valid UTF-8, so this path cannot be written as text.
    const fs::path not_unicode("/jogos/\xFF");
#endif
    const auto written = launcher::write_settings(file, settings(2, "test", not_unicode));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, "path contains invalid UTF-8 characters");
    EXPECT_EQ(testsupport::read_text_file(file), "old");
  }
  {
    SCOPED_TRACE("a write cut off partway keeps the chosen folder");
    const fs::path file = dir.path() / "full" / "settings.json";
    const Settings chosen = settings(2, "live", path_from_utf8("/jogos/escolhida"));
    ASSERT_TRUE(launcher::write_settings(file, chosen));
    const std::string before = testsupport::read_text_file(file);
    {
      // While this object is in scope, the file size is capped at 16 bytes, which is less than the
      // new content needs. Where the cap cannot be set, the write is skipped, and the checks after
      // the scope still compare against the earlier content.
      testsupport::FileSizeLimit disk_full(16);
      if (disk_full.available()) {
        const auto written = launcher::write_settings(file, settings(2, "test", path_from_utf8("/jogos/outra")));
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().code);
      }
    }
    // Whether or not the cut-off write ran, the earlier file stays whole and readable.
    EXPECT_EQ(testsupport::read_text_file(file), before);
    EXPECT_EQ(launcher::load_settings(file), chosen);
  }
  {
    SCOPED_TRACE("the launcher folder cannot be created");
    // "blocker" is a file, so the "launcher" folder cannot be created beneath it.
    write_file(dir.path() / "blocker", "x");
    const auto written = launcher::write_settings(dir.path() / "blocker" / "launcher" / "settings.json", kDefault);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().code);
    // The message ends with the numeric code, which makes the same value visible in both the code
    // and the text.
    EXPECT_TRUE(written.error().text.ends_with(" (os error " + std::to_string(written.error().code.value()) + ")"))
        << written.error().text;
  }
  {
    SCOPED_TRACE("the file cannot be created");
    // A folder takes the file's own path, so the file cannot be opened for writing.
    fs::create_directories(dir.path() / "b" / "settings.json");
    const auto written = launcher::write_settings(dir.path() / "b" / "settings.json", kDefault);
    ASSERT_FALSE(written);
#ifdef _WIN32
    // Windows refuses to open a folder as a file with ERROR_ACCESS_DENIED.
    EXPECT_EQ(written.error().code.value(), 5);
    // On Windows the text is the one io_error_text gives for the code, not a fixed string.
    EXPECT_EQ(written.error().text, launcher::io_error_text(written.error().code));
#else
    // 21 is the POSIX number for "Is a directory".
    EXPECT_EQ(written.error().text, "Is a directory (os error 21)");
#endif
  }
}

// Unlike the settings file, a malformed argument is an error, not a default. channel, installDir
// and afterPlay are required, while baseUrlOverride may be absent or null. Blanks in the override
// are kept here and removed only when it is saved. The array form needs exactly four entries, and
// unknown object keys are ignored.
TEST(SettingsInputReader, Arguments) {
  // The doubled backslash in the JSON text decodes to the single backslash of C:\Jogos.
  const std::string kFolder = R"("installDir": "C:\\Jogos")";
  struct Case {
    std::string doc;
    std::optional<SettingsInput> expected;  // none: an argument error
  };
  const SettingsInput close_none{"live", "C:\\Jogos", std::nullopt, AfterPlay::Close};
  const Case cases[] = {
      {R"({"channel": "live", )" + kFolder + R"(, "baseUrlOverride": null, "afterPlay": "close"})", close_none},
      {R"({"channel": "live", )" + kFolder + R"(, "afterPlay": {"close": null}})", close_none},
      {R"({"channel": "test", )" + kFolder + R"(, "baseUrlOverride": " https://b ", "afterPlay": "minimize", "x": 1})",
       SettingsInput{"test", "C:\\Jogos", " https://b ", AfterPlay::Minimize}},
      {R"(["live", "C:\\Jogos", null, {"close": null}])", close_none},
      {R"({"channel": "live", )" + kFolder + R"(, "afterPlay": {"close": 1}})", std::nullopt},
      {R"({"channel": "live", )" + kFolder + R"(, "afterPlay": {}})", std::nullopt},
      {R"({"channel": "live", )" + kFolder + R"(, "afterPlay": {"close": null, "minimize": null}})", std::nullopt},
      {R"({"channel": "live", )" + kFolder + R"(, "afterPlay": "Close"})", std::nullopt},
      {R"({"channel": "live", )" + kFolder + R"(, "afterPlay": null})", std::nullopt},
      {R"({"channel": "live", )" + kFolder + R"(, "afterPlay": ["close"]})", std::nullopt},
      {R"({"channel": "live", )" + kFolder + R"(})", std::nullopt},
      {"{" + kFolder + R"(, "afterPlay": "close"})", std::nullopt},
      {R"({"channel": "live", "afterPlay": "close"})", std::nullopt},
      {R"({"channel": null, )" + kFolder + R"(, "afterPlay": "close"})", std::nullopt},
      {R"({"channel": 1, )" + kFolder + R"(, "afterPlay": "close"})", std::nullopt},
      {R"({"channel": "live", )" + kFolder + R"(, "baseUrlOverride": 5, "afterPlay": "close"})", std::nullopt},
      {R"({"channel": "live", "channel": "test", )" + kFolder + R"(, "afterPlay": "close"})", std::nullopt},
      {R"(["live", "C:\\Jogos", null])", std::nullopt},
      {R"(["live", "C:\\Jogos", null, "close", null])", std::nullopt},
      {R"("live")", std::nullopt},
  };
  // read_document returns either a value or an error. The error text is printed when a case that
  // should be read is rejected.
  for (const Case& c : cases) {
    auto read = tvcore::json::read_document<SettingsInput>(c.doc);
    if (c.expected) {
      ASSERT_TRUE(read) << c.doc << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.doc;
    } else {
      EXPECT_FALSE(read) << c.doc;
    }
  }
}
