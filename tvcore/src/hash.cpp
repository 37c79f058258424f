// SHA-256 through OpenSSL's EVP interface (uses the SHA extensions where the CPU has them), over
// files and over copies.
#include "hash.hpp"

#include <openssl/evp.h>

#include <limits>
#include <memory>
#include <vector>

#include "platform/fs.hpp"
#include "platform/invariant.hpp"
#include "scratch_pool.hpp"

namespace tvcore {

// A context that cannot be created or started is treated as an invariant failure instead of being
// returned as an error.
struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  Ctx() {
    if (!md || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1)
      platform::invariant_failed("OpenSSL cannot start a SHA-256 digest");
  }
  ~Ctx() { EVP_MD_CTX_free(md); }
};

// The context sits behind a unique_ptr, so a move hands it over and leaves the source holding
// none.
Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

// An empty span skips the OpenSSL call entirely.
void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

// Restarting the digest after the final step lets the same hasher begin a fresh hash, as
// sha256_hex and sha256_file use it once each.
Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, out.data(), &len);
  EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
  return out;
}

// Each byte becomes two lower-case digits with the high nibble first, so 0xA5 gives "a5"; the
// fixed 64-character string matches a 32-byte digest.
std::string hex_lower(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  return out;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  Sha256 h;
  h.update(bytes);
  return hex_lower(h.finish());
}

namespace {

struct HashBlock {
  static constexpr std::size_t kSize = 1 << 20;
  std::unique_ptr<std::uint8_t[]> bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kSize);
};

}  // namespace

// Reads until a read returns 0, counting the bytes as it goes. A failed open or any failed read
// becomes IoPath naming the path.
Result<FileDigest> sha256_file(const std::filesystem::path& path, platform::FinalLink link) {
  auto file = platform::File::open_read(path, link);
  if (!file) return fail(EngineError::io_path(path, file.error()));
  // A 1 MiB buffer reused from call to call: a fresh zero-filled one per call dominated the
  // hashing of many small files.
  const auto block = scratch_pool<HashBlock>().take();
  // The block goes back to the pool when `block` is destroyed, on every return.
  const std::span<std::uint8_t> buffer(block->bytes.get(), HashBlock::kSize);
  Sha256 hasher;
  FileDigest digest;
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return fail(EngineError::io_path(path, n.error()));
    if (*n == 0) break;
    hasher.update(std::span(buffer.data(), *n));
    digest.count += *n;
  }
  digest.hex = hex_lower(hasher.finish());
  return digest;
}

// Each block is hashed before it is written. A read or write error ends the copy with that code
// and discards the running total.
std::expected<std::uint64_t, std::error_code> copy_with_hash(std::span<std::uint8_t> buffer,
                                                             std::unique_ptr<Reader> reader, Writer& writer,
                                                             Sha256& hasher) {
  std::uint64_t total = 0;
  for (;;) {
    auto n = reader->read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return total;
    const auto block = buffer.first(*n);
    hasher.update(block);
    if (auto ec = writer.write_all(block)) return std::unexpected(ec);
    total += *n;
  }
}

bool copy_verified(std::span<std::uint8_t> buffer, std::unique_ptr<Reader> reader, Writer& writer, std::uint64_t size,
                   std::string_view sha256) {
  // The limit is one past size, so a longer stream can still yield size+1 bytes and fail the
  // length match instead of being cut to a matching length. At the largest uint64 the +1 would
  // wrap to 0, so size is kept.
  const std::uint64_t limit = size == std::numeric_limits<std::uint64_t>::max() ? size : size + 1;
  Sha256 hasher;
  const auto copied = copy_with_hash(buffer, std::make_unique<LimitReader>(std::move(reader), limit), writer, hasher);
  // A failed copy gives false, and a finished one must match both the byte count and the hex
  // digest.
  return copied && FileDigest{hex_lower(hasher.finish()), *copied}.matches(size, sha256);
}

}  // namespace tvcore
