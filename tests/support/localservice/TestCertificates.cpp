/*
 * Builds a two-level certificate chain in memory: a self-signed CA and a server certificate signed
 * by it. MakeTestPki creates each key before its certificate and the CA before the server's, and
 * makeCert serves both roles, a null issuer meaning self-signed. Failures while building throw,
 * whereas the PEM export reports them by an empty string or false.
 */
#include "TestCertificates.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace corvane::test::localservice {

namespace {

void check(int ok, const char* what) {
  if (ok != 1) throw std::runtime_error(std::string("test certificates: ") + what);
}

PKeyPtr makeKey() {
  PKeyPtr key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("test certificates: key generation");
  return key;
}

// Needs the subject's public key to be set already, as "hash" is computed from it, while "keyid"
// reads the issuer's own key identifier. X509_add_ext stores a copy, so the extension is freed
// before the result is checked and a throw does not leak it.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test certificates: extension");
  const int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  check(ok, "add extension");
}

X509Ptr makeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
  X509Ptr cert(X509_new());
  if (!cert) throw std::runtime_error("test certificates: X509_new");
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  check(X509_set_version(cert.get(), 2), "version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial), "serial");
  // Keeps the serial within 16 bytes in DER, where a first byte of 0x80 or more would need a zero
  // byte in front to stay positive; 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  ASN1_INTEGER* sn = BN_to_ASN1_INTEGER(bn, nullptr);
  BN_free(bn);
  const int snOk = X509_set_serialNumber(cert.get(), sn);
  ASN1_INTEGER_free(sn);
  check(snOk, "serial number");
  // Starts an hour in the past so that a peer whose clock runs slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  check(X509_set_pubkey(cert.get(), key), "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                   -1, 0),
        "subject");
  X509* issuerCert = issuer ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert)), "issuer");
  if (ca) {
    addExt(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExt(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
  } else {
    addExt(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
    addExt(cert.get(), issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExt(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
    // Also the program's built-in relay name, which a test points at 127.0.0.1 in a mount
    // namespace of its own (tests/support/private-hosts): the service then stands in for it.
    addExt(cert.get(), issuerCert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,DNS:eu.relay.corvaneremote.com");
    addExt(cert.get(), issuerCert, NID_authority_key_identifier, "keyid");
  }
  // Comes last because the signature covers the fields set above; X509_sign returns the
  // signature's length, not 1, so check() does not fit.
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) throw std::runtime_error("test certificates: sign");
  return cert;
}

}  // namespace

TestPki MakeTestPki(const std::string& caName) {
  TestPki pki;
  pki.caKey = makeKey();
  pki.caCert = makeCert(pki.caKey.get(), caName, nullptr, pki.caKey.get(), true);
  pki.serverKey = makeKey();
  pki.serverCert = makeCert(pki.serverKey.get(), "127.0.0.1", pki.caCert.get(), pki.caKey.get(), false);
  return pki;
}

std::string TestPki::CaPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  std::string out;
  if (PEM_write_bio_X509(bio, caCert.get()) == 1) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    out.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return out;
}

bool TestPki::WriteCaPem(const std::string& path) const {
  const std::string pem = CaPem();
  if (pem.empty()) return false;
  // The umask can narrow this mode, and an existing file keeps its old one, hence the fchmod that
  // follows.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::fchmod(fd, 0644);
  // A short write counts as failure.
  const bool ok = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
  ::close(fd);
  return ok;
}

}  // namespace corvane::test::localservice
