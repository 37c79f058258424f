// The context of one network command: its HTTP client, and the retry policy of its requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tvcore/cancel.hpp"
#include "tvcore/signature.hpp"

namespace tvcore {

class HttpClient;

struct RetryPolicy {
  // Wait before the first retry; doubles with every further retry up to 64 times the base.
  std::chrono::nanoseconds base_delay{std::chrono::seconds(1)};
  // Retries after the first request: a request is made at most max_retries + 1 times.
  std::uint32_t max_retries = 4;

  bool operator==(const RetryPolicy&) const = default;
};

// The wait before the retry that follows failed attempt `attempt` (counted from 0):
// base * 2^min(attempt, 6).
std::chrono::nanoseconds backoff_delay(std::chrono::nanoseconds base, std::uint32_t attempt);

struct Engine {
  std::string base_url;
  std::string channel;
  std::filesystem::path channel_dir;
  std::vector<PublicKey> keys;
  std::string user_agent;
  std::size_t parallel_downloads = 4;
  // One client (connection pool, time-outs, User-Agent) shared by all requests of the Engine;
  // copies of the handle share the pool.
  std::shared_ptr<HttpClient> http;
  RetryPolicy retry;
  // The command's stop: raised when the command must end (the application ends), and by itself
  // at the command's time limit, if it has one. Every transfer and wait of the engine ends on it
  // at once; it is never lowered.
  Cancel stop;
  // The user's cancel of an update, a child of `stop`, so that everything that looks at it sees
  // a stop as well: the application's cancel slot raises it, and the fetches of documents, the
  // launcher's download and the run's cancel points end on it. Each command has an Engine of its
  // own, so a cancel raised before the run began is this check's, and the run keeps it.
  Cancel cancel = stop.child();

  bool cancelled() const noexcept { return cancel.raised(); }
  // The client. An Engine without one is a broken invariant, which ends the process.
  HttpClient& http_client() const noexcept;
};

// Fault injection that only the tests hand to an update run; production callers leave the
// argument at its default, which injects nothing.
struct TestHooks {
  // The apply step fails with Other "injected failure" at the first of its action points at
  // which it has already taken this many actions (installs and deletes).
  std::optional<std::size_t> fail_apply_after;
  // The run ends its process at once with kEndedAtStep, as a kill would, just before the change
  // to the disk with this number (from 1), counted from the apply's first change to the removal
  // of its journal after the installed state.
  std::optional<std::size_t> end_process_at_step;
  static constexpr int kEndedAtStep = 86;
};

}  // namespace tvcore
