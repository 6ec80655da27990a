// A TLS identity for the test page server: a P-256 key and a self-signed
// certificate for 127.0.0.1, made once per test process, and the SHA-256
// hash of the key (base64) by which the test's Chromium is told to accept
// that certificate (--ignore-certificate-errors-spki-list). Only the tests
// pass that switch: tavbrowser itself checks certificates as Chromium does.
//
// Header-only, for *_test.cc files.
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

namespace tavbrowser_test {

class TlsTestIdentity {
 public:
  static const TlsTestIdentity& instance() {
    static const TlsTestIdentity identity;
    return identity;
  }
  // A server context holding the certificate and key; null when OpenSSL
  // failed (the caller's test then fails on the missing server).
  SSL_CTX* serverContext() const { return context_; }
  const std::string& spkiHash() const { return spkiHash_; }
  // The switch that makes Chromium accept this identity and no other.
  std::string chromiumSwitch() const {
    return "--ignore-certificate-errors-spki-list=" + spkiHash_;
  }

  TlsTestIdentity(const TlsTestIdentity&) = delete;
  TlsTestIdentity& operator=(const TlsTestIdentity&) = delete;

 private:
  TlsTestIdentity() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (key != nullptr && certificate != nullptr && makeCertificate(key, certificate)) {
      context_ = SSL_CTX_new(TLS_server_method());
      if (context_ != nullptr && (SSL_CTX_use_certificate(context_, certificate) != 1 ||
                                  SSL_CTX_use_PrivateKey(context_, key) != 1)) {
        SSL_CTX_free(context_);
        context_ = nullptr;
      }
      spkiHash_ = hashOfKey(key);
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
  ~TlsTestIdentity() { SSL_CTX_free(context_); }

  static bool makeCertificate(EVP_PKEY* key, X509* certificate) {
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 7 * 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* alternative =
        X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
    if (alternative == nullptr) return false;
    bool added = X509_add_ext(certificate, alternative, -1) == 1;
    X509_EXTENSION_free(alternative);
    return added && X509_sign(certificate, key, EVP_sha256()) > 0;
  }

  // base64(SHA-256(SubjectPublicKeyInfo)), the form Chromium's switch takes.
  static std::string hashOfKey(EVP_PKEY* key) {
    int length = i2d_PUBKEY(key, nullptr);
    if (length <= 0) return std::string();
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* end = der.data();
    i2d_PUBKEY(key, &end);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der.data(), der.size(), digest);
    unsigned char text[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    int written = EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(written));
  }

  SSL_CTX* context_ = nullptr;
  std::string spkiHash_;
};

}  // namespace tavbrowser_test
