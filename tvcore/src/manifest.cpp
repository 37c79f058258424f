// Reading the manifest and the checks it must pass.
#include "tvcore/manifest.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <cstdint>
#include <vector>
#include <unordered_set>

#include "manifest_json.hpp"
#include "tvcore/ascii.hpp"
#include "tvcore/paths.hpp"
#include "tvcore/unicode.hpp"

namespace tvcore {

json::Status read_value(json::Value v, Compression& out) { return json::read_enum(v, out, {{"zstd", Compression::Zstd}}); }

json::Status read_value(json::Value v, FileEntry& out) {
  return json::read_record(v, {
                                  json::required("path", out.path),
                                  json::required("sha256", out.sha256),
                                  json::required("size", out.size),
                                  json::required("url", out.url),
                                  json::nullable("compressed", out.compressed),
                                  json::nullable("csize", out.csize),
                              });
}

json::Status read_value(json::Value v, BundleChunk& out) {
  return json::read_record(v, {
                                  json::required("url", out.url),
                                  json::required("sha256", out.sha256),
                                  json::required("size", out.size),
                              });
}

json::Status read_value(json::Value v, Bundle& out) {
  return json::read_record(v, {
                                  json::required("format", out.format),
                                  json::required("size", out.size),
                                  json::required("chunks", out.chunks),
                              });
}

json::Status read_value(json::Value v, ClientInfo& out) {
  return json::read_record(v, {
                                  json::required("exe", out.exe),
                                  json::optional("args", out.args),
                                  json::optional("workingDir", out.working_dir),
                              });
}

json::Status read_value(json::Value v, Manifest& out) {
  return json::read_record(v, {
                                  json::required("schema", out.schema),
                                  json::required("channel", out.channel),
                                  json::required("version", out.version),
                                  json::required("created", out.created),
                                  json::required("client", out.client),
                                  json::required("files", out.files),
                                  json::optional("delete", out.delete_),
                                  json::nullable("bundle", out.bundle),
                              });
}

nlohmann::ordered_json to_json(const ClientInfo& client) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["exe"] = client.exe;
  out["args"] = nlohmann::ordered_json::array();
  for (const auto& arg : client.args) out["args"].push_back(arg);
  out["workingDir"] = client.working_dir;
  return out;
}

namespace {

std::unexpected<EngineError> invalid(std::string text) { return fail(EngineError::invalid_manifest(std::move(text))); }

// The files' paths with ASCII letters folded, as one flat table of file numbers: a hundred
// thousand files cost one allocation, not one per path.
class FoldedPaths {
 public:
  explicit FoldedPaths(std::span<const FileEntry> files)
      : files_(files), slots_(std::bit_ceil(std::max<std::size_t>(16, files.size() * 2)), kEmpty) {}

  // Adds file i; false when a path equal to its own is there already.
  bool insert(std::size_t i) {
    std::size_t at = find(files_[i].path);
    if (slots_[at] != kEmpty) return false;
    slots_[at] = i;
    return true;
  }

  bool contains(std::string_view path) const { return slots_[find(path)] != kEmpty; }

 private:
  static constexpr std::size_t kEmpty = SIZE_MAX;

  // The slot that holds `path`, or the empty one where it would go.
  std::size_t find(std::string_view path) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = AsciiCaseHash{}(path) & mask;; at = (at + 1) & mask)
      if (slots_[at] == kEmpty || iequals_ascii(files_[slots_[at]].path, path)) return at;
  }

  std::span<const FileEntry> files_;
  std::vector<std::size_t> slots_;
};

bool is_lower_hex_sha256(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

Result<Manifest> parse_manifest(std::span<const std::uint8_t> bytes, std::string_view channel) {
  auto read = json::read_document<Manifest>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!read) return invalid("parse: " + read.error());
  Manifest& m = *read;

  if (m.schema != 1) return invalid("unsupported schema " + std::to_string(m.schema));
  if (is_blank(m.version)) return invalid("empty version");
  if (is_blank(m.channel)) return invalid("empty channel");

  if (auto exe = validate_rel_path(m.client.exe); !exe) return fail(std::move(exe.error()));
  if (m.client.working_dir != ".")
    if (auto dir = validate_rel_path(m.client.working_dir); !dir) return fail(std::move(dir.error()));

  // Paths compare with ASCII letters folded. A manifest usually lists them in order, which
  // shows them all different without a table.
  const auto folded_less = [](std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return ascii_lower(x) < ascii_lower(y); });
  };
  const bool in_order = std::adjacent_find(m.files.begin(), m.files.end(), [&](const FileEntry& a, const FileEntry& b) {
                          return !folded_less(a.path, b.path);
                        }) == m.files.end();
  std::optional<FoldedPaths> listed;
  if (!in_order) listed.emplace(m.files);
  const auto is_listed = [&](std::string_view path) {
    if (listed) return listed->contains(path);
    const auto it = std::lower_bound(m.files.begin(), m.files.end(), path,
                                     [&](const FileEntry& f, std::string_view p) { return folded_less(f.path, p); });
    return it != m.files.end() && iequals_ascii(it->path, path);
  };
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    const FileEntry& f = m.files[i];
    if (auto fault = check_rel_path(f.path); !fault) return fail(std::move(fault.error()));
    if (listed && !listed->insert(i)) return invalid("duplicate path " + f.path);
    if (!is_lower_hex_sha256(f.sha256)) return invalid("bad sha256 for " + f.path);
    if (is_blank(f.url)) return invalid("empty url for " + f.path);
    if (f.compressed.has_value() != f.csize.has_value()) return invalid("compressed/csize mismatch for " + f.path);
  }

  for (const std::string& d : m.delete_) {
    if (auto fault = check_rel_path(d); !fault) return fail(std::move(fault.error()));
    if (is_listed(d)) return invalid("path " + d + " is both listed and deleted");
  }

  if (m.channel != channel)
    return invalid("manifest is for channel " + m.channel + ", expected " + std::string(channel));
  return std::move(m);
}

std::unordered_set<std::string> listed_folders(std::span<const FileEntry> files) {
  std::unordered_set<std::string> out;
  for (const FileEntry& e : files)
    for (std::size_t slash = e.path.find('/'); slash != std::string::npos; slash = e.path.find('/', slash + 1))
      out.insert(ascii_lower(std::string_view(e.path).substr(0, slash)));
  return out;
}

}  // namespace tvcore
