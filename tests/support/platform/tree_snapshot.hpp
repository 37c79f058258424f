// Disk fixtures for tests: a temporary folder that removes itself, file writing, the wait for a
// file that another process writes, and a snapshot of a folder tree (every path with its type,
// and the content and last-write time of files or the target of links) that two states of a tree
// can be compared by.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "platform/entry.hpp"
#include "testdata.hpp"

namespace testsupport {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tv-test-") {
    std::random_device rd;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()) + std::to_string(rd()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`, creating its folders.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Waits up to 10 s for the file at `path`, which another process writes, to be there and to read
// back with content: under Wine a file that a child has just renamed into place could read back
// empty for a moment. False when the time runs out.
inline bool wait_for_file(const std::filesystem::path& path) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (std::filesystem::exists(path) && !read_text_file(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Symbolic links for tests. libstdc++ on MinGW makes none (ENOSYS): on Windows these call
// CreateSymbolicLinkW. Both throw std::filesystem::filesystem_error on failure.
void make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);
void make_directory_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Whether symbolic links can be made in `dir` and are there afterwards. Wine's
// CreateSymbolicLinkW reports success and creates nothing, and Windows refuses them to a
// process without the privilege or developer mode; tests of link handling skip there.
inline bool symlinks_work(const std::filesystem::path& dir) {
  std::error_code ec;
  const std::filesystem::path probe = dir / ".link-probe";
  try {
    make_symlink("target", probe);
  } catch (const std::filesystem::filesystem_error&) {
    return false;
  }
  const auto info = platform::entry_info(probe);
  std::filesystem::remove(probe, ec);
  return info && info->name_surrogate;
}

#define TOLVAREN_REQUIRE_SYMLINKS(dir)                                                              \
  if (!::testsupport::symlinks_work(dir))                                                           \
  GTEST_SKIP() << "symbolic links cannot be made here (Wine's CreateSymbolicLinkW reports success " \
                  "and creates nothing)"

struct TreeNode {
  enum class Type { File, Dir, Link, Other };
  Type type = Type::Other;
  std::string content;                      // files: the bytes; links: the target
  std::filesystem::file_time_type mtime{};  // files only
  bool operator==(const TreeNode&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TreeNode& node) {
  switch (node.type) {
    case TreeNode::Type::File:
      return os << "file(" << node.content.size() << " bytes \"" << node.content.substr(0, 40)
                << "\", t=" << node.mtime.time_since_epoch().count() << ")";
    case TreeNode::Type::Dir: return os << "dir";
    case TreeNode::Type::Link: return os << "link -> " << node.content;
    case TreeNode::Type::Other: return os << "other";
  }
  return os;
}

// Keyed by the "/"-separated path relative to the root.
using TreeSnapshot = std::map<std::string, TreeNode>;

// Every entry under `root` without following links; top-level names in `skip` are left out
// with everything under them.
inline TreeSnapshot snapshot_tree(const std::filesystem::path& root, const std::set<std::string>& skip = {}) {
  namespace fs = std::filesystem;
  TreeSnapshot out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Lexically: fs::relative would resolve links and name a link by its target.
    const fs::path rel = it->path().lexically_relative(root);
    if (it.depth() == 0 && skip.contains(rel.generic_string())) {
      it.disable_recursion_pending();
      continue;
    }
    TreeNode node;
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st)) {
      node.type = TreeNode::Type::Link;
      node.content = fs::read_symlink(it->path()).generic_string();
    } else if (fs::is_directory(st)) {
      node.type = TreeNode::Type::Dir;
    } else if (fs::is_regular_file(st)) {
      node.type = TreeNode::Type::File;
      node.content = read_text_file(it->path());
      node.mtime = fs::last_write_time(it->path());
    }
    out.emplace(rel.generic_string(), std::move(node));
  }
  return out;
}

}  // namespace testsupport
