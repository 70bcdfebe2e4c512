#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace glintridge::standin {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

// A throwaway certificate authority and one server certificate it signed, made in memory for a
// test run so that no private key ever sits in the repository.
struct TestPki {
    KeyPtr ca_key;
    CertPtr ca_cert;
    KeyPtr server_key;
    CertPtr server_cert;

    std::string ca_pem() const;
    std::string server_cert_pem() const;
    std::string server_key_pem() const;
};

// `dns_names` and `ip_addresses` become the server certificate's subject alternative names.
// Returns an empty TestPki (null members) when OpenSSL fails.
TestPki make_test_pki(const std::vector<std::string>& dns_names,
                      const std::vector<std::string>& ip_addresses);

}  // namespace glintridge::standin
