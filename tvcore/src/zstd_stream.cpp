// Streaming zstd decompression over a Reader.
#include "zstd_stream.hpp"

#include <zstd.h>

#include <string>

namespace tvcore {

namespace {

// Error values are the zstd error codes as ZSTD_isError reports them, negated into small
// positive numbers; one value outside their range stands for a stream cut inside a frame.
constexpr int kIncompleteFrame = 1 << 20;

class ZstdCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zstd"; }
  std::string message(int value) const override {
    if (value == kIncompleteFrame) return "incomplete frame";
    return ZSTD_getErrorName(std::size_t{0} - static_cast<std::size_t>(value));
  }
};

std::error_code zstd_error(std::size_t code) noexcept {
  return {static_cast<int>(std::size_t{0} - code), zstd_category()};
}

}  // namespace

const std::error_category& zstd_category() noexcept {
  static const ZstdCategory category;
  return category;
}

std::error_code zstd_incomplete_frame() noexcept { return {kIncompleteFrame, zstd_category()}; }

ZstdContext::~ZstdContext() { ZSTD_freeDCtx(ctx_); }

std::expected<std::unique_ptr<ZstdReader>, std::error_code> ZstdReader::create(std::unique_ptr<Reader> source) {
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  if (!ctx) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  // Owned from here on, so that every failure below frees the context.
  return start(std::unique_ptr<ZstdReader>(new ZstdReader(std::move(source), ctx, true, ZSTD_DStreamInSize())));
}

std::expected<std::unique_ptr<ZstdReader>, std::error_code> ZstdReader::create(std::unique_ptr<Reader> source,
                                                                               ZstdContext& shared) {
  if (!shared.ctx_) shared.ctx_ = ZSTD_createDCtx();
  if (!shared.ctx_) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  return start(
      std::unique_ptr<ZstdReader>(new ZstdReader(std::move(source), shared.ctx_, false, ZSTD_DStreamInSize())));
}

// The same start for a fresh context and a used one: ZSTD_initDStream ends any earlier session,
// and an empty dictionary drops any earlier one.
std::expected<std::unique_ptr<ZstdReader>, std::error_code> ZstdReader::start(std::unique_ptr<ZstdReader> reader) {
  if (const std::size_t r = ZSTD_initDStream(reader->ctx_); ZSTD_isError(r)) return std::unexpected(zstd_error(r));
  if (const std::size_t r = ZSTD_DCtx_loadDictionary(reader->ctx_, nullptr, 0); ZSTD_isError(r))
    return std::unexpected(zstd_error(r));
  return reader;
}

ZstdReader::ZstdReader(std::unique_ptr<Reader> source, ZSTD_DCtx* ctx, bool owned, std::size_t in_size)
    : source_(std::move(source)), ctx_(ctx), owned_(owned), in_(in_size) {}

ZstdReader::~ZstdReader() {
  if (owned_) ZSTD_freeDCtx(ctx_);
}

std::expected<std::size_t, std::error_code> ZstdReader::end_of_input() {
  if (!frame_complete_) return std::unexpected(zstd_incomplete_frame());
  state_ = State::finished;
  return 0;
}

std::expected<std::size_t, std::error_code> ZstdReader::read(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return 0;
  if (state_ == State::finished) return 0;
  if (state_ == State::input_ended) return end_of_input();

  // The first pass gives no input, so that output the context still holds comes out first.
  bool first_pass = true;
  for (;;) {
    ZSTD_inBuffer input{in_.data() + in_pos_, 0, 0};
    if (!first_pass) {
      if (in_pos_ == in_len_) {
        auto got = source_->read(in_);
        if (!got) return std::unexpected(got.error());
        in_pos_ = 0;
        in_len_ = *got;
        if (in_len_ == 0) {
          state_ = State::input_ended;
          return end_of_input();
        }
      }
      input = {in_.data() + in_pos_, in_len_ - in_pos_, 0};
      if (frame_complete_) {
        // More input after a complete frame: the next frame of a concatenated stream.
        if (const std::size_t r = ZSTD_DCtx_reset(ctx_, ZSTD_reset_session_only); ZSTD_isError(r))
          return std::unexpected(zstd_error(r));
        frame_complete_ = false;
      }
    }
    first_pass = false;

    ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
    const std::size_t r = ZSTD_decompressStream(ctx_, &output, &input);
    if (ZSTD_isError(r)) return std::unexpected(zstd_error(r));
    if (r == 0) frame_complete_ = true;
    in_pos_ += input.pos;
    if (output.pos > 0) return output.pos;
  }
}

}  // namespace tvcore
