// Reading the manifest and the checks it must pass.
#include "tvcore/manifest.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include "document_readers.hpp"
#include "json_quick.hpp"
#include "manifest_json.hpp"
#include "ascii.hpp"
#include "platform/memory.hpp"
#include "tvcore/paths.hpp"
#include "tvcore/unicode.hpp"

namespace tvcore {

// Only the name "zstd" is known, so any other compression name makes the record fail.
json::Status read_value(json::Value v, Compression& out) {
  return json::read_enum(v, out, {{"zstd", Compression::Zstd}});
}

// Path, sha256, size and url must be present. Compressed and csize may be absent or null, which
// leaves them empty. Whether the two come together is checked later, in parse_manifest_by.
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

// Only exe is required. A missing args or workingDir keeps whatever the ClientInfo already holds.
json::Status read_value(json::Value v, ClientInfo& out) {
  return json::read_record(v, {
                                  json::required("exe", out.exe),
                                  json::optional("args", out.args),
                                  json::optional("workingDir", out.working_dir),
                              });
}

// Six keys are required. Delete may be absent, and bundle may be absent or null. The quick reader
// below asks for exactly the same six.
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

// Only exactly 64 characters from 0-9 and a-f pass, so an upper-case digest, or one of 63 or 65
// characters, is refused. The loop looks at every character without stopping early.
bool is_content_address(std::string_view text) noexcept {
  // Looked up in a table, without a branch per character: digits and letters alternate at
  // random in a digest, which no branch predictor follows.
  static constexpr auto kHex = [] {
    std::array<bool, 256> table{};
    for (char c : std::string_view("0123456789abcdef")) table[static_cast<unsigned char>(c)] = true;
    return table;
  }();
  if (text.size() != 64) return false;
  bool hex = true;
  for (char c : text) hex &= kHex[static_cast<unsigned char>(c)];
  return hex;
}

namespace {

std::unexpected<EngineError> invalid(std::string text) { return fail(EngineError::invalid_manifest(std::move(text))); }

// The files' paths with ASCII letters folded, as one flat table of file numbers: a hundred
// thousand files cost one allocation, not one per path.
class FoldedPaths {
 public:
  // The slot count is a power of two, at least 16 and at least twice the number of files. The
  // table is therefore never more than half full, and each probe meets an empty slot; 100000 files
  // give 262144 slots. Only the span is kept, so the files must not move while the table is in
  // use.
  explicit FoldedPaths(std::span<const FileEntry> files)
      : files_(files), slots_(std::bit_ceil(std::max<std::size_t>(16, files.size() * 2)), kEmpty) {}

  // Adds file i; false when a path equal to its own is there already.
  bool insert(std::size_t i) {
    std::size_t at = find(files_[i].path);
    if (slots_[at] != kEmpty) return false;
    slots_[at] = i;
    return true;
  }

  // Any path may be asked for, listed or not. The slot that find stops at is empty exactly when no
  // file's path equals it with letters folded.
  bool contains(std::string_view path) const { return slots_[find(path)] != kEmpty; }

 private:
  static constexpr std::size_t kEmpty = SIZE_MAX;

  // The slot that holds `path`, or the empty one where it would go.
  std::size_t find(std::string_view path) const {
    // The table size is a power of two, so masking wraps the probe the way a modulo would.
    const std::size_t mask = slots_.size() - 1;
    // Linear probing starts from the folded hash. Paths that differ only in letter case hash alike
    // and compare equal, so "Bin/a" and "bin/A" meet in one slot.
    for (std::size_t at = AsciiCaseHash{}(path)&mask;; at = (at + 1) & mask)
      if (slots_[at] == kEmpty || iequals_ascii(files_[slots_[at]].path, path)) return at;
  }

  std::span<const FileEntry> files_;
  std::vector<std::size_t> slots_;
};

// Compares byte by byte after lowering ASCII letters, with a shorter prefix first: "a" comes
// before "B", and "ab" before "AbC".
bool folded_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return ascii_lower(x) < ascii_lower(y); });
}

// A manifest as read, with what was learnt of its files on the way: the checks then need not
// visit every record again.
struct ReadManifest {
  // When the strict reader is used, both flags stay false, so every check below runs in full.
  Manifest manifest;
  bool digests_checked = false;  // every sha256 is 64 lower-case hex digits
  bool paths_in_order = false;   // the paths rise strictly, letters folded
};

namespace quick {

namespace od = simdjson::ondemand;
using json::quick::read_array;
using json::quick::read_object;
using json::quick::read_text;
using json::quick::read_u64;
using json::quick::take_null;

bool read_strings(od::value& v, const char* end, std::vector<std::string>& out) {
  return read_array(v, [&](od::value& element) { return read_text(element, end, out.emplace_back()); });
}

// The mask 0b1111 makes path, sha256, size and url required. Compression must be null or the plain
// string "zstd"; any other form makes this reader give up and leave the record to the strict
// reader.
bool read_file(od::value& v, const char* end, FileEntry& out) {
  return read_object(v, end, {"path", "sha256", "size", "url", "compressed", "csize"}, 0b1111,
                     [&](unsigned i, od::value& f) {
                       switch (i) {
                         case 0: return read_text(f, end, out.path);
                         case 1: return read_text(f, end, out.sha256);
                         case 2: return read_u64(f, out.size);
                         case 3: return read_text(f, end, out.url);
                         case 4: {
                           // take_null consumes only a null, so any other value is still there for
                           // read_text.
                           if (take_null(f)) return true;
                           std::string name;
                           if (!read_text(f, end, name) || name != "zstd") return false;
                           out.compressed = Compression::Zstd;
                           return true;
                         }
                         default: return take_null(f) || read_u64(f, out.csize.emplace());
                       }
                     });
}

// A null leaves the bundle empty; otherwise the bundle is created before its keys are read.
bool read_bundle(od::value& v, const char* end, std::optional<Bundle>& out) {
  if (take_null(v)) return true;
  Bundle& bundle = out.emplace();
  return read_object(v, end, {"format", "size", "chunks"}, 0b111, [&](unsigned i, od::value& f) {
    if (i == 0) return read_text(f, end, bundle.format);
    if (i == 1) return read_u64(f, bundle.size);
    return read_array(f, [&](od::value& element) {
      BundleChunk& chunk = bundle.chunks.emplace_back();
      return read_object(element, end, {"url", "sha256", "size"}, 0b111, [&](unsigned j, od::value& c) {
        return j == 0   ? read_text(c, end, chunk.url)
               : j == 1 ? read_text(c, end, chunk.sha256)
                        : read_u64(c, chunk.size);
      });
    });
  });
}

bool read_client(od::value& v, const char* end, ClientInfo& out) {
  return read_object(v, end, {"exe", "args", "workingDir"}, 0b1, [&](unsigned i, od::value& f) {
    return i == 0   ? read_text(f, end, out.exe)
           : i == 1 ? read_strings(f, end, out.args)
                    : read_text(f, end, out.working_dir);
  });
}

// The manifest read the quick way (json_quick.hpp); none when it asks for the strict reader.
std::optional<ReadManifest> read_manifest(std::string_view bytes) {
  // The copy sits in a padded buffer, as simdjson requires. end marks the end of the copied text,
  // before the padding.
  simdjson::padded_string padded(bytes.size());
  platform::advise_huge_pages(padded.data(), padded.size());
  std::memcpy(padded.data(), bytes.data(), bytes.size());
  const char* const end = padded.data() + padded.size();
  od::parser parser;
  od::document doc;
  // Any parse failure returns none, which leaves both the verdict and the error text to the strict
  // reader.
  if (parser.iterate(padded).get(doc)) return std::nullopt;
  od::value root;
  if (doc.get_value().get(root)) return std::nullopt;
  ReadManifest out;
  Manifest& m = out.manifest;
  const bool read = read_object(
      root, end, {"schema", "channel", "version", "created", "client", "files", "delete", "bundle"}, 0b111111,
      [&](unsigned i, od::value& f) {
        switch (i) {
          case 0: {
            std::uint64_t schema = 0;
            // A schema beyond 32 bits makes this reader give up, which leaves the error to the
            // strict reader.
            if (!read_u64(f, schema) || schema > UINT32_MAX) return false;
            m.schema = static_cast<std::uint32_t>(schema);
            return true;
          }
          case 1: return read_text(f, end, m.channel);
          case 2: return read_text(f, end, m.version);
          case 3: return read_text(f, end, m.created);
          case 4: return read_client(f, end, m.client);
          case 5: {
            // The array's length takes a walk over its tokens, far less than moving the records
            // as the vector grows.
            od::array files;
            std::size_t count = 0;
            // Counting walks the array once, and the loop below then reads it from its start.
            // Because of the reserve, the vector never reallocates while it fills.
            if (f.get_array().get(files) || files.count_elements().get(count)) return false;
            m.files.reserve(count);
            platform::advise_huge_pages(m.files.data(), count * sizeof(FileEntry));
            // Each record is looked at while it is still in the cache.
            out.digests_checked = out.paths_in_order = true;
            for (auto element : files) {
              if (element.error()) return false;
              od::value value = std::move(element).value_unsafe();
              FileEntry& file = m.files.emplace_back();
              if (!read_file(value, end, file)) return false;
              out.digests_checked = out.digests_checked && is_content_address(file.sha256);
              out.paths_in_order = out.paths_in_order &&
                                   (m.files.size() < 2 || folded_less(m.files[m.files.size() - 2].path, file.path));
            }
            return true;
          }
          case 6: return read_strings(f, end, m.delete_);
          default: return read_bundle(f, end, m.bundle);
        }
      });
  // Anything but white space after the root also makes this reader give up, so trailing text is
  // judged and reported by the strict reader.
  if (!read || !json::quick::at_end(doc)) return std::nullopt;
  return out;
}

}  // namespace quick

// Whether parse_manifest may use what the quick reader learnt of the files and skip the table
// of paths when they come in order; both ways give the same manifest or the same error.
enum class ManifestShortcuts { Take, Skip };

// The quick reader is tried only with Take. When it is skipped or gives up, the strict reader
// reads the text, and its error is returned with "parse: " in front. The channel is compared last,
// so a manifest for another channel that is also malformed reports the malformed part.
Result<Manifest> parse_manifest_by(std::span<const std::uint8_t> bytes, std::string_view channel,
                                   ManifestShortcuts shortcuts) {
  const bool take = shortcuts == ManifestShortcuts::Take;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::optional<ReadManifest> read;
  if (take) read = quick::read_manifest(text);
  if (!read) {
    auto strict = json::read_document<Manifest>(text);
    if (!strict) return invalid("parse: " + strict.error());
    // A manifest from the strict reader carries no flags, so its digests and path order are
    // checked below.
    read.emplace(std::move(*strict));
  }
  Manifest& m = read->manifest;

  if (m.schema != 1) return invalid("unsupported schema " + std::to_string(m.schema));
  if (is_blank(m.version)) return invalid("empty version");
  if (is_blank(m.channel)) return invalid("empty channel");

  if (auto exe = validate_rel_path(m.client.exe); !exe) return fail(std::move(exe.error()));
  // A working directory of "." is taken as it is; any other one must be a valid relative path.
  if (m.client.working_dir != ".")
    if (auto dir = validate_rel_path(m.client.working_dir); !dir) return fail(std::move(dir.error()));

  // Paths compare with ASCII letters folded. A manifest usually lists them in order, which
  // shows them all different without a table.
  const bool in_order =
      take && (read->paths_in_order ||
               std::adjacent_find(m.files.begin(), m.files.end(), [&](const FileEntry& a, const FileEntry& b) {
                 // A pair that does not strictly rise ends the ordered case. Two paths equal when
                 // folded, such as "a/X" then "a/x", leave in_order false, and the table then
                 // reports them.
                 return !folded_less(a.path, b.path);
               }) == m.files.end());
  std::optional<FoldedPaths> listed;
  // The table is built only when the paths are not known to be in order, since a strictly rising
  // order already rules out duplicates.
  if (!in_order) listed.emplace(m.files);
  const auto is_listed = [&](std::string_view path) {
    if (listed) return listed->contains(path);
    // Without a table the files are sorted with letters folded. A binary search finds the first
    // path not below the one asked for, which is then compared for equality.
    const auto it = std::lower_bound(m.files.begin(), m.files.end(), path,
                                     [&](const FileEntry& f, std::string_view p) { return folded_less(f.path, p); });
    return it != m.files.end() && iequals_ascii(it->path, path);
  };
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    const FileEntry& f = m.files[i];
    if (auto fault = check_rel_path(f.path); !fault) return fail(std::move(fault.error()));
    // Inserting file i fails when an earlier file has the same folded path, so the later file is
    // the one named.
    if (listed && !listed->insert(i)) return invalid("duplicate path " + f.path);
    if (!read->digests_checked && !is_content_address(f.sha256)) return invalid("bad sha256 for " + f.path);
    if (is_blank(f.url)) return invalid("empty url for " + f.path);
    // A compressed file needs its compressed size, and an uncompressed one must have none.
    if (f.compressed.has_value() != f.csize.has_value()) return invalid("compressed/csize mismatch for " + f.path);
  }

  // Deleted paths are looked up only after the loop above has seen every file, so the table is
  // complete.
  for (const std::string& d : m.delete_) {
    if (auto fault = check_rel_path(d); !fault) return fail(std::move(fault.error()));
    if (is_listed(d)) return invalid("path " + d + " is both listed and deleted");
  }

  if (m.channel != channel)
    return invalid("manifest is for channel " + m.channel + ", expected " + std::string(channel));
  return std::move(m);
}

}  // namespace

Result<Manifest> parse_manifest(std::span<const std::uint8_t> bytes, std::string_view channel) {
  return parse_manifest_by(bytes, channel, ManifestShortcuts::Take);
}

// Skip forces the strict reader and the full checks, with a table of paths for any manifest.
Result<Manifest> parse_manifest_without_shortcuts(std::span<const std::uint8_t> bytes, std::string_view channel) {
  return parse_manifest_by(bytes, channel, ManifestShortcuts::Skip);
}

// Returns the quick reader's manifest with none of parse_manifest's checks, or none when that
// reader gives up.
std::optional<Manifest> read_manifest_quick(std::string_view bytes) {
  auto read = quick::read_manifest(bytes);
  if (!read) return std::nullopt;
  return std::move(read->manifest);
}

// Runs the strict reader alone, with none of parse_manifest's checks, and returns its error text
// unchanged.
std::expected<Manifest, std::string> read_manifest_strict(std::string_view bytes) {
  return json::read_document<Manifest>(bytes);
}

// Collects each folder that a listed path passes through, lowered: "Bin/Data/x.dll" gives "bin"
// and "bin/data". A path without a slash adds nothing, and shared folders are kept once.
std::unordered_set<std::string> listed_folders(std::span<const FileEntry> files) {
  std::unordered_set<std::string> out;
  for (const FileEntry& e : files)
    for (std::size_t slash = e.path.find('/'); slash != std::string::npos; slash = e.path.find('/', slash + 1))
      out.insert(ascii_lower(std::string_view(e.path).substr(0, slash)));
  return out;
}

}  // namespace tvcore
