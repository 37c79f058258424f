// What the operator's publishing side makes of a game tree, for tests and benchmarks: the file
// objects (plain or zstd-compressed), optionally the bundle chunks, the manifest and its
// detached signature, all put on a ContentServer; and an Engine that points at that server.
//
//   testsupport::ContentServer server;
//   testsupport::TestSigner signer;
//   testsupport::Publisher publisher(server, signer);
//   auto release = publisher.publish({.files = {{"bin/game.exe", "..."}}, .bundle = true});
//   auto engine = publisher.engine(dir);
//   tvcore::run_update(engine, release.manifest.value(), false, {});
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content_server.hpp"
#include "signing.hpp"
#include "tvcore/engine.hpp"
#include "tvcore/error.hpp"
#include "tvcore/manifest.hpp"

namespace testsupport {

// Files of a release in manifest order: (relative "/"-separated path, content).
using TreeFiles = std::vector<std::pair<std::string, std::string>>;

struct ReleaseSpec {
  std::string channel = "live";
  std::string version = "1.0.0";
  std::string created = "2026-01-01T00:00:00Z";
  TreeFiles files;
  std::vector<std::string> deletes;
  tvcore::ClientInfo client{"bin/client.exe", {}, "."};
  // Which files are stored as zstd streams; none when unset.
  std::function<bool(std::string_view path)> compress;
  // Whether the manifest offers a bundle, and the most bytes one chunk may hold (a chunk holds
  // at least one object, so a larger object gets a chunk of its own).
  bool bundle = false;
  std::uint64_t chunk_limit = std::numeric_limits<std::uint64_t>::max();
  std::string bundle_format = "objects-v1";
  // Stored bytes that the chunks hold for a path instead of the object's own (same length
  // expected, so that the offsets stay right); the chunk digests cover what is laid out.
  std::map<std::string, std::string> bundle_stored_override;
};

struct Release {
  std::string manifest_path;  // server path of the manifest; its signature is at + ".sig"
  std::string manifest_json;
  std::string signature;
  tvcore::Result<tvcore::Manifest> manifest;        // parse_manifest of manifest_json
  std::map<std::string, std::string> object_paths;  // file path -> server path of its object
  std::vector<std::string> chunk_paths;             // server paths of the chunks, in order
  std::vector<std::string> chunks;                  // their bytes
  std::uint64_t object_bytes = 0;                   // sum of the stored lengths of the unique objects
};

class Publisher {
 public:
  // How a published file reaches the server: its path (beginning with "/") and its bytes.
  using Put = std::function<void(const std::string& path, std::string_view bytes)>;

  Publisher(ContentServer& server, const TestSigner& signer)
      : Publisher(
            server.base_url(), [&server](const std::string& path, std::string_view bytes) { server.put(path, bytes); },
            signer) {}
  // Publishes to another server, which serves what `put` receives below `base_url`.
  Publisher(std::string base_url, Put put, const TestSigner& signer)
      : base_url_(std::move(base_url)), put_(std::move(put)), signer_(signer) {}

  // Builds the release and puts its objects, chunks, manifest and signature on the server.
  Release publish(const ReleaseSpec& spec);

  // An Engine for `channel` working in `channel_dir`, with the signer's key, a fresh HTTP client
  // and a retry base delay of 1 ms.
  tvcore::Engine engine(const std::filesystem::path& channel_dir, std::string channel = "live") const;

  std::string url(std::string_view path) const { return base_url_ + std::string(path); }

 private:
  std::string base_url_;
  Put put_;
  const TestSigner& signer_;
};

// zstd compression of `bytes` as one frame.
std::string zstd_compress(std::string_view bytes, int level = 3);

// A skippable zstd frame with `payload_size` bytes of payload (8 bytes more in all): decodes to
// nothing, so it pads a stored form without changing what it decodes to.
std::string zstd_skippable_frame(std::size_t payload_size);

// Every regular file under `root`, as (relative "/"-separated path, content), in path order.
TreeFiles read_tree(const std::filesystem::path& root);

}  // namespace testsupport
