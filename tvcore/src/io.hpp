// Byte streams for copying: a Reader gives bytes, a Writer takes them. Decoders and length
// limits stack as Readers over another Reader; the file adaptors sit at the bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

#include "platform/fs.hpp"

namespace tvcore {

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
