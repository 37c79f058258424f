// The manifest: the signed per-channel document that describes a channel's installation, and
// the checks it must pass before anything else sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tvcore/error.hpp"

namespace tvcore {

// How the object at a file's URL is encoded; "zstd": a zstd stream of the file.
enum class Compression { Zstd };

struct FileEntry {
  std::string path;    // relative to the channel folder, "/"-separated
  std::string sha256;  // of the final file, 64 lower-case hex digits; also its object's name
  std::uint64_t size = 0;
  std::string url;  // absolute URL of the file's object
  std::optional<Compression> compressed;
  std::optional<std::uint64_t> csize;  // length of the object when it is compressed

  // The bytes the entry's object occupies at its URL and in a bundle chunk.
  std::uint64_t stored_len() const noexcept { return compressed ? csize.value_or(size) : size; }

  bool operator==(const FileEntry&) const = default;
};

struct BundleChunk {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const BundleChunk&) const = default;
};

struct Bundle {
  std::string format;  // only "objects-v1" is used
  std::uint64_t size = 0;
  std::vector<BundleChunk> chunks;
  bool operator==(const Bundle&) const = default;
};

struct ClientInfo {
  std::string exe;  // relative to the channel folder, "/"-separated
  std::vector<std::string> args;
  std::string working_dir = ".";  // "." is the channel folder itself
  bool operator==(const ClientInfo&) const = default;
};

struct Manifest {
  std::uint32_t schema = 0;
  std::string channel;
  std::string version;
  std::string created;
  ClientInfo client;
  std::vector<FileEntry> files;      // in the order the update run keeps
  std::vector<std::string> delete_;  // the key "delete": relative paths to remove
  std::optional<Bundle> bundle;
  bool operator==(const Manifest&) const = default;
};

// True for 64 characters of 0-9 and a-f: a SHA-256 as the manifest writes it, and the name of
// an object in a store.
bool is_content_address(std::string_view text) noexcept;

// The folders on the way to the paths of `files`, in ASCII lower case: "a/b/c" gives "a" and
// "a/b". A delete path among them names a folder that the manifest needs.
std::unordered_set<std::string> listed_folders(std::span<const FileEntry> files);

// Reads verified manifest bytes and applies the manifest checks; `channel` is the channel the
// engine works for. Every failure is InvalidManifest.
[[nodiscard]] Result<Manifest> parse_manifest(std::span<const std::uint8_t> bytes, std::string_view channel);
[[nodiscard]] inline Result<Manifest> parse_manifest(std::string_view bytes, std::string_view channel) {
  return parse_manifest(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), channel);
}

}  // namespace tvcore
