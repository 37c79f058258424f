// The HTTP client on libcurl.
//
// curl cannot share one connection between threads that use it at the same time, so each
// transfer borrows a session (an easy handle with its own multi handle, whose connection cache
// it keeps) from a small pool and returns it afterwards: requests made one after the other reuse
// their connections, concurrent requests get their own. Name lookups and TLS sessions are shared
// between all sessions of a client through a CURLSH.
//
// Each transfer drives its multi handle itself instead of calling curl_easy_perform. That loop
// wakes when data arrives, when the read time-out is due and every few milliseconds to look at
// the caller's Cancel: curl's own low-speed limit only reacts after averaging over seconds, and
// curl_easy_perform may sleep up to a second before it looks at a progress callback again.
#include "tvcore/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <mutex>

#include "ascii.hpp"
#include "http_trust.hpp"
#include "tvcore/url.hpp"

namespace tvcore {

namespace {

using Clock = std::chrono::steady_clock;

// How late a transfer that waits for data may notice a raise of its Cancel.
constexpr std::chrono::milliseconds kCancelCheckPeriod{10};

struct Reason {
  int code;
  std::string_view phrase;
};

// The registered reason phrases, sorted by code.
constexpr auto kReasons = std::to_array<Reason>({
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
});

std::string_view trim_ows(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A header value may not carry control characters other than tab (they would split the request).
bool valid_header_value(std::string_view v) noexcept {
  return std::none_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

bool valid_header_name(std::string_view n) noexcept {
  constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
  return !n.empty() && std::all_of(n.begin(), n.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           specials.find(c) != std::string_view::npos;
  });
}

std::once_flag g_curl_once;
CURLcode g_curl_init = CURLE_OK;

struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The state of one transfer; the callbacks reach it through their user pointer and all run on
// the thread that drives the transfer.
struct Transfer {
  CURL* easy = nullptr;
  const HttpSink* sink = nullptr;
  HttpResponseHead head;
  bool head_delivered = false;
  bool stopped_by_sink = false;
  bool connected = false;  // the read time-out runs from the moment the request goes out
  Clock::time_point last_data{};
  std::exception_ptr error;

  bool deliver_head() {
    head_delivered = true;
    const bool go_on = !sink->on_head || sink->on_head(head);
    if (!go_on) stopped_by_sink = true;
    return go_on;
  }
};

size_t header_callback(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  t->last_data = Clock::now();
  if (t->head_delivered) return len;  // trailers of a chunked body
  try {
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
      // A new response begins: an interim one, a redirect that curl follows, or the final one.
      t->head = HttpResponseHead{};
      return len;
    }
    const std::string_view content = trim_ows(line);
    if (content.empty()) {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      t->head.status = static_cast<int>(code);
      // Interim responses are followed by the real one; curl follows a redirect that names a
      // location and drops its body. Only the final head goes to the sink.
      if (code >= 100 && code < 200) return len;
      if (code >= 300 && code < 400 && t->head.header("location")) return len;
      return t->deliver_head() ? len : 0;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t->head.headers.empty()) {
      // An obsolete folded continuation line.
      auto& value = t->head.headers.back().value;
      value += ' ';
      value += content;
      return len;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    t->head.headers.push_back(
        HttpHeader{std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
    return len;
  } catch (...) {
    t->error = std::current_exception();
    return 0;
  }
}

size_t write_callback(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  t->last_data = Clock::now();
  try {
    if (!t->head_delivered && !t->deliver_head()) return 0;
    if (t->stopped_by_sink) return 0;
    if (len > 0 && t->sink->on_body &&
        !t->sink->on_body(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), len))) {
      t->stopped_by_sink = true;
      return 0;
    }
    return len;
  } catch (...) {
    t->error = std::current_exception();
    return 0;
  }
}

int prereq_callback(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  t->last_data = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Schannel's verdicts on the server's certificate, as libcurl writes them in its error text
// ("SEC_E_CERT_EXPIRED (0x80090328) - ..."). libcurl itself turns only some of them into
// CURLE_PEER_FAILED_VERIFICATION and reports the others as a failed handshake.
constexpr auto kSchannelCertificateStatuses = std::to_array<std::string_view>({
    "(0x80090322)",  // SEC_E_WRONG_PRINCIPAL: made out for another name
    "(0x80090325)",  // SEC_E_UNTRUSTED_ROOT
    "(0x80090327)",  // SEC_E_CERT_UNKNOWN: a certificate Schannel cannot make sense of
    "(0x80090328)",  // SEC_E_CERT_EXPIRED
    "(0x80090349)",  // SEC_E_CERT_WRONG_USAGE
    "(0x80090352)",  // SEC_E_ISSUING_CA_UNTRUSTED
    "(0x80092010)",  // CRYPT_E_REVOKED
    "(0x800B0101)",  // CERT_E_EXPIRED
    "(0x800B0109)",  // CERT_E_UNTRUSTEDROOT
    "(0x800B010A)",  // CERT_E_CHAINING: no chain up to a trusted root
    "(0x800B010C)",  // CERT_E_REVOKED
    "(0x800B010F)",  // CERT_E_CN_NO_MATCH
    "(0x800B0110)",  // CERT_E_WRONG_USAGE
    "(0x800B0112)",  // CERT_E_UNTRUSTEDCA
});

// The TLS back end in use is the one that libcurl's version text names outside parentheses:
// "Schannel", or "(OpenSSL/3.0.11) Schannel" in a build with several.
bool uses_schannel(const curl_version_info_data& info) {
  const std::string_view v = info.ssl_version ? info.ssl_version : "";
  for (auto at = v.find("Schannel"); at != std::string_view::npos; at = v.find("Schannel", at + 1))
    if (at == 0 || v[at - 1] == ' ') return true;
  return false;
}

std::string format_millis(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

// One reusable transfer context: an easy handle and the multi handle that keeps its connections.
struct Session {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  ~Session() {
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
  }
};

}  // namespace

std::string_view reason_phrase(int status) noexcept {
  const auto it = std::lower_bound(kReasons.begin(), kReasons.end(), status,
                                   [](const Reason& r, int code) { return r.code < code; });
  if (it != kReasons.end() && it->code == status) return it->phrase;
  return "<unknown status code>";
}

std::string status_text(int status) {
  char code[16];
  std::snprintf(code, sizeof code, "%03d", status);
  std::string out = code;
  out += ' ';
  out += reason_phrase(status);
  return out;
}

std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals_ascii(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

constexpr long kReceiveBuffer = 256L * 1024;

struct HttpClient::Impl {
  HttpClientConfig config;
  // The tests' own certificate authorities (PEM, see http_trust.hpp); empty in the program.
  std::string extra_ca_pem;
  bool revoke_best_effort = false;
  // One lock per kind of shared data, as curl asks the callbacks for.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  CURLSH* share = nullptr;
  std::mutex pool_mutex;
  std::vector<std::unique_ptr<Session>> idle;

  static constexpr std::size_t kMaxIdle = 8;

  ~Impl() {
    idle.clear();  // every easy handle must leave the share before it goes
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
  }

  std::unique_ptr<Session> make_session() const {
    auto s = std::make_unique<Session>();
    s->easy = curl_easy_init();
    s->multi = curl_multi_init();
    if (!s->easy || !s->multi) return nullptr;
    CURL* e = s->easy;
    bool ok = true;
    auto set = [&](CURLoption opt, auto value) { ok = ok && curl_easy_setopt(e, opt, value) == CURLE_OK; };
    set(CURLOPT_SHARE, share);
    set(CURLOPT_ERRORBUFFER, s->errbuf);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, config.user_agent.c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, config.max_redirects);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HEADERFUNCTION, &header_callback);
    set(CURLOPT_WRITEFUNCTION, &write_callback);
    set(CURLOPT_PREREQFUNCTION, &prereq_callback);
    // The default 16 KiB receive buffer costs a receive call and a poll every 16 KiB: tens of
    // thousands of each for a gigabyte over a fast link. 256 KiB matches the download's write
    // buffer, so a full piece goes to the file in one write.
    set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
    // With Schannel, libcurl has every certificate of the chain checked for revocation and by
    // default refuses the server when no answer can be had: behind a proxy or antivirus that
    // inspects HTTPS with a root of its own (whose certificates name no revocation server), or
    // where a firewall blocks the CA's revocation servers. Best effort still refuses a certificate known to be
    // revoked, as browsers do; what the launcher installs is checked against signed documents
    // anyway. Other back ends ignore the option, so it is only set for Schannel.
    if (revoke_best_effort) set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (!extra_ca_pem.empty()) {
      // curl copies the bytes and never writes through the pointer.
      curl_blob blob{const_cast<char*>(extra_ca_pem.data()), extra_ca_pem.size(), CURL_BLOB_COPY};
      set(CURLOPT_CAINFO_BLOB, &blob);
    }
    if (!ok) return nullptr;
    return s;
  }

  std::unique_ptr<Session> acquire() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        auto s = std::move(idle.back());
        idle.pop_back();
        return s;
      }
    }
    return make_session();
  }

  void release(std::unique_ptr<Session> s) {
    std::lock_guard lock(pool_mutex);
    if (idle.size() < kMaxIdle) idle.push_back(std::move(s));
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

const HttpClientConfig& HttpClient::config() const noexcept { return impl_->config; }

bool is_certificate_failure(int curl_code, std::string_view detail) noexcept {
  if (curl_code == CURLE_PEER_FAILED_VERIFICATION) return true;
  if (curl_code != CURLE_SSL_CONNECT_ERROR) return false;
  return std::any_of(kSchannelCertificateStatuses.begin(), kSchannelCertificateStatuses.end(),
                     [&](std::string_view status) { return detail.find(status) != std::string_view::npos; });
}

std::expected<std::shared_ptr<HttpClient>, HttpFailure> HttpClient::create(HttpClientConfig config) {
  return create_http_client_trusting(std::move(config), {});
}

std::expected<std::shared_ptr<HttpClient>, HttpFailure> create_http_client_trusting(HttpClientConfig config,
                                                                                    std::string ca_pem) {
  using Impl = HttpClient::Impl;
  auto failure = [](std::string why) {
    return std::unexpected(HttpFailure{"cannot build the HTTP client: " + std::move(why)});
  };
  std::call_once(g_curl_once, [] { g_curl_init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (g_curl_init != CURLE_OK) return failure(curl_easy_strerror(g_curl_init));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) return failure("libcurl has no TLS support");
  if (!valid_header_value(config.user_agent)) return failure("invalid User-Agent header value");

  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  impl->extra_ca_pem = std::move(ca_pem);
  impl->revoke_best_effort = uses_schannel(*info);
  impl->share = curl_share_init();
  if (!impl->share) return failure("cannot create the shared cache");
  bool ok = curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get()) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) return failure("cannot set up the shared cache");
  // Build one session now so that a client that cannot make requests fails here, not later.
  auto first = impl->make_session();
  if (!first) return failure("cannot create a transfer handle");
  impl->release(std::move(first));
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

std::expected<HttpEnd, HttpFailure> HttpClient::get(const Url& url, std::span<const HttpHeader> headers,
                                                    const HttpSink& sink, const Cancel& cancel) const {
  const std::string& href = url.href();
  auto failure = [&](std::string why, bool abandoned = false) {
    return std::unexpected(HttpFailure{"request to " + href + " failed: " + std::move(why), abandoned});
  };

  Slist list;
  for (const auto& h : headers) {
    if (!valid_header_name(h.name) || !valid_header_value(h.value)) return failure("invalid header " + h.name);
    curl_slist* next = curl_slist_append(list.get(), (h.name + ": " + h.value).c_str());
    if (!next) return failure("out of memory");
    (void)list.release();
    list.reset(next);
  }

  auto session = impl_->acquire();
  if (!session) return failure("cannot create a transfer handle");
  CURL* e = session->easy;
  CURLM* m = session->multi;

  Transfer t;
  t.easy = e;
  t.sink = &sink;
  session->errbuf[0] = '\0';
  bool ok = curl_easy_setopt(e, CURLOPT_URL, href.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PREREQDATA, &t) == CURLE_OK;
  if (!ok || curl_multi_add_handle(m, e) != CURLM_OK) {
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    return failure("cannot start the transfer");
  }

  const auto read_timeout = impl_->config.read_timeout;
  std::optional<std::expected<HttpEnd, HttpFailure>> early;  // the loop's own verdict, if any
  {
    for (;;) {
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
        early = failure(curl_multi_strerror(mc));
        break;
      }
      if (running == 0) break;
      if (cancel.raised()) {
        early = failure("abandoned", true);
        break;
      }
      // The poll wakes for data and for the read time-out, and every few milliseconds to look at
      // the Cancel, which has no way to wake it.
      long long wait_ms = kCancelCheckPeriod.count();
      if (t.connected) {
        const auto idle = Clock::now() - t.last_data;
        if (idle >= read_timeout) {
          early = failure("no data from the server for " + format_millis(read_timeout) + " (read time-out)");
          break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(read_timeout - idle).count();
        wait_ms = std::clamp<long long>(left, 1, wait_ms);
      }
      if (CURLMcode mc = curl_multi_poll(m, nullptr, 0, static_cast<int>(wait_ms), nullptr); mc != CURLM_OK) {
        early = failure(curl_multi_strerror(mc));
        break;
      }
    }
  }

  CURLcode rc = CURLE_OK;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &queued))
    if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
  // Removing an unfinished transfer closes its connection; a finished one leaves it for reuse.
  curl_multi_remove_handle(m, e);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  const std::string detail = session->errbuf[0] ? std::string(session->errbuf) : std::string(curl_easy_strerror(rc));
  impl_->release(std::move(session));

  if (t.error) std::rethrow_exception(t.error);
  if (early) return *early;
  if (t.stopped_by_sink) return HttpEnd::stopped;
  if (rc != CURLE_OK) {
    if (is_certificate_failure(rc, detail)) {
      auto refused = failure("the server's certificate failed verification: " + detail);
      refused.error().certificate = true;
      return refused;
    }
    return failure(detail);
  }
  if (!t.head_delivered && !t.deliver_head()) return HttpEnd::stopped;
  return HttpEnd::complete;
}

}  // namespace tvcore
