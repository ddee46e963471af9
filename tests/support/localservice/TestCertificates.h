#pragma once
// A certificate authority and a server certificate for 127.0.0.1, made at run time with
// OpenSSL (no private key is ever written to disk).

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace corvane::test::localservice {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

struct TestPki {
  X509Ptr caCert;
  PKeyPtr caKey;
  X509Ptr serverCert;  // CN 127.0.0.1, SAN IP:127.0.0.1 and DNS:localhost, signed by the CA
  PKeyPtr serverKey;

  // The CA certificate as PEM text (public only).
  std::string CaPem() const;
  // Writes the CA certificate (public only) with mode 0644. False on failure.
  bool WriteCaPem(const std::string& path) const;
};

// Raises std::runtime_error when OpenSSL fails.
TestPki MakeTestPki(const std::string& caName = "Corvane Test CA");

}  // namespace corvane::test::localservice
