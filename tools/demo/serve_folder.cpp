// Serves a folder that publish_demo wrote with the test content server, on a fixed port of
// 127.0.0.1, until it is interrupted (SIGINT or SIGTERM).
//
//   serve_folder <folder> <port>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "content_server.hpp"
#include "publisher.hpp"
#include "tvcore/paths.hpp"

int main(int argc, char** argv) {
  unsigned port = 0;
  if (argc != 3 || std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), port).ec != std::errc{} || port == 0 ||
      port > 65535) {
    std::fputs("usage: serve_folder <folder> <port>\n", stderr);
    return 2;
  }
  const std::filesystem::path root = tvcore::path_from_utf8(argv[1]);
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) {
    std::fprintf(stderr, "serve_folder: %s is not a folder\n", argv[1]);
    return 1;
  }

  // Blocked before the server's threads start, so that they inherit the mask and the signals
  // reach sigwait below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const testsupport::TreeFiles files = testsupport::read_tree(root);
  testsupport::ContentServer server(static_cast<std::uint16_t>(port));
  for (const auto& [path, bytes] : files) server.put("/" + path, bytes);
  std::printf("serving %zu files of %s at %s\n", files.size(), argv[1], server.base_url().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop, &received);
  return 0;
}
