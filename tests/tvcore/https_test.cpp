// The engine over HTTPS against the test content server, with certificates of an authority
// made at run time that the client under test trusts: over a trusted certificate a signed
// document arrives and an update installs byte for byte, and a body cut short resumes with a
// ranged request; a self-signed certificate, one for another name and an expired one end the
// fetch at once (one handshake per request, no retry), say why, and leave nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "content_server.hpp"
#include "http_trust.hpp"
#include "publisher.hpp"
#include "run_fixture.hpp"
#include "test_ca.hpp"
#include "tree_snapshot.hpp"
#include "tvcore/signed_fetch.hpp"
#include "tvcore/update.hpp"
#include "tvcore/url.hpp"

namespace fs = std::filesystem;
using testsupport::ContentServer;
using testsupport::ReleaseSpec;
using testsupport::ServerCertificate;
using testsupport::TreeFiles;

namespace {

ReleaseSpec release(TreeFiles files) {
  ReleaseSpec spec;
  spec.files = std::move(files);
  spec.compress = [](std::string_view path) { return path.ends_with(".txt"); };
  return spec;
}

class Https : public ::testing::Test {
 protected:
  // One authority for the suite: RSA key generation is the slow part of the set-up.
  static void SetUpTestSuite() { ca_ = new testsupport::TestCa(); }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }

  // An engine for `dir` on the publisher's server whose client trusts the suite's authority.
  static tvcore::Engine engine(const testsupport::Publisher& publisher, const fs::path& dir) {
    tvcore::Engine e = publisher.engine(dir);
    auto client = tvcore::create_http_client_trusting({.user_agent = e.user_agent}, ca_->certificate_pem());
    EXPECT_TRUE(client) << client.error().description;
    if (client) e.http = std::move(*client);
    return e;
  }

  static TreeFiles files_in(const fs::path& dir, const std::set<std::string>& skip = {".update"}) {
    TreeFiles out;
    if (!fs::exists(dir)) return out;
    for (const auto& [path, node] : testsupport::snapshot_tree(dir, skip))
      if (node.type == testsupport::TreeNode::Type::File) out.emplace_back(path, node.content);
    return testsupport::sorted(std::move(out));
  }

  static testsupport::TestCa* ca_;
  testsupport::TestSigner signer_;
  testsupport::TempDir root_;
};

testsupport::TestCa* Https::ca_ = nullptr;

struct CertificateCase {
  const char* name;
  ServerCertificate kind;
  const char* reason;  // what the TLS library says in the error; none for a certificate it accepts
};

void PrintTo(const CertificateCase& c, std::ostream* os) { *os << c.name; }

class HttpsCertificate : public Https, public ::testing::WithParamInterface<CertificateCase> {};

// The signed manifest and the update run of a small release, each over the case's certificate.
TEST_P(HttpsCertificate, InstallsByteForByteOrIsRefusedAtOnce) {
  const CertificateCase& c = GetParam();
#ifdef _WIN32
  // A client handed a CA of its own makes libcurl check the chain and the name itself, through
  // the system's chain engine, instead of Schannel: that check is what refuses here. Schannel's
  // own check against the system store, which players have, is not exercised under Wine, whose
  // Schannel checks no server certificate.
  if (c.reason)
    std::cout << "[   NOTE   ] refused by libcurl's own chain check; Schannel's check of the system store is "
                 "covered on real Windows only\n";
#endif
  const TreeFiles files = testsupport::sorted({
      {"bin/client.exe", testsupport::random_bytes(200'000, 1)},
      {"data/notes.txt", testsupport::text_bytes(50'000, 2)},
      {"readme.txt", "hello\n"},
  });
  ContentServer server(ca_->issue(c.kind));
  testsupport::Publisher publisher(server, signer_);
  const auto published = publisher.publish(release(files));
  ASSERT_TRUE(published.manifest);
  const fs::path dir = root_.path() / "game";
  const tvcore::Engine e = engine(publisher, dir);
  const auto manifest_url = tvcore::Url::parse(publisher.url(published.manifest_path)).value();

  auto signed_doc = tvcore::fetch_signed(e, manifest_url);
  auto run = tvcore::run_update(e, *published.manifest, false, {});
  if (!c.reason) {
    ASSERT_TRUE(signed_doc) << signed_doc.error().to_string();
    EXPECT_EQ(std::string(signed_doc->bytes.begin(), signed_doc->bytes.end()), published.manifest_json);
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_EQ(files_in(dir), files);
    return;
  }

  ASSERT_FALSE(signed_doc);
  ASSERT_FALSE(run);
  for (const tvcore::EngineError& error : {signed_doc.error(), run.error()}) {
    EXPECT_EQ(error.kind(), tvcore::ErrorKind::Http);
    EXPECT_TRUE(error.certificate_refused());
    EXPECT_FALSE(tvcore::is_retryable(error));
    EXPECT_NE(error.to_string().find("the server's certificate failed verification"), std::string::npos)
        << error.to_string();
    EXPECT_NE(error.to_string().find(c.reason), std::string::npos) << error.to_string();
  }
  // One handshake per request and none repeated: the document and its signature side by side
  // (the first refusal may abandon the other before it connects), then one for each of the
  // three objects. Retried refusals would have made five of each.
  EXPECT_GE(server.tls_handshakes(), 2u);
  EXPECT_LE(server.tls_handshakes(), 5u);
  EXPECT_EQ(server.request_count(published.manifest_path), 0u);
  EXPECT_EQ(files_in(dir), TreeFiles{});
  EXPECT_EQ(files_in(dir / ".update" / "staging", {}), TreeFiles{});
}

// The reasons as OpenSSL gives them, and as libcurl's chain check on Windows does.
#ifdef _WIN32
constexpr const char* kSelfSigned = "CERT_TRUST_IS_UNTRUSTED_ROOT";
constexpr const char* kWrongName = "failed to match connection hostname (localhost) against server certificate names";
constexpr const char* kExpired = "CERT_TRUST_IS_NOT_TIME_VALID";
#else
constexpr const char* kSelfSigned = "self-signed certificate";
constexpr const char* kWrongName = "no alternative certificate subject name matches target host name 'localhost'";
constexpr const char* kExpired = "certificate has expired";
#endif

INSTANTIATE_TEST_SUITE_P(Kinds, HttpsCertificate,
                         ::testing::Values(CertificateCase{"Trusted", ServerCertificate::trusted, nullptr},
                                           CertificateCase{"SelfSigned", ServerCertificate::self_signed, kSelfSigned},
                                           CertificateCase{"WrongName", ServerCertificate::wrong_name, kWrongName},
                                           CertificateCase{"Expired", ServerCertificate::expired, kExpired}),
                         [](const ::testing::TestParamInfo<CertificateCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(Https, CutBodyResumesWithARangedRequest) {
  ContentServer server(ca_->issue(ServerCertificate::trusted));
  testsupport::Publisher publisher(server, signer_);
  const TreeFiles files = {{"bin/client.exe", testsupport::random_bytes(3'000'000, 3)}};
  const auto published = publisher.publish(release(files));
  ASSERT_TRUE(published.manifest);
  const std::string object = published.object_paths.at("bin/client.exe");
  constexpr std::size_t kCut = 2'000'000;
  server.cut_short(object, kCut, 1);
  const fs::path dir = root_.path() / "game";

  auto run = tvcore::run_update(engine(publisher, dir), *published.manifest, false, {});
  ASSERT_TRUE(run) << run.error().to_string();
  EXPECT_EQ(files_in(dir), files);
  const auto requests = server.requests(object);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].header("range"));
  // The second request asks for the rest of what the first one kept.
  const auto range = requests[1].header("range").value_or("");
  ASSERT_TRUE(range.starts_with("bytes=") && range.ends_with("-")) << range;
  const auto offset = std::stoull(range.substr(6));
  EXPECT_GT(offset, 0u);
  EXPECT_LE(offset, kCut);
}

}  // namespace
