/*
 * Builds a throwaway P-256 certificate authority and one server certificate signed by it, all in
 * memory, and gives them out as PEM text. make_test_pki creates both keys, has new_certificate
 * fill in the common fields of each certificate, then adds the issuer name and extensions and
 * signs last, because a signature covers everything set before it. Any OpenSSL failure ends in an
 * empty result instead of an exception. The PEM methods only read the finished TestPki and return
 * an empty string when their member is null.
 */
#include "standin/certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace glintridge::standin {

namespace {

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ExtDeleter {
    void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// Copies the bytes out, since the data pointer belongs to the BIO and dies with it.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Signs `cert` with SHA-256. Wine's crypt32, which checks the chain for the Windows tests, turns
// down an ECDSA signature whose r or s is shorter than 32 bytes (about one in a hundred), so
// such a signature is made again: each one is random.
bool sign(X509* cert, EVP_PKEY* key) {
    // Each pass signs the whole certificate again and replaces the signature of the pass before.
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (X509_sign(cert, key, EVP_sha256()) <= 0) {
            return false;
        }
        const ASN1_BIT_STRING* signature = nullptr;
        X509_get0_signature(&signature, nullptr, cert);
        // d2i_ECDSA_SIG advances the pointer it is given, so it gets a local copy and the
        // certificate's own pointer stays put.
        const unsigned char* der = signature->data;
        std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> parsed(
            d2i_ECDSA_SIG(nullptr, &der, signature->length), ECDSA_SIG_free);
        // BN_num_bytes ignores leading zero bytes: an r below 2^248 counts as 31 bytes or fewer
        // and leads to another attempt.
        if (parsed && BN_num_bytes(ECDSA_SIG_get0_r(parsed.get())) == 32 &&
            BN_num_bytes(ECDSA_SIG_get0_s(parsed.get())) == 32) {
            return true;
        }
    }
    return false;
}

// The subject must already hold its public key, because the "hash" value is computed from it. For
// a self-signed certificate, cert and issuer are the same object.
bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtDeleter> ext(
        X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    // X509_add_ext stores a copy, so ext is still freed here; -1 appends it after the existing
    // extensions.
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Leaves the issuer name, extensions and signature to the caller. Returns null if any step fails.
CertPtr new_certificate(EVP_PKEY* key, const std::string& common_name) {
    CertPtr cert(X509_new());
    if (!cert) {
        return nullptr;
    }
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        return nullptr;
    }
    // The bytes are read big-endian, so clearing the top bit of the first one is enough: 0xC3
    // becomes 0x43.
    serial[0] &= 0x7F;  // a positive serial number
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serial_ok =
        bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_NAME* name = X509_get_subject_name(cert.get());
    // Version 2 is the encoding of X.509 v3, which extensions require. Validity starts an hour in
    // the past, which tolerates a clock slightly behind, and ends 30 days from now.
    const bool ok =
        serial_ok && X509_set_version(cert.get(), 2) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr &&
        X509_set_pubkey(cert.get(), key) == 1 &&
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("GlintRidge tests"), -1,
                                   -1, 0) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0) == 1;
    return ok ? std::move(cert) : nullptr;
}

}  // namespace

std::string TestPki::ca_pem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !ca_cert || PEM_write_bio_X509(bio.get(), ca_cert.get()) != 1) {
        return {};
    }
    return bio_text(bio.get());
}

std::string TestPki::server_cert_pem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !server_cert || PEM_write_bio_X509(bio.get(), server_cert.get()) != 1) {
        return {};
    }
    return bio_text(bio.get());
}

std::string TestPki::server_key_pem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // With no cipher given, the key is written unencrypted and needs no passphrase to load.
    if (!bio || !server_key ||
        PEM_write_bio_PrivateKey(bio.get(), server_key.get(), nullptr, nullptr, 0, nullptr,
                                 nullptr) != 1) {
        return {};
    }
    return bio_text(bio.get());
}

TestPki make_test_pki(const std::vector<std::string>& dns_names,
                      const std::vector<std::string>& ip_addresses) {
    TestPki pki;
    // P-256 keys are made in a millisecond, so every test server can have its own authority.
    KeyPtr ca_key(EVP_EC_gen("P-256"));
    KeyPtr server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) {
        return {};
    }
    CertPtr ca = new_certificate(ca_key.get(), "GlintRidge throwaway test CA");
    CertPtr server = new_certificate(server_key.get(), "localhost");
    if (!ca || !server) {
        return {};
    }
    std::string alt_names;
    for (const auto& dns : dns_names) {
        alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + dns;
    }
    for (const auto& ip : ip_addresses) {
        alt_names += (alt_names.empty() ? "IP:" : ",IP:") + ip;
    }
    // The order matters: the CA's subject key identifier comes before any authority key
    // identifier, since "keyid:always" copies it from the issuer and fails without it. The first
    // failing step skips the rest.
    const bool ok =
        X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1 &&
        add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") &&
        add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
        add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") &&
        add_extension(ca.get(), ca.get(), NID_authority_key_identifier, "keyid:always") &&
        sign(ca.get(), ca_key.get()) &&
        X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) == 1 &&
        add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
        add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature") &&
        add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") &&
        add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash") &&
        add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") &&
        add_extension(server.get(), ca.get(), NID_subject_alt_name, alt_names) &&
        sign(server.get(), ca_key.get());
    if (!ok) {
        return {};
    }
    // Filled only after every step succeeded, so a caller gets all four members or none.
    pki.ca_key = std::move(ca_key);
    pki.ca_cert = std::move(ca);
    pki.server_key = std::move(server_key);
    pki.server_cert = std::move(server);
    return pki;
}

}  // namespace glintridge::standin
