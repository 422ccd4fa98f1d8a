#include "support/test_pki.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/temp_dir.hpp"

namespace wickerloom::test {
namespace {

template <auto free_function>
struct Free {
  template <typename T>
  void operator()(T* object) const noexcept {
    free_function(object);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Free<X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Free<X509_EXTENSION_free>>;
using Bio = std::unique_ptr<BIO, Free<BIO_free>>;

void check(bool ok, std::string_view what) {
  if (!ok) {
    const unsigned long code = ERR_get_error();
    std::string reason(256, '\0');
    ERR_error_string_n(code, reason.data(), reason.size());
    throw std::runtime_error("test PKI: " + std::string(what) + ": " + reason.c_str());
  }
}

Key new_key() {
  // The curve the openssl command's "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1" gives.
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key");
  return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  const Extension extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
  check(extension != nullptr, value);
  check(X509_add_ext(certificate, extension.get(), -1) == 1, value);
}

// A certificate valid for two days from a minute ago (clocks of a test machine drift), with the
// key identifiers the openssl command adds by default.
Certificate new_certificate(std::string_view common_name, EVP_PKEY* key, X509* issuer,
                            long serial) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "certificate");
  check(X509_set_version(certificate.get(), X509_VERSION_3) == 1, "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial) == 1, "serial");
  check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60) != nullptr, "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 2L * 24 * 60 * 60) != nullptr,
        "not after");
  X509_NAME* name = X509_get_subject_name(certificate.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.data()),
                                   static_cast<int>(common_name.size()), -1, 0) == 1,
        "common name");
  check(X509_set_issuer_name(certificate.get(),
                             X509_get_subject_name(issuer ? issuer : certificate.get())) == 1,
        "issuer");
  check(X509_set_pubkey(certificate.get(), key) == 1, "public key");
  add_extension(certificate.get(), issuer ? issuer : certificate.get(), NID_subject_key_identifier,
                "hash");
  return certificate;
}

void sign(X509* certificate, X509* issuer, EVP_PKEY* issuer_key) {
  add_extension(certificate, issuer, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(certificate, issuer_key, EVP_sha256()) > 0, "signature");
}

std::string pem_of(X509* certificate) {
  const Bio bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr && PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(EVP_PKEY* key) {
  const Bio bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr &&
            PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

struct Authority {
  Key key;
  Certificate certificate;
};

Authority new_authority(std::string_view common_name, long serial) {
  Key key = new_key();
  Certificate certificate = new_certificate(common_name, key.get(), nullptr, serial);
  add_extension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate.get(), certificate.get(), NID_key_usage,
                "critical,keyCertSign,cRLSign");
  sign(certificate.get(), certificate.get(), key.get());
  return Authority{std::move(key), std::move(certificate)};
}

TestPki make_pki() {
  static const TempDir dir;
  const Authority ca = new_authority("WickerLoom Test ca", 1);
  const Authority other_ca = new_authority("WickerLoom Test other-ca", 2);

  const Key server_key = new_key();
  const Certificate server =
      new_certificate("127.0.0.1", server_key.get(), ca.certificate.get(), 3);
  add_extension(server.get(), ca.certificate.get(), NID_subject_alt_name,
                "IP:127.0.0.1,DNS:localhost");
  add_extension(server.get(), ca.certificate.get(), NID_basic_constraints, "CA:FALSE");
  add_extension(server.get(), ca.certificate.get(), NID_ext_key_usage, "serverAuth");
  sign(server.get(), ca.certificate.get(), ca.key.get());

  write_file(dir / "server.pem", pem_of(server.get()));
  write_file(dir / "server.key", pem_of(server_key.get()));
  return TestPki{pem_of(ca.certificate.get()), pem_of(other_ca.certificate.get()),
                 dir / "server.pem", dir / "server.key"};
}

}  // namespace

const TestPki& test_pki() {
  static const TestPki pki = make_pki();
  return pki;
}

}  // namespace wickerloom::test
