// Signed documents: the document and its signature are fetched side by side; whichever request
// fails first ends the call and abandons the other.
#include "tvcore/signed_fetch.hpp"

#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "guarded.hpp"
#include "clock.hpp"
#include "tvcore/fetch.hpp"
#include "tvcore/signature.hpp"
#include "tvcore/unicode.hpp"

namespace tvcore {

namespace {

struct Bodies {
  std::vector<std::uint8_t> document;
  std::vector<std::uint8_t> signature;
};

// Both requests of one attempt. The signature request runs on its own thread, the document
// request on the caller's; each has a Cancel of its own below `stop`, and the first failure is
// kept and raises the other side's.
Result<Bodies> fetch_pair(const HttpClient& client, const RetryPolicy& policy, const Url& document_url,
                          const Url& signature_url, const Cancel& stop) {
  std::mutex mutex;
  std::optional<EngineError> first_error;
  const Cancel document_stop = stop.child();
  const Cancel signature_stop = stop.child();
  Bodies bodies;

  auto record_failure = [&](EngineError error, const Cancel& other) {
    std::lock_guard lock(mutex);
    if (!first_error) {
      first_error = std::move(error);
      other.raise();
    }
  };

  std::thread signature_thread;
  try {
    signature_thread = std::thread([&] {
      detail::guarded_thread_body(
          [&] {
            auto sig = fetch_bytes(client, policy, signature_url, signature_stop, kSignatureLimit);
            if (sig) bodies.signature = std::move(*sig);
            else if (!signature_stop.raised()) record_failure(std::move(sig.error()), document_stop);
          },
          [&](EngineError e) { record_failure(std::move(e), document_stop); });
    });
  } catch (const std::system_error& e) {
    return fail(EngineError::other(std::string("cannot start a request thread: ") + e.what()));
  }
  auto doc = fetch_bytes(client, policy, document_url, document_stop, kDocumentLimit);
  if (doc) bodies.document = std::move(*doc);
  else if (!document_stop.raised()) record_failure(std::move(doc.error()), signature_stop);
  signature_thread.join();

  if (stop.raised()) return fail(EngineError::cancelled());
  if (first_error) return fail(std::move(*first_error));
  return bodies;
}

}  // namespace

Result<SignedDocument> fetch_signed(const Engine& engine, const Url& url) {
  auto signature_url = Url::parse(url.href() + ".sig");
  if (!signature_url) return fail(EngineError::other(std::move(signature_url.error())));

  EngineError last_error = EngineError::bad_signature();
  for (int attempt = 0; attempt < 2; ++attempt) {
    Url document = url;
    Url signature = *signature_url;
    if (attempt == 1) {
      // A fresh query on both URLs gets past caches that may hold a stale pair.
      const std::string query = "nocache=" + std::to_string(now_millis());
      document.set_query(query);
      signature.set_query(query);
    }
    auto bodies = fetch_pair(engine.http_client(), engine.retry, document, signature, engine.cancel);
    if (!bodies) return fail(std::move(bodies.error()));
    std::string text =
        utf8_lossy(std::string_view(reinterpret_cast<const char*>(bodies->signature.data()), bodies->signature.size()));
    auto verified = verify_signature(bodies->document, text, engine.keys);
    if (verified) return SignedDocument{std::move(bodies->document), std::move(text)};
    last_error = std::move(verified.error());
  }
  return fail(std::move(last_error));
}

}  // namespace tvcore
