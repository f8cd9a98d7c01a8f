/*
 * Makes TLS and code-signing material in memory with OpenSSL: a self-signed P-256 certificate
 * authority plus a server certificate it signs, or a single self-signed code-signing certificate.
 * OpenSSL objects live in unique_ptrs with one shared Deleter, so an exception from check frees
 * everything already made. makeCertificate fills in the version, random serial, validity, names
 * and the extensions for the chosen Kind, then signs with the issuer key. The results leave as PEM
 * through memory BIOs and, for the TLS identity, are loaded back as Qt certificate and key
 * objects.
 */
#include "tls_identity.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace devservice {
namespace {

// One overload per OpenSSL type lets a single deleter serve all four owning aliases.
struct Deleter
{
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(X509_EXTENSION *p) const { X509_EXTENSION_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter>;
using CertPtr = std::unique_ptr<X509, Deleter>;
using BioPtr = std::unique_ptr<BIO, Deleter>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter>;

// Turns any failed OpenSSL step into std::runtime_error carrying the given text.
void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(what);
}

KeyPtr makeKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key generation failed");
    return key;
}

// The context holds both issuer and subject, which the "hash" and "keyid:always" values read their
// key identifiers from.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr, "certificate extension failed");
    check(X509_add_ext(cert, ext.get(), -1) == 1, "adding extension failed");
}

enum class Kind
{
    ca,
    server,
    codeSigning
};

CertPtr makeCertificate(EVP_PKEY *subjectKey, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey,
                        Kind kind)
{
    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new failed");
    // Value 2 means X.509 version 3, the version that carries extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes failed");
    // Clearing the top bit keeps the 128-bit serial positive as a signed DER integer.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from one hour in the past, for clock skew, until 30 days (2,592,000 seconds) ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert.get(), subjectKey);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Zanthorvale devservice"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    // A null issuer makes the certificate name itself as issuer; the caller then passes the
    // subject's own key as issuerKey.
    X509 *signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (kind == Kind::ca) {
        // pathlen:0 lets this CA sign end-entity certificates but no further CAs.
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else if (kind == Kind::codeSigning) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "codeSigning");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Covers IPv4 and IPv6 loopback and the localhost name.
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "certificate signing failed");
    return cert;
}

// Copies the memory BIO's contents so they survive after the BIO is freed.
QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, qsizetype(size));
}

QByteArray certPem(X509 *cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM export failed");
    return bioBytes(bio.get());
}

QByteArray keyPem(EVP_PKEY *key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM export failed");
    return bioBytes(bio.get());
}

} // namespace

// caKey signs both the CA certificate and the server certificate. The final check throws if Qt
// returns a null object for any of the three PEM blocks.
TlsIdentity makeTlsIdentity()
{
    KeyPtr caKey = makeKey();
    CertPtr ca = makeCertificate(caKey.get(), "Zanthorvale devservice CA", nullptr, caKey.get(), Kind::ca);
    KeyPtr serverKey = makeKey();
    CertPtr server = makeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), Kind::server);

    TlsIdentity identity;
    identity.caPem = certPem(ca.get());
    // The PEM text is kept beside the parsed CA certificate so it can be handed out without
    // re-encoding.
    identity.caCertificate = QSslCertificate(identity.caPem, QSsl::Pem);
    identity.serverCertificate = QSslCertificate(certPem(server.get()), QSsl::Pem);
    identity.serverKey = QSslKey(keyPem(serverKey.get()), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    check(!identity.caCertificate.isNull() && !identity.serverCertificate.isNull() && !identity.serverKey.isNull(),
          "TLS material not accepted by Qt");
    return identity;
}

// Self-signed, with one key as subject and issuer key; the pair holds the private key PEM first
// and the certificate PEM second.
std::pair<QByteArray, QByteArray> makeCodeSigningPem(const QByteArray &commonName)
{
    KeyPtr key = makeKey();
    CertPtr cert = makeCertificate(key.get(), commonName.constData(), nullptr, key.get(), Kind::codeSigning);
    return {keyPem(key.get()), certPem(cert.get())};
}

} // namespace devservice
