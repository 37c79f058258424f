// A child program for the tests of an update that its process does not survive: runs the
// engine's update of a channel folder to the manifest in a file, and ends its process at once,
// as a kill would, just before the given change to the disk of the run's apply (0: never).
// Exit status 0 when the run succeeded, 1 when it failed (the error on standard error), and
// TestHooks::kEndedAtStep when it was ended at that step.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "content_server.hpp"
#include "platform/arguments.hpp"
#include "testdata.hpp"
#include "tvcore/engine.hpp"
#include "tvcore/http.hpp"
#include "tvcore/manifest.hpp"
#include "tvcore/update.hpp"

int main() {
  const std::vector<std::string> args = platform::process_arguments();
  if (args.size() != 5) {
    std::fputs("usage: update_child CHANNEL-FOLDER MANIFEST-FILE CHANNEL STEP\n", stderr);
    return 2;
  }
  const std::string& channel = args[3];
  auto manifest = tvcore::parse_manifest(testsupport::read_text_file(testsupport::utf8_path(args[2])), channel);
  if (!manifest) {
    std::cerr << "manifest: " << manifest.error().to_string() << "\n";
    return 2;
  }

  tvcore::Engine engine;
  engine.channel = channel;
  engine.channel_dir = testsupport::utf8_path(args[1]);
  engine.user_agent = testsupport::kUserAgent;
  auto client = tvcore::HttpClient::create({.user_agent = engine.user_agent});
  if (!client) {
    std::cerr << "no HTTP client: " << client.error().description << "\n";
    return 2;
  }
  engine.http = std::move(*client);
  engine.retry.base_delay = std::chrono::milliseconds(1);

  tvcore::TestHooks hooks;
  if (const std::size_t step = std::stoul(args[4]); step > 0) hooks.end_process_at_step = step;
  auto run = tvcore::run_update(engine, *manifest, false, {}, std::cerr, hooks);
  if (!run) {
    std::cerr << "update: " << run.error().to_string() << "\n";
    return 1;
  }
  return 0;
}
