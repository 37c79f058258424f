// The local index and the installed state on disk, and the install folder's fixed paths.
#include "tvcore/index.hpp"

#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "apply.hpp"
#include "document_readers.hpp"
#include "json_quick.hpp"
#include "manifest_json.hpp"
#include "platform/entry.hpp"
#include "platform/fs.hpp"
#include "platform/invariant.hpp"
#include "platform/memory.hpp"
#include "tvcore/json_read.hpp"
#include "tvcore/json_write.hpp"
#include "tvcore/paths.hpp"

namespace tvcore {

json::Status read_value(json::Value v, IndexEntry& out) {
  return json::read_record(v, {
                                  json::required("size", out.size),
                                  json::required("mtime", out.mtime),
                                  json::required("sha256", out.sha256),
                              });
}

json::Status read_value(json::Value v, InstalledState& out) {
  return json::read_record(v, {
                                  json::required("version", out.version),
                                  json::required("channel", out.channel),
                                  json::required("client", out.client),
                                  json::required("appliedAt", out.applied_at),
                              });
}

namespace {

constexpr std::pair<std::string_view, ApplyAction::Kind> kActionKinds[] = {
    {"folder", ApplyAction::Kind::Folder},
    {"install", ApplyAction::Kind::Install},
    {"delete", ApplyAction::Kind::Delete},
};

}  // namespace

json::Status read_value(json::Value v, ApplyAction::Kind& out) {
  return json::read_enum(v, out, {kActionKinds[0], kActionKinds[1], kActionKinds[2]});
}

json::Status read_value(json::Value v, ApplyAction& out) {
  return json::read_record(v,
                           {
                               json::required("kind", out.kind),
                               json::required("path", out.path),
                               json::optional("sha256", out.sha256),
                               json::optional("backup", out.backup),
                           },
                           json::ArrayLength::MayBeShort);
}

json::Status read_value(json::Value v, ApplyJournal& out) {
  return json::read_record(v, {
                                  json::required("repair", out.repair),
                                  json::nullable("installedBefore", out.installed_before),
                                  json::required("actions", out.actions),
                              });
}

namespace {

// A path listed twice in "files" is not worth losing the whole index over: the later one counts.
json::Status read_index_files(json::Value v, std::map<std::string, IndexEntry>& out) {
  return json::read_map(v, out, json::RepeatedKey::LaterWins);
}

}  // namespace

json::Status read_value(json::Value v, LocalIndex& out) {
  return json::read_record(v, {json::required<read_index_files>("files", out.files)});
}

namespace {

constexpr const char* kStateDir = ".update";

// A file's bytes, followed in memory by the padding that the JSON parser reads past the end.
struct FileBytes {
  simdjson::padded_string buffer;
  std::size_t length = 0;
  std::string_view text() const { return {buffer.data(), length}; }
};

// The whole file in one read into a buffer of its size with the parser's padding behind it, so
// that the parser reads it in place. A large index is tens of megabytes: growing a string piece
// by piece copied it over and over.
std::optional<FileBytes> read_whole_file(const std::filesystem::path& path) {
  // The engine's own files are never read through a link.
  auto file = platform::File::open_read(path, platform::FinalLink::Refuse);
  if (!file) return std::nullopt;
  const auto stamp = platform::file_stamp(path);
  // One byte more than the size, so that the end of the file is seen in the first read; a file
  // that grew meanwhile is still read whole.
  std::size_t capacity =
      stamp && stamp->size < (std::uint64_t{1} << 40) ? static_cast<std::size_t>(stamp->size) + 1 : 65536;
  FileBytes bytes{simdjson::padded_string(capacity), 0};
  platform::advise_huge_pages(bytes.buffer.data(), capacity);
  for (;;) {
    if (bytes.length == capacity) {
      simdjson::padded_string larger(capacity * 2);
      std::memcpy(larger.data(), bytes.buffer.data(), bytes.length);
      bytes.buffer.swap(larger);
      capacity *= 2;
    }
    auto n = file->read(
        std::span(reinterpret_cast<std::uint8_t*>(bytes.buffer.data()) + bytes.length, capacity - bytes.length));
    if (!n) return std::nullopt;
    if (*n == 0) return bytes;
    bytes.length += *n;
  }
}

// Writes `document` next to `target`, flushes it and renames it into place, so that a reader
// without the run lock sees either the whole previous file or the whole new one, and a power
// loss never leaves an index that vouches for bytes the disk does not hold.
// `serialize` runs once the folder exists, so that a folder failure is reported first.
Result<void> save_state_file(const std::filesystem::path& target,
                             const std::function<Result<std::string>()>& serialize) {
  const std::filesystem::path dir = target.parent_path();
  if (dir.empty()) {
    platform::invariant_failed("broken invariant: path has parent");
  }
  if (const std::error_code ec = platform::make_directories(dir)) return fail(EngineError::io_path(dir, ec));

  const Result<std::string> text = serialize();
  if (!text) return fail(text.error());

  // One fixed name is enough: the run lock lets one writer at a time into the folder. Whatever
  // else stands at that name is removed before the file is made.
  std::filesystem::path tmp = target;
  tmp.replace_extension("tmp");
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  // A rename replaces a link at `target` as a name; what it led to stays untouched.
  if (auto replaced = platform::replace_file(target, tmp, bytes); !replaced) {
    const bool at_rename = replaced.error().step == platform::ReplaceStep::Rename;
    return fail(EngineError::io_path(at_rename ? target : tmp, replaced.error().error));
  }
  return {};
}

}  // namespace

std::filesystem::path index_path(const std::filesystem::path& install_dir) {
  return install_dir / kStateDir / "index.json";
}

std::filesystem::path installed_state_path(const std::filesystem::path& install_dir) {
  return install_dir / kStateDir / "installed.json";
}

std::filesystem::path old_dir_path(const std::filesystem::path& install_dir) { return install_dir / kStateDir / "old"; }

std::filesystem::path staging_dir_path(const std::filesystem::path& install_dir) {
  return install_dir / kStateDir / "staging";
}

std::filesystem::path apply_journal_path(const std::filesystem::path& install_dir) {
  return install_dir / kStateDir / "apply-journal.json";
}

namespace {

// The index in the form save_local_index writes it, read the quick way (json_quick.hpp): the
// paths and digests copied straight from the document's bytes. Any other form gives none.
// `capacity` counts the readable bytes from `text` on, the parser's padding included.
std::optional<LocalIndex> read_index_as_written(const char* text, std::size_t length, std::size_t capacity) {
  namespace od = simdjson::ondemand;
  const char* const end = text + length;
  od::parser parser;
  od::document doc;
  if (parser.iterate(text, length, capacity).get(doc)) return std::nullopt;
  od::value root;
  if (doc.get_value().get(root)) return std::nullopt;
  LocalIndex index;
  const bool read = json::quick::read_object(root, end, {"files"}, 1, [&](unsigned, od::value& files_value) {
    od::object files;
    if (files_value.get_object().get(files)) return false;
    for (auto file : files) {
      if (file.error()) return false;
      od::field field = std::move(file).value_unsafe();
      const auto path = json::quick::plain_key(field, end);
      if (!path) return false;
      od::value record = field.value();
      IndexEntry entry;
      const bool entry_read =
          json::quick::read_object(record, end, {"size", "mtime", "sha256"}, 7, [&](unsigned i, od::value& v) {
            return i == 0   ? json::quick::read_u64(v, entry.size)
                   : i == 1 ? json::quick::read_u64(v, entry.mtime)
                            : json::quick::read_text(v, end, entry.sha256);
          });
      if (!entry_read) return false;
      // As the strict reader does with a repeated path: the later one counts.
      index.files.insert_or_assign(index.files.end(), std::string(*path), std::move(entry));
    }
    return true;
  });
  if (!read || !json::quick::at_end(doc)) return std::nullopt;
  return index;
}

}  // namespace

std::optional<LocalIndex> load_local_index_if_usable(const std::filesystem::path& install_dir) {
  auto bytes = read_whole_file(index_path(install_dir));
  if (!bytes) return std::nullopt;
  // The buffer holds the parser's padding beyond its size.
  if (auto quick =
          read_index_as_written(bytes->buffer.data(), bytes->length, bytes->buffer.size() + simdjson::SIMDJSON_PADDING))
    return quick;
  auto index = json::read_document<LocalIndex>(bytes->text(), json::Padding::Present);
  if (!index) return std::nullopt;
  return std::move(*index);
}

std::optional<LocalIndex> read_index_quick(std::string_view bytes) {
  const simdjson::padded_string padded(bytes);
  return read_index_as_written(padded.data(), padded.size(), padded.size() + simdjson::SIMDJSON_PADDING);
}

std::expected<LocalIndex, std::string> read_index_strict(std::string_view bytes) {
  return json::read_document<LocalIndex>(bytes);
}

LocalIndex load_local_index(const std::filesystem::path& install_dir) {
  auto index = load_local_index_if_usable(install_dir);
  return index ? std::move(*index) : LocalIndex{};
}

namespace {

// Written directly rather than through a document tree: an index of a large installation has a
// hundred thousand entries and is saved after every scan. The layout is dump_pretty's.
Result<std::string> index_text(const LocalIndex& index) {
  if (index.files.empty()) return "{\n  \"files\": {}\n}";
  std::string text = "{\n  \"files\": {";
  text.reserve(text.size() + index.files.size() * 160);
  bool first = true;
  for (const auto& [path, entry] : index.files) {
    text += first ? "\n    " : ",\n    ";
    first = false;
    if (!json::append_quoted(text, path)) return fail(EngineError::json("index path is not valid UTF-8"));
    text += ": {\n      \"size\": ";
    text += std::to_string(entry.size);
    text += ",\n      \"mtime\": ";
    text += std::to_string(entry.mtime);
    text += ",\n      \"sha256\": ";
    if (!json::append_quoted(text, entry.sha256)) return fail(EngineError::json("index digest is not valid UTF-8"));
    text += "\n    }";
  }
  text += "\n  }\n}";
  return text;
}

}  // namespace

Result<void> save_local_index(const std::filesystem::path& install_dir, const LocalIndex& index) {
  return save_state_file(index_path(install_dir), [&] { return index_text(index); });
}

namespace {

// The whole file read by the record's strict reader; none when it is missing or unusable.
template <class T>
std::optional<T> load_record(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  auto record = json::read_document<T>(bytes->text(), json::Padding::Present);
  if (!record) return std::nullopt;
  return std::move(*record);
}

Result<void> save_document(const std::filesystem::path& target, const nlohmann::ordered_json& document) {
  return save_state_file(target, [&]() -> Result<std::string> {
    auto text = json::dump_pretty(document);
    if (!text) return fail(EngineError::json(text.error()));
    return std::move(*text);
  });
}

nlohmann::ordered_json installed_state_document(const InstalledState& state) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["version"] = state.version;
  document["channel"] = state.channel;
  document["client"] = to_json(state.client);
  document["appliedAt"] = state.applied_at;
  return document;
}

}  // namespace

std::optional<InstalledState> load_installed_state(const std::filesystem::path& install_dir) {
  try {
    if (settle_interrupted_apply(install_dir, RunLock::NotHeld) != ApplySettlement::Settled) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // out of memory: the folder's state stays unknown this time
  }
  return read_installed_state_file(install_dir);
}

std::optional<InstalledState> read_installed_state_file(const std::filesystem::path& install_dir) {
  return load_record<InstalledState>(installed_state_path(install_dir));
}

Result<void> save_installed_state(const std::filesystem::path& install_dir, const InstalledState& state) {
  return save_document(installed_state_path(install_dir), installed_state_document(state));
}

std::optional<ApplyJournal> load_apply_journal(const std::filesystem::path& install_dir) {
  auto journal = load_record<ApplyJournal>(apply_journal_path(install_dir));
  if (!journal) return std::nullopt;
  // Every name is joined to the install folder or to the staging store by the undo.
  for (const ApplyAction& action : journal->actions) {
    if (!check_rel_path(action.path)) return std::nullopt;
    const bool install = action.kind == ApplyAction::Kind::Install;
    if (install ? !is_content_address(action.sha256) : (!action.sha256.empty() || action.backup)) return std::nullopt;
  }
  return journal;
}

Result<void> save_apply_journal(const std::filesystem::path& install_dir, const ApplyJournal& journal) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["repair"] = journal.repair;
  document["installedBefore"] =
      journal.installed_before ? installed_state_document(*journal.installed_before) : nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json actions = nlohmann::ordered_json::array();
  for (const ApplyAction& action : journal.actions) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    for (const auto& [name, kind] : kActionKinds)
      if (kind == action.kind) entry["kind"] = name;
    entry["path"] = action.path;
    if (action.kind == ApplyAction::Kind::Install) {
      entry["sha256"] = action.sha256;
      entry["backup"] = action.backup;
    }
    actions.push_back(std::move(entry));
  }
  document["actions"] = std::move(actions);
  return save_document(apply_journal_path(install_dir), document);
}

std::error_code remove_apply_journal(const std::filesystem::path& install_dir) noexcept {
  return platform::remove_entry(apply_journal_path(install_dir));
}

std::expected<FileStamp, std::error_code> file_stamp(const std::filesystem::path& path) {
  return platform::file_stamp(path);
}

Result<void> create_parent_dir(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return {};
  if (const std::error_code ec = platform::make_directories(parent)) return fail(EngineError::io_path(parent, ec));
  return {};
}

void remove_old_dir(const std::filesystem::path& install_dir) noexcept {
  (void)platform::remove_tree(old_dir_path(install_dir));
}

Result<void> check_state_dirs(const std::filesystem::path& install_dir) {
  const std::filesystem::path state = install_dir / kStateDir;
  for (const std::filesystem::path& dir : {state, state / "staging", state / "staging" / "bundle", state / "old"}) {
    const auto info = platform::entry_info(dir);
    if (!info) {
      if (platform::is_missing(info.error())) continue;
      return fail(EngineError::io_path(dir, info.error()));
    }
    if (info->name_surrogate) return fail(EngineError::io_path(dir, "is a link, which the engine does not follow"));
  }
  return {};
}

}  // namespace tvcore
