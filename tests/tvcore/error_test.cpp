// Display texts and the retry rule of EngineError.
#include <gtest/gtest.h>

#include "tvcore/error.hpp"
#include "tvcore/paths.hpp"

using tvcore::EngineError;

TEST(EngineError, DisplayTexts) {
  struct Case {
    EngineError error;
    std::string text;
  };
  // Every kind but other puts its own prefix or fixed wording around the text.
  const Case cases[] = {
      {EngineError::io(std::string("disk full")), "I/O error: disk full"},
      {EngineError::io_path("/tmp/x", std::string("denied")), "I/O error on /tmp/x: denied"},
      // The path is display text: UTF-8 as it is, and never bytes that are not UTF-8.
      {EngineError::io_path(tvcore::path_from_utf8("/tmp/João"), std::string("denied")),
       "I/O error on /tmp/João: denied"},
      {EngineError::http("404 Not Found for http://h/x"), "HTTP error: 404 Not Found for http://h/x"},
      {EngineError::json("eof"), "JSON error: eof"},
      {EngineError::bad_signature(), "manifest signature is missing or invalid"},
      {EngineError::invalid_manifest("empty version"), "invalid manifest: empty version"},
      {EngineError::integrity("a/b"), "integrity check failed for a/b"},
      {EngineError::game_running({4120, 5312}), "the game is running (pids [4120, 5312])"},
      {EngineError::game_running({}), "the game is running (pids [])"},
      {EngineError::cancelled(), "operation cancelled"},
      {EngineError::busy(), "another update is running for this install dir"},
      {EngineError::other("injected failure"), "injected failure"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
  }
}

#ifdef _WIN32
TEST(EngineError, PathTextsAreUtf8OfTheWideName) {
  // The wide name is converted to UTF-8 for display.
  EXPECT_EQ(EngineError::io_path(std::filesystem::path(L"C:\\Users\\Jo\u00e3o"), std::string("x")).to_string(),
            "I/O error on C:\\Users\\João: x");
  // A lone surrogate cannot be UTF-8.
  EXPECT_EQ(tvcore::path_display_text(std::filesystem::path(std::wstring{L'a', wchar_t(0xD800), L'b'})), "a\uFFFDb");
}
#else
TEST(EngineError, PathBytesThatAreNoUtf8BecomeReplacementCharacters) {
  // Each of the two non-UTF-8 bytes becomes its own U+FFFD.
  EXPECT_EQ(EngineError::io_path(std::filesystem::path("/tmp/\xff\xfe"), std::string("x")).to_string(),
            "I/O error on /tmp/\uFFFD\uFFFD: x");
}
#endif

TEST(EngineError, RetryRule) {
  struct Case {
    EngineError error;
    bool retryable;
  };
  // HTTP errors are judged by the status at the start of their text: 404, 403 and 401 are final,
  // and other statuses, or texts without a status, are retried. Bad signature, invalid manifest,
  // cancellation and certificate failures are final, and every other kind is retried.
  const Case cases[] = {
      {EngineError::bad_signature(), false},
      {EngineError::invalid_manifest("x"), false},
      {EngineError::cancelled(), false},
      {EngineError::http("404 Not Found for u"), false},
      {EngineError::http("403 Forbidden for u"), false},
      {EngineError::http("401 Unauthorized for u"), false},
      {EngineError::http("40"), true},
      {EngineError::http("416 Range Not Satisfiable for u"), true},
      {EngineError::http("429 Too Many Requests for u"), true},
      {EngineError::http("500 Internal Server Error for u"), true},
      {EngineError::http("304 Not Modified for u"), true},
      {EngineError::http("Couldn't connect to server"), true},
      // No retry changes what the server's certificate is.
      {EngineError::http_certificate("request to u failed: the server's certificate failed verification: x"), false},
      {EngineError::io(std::string("x")), true},
      {EngineError::io_path("p", std::string("x")), true},
      {EngineError::json("x"), true},
      {EngineError::integrity("x"), true},
      {EngineError::game_running({1}), true},
      {EngineError::busy(), true},
      {EngineError::other("x"), true},
  };
  // The error text is printed beside each failure to show which case broke.
  for (const auto& c : cases) EXPECT_EQ(tvcore::is_retryable(c.error), c.retryable) << c.error.to_string();
}
