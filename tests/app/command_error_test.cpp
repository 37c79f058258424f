// Command errors as the page receives them.
#include <gtest/gtest.h>

#include "launcher/command_error.hpp"
#include "launcher/wire.hpp"

using launcher::CommandError;
using tvcore::EngineError;

// Each engine error kind must map to its wire code name, and the message must equal the engine
// error's to_string text unchanged; io and io_path share "io", and http becomes "network".
TEST(CommandError, EngineKindsKeepTheirCodeAndDisplayText) {
  struct Case {
    EngineError error;
    const char* code;
  };
  const Case cases[] = {
      {EngineError::io(std::string("disk full")), "io"},
      {EngineError::io_path("/g/a.bin", std::string("denied")), "io"},
      {EngineError::http("404 Not Found for https://h/x"), "network"},
      {EngineError::json("eof"), "json"},
      {EngineError::bad_signature(), "bad_signature"},
      {EngineError::invalid_manifest("empty version"), "invalid_manifest"},
      {EngineError::integrity("a"), "integrity"},
      {EngineError::game_running({7}), "game_running"},
      {EngineError::cancelled(), "cancelled"},
      {EngineError::busy(), "busy"},
      {EngineError::other("injected failure"), "other"},
  };
  for (const auto& c : cases) {
    const std::string text = c.error.to_string();
    const CommandError e = launcher::command_error_from_engine(c.error);
    EXPECT_EQ(launcher::code_name(e.code), c.code) << text;
    EXPECT_EQ(e.message, text);
  }
}

// The serialized rejection holds exactly two keys, code before message, with the code in its
// lowercase wire name and the message text kept as given.
TEST(CommandError, RejectionValueIsExactlyCodeAndMessage) {
  EXPECT_EQ(
      launcher::serialize(CommandError::with_message(launcher::ErrorCode::Closed, "nenhum servidor aberto no momento")),
      R"({"code":"closed","message":"nenhum servidor aberto no momento"})");
}

TEST(CommandError, IoAndLaunchOutcomes) {
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  const std::string text = launcher::io_error_text(denied);
  // A default-constructed error_code counts as success, so both helpers yield a value rather than
  // an error.
  EXPECT_TRUE(launcher::io_error({}));
  EXPECT_TRUE(launcher::launch_error({}));
  // A set error code becomes a CommandError whose message is io_error_text of that code, tagged Io
  // here and Launch below.
  EXPECT_EQ(launcher::io_error(denied).error(), CommandError::with_message(launcher::ErrorCode::Io, text));
  EXPECT_EQ(launcher::launch_error(denied).error(), CommandError::with_message(launcher::ErrorCode::Launch, text));
}
