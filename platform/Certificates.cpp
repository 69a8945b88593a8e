#include "Platform.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace coursekit::local {
namespace fs = std::filesystem;
namespace {

struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(X509* x) const { X509_free(x); }
    void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
    void operator()(BIO* b) const { BIO_free_all(b); }
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("certificates: " + what); }

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) fail("cannot make a key");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) fail("cannot add extension " + value);
}

Cert new_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, long serial) {
    Cert cert(X509_new());
    if (!cert) fail("cannot make a certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    return cert;
}

constexpr int p256_size = 32;

// ECDSA leaves r or s a byte short about once in 128 signatures. Wine's crypt32 then hands CNG a
// signature without its left padding and calls the certificate untrusted, so the Windows build's
// tests would fail now and then; every verifier accepts a signature whose r and s are full size.
bool has_full_size_r_and_s(const X509* cert) {
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    const unsigned char* der = ASN1_STRING_get0_data(signature);
    std::unique_ptr<ECDSA_SIG, Free> sig(d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature)));
    if (!sig) fail("cannot read back a signature");
    return BN_num_bytes(ECDSA_SIG_get0_r(sig.get())) == p256_size &&
           BN_num_bytes(ECDSA_SIG_get0_s(sig.get())) == p256_size;
}

void sign(X509* cert, EVP_PKEY* key, const std::string& what) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (X509_sign(cert, key, EVP_sha256()) == 0) fail("cannot sign " + what);
        if (has_full_size_r_and_s(cert)) return;
    }
    fail("no full-size signature for " + what);
}

void write_pem(const fs::path& path, X509* cert, EVP_PKEY* key) {
    std::unique_ptr<BIO, Free> bio(BIO_new_file(path.c_str(), "w"));
    if (!bio) fail("cannot write " + path.string());
    const bool ok = cert ? PEM_write_bio_X509(bio.get(), cert) == 1
                         : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (!ok) fail("cannot write " + path.string());
}

}  // namespace

CertificateFiles certificates_in(const fs::path& dir, const std::vector<std::string>& names) {
    CertificateFiles files{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    if (fs::exists(files.ca) && fs::exists(files.cert) && fs::exists(files.key)) return files;
    fs::create_directories(dir);

    const Key ca_key = new_key();
    const Cert ca = new_cert(ca_key.get(), "coursekit local platform CA", nullptr, 1);
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    sign(ca.get(), ca_key.get(), "the CA");

    const Key key = new_key();
    const Cert cert = new_cert(key.get(), names.empty() ? "localhost" : names.front(), ca.get(), 2);
    std::string san;
    for (const auto& n : names) san += "DNS:" + n + ",";
    san += "IP:127.0.0.1";
    add_extension(cert.get(), ca.get(), NID_subject_alt_name, san);
    add_extension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    sign(cert.get(), ca_key.get(), "the server certificate");

    write_pem(files.key, nullptr, key.get());
    write_pem(files.cert, cert.get(), nullptr);
    write_pem(files.ca, ca.get(), nullptr);
    return files;
}

}  // namespace coursekit::local
