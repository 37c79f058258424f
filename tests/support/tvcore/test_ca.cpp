// The test certificate authority on OpenSSL's libcrypto: RSA keys (the Windows variant's
// libcrypto is built without elliptic curves) and X.509 v3 certificates signed with SHA-256.
#include "test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/invariant.hpp"

namespace testsupport {

namespace {

// These deleters let std::unique_ptr release OpenSSL objects with their matching free functions on
// every return path.
struct KeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const noexcept { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const noexcept { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// This is one day in seconds, the unit of the offsets passed to X509_gmtime_adj.
constexpr long kDay = 24L * 60 * 60;

// Every OpenSSL result passes through this check, so a failure ends in an invariant failure that
// names the failed step.
void require(bool ok, const char* what) {
  if (!ok) platform::invariant_failed(std::string("test CA: ") + what);
}

Key new_key() {
  // This makes a 2048-bit RSA key; a null result means generation failed.
  Key key(EVP_RSA_gen(2048));
  require(key != nullptr, "cannot make an RSA key");
  return key;
}

// Validity from `from` to `until` seconds relative to now.
struct Validity {
  // Negative offsets lie in the past: {-kDay, 30 * kDay} runs from yesterday to thirty days from
  // now.
  long from;
  long until;
};

struct CertSpec {
  std::string common_name;
  Validity validity{};
  bool authority = false;
  // Only non-authority certificates get this extension.
  std::string alt_names;  // subjectAltName value, e.g. "DNS:localhost,IP:127.0.0.1"
};

void add_extension(X509* cert, X509V3_CTX& ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr, "cannot make an extension");
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  // The extension is freed whether or not adding it succeeded, so the check after it leaks
  // nothing.
  X509_EXTENSION_free(ext);
  require(added, "cannot add an extension");
}

// A certificate for `key`, signed by `issuer_key` as `issuer` (itself when both are null).
Cert make_cert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  require(cert != nullptr, "out of memory");
  X509* x = cert.get();
  std::uint64_t serial = 0;
  require(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "no random bytes");
  // Positive and distinct for every certificate: chain engines cache by issuer and serial.
  ASN1_INTEGER* number = ASN1_INTEGER_new();
  require(number && ASN1_INTEGER_set_uint64(number, serial >> 1) == 1, "cannot set the serial number");
  const bool serial_set = X509_set_serialNumber(x, number) == 1;
  // The integer is freed before its result is checked, so a failure leaves nothing allocated.
  ASN1_INTEGER_free(number);
  require(serial_set, "cannot set the serial number");
  // Version 3 is needed for the extensions added below.
  require(X509_set_version(x, X509_VERSION_3) == 1, "cannot set the version");
  // Each bound is set to the current time plus its offset in seconds.
  require(X509_gmtime_adj(X509_getm_notBefore(x), spec.validity.from) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(x), spec.validity.until) != nullptr,
          "cannot set the validity");
  X509_NAME* name = X509_get_subject_name(x);
  require(
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tolvaren tests"), -1,
                                 -1, 0) == 1 &&
          X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(spec.common_name.c_str()), -1, -1, 0) == 1,
      "cannot set the subject");
  // A certificate without an issuer names itself as issuer, which makes it self-signed.
  require(X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name) == 1, "cannot set the issuer");
  require(X509_set_pubkey(x, key) == 1, "cannot set the public key");

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer in the context is the certificate itself when self-signed, so the key identifiers
  // below resolve against the right key.
  X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
  if (spec.authority) {
    // A critical CA:TRUE with keyCertSign lets a client accept the certificates this authority
    // signs.
    add_extension(x, ctx, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x, ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Server certificates carry serverAuth and the subject alternative names a client matches the
    // host against.
    add_extension(x, ctx, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(x, ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(x, ctx, NID_ext_key_usage, "serverAuth");
    add_extension(x, ctx, NID_subject_alt_name, spec.alt_names.c_str());
  }
  add_extension(x, ctx, NID_subject_key_identifier, "hash");
  // keyid:always needs the issuer's subject key identifier, which the authority certificate got at
  // the step above.
  if (issuer) add_extension(x, ctx, NID_authority_key_identifier, "keyid:always");
  // The issuer's key signs when given; otherwise the certificate's own key does.
  require(X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "cannot sign");
  return cert;
}

template <class Write>
std::string pem(Write write) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  require(bio && write(bio.get()) == 1, "cannot write PEM");
  char* data = nullptr;
  // The memory BIO owns this buffer, so the string copies it before the BIO is freed on return.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string cert_pem(X509* x) {
  return pem([x](BIO* b) { return PEM_write_bio_X509(b, x); });
}

std::string key_pem(EVP_PKEY* k) {
  // The private key is written without a cipher or passphrase.
  return pem([k](BIO* b) { return PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr); });
}

}  // namespace

struct TestCa::Impl {
  Key key;
  Cert cert;
  std::string cert_pem;
  // One key serves every server certificate: RSA key generation is the slow part.
  Key server_key;
  std::string server_key_pem;
};

// The authority key comes first, then its root certificate, valid from yesterday for thirty days;
// the shared server key and its PEM follow.
TestCa::TestCa() : impl_(std::make_unique<Impl>()) {
  impl_->key = new_key();
  CertSpec spec;
  spec.common_name = "Tolvaren test CA";
  spec.validity = {-kDay, 30 * kDay};
  spec.authority = true;
  impl_->cert = make_cert(spec, impl_->key.get(), nullptr, nullptr);
  impl_->cert_pem = cert_pem(impl_->cert.get());
  impl_->server_key = new_key();
  impl_->server_key_pem = key_pem(impl_->server_key.get());
}

TestCa::~TestCa() = default;

const std::string& TestCa::certificate_pem() const { return impl_->cert_pem; }

TlsIdentity TestCa::issue(ServerCertificate kind) const {
  CertSpec spec;
  spec.common_name = "localhost";
  spec.validity = {-kDay, 30 * kDay};
  spec.alt_names = "DNS:localhost,IP:127.0.0.1";
  // trusted and self_signed keep the default names and validity; wrong_name swaps both the common
  // name and the alternative names, and expired ran from thirty days ago until yesterday.
  switch (kind) {
    case ServerCertificate::trusted:
    case ServerCertificate::self_signed: break;
    case ServerCertificate::wrong_name:
      spec.common_name = "elsewhere.invalid";
      spec.alt_names = "DNS:elsewhere.invalid";
      break;
    case ServerCertificate::expired: spec.validity = {-30 * kDay, -kDay}; break;
  }
  // Every kind reuses the one server key, so only the certificate differs between them.
  EVP_PKEY* key = impl_->server_key.get();
  // Only self_signed skips the authority and signs with the server key.
  const Cert cert = kind == ServerCertificate::self_signed ? make_cert(spec, key, nullptr, nullptr)
                                                           : make_cert(spec, key, impl_->cert.get(), impl_->key.get());
  return TlsIdentity{cert_pem(cert.get()), impl_->server_key_pem};
}

}  // namespace testsupport
