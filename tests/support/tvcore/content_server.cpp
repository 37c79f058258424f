// The test content server on cpp-httplib, over OpenSSL for HTTPS.
#include "content_server.hpp"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/invariant.hpp"
#include "test_ca.hpp"

namespace testsupport {

namespace {

// Compares byte by byte after lowering each through unsigned char, so only ASCII letters fold;
// different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Statuses whose answers carry no body: every 1xx, 204 and 304. A fail() answer with one of these
// gets no text.
bool bodyless(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// An answer queued for the next requests of a path.
struct Answer {
  int status = 200;
  std::string body;
  // How many more requests this answer serves. `always` never counts down, so such an answer stays
  // at the front and hides any answer queued after it.
  std::size_t remaining = 1;
};

// Everything the server has been told about one path, plus the requests received there. A rule is
// made on first mention, by a setter or a request, and no code here erases one, so its address
// stays valid for content providers that run after the lock is gone.
struct PathRule {
  std::optional<std::string> file;
  std::deque<Answer> queued;
  std::optional<std::pair<int, std::string>> redirect;
  ContentServer::RangeMode range = ContentServer::RangeMode::honour;
  std::optional<std::size_t> cut;
  std::size_t cut_remaining = 0;
  bool stalled = false;
  std::optional<std::size_t> stall_after;
  std::uint64_t releases = 0;  // counts release() calls, so a waiter knows it was released
  std::optional<std::pair<std::size_t, std::chrono::milliseconds>> trickle;
  bool without_length = false;
  std::vector<ContentServer::Request> requests;
};

}  // namespace

// Shared state of one server: every PathRule and `stopping` are read and written under `mutex`,
// and `changed` is notified after each change a waiter may be waiting for.
struct ContentServer::Impl {
  std::unique_ptr<httplib::Server> server;
  SSL_CTX* tls = nullptr;  // the TLS server's context, which counts its handshakes
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request arrived, a stall was released, the end
  std::map<std::string, PathRule, std::less<>> paths;
  bool stopping = false;

  // Finds or creates the rule for `path`; the caller must hold `mutex`. The transparent comparator
  // lets a string_view look up without a copy.
  PathRule& rule(std::string_view path) {
    auto it = paths.find(path);
    if (it == paths.end()) it = paths.emplace(std::string(path), PathRule{}).first;
    return it->second;
  }

  // Waits, with `lock` held on entry and exit, until the stall of `r` is released; false when
  // the server is ending instead.
  bool wait_release(std::unique_lock<std::mutex>& lock, PathRule& r) {
    // Compared by counter rather than by `stalled`, so a release() followed by a new stall()
    // before this thread wakes still lets it go.
    const auto seen = r.releases;
    changed.wait(lock, [&] { return stopping || r.releases != seen; });
    return !stopping;
  }

  // Sleeps for `d` unless the server starts ending. True when the whole pause passed, false when
  // stopping, which makes a trickling provider abandon its body.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, d, [&] { return stopping; });
  }

  void handle(const httplib::Request& req, httplib::Response& res);
};

// Runs on a pool thread for each GET. It records the request, then takes the first of: a pending
// stall, a redirect, the front queued answer, the file, else 404. Only a 200 body goes on to range
// handling and the body behaviours.
void ContentServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  // The server answers ranges itself, so that it can also ignore or refuse them; httplib would
  // otherwise slice every body that a Range header asks for.
  auto& writable = const_cast<httplib::Request&>(req);
  const httplib::Ranges ranges = std::move(writable.ranges);
  writable.ranges.clear();

  std::unique_lock lock(mutex);
  PathRule& r = rule(req.path);
  Request record;
  record.path = req.path;
  // The query is split from the raw target, so `query` keeps its encoding; a trailing "?" alone
  // gives has_query with an empty query.
  if (const auto q = req.target.find('?'); q != std::string::npos) {
    record.has_query = true;
    record.query = req.target.substr(q + 1);
  }
  for (const auto& [name, value] : req.headers) record.headers.emplace_back(name, value);
  record.remote_port = req.remote_port;
  r.requests.push_back(std::move(record));
  // Wakes wait_for_requests. The request is recorded before any stall, so a test can see a stalled
  // request arrive.
  changed.notify_all();

  // A whole-response stall waits here, the wait releasing the lock; a stall set with after_bytes
  // is taken later, in the content provider. If the server ends instead, the client gets 503.
  if (r.stalled && !r.stall_after && !wait_release(lock, r)) {
    res.status = 503;
    return;
  }
  if (r.redirect) {
    res.status = r.redirect->first;
    res.set_header("Location", r.redirect->second);
    return;
  }

  std::string body;
  if (!r.queued.empty()) {
    Answer& a = r.queued.front();
    const int status = a.status;
    body = a.body;
    // Example: fail(path, 500, 2) serves 500 here with remaining going from 2 to 1, and again on
    // the next request, which takes it to 0 and pops it.
    if (a.remaining != always && --a.remaining == 0) r.queued.pop_front();
    // A non-200 queued answer skips ranges and every body behaviour; a 200 one stands in for the
    // file and is treated like it.
    if (status != 200) {
      res.status = status;
      if (!bodyless(status)) res.set_content(body, "text/plain");
      return;
    }
  } else if (r.file) {
    body = *r.file;
  } else {
    res.status = 404;
    res.set_content("404 Not Found", "text/plain");
    return;
  }

  // Ranges: one range of the form "N-" or "N-M" (or a suffix "-K") is answered.
  const std::size_t size = body.size();
  // For a 100-byte body: "bytes=10-19" gives begin 10, end 20 and "bytes 10-19/100"; "bytes=90-"
  // keeps end 100; the suffix "bytes=-30" has a negative first and gives begin 70. A suffix longer
  // than the body starts at 0.
  std::size_t begin = 0, end = size;
  res.status = 200;
  // More than one range is answered as if none had been asked: 200 with the full body.
  if (ranges.size() == 1 && r.range != RangeMode::ignore) {
    const auto [first, last] = ranges.front();
    if (first >= 0) {
      begin = static_cast<std::size_t>(first);
      if (last >= 0) end = std::min(size, static_cast<std::size_t>(last) + 1);
    } else if (last >= 0) {
      begin = size - std::min(size, static_cast<std::size_t>(last));
    }
    // A start at or past the end, such as "bytes=100-" on 100 bytes, or a start past the end,
    // answers 416 with the full size, as does every range in unsatisfiable mode; on an empty body
    // every range gets 416.
    if (r.range == RangeMode::unsatisfiable || begin >= size || begin >= end) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    res.status = 206;
    res.set_header("Content-Range",
                   "bytes " + std::to_string(begin) + "-" + std::to_string(end - 1) + "/" + std::to_string(size));
  }
  // Shared so that the providers below, which httplib calls after handle returns, keep the bytes
  // alive.
  auto content = std::make_shared<std::string>(body.substr(begin, end - begin));

  std::optional<std::size_t> cut;
  // Each response that takes the cut spends one of cut_remaining; at 0 bodies go out whole again.
  if (r.cut && r.cut_remaining > 0) {
    cut = r.cut;
    if (r.cut_remaining != always) --r.cut_remaining;
  }
  // A mid-body stall applies only when the path is still stalled when the request arrives.
  const std::optional<std::size_t> stall_after = r.stalled ? r.stall_after : std::nullopt;
  const auto trickle = r.trickle;
  // Chunked output comes first: cut, stall and trickle are not applied to it, though a ranged
  // answer still keeps its 206 and Content-Range.
  if (r.without_length) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [content](std::size_t offset, httplib::DataSink& sink) {
                                       if (offset >= content->size()) {
                                         sink.done();
                                         return true;
                                       }
                                       // Pieces of at most 16384 bytes: a 40000-byte body goes as
                                       // 16384, 16384 and 7232.
                                       const std::size_t n = std::min<std::size_t>(content->size() - offset, 16384);
                                       return sink.write(content->data() + offset, n);
                                     });
    return;
  }
  if (!cut && !stall_after && !trickle) {
    res.set_content(*content, "application/octet-stream");
    return;
  }

  // A misbehaving body: sent piece by piece from the connection's thread.
  auto stall_done = std::make_shared<bool>(false);
  // Points into `paths`; the rule lives as long as the server, so the provider may use it after
  // handle's lock is gone.
  PathRule* rp = &r;
  res.set_content_provider(content->size(), "application/octet-stream",
                           [this, content, cut, stall_after, trickle, stall_done, rp](
                               std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // Each call sends at most `length` bytes at `offset`; returning false
                             // closes the connection short of the announced length.
                             std::size_t n = length;
                             if (trickle) {
                               if (!pause(trickle->second)) return false;
                               n = std::min(n, trickle->first);
                             }
                             // stall_done is shared by every call for this one response, so the
                             // stall is taken at most once. Before the stall point the piece is
                             // trimmed to end there: with stall_after 1000 and offset 600, at most
                             // 400 bytes go, and the next call, at 1000, waits.
                             if (stall_after && !*stall_done) {
                               if (offset >= *stall_after) {
                                 std::unique_lock lock(mutex);
                                 // Rechecked under the lock: a release() since the request means
                                 // no wait. A server ending during the wait abandons the body.
                                 if (rp->stalled && !wait_release(lock, *rp)) return false;
                                 *stall_done = true;
                               } else {
                                 n = std::min(n, *stall_after - offset);
                               }
                             }
                             if (cut) {
                               if (offset >= *cut) return false;  // the connection closes with the body unfinished
                               // Offsets count within the slice being sent, so on a ranged answer
                               // the cut counts from the range start: cut 1000 on "bytes=500-"
                               // stops at body byte 1500.
                               n = std::min(n, *cut - offset);
                             }
                             return sink.write(content->data() + offset, n);
                           });
}

std::optional<std::string> ContentServer::Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

namespace {

// An HTTPS server with the certificate and key of `tls`.
std::unique_ptr<httplib::SSLServer> tls_server(const TlsIdentity& tls) {
  // Parses one PEM object from the text through a memory BIO, using the given PEM reader; null
  // when the BIO or the parse fails.
  auto read = [](const std::string& pem, auto reader) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    auto* object = bio ? reader(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return object;
  };
  X509* cert = read(tls.certificate_pem, PEM_read_bio_X509);
  EVP_PKEY* key = read(tls.key_pem, PEM_read_bio_PrivateKey);
  // The context takes references of its own.
  auto server = cert && key ? std::make_unique<httplib::SSLServer>(cert, key) : nullptr;
  X509_free(cert);
  EVP_PKEY_free(key);
  // A failed parse and a server that httplib reports invalid both go to invariant_failed.
  if (!server || !server->is_valid()) platform::invariant_failed("content server: cannot set up TLS");
  return server;
}

}  // namespace

ContentServer::ContentServer() : ContentServer(0) {}

ContentServer::ContentServer(std::uint16_t fixed_port) : ContentServer(fixed_port, nullptr) {}

ContentServer::ContentServer(const TlsIdentity& tls) : ContentServer(0, &tls) {}

// Every public constructor ends here; a null `tls` means plain HTTP. For HTTPS the SSL_CTX is kept
// so that tls_handshakes can read its counter.
ContentServer::ContentServer(std::uint16_t fixed_port, const TlsIdentity* tls) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  if (tls) {
    auto server = tls_server(*tls);
    s.tls = server->ssl_context();
    s.server = std::move(server);
  } else {
    s.server = std::make_unique<httplib::Server>();
  }
  // Stalled requests hold a thread each; leave plenty for the others.
  s.server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  s.server->set_keep_alive_timeout(1);
  // One handler for every GET path. The captured Impl sits behind impl_ and outlives the server,
  // which the destructor stops first.
  s.server->Get(".*", [&s](const httplib::Request& req, httplib::Response& res) { s.handle(req, res); });
  const int port = fixed_port == 0 ? s.server->bind_to_any_port("127.0.0.1")
                                   : (s.server->bind_to_port("127.0.0.1", fixed_port) ? fixed_port : -1);
  if (port <= 0) platform::invariant_failed("content server: cannot bind to 127.0.0.1:" + std::to_string(fixed_port));
  s.port = static_cast<std::uint16_t>(port);
  // listen_after_bind runs the accept loop on its own thread; the constructor spins until
  // is_running, so a request sent once it returns is served.
  s.thread = std::thread([&s] { s.server->listen_after_bind(); });
  while (!s.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Order matters: `stopping` is set under the lock and waiters are notified first, so stalled and
// trickling handlers return and free their pool threads; then stop() ends the accept loop and join
// waits for it.
ContentServer::~ContentServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server->stop();
  impl_->thread.join();
}

std::uint16_t ContentServer::port() const noexcept { return impl_->port; }
std::string ContentServer::base_url() const {
  // A certificate names a host: libcurl's own check on Windows matches DNS names only.
  return (impl_->tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}
std::string ContentServer::url(std::string_view path) const { return base_url() + std::string(path); }

// Sets only the file; a redirect or queued answer still comes first, as handle orders them.
void ContentServer::put(std::string path, std::string_view body) {
  std::lock_guard lock(impl_->mutex);
  impl_->rule(path).file = std::string(body);
}

void ContentServer::put(std::string path, std::span<const std::uint8_t> body) {
  put(std::move(path), std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

// Drops the file but keeps the rule and its requests; with nothing queued the path answers 404
// again.
void ContentServer::remove(std::string_view path) {
  std::lock_guard lock(impl_->mutex);
  impl_->rule(path).file.reset();
}

// times 0 queues nothing. The body reads e.g. "500 from the test server" and is left out for
// bodyless statuses.
void ContentServer::fail(std::string path, int status, std::size_t times) {
  if (times == 0) return;
  std::lock_guard lock(impl_->mutex);
  std::string text = std::to_string(status) + " from the test server";
  impl_->rule(path).queued.push_back(Answer{status, std::move(text), times});
}

void ContentServer::put_next(std::string path, std::string_view body, std::size_t times) {
  if (times == 0) return;
  std::lock_guard lock(impl_->mutex);
  impl_->rule(path).queued.push_back(Answer{200, std::string(body), times});
}

// Checked before queued answers and the file; only forget() clears it.
void ContentServer::redirect(std::string path, std::string location, int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->rule(path).redirect = std::pair{status, std::move(location)};
}

void ContentServer::ranges(std::string path, RangeMode mode) {
  std::lock_guard lock(impl_->mutex);
  impl_->rule(path).range = mode;
}

// Unlike fail, times 0 is stored and simply disables the cut, since handle needs cut_remaining
// above 0.
void ContentServer::cut_short(std::string path, std::size_t bytes, std::size_t times) {
  std::lock_guard lock(impl_->mutex);
  PathRule& r = impl_->rule(path);
  r.cut = bytes;
  r.cut_remaining = times;
}

void ContentServer::stall(std::string path, std::optional<std::size_t> after_bytes) {
  std::lock_guard lock(impl_->mutex);
  PathRule& r = impl_->rule(path);
  r.stalled = true;
  r.stall_after = after_bytes;
}

// Clears the stall for later requests and bumps the counter, so every thread waiting on this path
// wakes even if the path is stalled again before it runs.
void ContentServer::release(std::string_view path) {
  {
    std::lock_guard lock(impl_->mutex);
    PathRule& r = impl_->rule(path);
    r.stalled = false;
    ++r.releases;
  }
  impl_->changed.notify_all();
}

// A piece of 0 becomes 1, since a zero piece would make every provider call send nothing.
void ContentServer::trickle(std::string path, std::size_t piece, std::chrono::milliseconds pause) {
  std::lock_guard lock(impl_->mutex);
  impl_->rule(path).trickle = std::pair{std::max<std::size_t>(piece, 1), pause};
}

void ContentServer::without_length(std::string path) {
  std::lock_guard lock(impl_->mutex);
  impl_->rule(path).without_length = true;
}

std::size_t ContentServer::tls_handshakes() const {
  // OpenSSL counts every first handshake that the server begins, failed ones included.
  return impl_->tls ? static_cast<std::size_t>(SSL_CTX_sess_accept(impl_->tls)) : 0;
}

// Rebuilds the rule from defaults, carrying over the file and the requests. releases is the old
// count plus one, so waiting handlers see a change and go on once notified.
void ContentServer::forget(std::string_view path) {
  {
    std::lock_guard lock(impl_->mutex);
    PathRule& r = impl_->rule(path);
    PathRule fresh;
    fresh.file = std::move(r.file);
    fresh.releases = r.releases + 1;
    fresh.requests = std::move(r.requests);
    r = std::move(fresh);
  }
  impl_->changed.notify_all();
}

std::size_t ContentServer::request_count(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->paths.find(path);
  return it == impl_->paths.end() ? 0 : it->second.requests.size();
}

std::vector<ContentServer::Request> ContentServer::requests(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->paths.find(path);
  return it == impl_->paths.end() ? std::vector<Request>{} : it->second.requests;
}

// The predicate is checked under the lock on entry and after each notify, which handle sends for
// every recorded request; a path never requested counts as zero.
bool ContentServer::wait_for_requests(std::string_view path, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] {
    const auto it = impl_->paths.find(path);
    return it != impl_->paths.end() && it->second.requests.size() >= count;
  });
}

}  // namespace testsupport
