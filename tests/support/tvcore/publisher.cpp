// The test publisher: objects, bundle chunks, manifest and signature on a ContentServer.
#include "publisher.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "hash.hpp"
#include "platform/invariant.hpp"
#include "tvcore/http.hpp"

namespace testsupport {

namespace {

// One stored object per distinct digest, kept so that the bundle lays objects out in the order
// their first file appears.
struct Object {
  std::string path;    // the first file that carries it
  std::string stored;  // the bytes at its URL
};

}  // namespace

// The output is sized to ZSTD_compressBound so one call fits, then shrunk to the frame's length; a
// zstd error goes to invariant_failed.
std::string zstd_compress(std::string_view bytes, int level) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
  if (ZSTD_isError(n)) platform::invariant_failed(std::string("zstd_compress: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

// Each of the two header words is written low byte first; payload_size 4 gives 8 header bytes plus
// 4 zero bytes, 12 in all.
std::string zstd_skippable_frame(std::size_t payload_size) {
  std::string frame;
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put32(0x184D2A50);
  put32(static_cast<std::uint32_t>(payload_size));
  frame.append(payload_size, '\0');
  return frame;
}

// Walks the files once to build their entries and put each distinct object, then packs those
// objects into chunks when asked, and last writes the manifest and its signature.
Release Publisher::publish(const ReleaseSpec& spec) {
  using json = nlohmann::ordered_json;
  Release release;

  json files = json::array();
  std::vector<Object> objects;  // unique, in manifest order
  std::set<std::string> seen;
  for (const auto& [path, content] : spec.files) {
    const std::string sha = tvcore::sha256_hex(content);
    const bool compress = spec.compress && spec.compress(path);
    // Objects are addressed by the digest of the uncompressed content, with ".zst" added when
    // stored compressed; size is the content's length, csize the stored one.
    const std::string server_path = "/objects/" + sha + (compress ? ".zst" : "");
    std::string stored = compress ? zstd_compress(content) : content;

    json f = json::object();
    f["path"] = path;
    f["sha256"] = sha;
    f["size"] = content.size();
    f["url"] = url(server_path);
    if (compress) {
      f["compressed"] = "zstd";
      f["csize"] = stored.size();
    }
    files.push_back(std::move(f));
    release.object_paths[path] = server_path;

    // Only the first file with a given digest puts and counts its object; later duplicates share
    // its URL.
    if (seen.insert(sha).second) {
      release.object_bytes += stored.size();
      put_(server_path, stored);
      objects.push_back(Object{path, std::move(stored)});
    }
  }

  json doc = json::object();
  doc["schema"] = 1;
  doc["channel"] = spec.channel;
  doc["version"] = spec.version;
  doc["created"] = spec.created;
  json client = json::object();
  client["exe"] = spec.client.exe;
  client["args"] = spec.client.args;
  client["workingDir"] = spec.client.working_dir;
  doc["client"] = std::move(client);
  doc["files"] = std::move(files);
  doc["delete"] = spec.deletes;

  if (spec.bundle) {
    std::vector<std::string> chunks;
    for (const Object& o : objects) {
      const auto over = spec.bundle_stored_override.find(o.path);
      // An override changes only the bytes laid out in the chunk; the object at its own URL stays
      // as stored.
      const std::string& bytes = over == spec.bundle_stored_override.end() ? o.stored : over->second;
      // A new chunk starts when the current one holds something and the object would push it past
      // chunk_limit. With limit 10 and objects of 6, 6 and 12 bytes the chunks hold 6, 6 and 12.
      if (chunks.empty() || (!chunks.back().empty() && chunks.back().size() + bytes.size() > spec.chunk_limit))
        chunks.emplace_back();
      chunks.back() += bytes;
    }
    json list = json::array();
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const std::string path = "/bundles/" + spec.channel + "/" + spec.version + "/chunk-" + std::to_string(i);
      put_(path, chunks[i]);
      release.chunk_paths.push_back(path);
      json c = json::object();
      c["url"] = url(path);
      c["sha256"] = tvcore::sha256_hex(chunks[i]);
      c["size"] = chunks[i].size();
      list.push_back(std::move(c));
      total += chunks[i].size();
    }
    release.chunks = std::move(chunks);
    json bundle = json::object();
    bundle["format"] = spec.bundle_format;
    bundle["size"] = total;
    bundle["chunks"] = std::move(list);
    doc["bundle"] = std::move(bundle);
  }

  release.manifest_path = "/" + spec.channel + "/manifest.json";
  // The signature covers the dumped text byte for byte and ends with a newline; the parsed
  // manifest comes from the same text.
  release.manifest_json = doc.dump(2);
  release.signature = signer_.sign_base64(release.manifest_json) + "\n";
  put_(release.manifest_path, release.manifest_json);
  put_(release.manifest_path + ".sig", release.signature);
  release.manifest = tvcore::parse_manifest(release.manifest_json, spec.channel);
  return release;
}

tvcore::Engine Publisher::engine(const std::filesystem::path& channel_dir, std::string channel) const {
  tvcore::Engine engine;
  engine.base_url = base_url_;
  engine.channel = std::move(channel);
  engine.channel_dir = channel_dir;
  engine.keys = {signer_.key()};
  engine.user_agent = testsupport::kUserAgent;
  // Failing to make a client goes to invariant_failed instead of returning an Engine without one.
  auto client = tvcore::HttpClient::create({.user_agent = engine.user_agent});
  if (!client) platform::invariant_failed("publisher: no HTTP client: " + client.error().description);
  engine.http = std::move(*client);
  // A 1 ms base delay and 4 retries keep retried failures quick in tests.
  engine.retry.base_delay = std::chrono::milliseconds(1);
  engine.retry.max_retries = 4;
  return engine;
}

TreeFiles read_tree(const std::filesystem::path& root) {
  TreeFiles out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // generic_u8string gives "/"-separated paths on every platform; its char8_t text is copied
    // byte for byte into a std::string.
    const auto rel = std::filesystem::relative(entry.path(), root).generic_u8string();
    out.emplace_back(std::string(rel.begin(), rel.end()), bytes.str());
  }
  // Sorting the pairs orders them by path, so the result does not depend on directory iteration
  // order.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace testsupport
