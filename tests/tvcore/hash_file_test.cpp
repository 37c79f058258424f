// Hashing files and copies: block boundaries, the empty file, and failures reported unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "hash.hpp"

namespace fs = std::filesystem;

namespace {

// Each test gets a folder with a random name under the system temp directory, and the folder is
// removed in TearDown.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tv-hash-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    // Binary mode keeps every byte, so the file holds exactly the string, including any zero
    // bytes.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir_;
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // The byte is (131·i + i/977) mod 256. For example, i = 2 gives 262 & 0xff = 6. Without the
  // i/977 term the bytes would repeat every 256; the term shifts the pattern every 977 bytes.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return s;
}

}  // namespace

using HashFile = TempDir;

TEST_F(HashFile, DigestAndCount) {
  // The sizes cover the empty file, a single byte, one byte either side of 1 MiB and exactly 1
  // MiB, and three MiB plus a 17-byte tail. The count must equal each size.
  const std::size_t sizes[] = {0, 1, (1u << 20) - 1, 1u << 20, (1u << 20) + 1, 3 * (1u << 20) + 17};
  for (std::size_t n : sizes) {
    const std::string content = pattern(n);
    auto got = tvcore::sha256_file(write("f" + std::to_string(n), content));
    ASSERT_TRUE(got) << n << ": " << got.error().to_string();
    EXPECT_EQ(got->hex, tvcore::sha256_hex(content)) << n;
    EXPECT_EQ(got->count, n);
  }
  // The expected value is the standard SHA-256 digest of empty input.
  EXPECT_EQ(tvcore::sha256_file(write("empty", "")).value().hex,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(HashFile, FailuresNameThePath) {
  // A missing file fails on opening, a folder on reading.
  for (const fs::path& p : {dir_ / "missing", dir_}) {
    auto got = tvcore::sha256_file(p);
    ASSERT_FALSE(got) << p;
    EXPECT_EQ(got.error().kind(), tvcore::ErrorKind::IoPath);
    EXPECT_EQ(got.error().path(), p);
    EXPECT_TRUE(got.error().io_code()) << p;
  }
}

namespace {

// Hands out `data` in reads of at most `step` bytes, then fails with `error` if one is set.
struct ScriptedReader : tvcore::Reader {
  std::string data;
  std::size_t step;
  std::error_code error;
  // Each read records the size of the buffer it was offered, so the test can check that every read
  // gets the whole buffer.
  std::vector<std::size_t>* offered;
  bool* released;
  std::size_t pos = 0;
  ScriptedReader(std::string d, std::size_t s, std::error_code e, std::vector<std::size_t>* o, bool* r)
      : data(std::move(d)), step(s), error(e), offered(o), released(r) {}
  // The destructor sets the flag, so a test can see that copy_with_hash destroyed the reader it
  // was given.
  ~ScriptedReader() override { *released = true; }
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer) override {
    offered->push_back(buffer.size());
    // The error comes only once all data is handed out. Without one, a read at the end returns 0.
    if (pos == data.size() && error) return std::unexpected(error);
    // With step 333 and 10000 bytes, thirty reads give 333 bytes each and the last gives 10000 −
    // 9990 = 10.
    const std::size_t n = std::min({step, buffer.size(), data.size() - pos});
    std::memcpy(buffer.data(), data.data() + pos, n);
    pos += n;
    return n;
  }
};

struct StringWriter : tvcore::Writer {
  std::string out;
  std::size_t fail_after = SIZE_MAX;  // bytes accepted before writes fail
  std::error_code write_all(std::span<const std::uint8_t> bytes) override {
    // A write that would take the total past fail_after fails whole and appends nothing. With 5000
    // and 4096-byte writes, the second write is refused.
    if (out.size() + bytes.size() > fail_after) return std::make_error_code(std::errc::no_space_on_device);
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }
};

}  // namespace

TEST(CopyWithHash, Outcomes) {
  const std::string data = pattern(10000);
  const auto broken = std::make_error_code(std::errc::io_error);
  struct Case {
    std::string name;
    std::size_t step;
    std::error_code read_error;
    std::size_t write_fail_after;
    std::error_code expected_error;  // none: the copy succeeds
  };
  const Case cases[] = {
      {"whole buffers", 4096, {}, SIZE_MAX, {}},
      {"short reads", 333, {}, SIZE_MAX, {}},
      {"read error", 1000, broken, SIZE_MAX, broken},
      {"write error", 4096, {}, 5000, std::make_error_code(std::errc::no_space_on_device)},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> buffer(4096);
    std::vector<std::size_t> offered;
    bool released = false;
    StringWriter writer;
    writer.fail_after = c.write_fail_after;
    tvcore::Sha256 hasher;
    auto got = tvcore::copy_with_hash(
        buffer, std::make_unique<ScriptedReader>(data, c.step, c.read_error, &offered, &released), writer, hasher);
    // The reader is destroyed whether the copy succeeds or fails.
    EXPECT_TRUE(released) << c.name;
    for (std::size_t size : offered) EXPECT_EQ(size, buffer.size()) << c.name;  // each read gets the whole buffer
    if (!c.expected_error) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, data.size()) << c.name;
      EXPECT_EQ(writer.out, data) << c.name;
      // The hasher is finished here, not by copy_with_hash, so its digest covers exactly the
      // copied bytes.
      EXPECT_EQ(tvcore::hex_lower(hasher.finish()), tvcore::sha256_hex(data)) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.expected_error) << c.name;
    }
  }
}

TEST(CopyWithHash, HasherIsLeftOpen) {
  // The caller may have fed the hasher before and finishes it itself.
  std::vector<std::uint8_t> buffer(7);
  std::vector<std::size_t> offered;
  bool released = false;
  StringWriter writer;
  tvcore::Sha256 hasher;
  hasher.update(std::string_view("head:"));
  // The buffer holds 7 bytes, and "body" fits in one read, so the copy returns 4. The digest of
  // "head:body" shows the earlier input is kept and not reset.
  auto got = tvcore::copy_with_hash(
      buffer, std::make_unique<ScriptedReader>("body", 7, std::error_code{}, &offered, &released), writer, hasher);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 4u);
  EXPECT_EQ(tvcore::hex_lower(hasher.finish()), tvcore::sha256_hex(std::string_view("head:body")));
}
