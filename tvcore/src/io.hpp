// Byte streams for copying: a Reader gives bytes, a Writer takes them. Decoders and length
// limits stack as Readers over another Reader; the file adaptors sit at the bottom. Also the
// small file helpers that every step on the object stores shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

#include "platform/entry.hpp"
#include "platform/fs.hpp"

namespace tvcore {

// Files of a store are opened as names: a link planted at a store name is never followed.
inline constexpr platform::FinalLink kNoLink = platform::FinalLink::Refuse;

// A store file that is a real file, not a link to one nor a folder.
inline bool is_plain_file(const std::filesystem::path& path) {
  const auto info = platform::entry_info(path);
  return info && !info->directory && !info->name_surrogate;
}

class Reader {
 public:
  virtual ~Reader() = default;
  // Up to buffer.size() bytes into buffer; 0 at the end of the stream.
  [[nodiscard]] virtual std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // All of `bytes`, or an error.
  [[nodiscard]] virtual std::error_code write_all(std::span<const std::uint8_t> bytes) = 0;
};

// Reads from an open file at its current position (move it with File::seek); the file stays
// the caller's.
class FileReader final : public Reader {
 public:
  explicit FileReader(platform::File& file) noexcept : file_(file) {}
  [[nodiscard]] std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer) override {
    return file_.read(buffer);
  }

 private:
  platform::File& file_;
};

// At most `limit` bytes of another reader.
class LimitReader final : public Reader {
 public:
  LimitReader(std::unique_ptr<Reader> inner, std::uint64_t limit) noexcept : inner_(std::move(inner)), left_(limit) {}
  [[nodiscard]] std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer) override {
    if (left_ == 0) return 0;
    if (buffer.size() > left_) buffer = buffer.first(static_cast<std::size_t>(left_));
    auto n = inner_->read(buffer);
    if (n) left_ -= *n;
    return n;
  }

 private:
  std::unique_ptr<Reader> inner_;
  std::uint64_t left_;
};

// Writes to an open file; the file stays the caller's.
class FileWriter final : public Writer {
 public:
  explicit FileWriter(platform::File& file) noexcept : file_(file) {}
  [[nodiscard]] std::error_code write_all(std::span<const std::uint8_t> bytes) override {
    return file_.write_all(bytes);
  }

 private:
  platform::File& file_;
};

}  // namespace tvcore
