// The engine's one error type and the Result alias every engine operation returns.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tvcore {

// The kinds, each with when it arises and, after "->", the code the page gets for it
// (command_error_from_engine maps the kind to it and carries the display text over).
enum class ErrorKind {
  Io,               // an I/O failure without a known path (a zstd stream, starting the successor) -> "io"
  IoPath,           // an I/O failure on a named file or folder (install, store, state files, lock) -> "io"
  Http,             // a request failed, answered outside 2xx or sent too much; no HTTP client -> "network"
  Json,             // the JSON writer or reader failed where no kind of its own applies (state files) -> "json"
  BadSignature,     // a signed document's signature is missing or verifies under no key -> "bad_signature"
  InvalidManifest,  // a manifest, channel list or release document does not read or check -> "invalid_manifest"
  Integrity,        // an object, chunk or launcher download lacks its size or SHA-256 -> "integrity"
  GameRunning,      // a game client runs from the channel folder that an update would change -> "game_running"
  Cancelled,        // the user's cancel flag, or a stop that abandoned the call -> "cancelled"
  Busy,             // another update run holds the install folder's run lock -> "busy"
  Other,            // the rest: a thread that cannot start, an escaped exception, a folder for a file -> "other"
};

class [[nodiscard]] EngineError {
 public:
  // An I/O failure without a known path; `text` is the operating system's description.
  static EngineError io(std::error_code ec);
  static EngineError io(std::string text);
  static EngineError io_path(std::filesystem::path path, std::error_code ec);
  static EngineError io_path(std::filesystem::path path, std::string text);
  static EngineError http(std::string text);
  // A request that the server's certificate made fail: Http with that text, never retried.
  static EngineError http_certificate(std::string text);
  static EngineError json(std::string text);
  static EngineError bad_signature();
  static EngineError invalid_manifest(std::string text);
  static EngineError integrity(std::string text);
  static EngineError game_running(std::vector<std::uint32_t> pids);
  static EngineError cancelled();
  static EngineError busy();
  static EngineError other(std::string text);

  ErrorKind kind() const noexcept { return kind_; }
  // The carried text: the I/O error's text, the HTTP/JSON/manifest/integrity/other text.
  const std::string& text() const noexcept { return text_; }
  const std::filesystem::path& path() const noexcept { return path_; }
  const std::vector<std::uint32_t>& pids() const noexcept { return pids_; }
  // Http only: the server's certificate did not verify.
  bool certificate_refused() const noexcept { return certificate_refused_; }
  // The operating system's error, when an I/O kind was made from one.
  std::error_code io_code() const noexcept { return ec_; }

  // The display text of the kind, e.g. "HTTP error: 404 Not Found for https://...".
  std::string to_string() const;

 private:
  explicit EngineError(ErrorKind kind) : kind_(kind) {}
  ErrorKind kind_;
  std::string text_;
  std::filesystem::path path_;
  std::vector<std::uint32_t> pids_;
  std::error_code ec_;
  bool certificate_refused_ = false;
};

// An alias cannot carry [[nodiscard]], nor does std::expected: every function that returns one
// says so on its declaration, so that a dropped failure does not compile (warnings are errors).
template <class T>
using Result = std::expected<T, EngineError>;

[[nodiscard]] inline std::unexpected<EngineError> fail(EngineError e) {
  return std::unexpected<EngineError>(std::move(e));
}

// True when a failed request may be repeated.
bool is_retryable(const EngineError& error) noexcept;

}  // namespace tvcore
