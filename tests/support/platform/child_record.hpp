// The record that the suites' child programs leave behind, and the wait for it. A child writes
// the number of its arguments, each argument and its working folder, a line each, under a
// temporary name that it then renames into place. Under Wine the file can still fail to open for
// a moment after the rename (the renaming handle holds delete access, which the reader's open does
// not share), and a reader may meet a part of a file that a child writes in place: a wait reads
// again until the record is whole, and fails with the text it last read.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "testdata.hpp"

namespace testsupport {

// Whether `text` holds a whole record: a first line with a count N, then N + 1 lines (the
// arguments and the working folder), each ended by a line break.
inline bool is_whole_record(std::string_view text) {
  const std::size_t first = text.find('\n');
  if (first == std::string_view::npos) return false;
  std::size_t count = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + first, count);
  if (ec != std::errc() || end != text.data() + first) return false;
  std::size_t lines = 0;
  for (std::size_t i = first + 1; i < text.size(); ++i) lines += text[i] == '\n';
  return lines == count + 1 && text.back() == '\n';
}

// Waits for the file at `path`, which another process writes, until its text is what `whole`
// accepts, and returns that text. A file that is not whole within `limit` (a bound for a machine
// under any load, not a pace) fails the calling test with the text last read, which is returned.
inline std::string wait_for_text(const std::filesystem::path& path, const std::function<bool(std::string_view)>& whole,
                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string text;
  for (;;) {
    text = read_text_file(path);
    if (whole(text)) return text;
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::error_code ec;
  ADD_FAILURE() << "no whole record in " << path.string() << " after " << limit.count() << " s ("
                << (std::filesystem::exists(path, ec) ? "the file is there" : "no such file") << "); last read: \""
                << text << "\"";
  return text;
}

// The wait for a child's record (is_whole_record).
inline std::string wait_for_record(const std::filesystem::path& path) { return wait_for_text(path, is_whole_record); }

}  // namespace testsupport
