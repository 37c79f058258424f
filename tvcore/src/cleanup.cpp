// Orphan clean-up after an update: the tests an orphan must pass, the walk over emptied
// folders, and the report in ".update/cleanup.log".
#include "cleanup.hpp"

#include <algorithm>
#include <array>
#include <iostream>
#include <system_error>

#include "platform/entry.hpp"
#include "platform/error_text.hpp"
#include "platform/fs.hpp"
#include "hash.hpp"
#include "tvcore/paths.hpp"

namespace tvcore {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kLogLimit = 256 * 1024;

// The components that name the path: empty pieces (from a trailing separator) and "." say
// nothing and are left out, so that "x/" and "x" agree.
std::vector<fs::path> parts(const fs::path& path) {
  std::vector<fs::path> out;
  for (const fs::path& c : path)
    if (!c.empty() && c != ".") out.push_back(c);
  return out;
}

bool starts_with_parts(const std::vector<fs::path>& whole, const std::vector<fs::path>& prefix) {
  return whole.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), whole.begin(),
                    [](const fs::path& a, const fs::path& b) { return a.native() == b.native(); });
}

std::string utf8_text(const fs::path& path) {
  std::string out = path_display_text(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool folder_inside(const fs::path& folder, const std::optional<fs::path>& canonical_install) {
  if (!canonical_install || folder.empty()) return false;
  const auto canonical = platform::canonical_path(folder);
  if (!canonical) return false;
  return path_within(*canonical, *canonical_install);
}

bool lies_inside(const fs::path& target, const std::optional<fs::path>& canonical_install) {
  return folder_inside(target.parent_path(), canonical_install);
}

// Whether the file still is what the index says was installed: the stamp alone when it
// matches, the content when only the time differs.
bool unchanged(const fs::path& target, const IndexEntry& record) {
  const auto stamp = file_stamp(target);
  if (!stamp || stamp->size != record.size) return false;
  if (stamp->mtime == record.mtime) return true;
  const auto digest = sha256_file(target);
  return digest && digest->matches(record.size, record.sha256);
}

class Cleanup {
 public:
  Cleanup(const fs::path& install_dir, LocalIndex index) : install_(install_dir), index_(std::move(index)) {
    if (auto canonical = platform::canonical_path(install_)) canonical_install_ = std::move(*canonical);
  }

  void orphan(const std::string& path) {
    const auto rel = validate_rel_path(path);
    if (!rel) return keep(path, "unsafe path");
    const fs::path target = install_ / *rel;
    const auto info = platform::entry_info(target);
    if (!info) {
      // Gone already: nothing to report, and nothing left to remember. A clean-up that ended
      // between deleting the file and removing the folders it emptied left them behind, so
      // its folders still go to the walk.
      index_.files.erase(path);
      queue_folders_of_vanished(*rel);
      return;
    }
    if (is_protected_path(path)) return keep(path, "protected name");
    if (info->directory || info->name_surrogate) return keep(path, "not a regular file");
    if (!lies_inside(target, canonical_install_)) return keep(path, "outside the install folder");
    const auto record = index_.files.find(path);
    if (record == index_.files.end()) {
      report_.kept.emplace_back(path, "not in the index");
      return;
    }
    if (!unchanged(target, record->second)) return keep(path, "changed since it was installed");

    if (const std::error_code ec = platform::remove_entry(target)) {
      // The file is still there, so its record stays for the next clean-up to try again.
      report_.kept.emplace_back(path, "delete failed: " + platform::error_text(ec));
      return;
    }
    report_.removed.push_back(path);
    index_.files.erase(record);
    folders_.push_back(target.parent_path());
  }

  void deleted(const std::string& path) {
    if (const auto rel = validate_rel_path(path)) folders_.push_back((install_ / *rel).parent_path());
  }

  void remove_empty_folders() {
    std::stable_sort(folders_.begin(), folders_.end(), cleanup_order);
    folders_.erase(std::unique(folders_.begin(), folders_.end()), folders_.end());
    const std::vector<fs::path> install_parts = parts(install_);
    for (const fs::path& folder : folders_) {
      for (fs::path dir = folder;; dir = dir.parent_path()) {
        const std::vector<fs::path> dir_parts = parts(dir);
        if (!starts_with_parts(dir_parts, install_parts) || dir_parts.size() == install_parts.size()) break;
        fs::path rel;
        for (auto it = dir_parts.begin() + static_cast<std::ptrdiff_t>(install_parts.size()); it != dir_parts.end();
             ++it)
          rel /= *it;
        std::string text = utf8_text(rel);
        // A folder named like a protected one, or anything under ".update", stays even empty.
        if (is_protected_path(text + "/x")) break;
        if (!remove_if_empty(dir)) break;
        report_.removed_dirs.push_back(std::move(text));
      }
    }
  }

  void save_index(std::ostream& diagnostics) {
    if (auto r = save_local_index(install_, index_); !r)
      diagnostics << "orphans: saving the index failed: " << r.error().to_string() << '\n';
  }

  CleanupReport take_report() noexcept { return std::move(report_); }

 private:
  // A refused orphan leaves the index, so the next scan does not list it again; the file
  // itself is left alone.
  void keep(const std::string& path, const char* reason) {
    report_.kept.emplace_back(path, reason);
    index_.files.erase(path);
  }

  // The nearest folder of a vanished orphan that is still there: the walk that ended early may
  // have removed the deeper ones already. Only a folder that lies inside the install folder is
  // queued, as for a removed orphan, so that no link leads the walk elsewhere.
  void queue_folders_of_vanished(const fs::path& rel) {
    for (fs::path dir = rel.parent_path(); !dir.empty(); dir = dir.parent_path()) {
      const fs::path folder = install_ / dir;
      if (!platform::entry_info(folder)) continue;
      if (folder_inside(folder, canonical_install_)) folders_.push_back(folder);
      return;
    }
  }

  static bool remove_if_empty(const fs::path& dir) {
    const auto info = platform::entry_info(dir);
    if (!info || !info->directory || info->name_surrogate) return false;
    const auto empty = platform::is_empty_folder(dir);
    if (!empty || !*empty) return false;
    return !platform::remove_entry(dir);
  }

  fs::path install_;
  std::optional<fs::path> canonical_install_;
  LocalIndex index_;
  CleanupReport report_;
  std::vector<fs::path> folders_;
};

std::vector<std::string> report_lines(const CleanupReport& report) {
  std::vector<std::string> lines;
  for (const std::string& path : report.removed) lines.push_back("removed orphan " + path);
  for (const auto& [path, reason] : report.kept) lines.push_back("kept " + path + ": " + reason);
  for (const std::string& dir : report.removed_dirs) lines.push_back("removed empty dir " + dir + "/");
  return lines;
}

void append_to_log(const fs::path& log, const std::string& block) {
  // Past the limit the log starts over, so it never holds more than one block beyond it.
  if (const auto stamp = file_stamp(log); stamp && stamp->size > kLogLimit) platform::remove_quietly(log);
  // Opened without following a link, so that a link planted in its place cannot take the
  // report to another file.
  auto out = platform::File::open_append(log, platform::FinalLink::Refuse);
  if (!out && platform::is_missing(out.error())) out = platform::File::create_new(log, platform::FinalLink::Refuse);
  if (!out) return;
  (void)out->write_all(std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
}

}  // namespace

bool is_protected_path(std::string_view path) noexcept {
  static constexpr std::array<std::string_view, 4> kFolders = {"screenshots", "records", "characterdata", "minimap"};
  static constexpr std::array<std::string_view, 3> kFiles = {"tolvaren.log", "config.otml", "clientoptions.json"};
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (first && component == ".update") return true;
    if (slash == std::string_view::npos) {
      return std::find(kFiles.begin(), kFiles.end(), component) != kFiles.end() ||
             (component.size() >= 4 && component.ends_with(".log"));
    }
    if (std::find(kFolders.begin(), kFolders.end(), component) != kFolders.end()) return true;
    start = slash + 1;
  }
}

bool cleanup_order(const fs::path& a, const fs::path& b) {
  const std::vector<fs::path> pa = parts(a);
  const std::vector<fs::path> pb = parts(b);
  if (pa.size() != pb.size()) return pa.size() > pb.size();
  return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end(),
                                      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

CleanupReport clean_orphans(const fs::path& install_dir, const std::vector<std::string>& orphans,
                            const std::vector<std::string>& deletes, LocalIndex index, std::string_view version,
                            std::ostream* diagnostics, std::uint64_t (*now)()) {
  std::ostream& err = diagnostics ? *diagnostics : std::cerr;
  Cleanup cleanup(install_dir, std::move(index));
  for (const std::string& path : orphans) cleanup.orphan(path);
  for (const std::string& path : deletes) cleanup.deleted(path);
  cleanup.remove_empty_folders();
  cleanup.save_index(err);

  CleanupReport report = cleanup.take_report();
  const std::vector<std::string> lines = report_lines(report);
  if (lines.empty()) return report;

  std::string block = "[" + std::to_string(now ? now() : now_millis()) + " ms] cleanup after installing ";
  block.append(version);
  block += '\n';
  for (const std::string& line : lines) {
    block += "  " + line + "\n";
    err << "orphans: " << line << '\n';
  }
  err.flush();
  append_to_log(install_dir / ".update" / "cleanup.log", block);
  return report;
}

}  // namespace tvcore
