// A child program for the tests of saving one file from several processes at once: saves the
// target the given number of times through replace_file, taking the content of the two files
// named turn about, and ends with status 0 only when every save succeeded. Each failure is
// written to standard error.
#include <cstdio>
#include <span>
#include <string>

#include "platform/arguments.hpp"
#include "platform/fs.hpp"
#include "testdata.hpp"

int main() {
  const std::vector<std::string> args = platform::process_arguments();
  if (args.size() != 5) {
    std::fputs("usage: save_repeatedly TARGET COUNT CONTENT-1 CONTENT-2\n", stderr);
    return 2;
  }
  const std::filesystem::path target = testsupport::utf8_path(args[1]);
  const int count = std::stoi(args[2]);
  const std::string contents[2] = {testsupport::read_text_file(testsupport::utf8_path(args[3])),
                                   testsupport::read_text_file(testsupport::utf8_path(args[4]))};
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    const std::string& text = contents[i % 2];
    const auto saved =
        platform::replace_file(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!saved) {
      ++failures;
      std::fprintf(stderr, "save %d failed at its %s: %s\n", i,
                   saved.error().step == platform::ReplaceStep::Rename ? "rename" : "temporary file",
                   saved.error().error.message().c_str());
    }
  }
  return failures == 0 ? 0 : 1;
}
