// What the update-run tests share: a content server with a publisher, a channel folder in a
// temporary root, the progress records and diagnostic lines of the runs, and a few helpers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "content_server.hpp"
#include "publisher.hpp"
#include "signing.hpp"
#include "tree_snapshot.hpp"
#include "tvcore/paths.hpp"
#include "tvcore/progress.hpp"
#include "tvcore/update.hpp"

namespace testsupport {

// Progress records collected from any number of threads.
class EventLog {
 public:
  tvcore::ProgressCallback callback() {
    return [this](tvcore::ProgressEvent e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      if (hook_) hook_(e);
    };
  }
  std::vector<tvcore::ProgressEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Called with each record as it arrives (under the log's lock).
  void set_hook(std::function<void(const tvcore::ProgressEvent&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<tvcore::ProgressEvent> events_;
  std::function<void(const tvcore::ProgressEvent&)> hook_;
};

// An output stream that keeps what is written and hands every complete line to a hook.
class LineStream : public std::ostream {
 public:
  LineStream() : std::ostream(&buf_) {}
  std::string text() const {
    std::lock_guard lock(buf_.mutex);
    return buf_.all;
  }
  void clear() {
    std::lock_guard lock(buf_.mutex);
    buf_.all.clear();
  }
  void set_hook(std::function<void(const std::string& line)> hook) {
    std::lock_guard lock(buf_.mutex);
    buf_.hook = std::move(hook);
  }

 private:
  struct Buf : std::streambuf {
    mutable std::mutex mutex;
    std::string all, partial;
    std::function<void(const std::string&)> hook;

    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::function<void(const std::string&)> h;
      std::vector<std::string> lines;
      {
        std::lock_guard lock(mutex);
        all.append(s, static_cast<std::size_t>(n));
        partial.append(s, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
          lines.push_back(partial.substr(0, nl + 1));
          partial.erase(0, nl + 1);
        }
        h = hook;
      }
      if (h)
        for (const auto& line : lines) h(line);
      return n;
    }
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) {
        const char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
      }
      return c;
    }
  } buf_;
};

// Deterministic bytes that do not compress.
inline std::string random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// Bytes that compress well.
inline std::string text_bytes(std::size_t n, std::uint32_t seed) {
  std::string out;
  out.reserve(n + 32);
  while (out.size() < n) out += "line " + std::to_string(seed) + " " + std::to_string(out.size()) + "\n";
  out.resize(n);
  return out;
}

// A channel folder "jogos-João" in a temporary root (an accented name, as under a Windows user
// folder "C:\Users\João"), and a publisher on a content server.
class RunFixture : public ::testing::Test {
 protected:
  static constexpr const char* kChannelFolder = "jogos-João";

  RunFixture()
      : publisher_(server_, signer_),
        dir_(root_.path() / tvcore::path_from_utf8(kChannelFolder)),
        engine_(publisher_.engine(dir_)) {}

  tvcore::Result<tvcore::RunSummary> run(const tvcore::Manifest& manifest, bool repair = false) {
    return tvcore::run_update(engine_, manifest, repair, log_.callback(), diag_, hooks_);
  }

  // The launcher builds an Engine for each check, so a run after a cancelled one starts with a
  // cancel of its own.
  void next_check() { engine_.cancel = engine_.stop.child(); }

  Release publish(ReleaseSpec spec) {
    Release r = publisher_.publish(spec);
    EXPECT_TRUE(r.manifest) << r.manifest.error().to_string();
    return r;
  }

  // The channel folder without the engine's folder, as (path, content) of its files.
  TreeFiles files_on_disk() const {
    TreeFiles out;
    for (const auto& [path, node] : snapshot_tree(dir_, {".update"}))
      if (node.type == TreeNode::Type::File) out.emplace_back(path, node.content);
    return out;
  }

  std::vector<tvcore::Phase> phases() const {
    std::vector<tvcore::Phase> out;
    for (const auto& e : log_.events())
      if (out.empty() || out.back() != e.phase) out.push_back(e.phase);
    return out;
  }

  std::filesystem::path staging() const { return dir_ / ".update" / "staging"; }

  ContentServer server_;
  TestSigner signer_;
  Publisher publisher_;
  TempDir root_;
  std::filesystem::path dir_;
  tvcore::Engine engine_;
  tvcore::TestHooks hooks_;
  EventLog log_;
  LineStream diag_;
};

inline TreeFiles sorted(TreeFiles files) {
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace testsupport
