// A Reader that decompresses zstd frames from another Reader: the stored form of a compressed
// object, whether it lies alone in a part file or inside a bundle chunk (under a reader that is
// positioned and limited to the object's bytes). Concatenated frames form one stream; input
// that ends inside a frame is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "io.hpp"

typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace tvcore {

// Errors of the decompressing reader: a zstd error code (its message is ZSTD_getErrorName's
// text) or the end of the input inside a frame ("incomplete frame").
const std::error_category& zstd_category() noexcept;
std::error_code zstd_incomplete_frame() noexcept;

// A decompression context that several readers use one after the other. Its window buffer,
// as large as the largest frame window it has met (megabytes), is kept from one object to the
// next instead of being allocated and freed for each.
class ZstdContext {
 public:
  ZstdContext() = default;
  ~ZstdContext();
  ZstdContext(const ZstdContext&) = delete;
  ZstdContext& operator=(const ZstdContext&) = delete;

 private:
  friend class ZstdReader;
  ZSTD_DCtx* ctx_ = nullptr;  // made by the first reader that uses it
};

class ZstdReader final : public Reader {
 public:
  // A reader over `source` with a fresh decompression context and an empty dictionary.
  [[nodiscard]] static std::expected<std::unique_ptr<ZstdReader>, std::error_code> create(
      std::unique_ptr<Reader> source);
  // The same with the context of `shared`, started afresh; `shared` must outlive the reader and
  // serve no other reader meanwhile.
  [[nodiscard]] static std::expected<std::unique_ptr<ZstdReader>, std::error_code> create(
      std::unique_ptr<Reader> source, ZstdContext& shared);

  ~ZstdReader() override;
  ZstdReader(const ZstdReader&) = delete;
  ZstdReader& operator=(const ZstdReader&) = delete;

  // Up to buffer.size() decompressed bytes; 0 once every frame is complete and the input ended.
  [[nodiscard]] std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer) override;

 private:
  enum class State { reading, input_ended, finished };

  ZstdReader(std::unique_ptr<Reader> source, ZSTD_DCtx* ctx, bool owned, std::size_t in_size);
  [[nodiscard]] static std::expected<std::unique_ptr<ZstdReader>, std::error_code> start(
      std::unique_ptr<ZstdReader> reader);
  [[nodiscard]] std::expected<std::size_t, std::error_code> end_of_input();

  std::unique_ptr<Reader> source_;
  ZSTD_DCtx* ctx_;
  bool owned_;
  std::vector<std::uint8_t> in_;  // ZSTD_DStreamInSize() bytes in front of the source
  std::size_t in_pos_ = 0;
  std::size_t in_len_ = 0;
  State state_ = State::reading;
  bool frame_complete_ = false;
};

}  // namespace tvcore
