// Reading the manifest and the checks it must pass.
#include "tvcore/manifest.hpp"

#include <algorithm>
#include <unordered_set>

#include "manifest_json.hpp"
#include "ascii.hpp"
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

  // Paths compare with ASCII letters folded; the set refers to the manifest's own texts.
  std::unordered_set<std::string_view, AsciiCaseHash, AsciiCaseEqual> listed;
  listed.reserve(m.files.size());
  for (const FileEntry& f : m.files) {
    if (auto fault = check_rel_path(f.path); !fault) return fail(std::move(fault.error()));
    if (!listed.insert(f.path).second) return invalid("duplicate path " + f.path);
    if (!is_lower_hex_sha256(f.sha256)) return invalid("bad sha256 for " + f.path);
    if (is_blank(f.url)) return invalid("empty url for " + f.path);
    if (f.compressed.has_value() != f.csize.has_value()) return invalid("compressed/csize mismatch for " + f.path);
  }

  for (const std::string& d : m.delete_) {
    if (auto fault = check_rel_path(d); !fault) return fail(std::move(fault.error()));
    if (listed.contains(d)) return invalid("path " + d + " is both listed and deleted");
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
