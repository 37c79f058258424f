// Object download into a store folder: reuse, resume, streamed body under a size limit,
// retries with back-off, and the verifying finalize (with zstd decompression).
#include "download.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "guarded.hpp"
#include "platform/entry.hpp"
#include "platform/fs.hpp"
#include "tvcore/fetch.hpp"
#include "tvcore/http.hpp"
#include "io.hpp"
#include "zstd_stream.hpp"

namespace tvcore {

namespace {

using detail::guarded_call;

// The length of the part file, none when there is no usable one. Anything else of that name
// (a link, a folder) is not the engine's and is removed as a name.
std::optional<std::uint64_t> part_length(const std::filesystem::path& part) {
  const auto info = platform::entry_info(part);
  if (!info) return std::nullopt;
  if (info->name_surrogate || info->directory) {
    (void)platform::remove_tree(part);
    return std::nullopt;
  }
  const auto stamp = platform::file_stamp(part);
  if (!stamp) return std::nullopt;
  return stamp->size;
}

// The part file behind a 256 KiB write buffer. Dropping it without finish() discards what is
// still buffered.
class PartWriter {
 public:
  explicit PartWriter(platform::File file)
      : file_(std::move(file)), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kObjectBufferSize)) {}

  std::error_code write(std::span<const std::uint8_t> piece) {
    if (piece.size() > kObjectBufferSize - used_) {
      if (auto ec = flush()) return ec;
    }
    if (piece.size() >= kObjectBufferSize) return file_.write_all(piece);
    std::memcpy(buffer_.get() + used_, piece.data(), piece.size());
    used_ += piece.size();
    return {};
  }

  std::error_code flush() {
    if (used_ == 0) return {};
    const std::size_t n = std::exchange(used_, 0);
    return file_.write_all(std::span<const std::uint8_t>(buffer_.get(), n));
  }

  std::error_code finish() {
    std::error_code ec = flush();
    const std::error_code closed = file_.close();
    return ec ? ec : closed;
  }

 private:
  platform::File file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
};

// A Content-Range value that confirms a resume from `offset`: visible ASCII and tabs only,
// beginning "bytes {offset}-". What follows the dash is not examined.
bool confirms_offset(std::string_view value, std::uint64_t offset) {
  const bool visible = std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 32 && u <= 126);
  });
  return visible && value.starts_with("bytes " + std::to_string(offset) + "-");
}

// A Reader that owns the file it reads.
class OwnedFileReader final : public Reader {
 public:
  explicit OwnedFileReader(platform::File file) noexcept : file_(std::move(file)) {}
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer) override {
    return file_.read(buffer);
  }

 private:
  platform::File file_;
};

// One attempt of download_object. `tally` collects what the attempt added to `loaded`.
class Attempt {
 public:
  Attempt(const HttpClient& client, const FileEntry& entry, const Url& url, const std::filesystem::path& store,
          ProgressCounters& counters, const Cancel& cancel)
      : client_(client),
        entry_(entry),
        url_(url),
        paths_(object_paths(store, entry)),
        counters_(counters),
        cancel_(cancel),
        limit_(entry.stored_len()) {}

  std::uint64_t tally() const noexcept { return tally_; }

  Result<std::filesystem::path> run() {
    if (auto reused = try_reuse(); !reused) {
      return fail(std::move(reused.error()));
    } else if (*reused) {
      return paths_.final_path;
    }

    const std::optional<std::uint64_t> part = part_length(paths_.part);
    std::uint64_t n = part.value_or(0);
    if (n > limit_) {
      platform::remove_quietly(paths_.part);
      n = 0;
    }
    add_loaded(n);

    // A complete part file from an earlier attempt or run needs no request, even when the run
    // is being cancelled. An empty object is complete only once its (empty) part file exists.
    if (n != limit_ || !part) {
      if (auto fetched = fetch(n); !fetched) return fail(std::move(fetched.error()));
    }

    auto done = guarded_call([&] { return finalize_object(entry_, paths_.part, paths_.temporary, paths_.final_path); });
    if (!done) return fail(std::move(done.error()));
    return paths_.final_path;
  }

 private:
  void add_loaded(std::uint64_t n) noexcept {
    counters_.loaded.fetch_add(n, std::memory_order_relaxed);
    tally_ += n;
  }
  void take_loaded(std::uint64_t n) noexcept {
    counters_.loaded.fetch_sub(n, std::memory_order_relaxed);
    tally_ -= n;
  }
  bool cancelled() const noexcept { return cancel_.raised(); }

  // True when the store already holds the correct object; a wrong one is deleted.
  Result<bool> try_reuse() {
    if (!is_plain_file(paths_.final_path)) {
      // A link or a folder in its place is never the object: it goes as a name.
      if (platform::entry_info(paths_.final_path)) (void)platform::remove_tree(paths_.final_path);
      return try_temporary();
    }
    auto digest = guarded_call([&] { return hash_existing_object(paths_.final_path); });
    if (!digest) return fail(std::move(digest.error()));
    if (digest->matches(entry_.size, entry_.sha256)) {
      add_loaded(limit_);
      return true;
    }
    platform::remove_quietly(paths_.final_path);
    return try_temporary();
  }

  // A run that ended while finalize checked the content, or before it renamed it, leaves the
  // whole object under the temporary name: it is used when it verifies. Anything else there is
  // only what a finalize would overwrite, and goes.
  Result<bool> try_temporary() {
    if (!is_plain_file(paths_.temporary)) return false;
    auto digest = guarded_call([&] { return hash_existing_object(paths_.temporary); });
    if (!digest || !digest->matches(entry_.size, entry_.sha256)) {
      platform::remove_quietly(paths_.temporary);
      return false;
    }
    if (const std::error_code ec = platform::rename_path(paths_.temporary, paths_.final_path))
      return fail(EngineError::io_path(paths_.final_path, ec));
    platform::remove_quietly(paths_.part);  // a compressed stream's, which finalize would have deleted
    add_loaded(limit_);
    return true;
  }

  // Requests the object from byte n (resuming when the server confirms it) and streams the
  // body into the part file until it holds exactly the stored length.
  Result<void> fetch(std::uint64_t n) {
    if (cancelled()) return fail(EngineError::cancelled());

    std::vector<HttpHeader> headers;
    if (n > 0) headers.push_back({"Range", "bytes=" + std::to_string(n) + "-"});

    std::optional<EngineError> error;
    std::optional<PartWriter> writer;
    const HttpSink sink{
        [&](const HttpResponseHead& head) {
          const int status = head.status;
          const auto range = head.header("content-range");
          bool resume = false;
          if (status == 206 && n > 0 && range && confirms_offset(*range, n)) {
            resume = true;
          } else if (status == 416) {
            platform::remove_quietly(paths_.part);
            error = EngineError::http("416 for " + url_.href());
            return false;
          } else if (status >= 200 && status <= 299) {
            take_loaded(n);
            n = 0;
          } else {
            error = EngineError::http(status_text(status) + " for " + url_.href());
            return false;
          }
          auto file =
              resume ? platform::File::open_append(paths_.part, kNoLink) : platform::File::create(paths_.part, kNoLink);
          if (!file) {
            error = EngineError::io_path(paths_.part, file.error());
            return false;
          }
          writer.emplace(std::move(*file));
          return true;
        },
        [&](std::span<const std::uint8_t> piece) {
          if (cancelled()) {
            (void)writer->flush();
            error = EngineError::cancelled();
            return false;
          }
          n += piece.size();
          if (n > limit_) {
            writer.reset();
            platform::remove_quietly(paths_.part);
            error = EngineError::integrity(entry_.path + " (too large)");
            return false;
          }
          if (auto ec = writer->write(piece)) {
            error = EngineError::io_path(paths_.part, ec);
            return false;
          }
          counters_.received.fetch_add(piece.size(), std::memory_order_relaxed);
          add_loaded(piece.size());
          return true;
        },
    };

    auto sent = client_.get(url_, headers, sink, cancel_);
    if (error) return fail(std::move(*error));
    if (!sent) {
      // A transfer that the cancel ended while it waited for data keeps every byte that
      // arrived, as one that the cancel ended at a piece does; a body cut off by the network
      // loses what is still buffered.
      if (sent.error().abandoned) {
        if (writer) (void)writer->flush();
        return fail(EngineError::cancelled());
      }
      return fail(engine_error_from_http(std::move(sent.error())));
    }
    if (writer) {
      if (auto ec = writer->finish()) return fail(EngineError::io_path(paths_.part, ec));
    }
    if (n != limit_)
      return fail(EngineError::http("short read for " + entry_.path + " (" + std::to_string(n) + "/" +
                                    std::to_string(limit_) + ")"));
    return {};
  }

  const HttpClient& client_;
  const FileEntry& entry_;
  const Url& url_;
  const ObjectPaths paths_;
  ProgressCounters& counters_;
  const Cancel& cancel_;
  const std::uint64_t limit_;
  std::uint64_t tally_ = 0;
};

Result<void> finalize_compressed(const FileEntry& entry, const std::filesystem::path& part,
                                 const std::filesystem::path& temporary, const std::filesystem::path& final_path) {
  auto in = platform::File::open_read(part, kNoLink);
  if (!in) return fail(EngineError::io_path(part, in.error()));
  auto reader = ZstdReader::create(std::make_unique<OwnedFileReader>(std::move(*in)));
  if (!reader) return fail(EngineError::io(reader.error()));
  auto out = platform::File::create(temporary, kNoLink);
  if (!out) return fail(EngineError::io_path(temporary, out.error()));

  std::vector<std::uint8_t> buffer(kObjectBufferSize);
  FileWriter writer(*out);
  // The reader goes with the copy, which closes the part file before it may be deleted.
  const bool verified = copy_verified(buffer, std::move(*reader), writer, entry.size, entry.sha256);
  const bool closed = !out->close();

  if (!verified || !closed) {
    platform::remove_quietly(temporary);
    platform::remove_quietly(part);
    return fail(EngineError::integrity(entry.path));
  }
  if (const std::error_code ec = platform::rename_path(temporary, final_path))
    return fail(EngineError::io_path(final_path, ec));
  platform::remove_quietly(part);
  return {};
}

Result<void> finalize_plain(const FileEntry& entry, const std::filesystem::path& part,
                            const std::filesystem::path& temporary, const std::filesystem::path& final_path) {
  if (const std::error_code ec = platform::rename_path(part, temporary))
    return fail(EngineError::io_path(temporary, ec));
  auto digest = sha256_file(temporary, kNoLink);
  if (!digest || !digest->matches(entry.size, entry.sha256)) {
    platform::remove_quietly(temporary);
    return fail(EngineError::integrity(entry.path));
  }
  if (const std::error_code ec = platform::rename_path(temporary, final_path))
    return fail(EngineError::io_path(final_path, ec));
  return {};
}

}  // namespace

ObjectPaths object_paths(const std::filesystem::path& store, const FileEntry& entry) {
  const std::string& s = entry.sha256;
  return ObjectPaths{
      store / s,
      store / (entry.compressed ? s + ".zst.part" : s + ".part"),
      store / (s + ".tmp"),
  };
}

Result<FileDigest> hash_existing_object(const std::filesystem::path& final_path) {
  return sha256_file(final_path, kNoLink);
}

Result<void> finalize_object(const FileEntry& entry, const std::filesystem::path& part,
                             const std::filesystem::path& temporary, const std::filesystem::path& final_path) {
  if (entry.compressed == Compression::Zstd) return finalize_compressed(entry, part, temporary, final_path);
  return finalize_plain(entry, part, temporary, final_path);
}

Result<std::filesystem::path> download_object(const HttpClient& client, const RetryPolicy& policy,
                                              const FileEntry& entry, const Url& url,
                                              const std::filesystem::path& store, ProgressCounters& counters,
                                              const Cancel& cancel) {
  std::uint32_t attempt_number = 0;
  for (;;) {
    Attempt attempt(client, entry, url, store, counters, cancel);
    auto result = attempt.run();
    if (result) {
      counters.files_done.fetch_add(1, std::memory_order_relaxed);
      return result;
    }
    counters.loaded.fetch_sub(attempt.tally(), std::memory_order_relaxed);
    if (attempt_number >= policy.max_retries || !is_retryable(result.error()) || cancel.raised()) return result;
    // A cancel during the wait ends the call at once instead of at the next request.
    if (!cancel.sleep_for(backoff_delay(policy.base_delay, attempt_number))) return fail(EngineError::cancelled());
    ++attempt_number;
  }
}

}  // namespace tvcore
