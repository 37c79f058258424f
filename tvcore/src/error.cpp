// EngineError: construction, display texts and codes.
#include "tvcore/error.hpp"

#include "platform/error_text.hpp"
#include "tvcore/paths.hpp"

namespace tvcore {

// Keeps both the platform's text for the code and the code itself, while the text-only overload
// below sets no code, so only errors built from an error_code carry one.
EngineError EngineError::io(std::error_code ec) {
  EngineError e(ErrorKind::Io);
  e.text_ = platform::error_text(ec);
  e.ec_ = ec;
  return e;
}

EngineError EngineError::io(std::string text) {
  EngineError e(ErrorKind::Io);
  e.text_ = std::move(text);
  return e;
}

// The path is kept apart from the text so that to_string can render it through path_display_text.
EngineError EngineError::io_path(std::filesystem::path path, std::error_code ec) {
  EngineError e(ErrorKind::IoPath);
  e.path_ = std::move(path);
  e.text_ = platform::error_text(ec);
  e.ec_ = ec;
  return e;
}

EngineError EngineError::io_path(std::filesystem::path path, std::string text) {
  EngineError e(ErrorKind::IoPath);
  e.path_ = std::move(path);
  e.text_ = std::move(text);
  return e;
}

// Defines the five text-only constructors (http, json, invalid_manifest, integrity, other), each
// of which stores its text and nothing else.
#define TVCORE_TEXT_KIND(fn, K)                   \
  EngineError EngineError::fn(std::string text) { \
    EngineError e(ErrorKind::K);                  \
    e.text_ = std::move(text);                    \
    return e;                                     \
  }
TVCORE_TEXT_KIND(http, Http)
TVCORE_TEXT_KIND(json, Json)
TVCORE_TEXT_KIND(invalid_manifest, InvalidManifest)
TVCORE_TEXT_KIND(integrity, Integrity)
TVCORE_TEXT_KIND(other, Other)
#undef TVCORE_TEXT_KIND

EngineError EngineError::http_certificate(std::string text) {
  // Still an Http error, but the flag makes is_retryable refuse it whatever its text.
  EngineError e = http(std::move(text));
  e.certificate_refused_ = true;
  return e;
}

EngineError EngineError::bad_signature() { return EngineError(ErrorKind::BadSignature); }
EngineError EngineError::cancelled() { return EngineError(ErrorKind::Cancelled); }
EngineError EngineError::busy() { return EngineError(ErrorKind::Busy); }

EngineError EngineError::game_running(std::vector<std::uint32_t> pids) {
  EngineError e(ErrorKind::GameRunning);
  e.pids_ = std::move(pids);
  return e;
}

// Kinds without their own text (BadSignature, Cancelled, Busy) return fixed phrases, and Other
// returns its text bare.
std::string EngineError::to_string() const {
  switch (kind_) {
    case ErrorKind::Io: return "I/O error: " + text_;
    case ErrorKind::IoPath: return "I/O error on " + path_display_text(path_) + ": " + text_;
    case ErrorKind::Http: return "HTTP error: " + text_;
    case ErrorKind::Json: return "JSON error: " + text_;
    case ErrorKind::BadSignature: return "manifest signature is missing or invalid";
    case ErrorKind::InvalidManifest: return "invalid manifest: " + text_;
    case ErrorKind::Integrity: return "integrity check failed for " + text_;
    // With pids {12, 40} the list is built as "[12, 40" and closed in the return, giving "the game
    // is running (pids [12, 40])"; no pids gives "(pids [])".
    case ErrorKind::GameRunning: {
      std::string list = "[";
      for (std::size_t i = 0; i < pids_.size(); ++i) {
        if (i) list += ", ";
        list += std::to_string(pids_[i]);
      }
      return "the game is running (pids " + list + "])";
    }
    case ErrorKind::Cancelled: return "operation cancelled";
    case ErrorKind::Busy: return "another update is running for this install dir";
    case ErrorKind::Other: return text_;
  }
  // Reached only for a kind_ value that matches no case, which is shown as its bare text.
  return text_;
}

bool is_retryable(const EngineError& error) noexcept {
  switch (error.kind()) {
    case ErrorKind::BadSignature:
    case ErrorKind::InvalidManifest:
    case ErrorKind::Cancelled: return false;
    case ErrorKind::Http: {
      // No retry makes a certificate trusted, and each would cost the player the whole back-off.
      if (error.certificate_refused()) return false;
      std::string_view t = error.text();
      // Only the first three characters are compared, so a text beginning "403" stops retries,
      // while a text shorter than three characters, or one starting with any other status, is
      // retried.
      if (t.size() >= 3) {
        std::string_view head = t.substr(0, 3);
        if (head == "404" || head == "403" || head == "401") return false;
      }
      return true;
    }
    // Io, IoPath, Json, Integrity, GameRunning, Busy and Other all count as retryable.
    default: return true;
  }
}

}  // namespace tvcore
