// A certificate authority made at run time for the HTTPS tests, and the server certificates for
// 127.0.0.1 that a client must accept or refuse. Nothing is read from or written to the
// machine's trust store: a client trusts the authority only when handed its certificate.
//
//   testsupport::TestCa ca;
//   testsupport::ContentServer server(ca.issue(testsupport::ServerCertificate::trusted));
//   auto client = tvcore::create_http_client_trusting(config, ca.certificate_pem());
#pragma once

#include <memory>
#include <string>

namespace testsupport {

// A server's certificate and private key, as PEM text.
struct TlsIdentity {
  std::string certificate_pem;
  std::string key_pem;
};

enum class ServerCertificate {
  trusted,      // issued by the authority for localhost and 127.0.0.1, valid now
  self_signed,  // the same names, signed with its own key
  wrong_name,   // issued by the authority, valid now, for another host name only
  expired,      // issued by the authority for those names, valid until yesterday
};

class TestCa {
 public:
  TestCa();  // a new RSA key and a self-signed root certificate, valid from yesterday on
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& certificate_pem() const;
  TlsIdentity issue(ServerCertificate kind) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
