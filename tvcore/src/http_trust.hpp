// What the tests of HTTPS reach of the HTTP client's TLS handling: a client that also trusts a
// certificate authority of their own, and the rule that tells a refused server certificate from
// other failures. The program builds its clients with HttpClient::create only, which trusts the
// system's store and nothing else.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tvcore/http.hpp"

namespace tvcore {

// A client like HttpClient::create(config) that trusts the certificates in `ca_pem` (PEM text,
// one or more) besides the system's store on OpenSSL; with Schannel a CA given this way is the
// only one trusted, and libcurl then checks the chain itself instead of Schannel.
[[nodiscard]] std::expected<std::shared_ptr<HttpClient>, HttpFailure> create_http_client_trusting(
    HttpClientConfig config, std::string ca_pem);

// Whether a transfer that libcurl ended with `curl_code` and the error text `detail` failed
// because the server's certificate did not verify.
bool is_certificate_failure(int curl_code, std::string_view detail) noexcept;

}  // namespace tvcore
