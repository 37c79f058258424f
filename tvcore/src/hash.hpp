// SHA-256 of byte streams and files, and the lower-case hexadecimal form of digests.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/fs.hpp"
#include "tvcore/error.hpp"
#include "io.hpp"

namespace tvcore {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256 (OpenSSL EVP).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  // The digest of everything fed so far; the hasher starts over afterwards.
  Sha256Digest finish();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// 64 lower-case hexadecimal digits of a digest, high nibble first.
std::string hex_lower(const Sha256Digest& digest);

// The lower-case hex SHA-256 of a byte string.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
inline std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The digest of a whole file and the number of bytes hashed.
struct FileDigest {
  std::string hex;
  std::uint64_t count = 0;
  // Whether these are exactly `size` bytes with the SHA-256 `sha256` (lower-case hex): the check
  // of a file's bytes against the size and digest its manifest entry names.
  [[nodiscard]] bool matches(std::uint64_t size, std::string_view sha256) const noexcept {
    return count == size && hex == sha256;
  }
};

// Hashes the file at `path` in 1 MiB blocks; every failure is IoPath with that path. With
// FinalLink::Refuse a link at `path` is a failure instead of being followed.
[[nodiscard]] Result<FileDigest> sha256_file(const std::filesystem::path& path,
                                             platform::FinalLink link = platform::FinalLink::Follow);

// Copies `reader` to `writer` through `buffer`, feeding `hasher` with every byte on the way;
// returns the number of bytes copied or the first read or write error unchanged. The reader is
// released when the call ends; the writer and the hasher are neither flushed nor finished.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> copy_with_hash(std::span<std::uint8_t> buffer,
                                                                           std::unique_ptr<Reader> reader,
                                                                           Writer& writer, Sha256& hasher);

// Copies `reader` to `writer` through `buffer` and tells whether it held exactly `size` bytes
// with the SHA-256 `sha256` (FileDigest::matches). At most size + 1 bytes are read, which is
// enough to tell a stream that runs longer; a read or write error counts as a mismatch. The
// reader is released when the call ends; the writer is neither flushed nor closed.
[[nodiscard]] bool copy_verified(std::span<std::uint8_t> buffer, std::unique_ptr<Reader> reader, Writer& writer,
                                 std::uint64_t size, std::string_view sha256);

}  // namespace tvcore
