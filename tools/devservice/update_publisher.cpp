/*
 * Holds the publisher's code-signing key and certificate as PEM bytes and parses them with OpenSSL
 * only for fingerprinting or signing. loadOrCreate reads an existing pair from a folder,
 * test-parsing the certificate, or else generates one through makeCodeSigningPem and writes both
 * files readable by the owner only. sign builds CMS signed data with the content attached, adds
 * the version as a signed attribute when given, and returns it as DER. OpenSSL failures throw
 * std::runtime_error, while loadOrCreate reports problems through its optional result and error
 * text.
 */
#include "update_publisher.h"

#include "tls_identity.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace devservice {
namespace {

// One deleter for every OpenSSL type owned here, used through the Owned alias.
struct Deleter
{
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(CMS_ContentInfo *p) const { CMS_ContentInfo_free(p); }
    void operator()(ASN1_OBJECT *p) const { ASN1_OBJECT_free(p); }
};
template<typename T>
using Owned = std::unique_ptr<T, Deleter>;

// BIO_new_mem_buf reads the bytes in place, so the QByteArray must outlive the returned BIO.
Owned<BIO> memoryOf(const QByteArray &bytes)
{
    Owned<BIO> bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
    if (!bio)
        throw std::runtime_error("BIO_new_mem_buf failed");
    return bio;
}

Owned<X509> certificateOf(const QByteArray &pem)
{
    Owned<BIO> bio = memoryOf(pem);
    Owned<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert)
        throw std::runtime_error("publisher certificate unreadable");
    return cert;
}

const QString keyFile = u"publisher-key.pem"_s;
const QString certFile = u"publisher-cert.pem"_s;

// QSaveFile replaces the target only on commit, so a failed or short write leaves no partial file;
// the permissions are set before any key bytes are written.
bool writeOwnerOnly(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

UpdatePublisher::UpdatePublisher(QByteArray keyPem, QByteArray certPem)
    : m_keyPem(std::move(keyPem)), m_certPem(std::move(certPem))
{
}

UpdatePublisher UpdatePublisher::generate(const QString &commonName)
{
    auto [key, cert] = makeCodeSigningPem(commonName.toUtf8());
    return UpdatePublisher(std::move(key), std::move(cert));
}

std::optional<UpdatePublisher> UpdatePublisher::loadOrCreate(const QString &dir, QString *error)
{
    const auto fail = [&](const QString &why) -> std::optional<UpdatePublisher> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QDir folder(dir);
    QFile key(folder.filePath(keyFile));
    QFile cert(folder.filePath(certFile));
    // The pair is loaded only when both files exist; with just one present, a new pair is
    // generated and both files are overwritten.
    if (key.exists() && cert.exists()) {
        if (!key.open(QIODevice::ReadOnly) || !cert.open(QIODevice::ReadOnly))
            return fail(u"Не удалось прочитать ключ издателя в "_s + dir);
        UpdatePublisher loaded(key.readAll(), cert.readAll());
        try {
            // Only the certificate is test-parsed here; the key is first parsed in sign.
            certificateOf(loaded.m_certPem);
        } catch (const std::exception &) {
            return fail(u"Сертификат издателя в "_s + dir + u" не читается"_s);
        }
        return loaded;
    }
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(dir))
        return fail(u"Не удалось создать папку "_s + dir);
    UpdatePublisher made = generate(u"Zanthorvale demo publisher"_s);
    if (!writeOwnerOnly(folder.filePath(keyFile), made.m_keyPem)
        || !writeOwnerOnly(folder.filePath(certFile), made.m_certPem))
        return fail(u"Не удалось записать ключ издателя в "_s + dir);
    return made;
}

// X509_digest hashes the certificate's DER encoding, giving 32 bytes for SHA-256.
QByteArray UpdatePublisher::fingerprint() const
{
    Owned<X509> cert = certificateOf(m_certPem);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert.get(), EVP_sha256(), digest, &length) != 1)
        throw std::runtime_error("X509_digest failed");
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

QString UpdatePublisher::fingerprintHex() const
{
    return QString::fromLatin1(fingerprint().toHex());
}

// The certificate and key are parsed from PEM on every call, so an unreadable key surfaces here as
// an exception.
QByteArray UpdatePublisher::sign(const QByteArray &content, const QString &version) const
{
    Owned<X509> cert = certificateOf(m_certPem);
    Owned<BIO> keyBio = memoryOf(m_keyPem);
    Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!key)
        throw std::runtime_error("publisher key unreadable");
    Owned<BIO> data = memoryOf(content);
    // CMS_PARTIAL leaves the structure unsigned so a signer and its attributes can be added before
    // CMS_final computes the signature.
    Owned<CMS_ContentInfo> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_BINARY | CMS_PARTIAL));
    if (!cms)
        throw std::runtime_error("CMS_sign failed");
    CMS_SignerInfo *signer = CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha256(), CMS_BINARY);
    if (!signer)
        throw std::runtime_error("CMS_add1_signer failed");
    if (!version.isEmpty()) {
        // The flag 1 accepts only the dotted numeric form, and the version goes in as a UTF8String
        // signed attribute covered by the signature.
        Owned<ASN1_OBJECT> oid(OBJ_txt2obj(versionAttribute, 1));
        const QByteArray text = version.toUtf8();
        if (!oid || CMS_signed_add1_attr_by_OBJ(signer, oid.get(), V_ASN1_UTF8STRING, text.constData(), int(text.size())) != 1)
            throw std::runtime_error("version attribute failed");
    }
    // Without CMS_DETACHED, the content read from data is embedded in the signed structure.
    if (CMS_final(cms.get(), data.get(), nullptr, CMS_BINARY) != 1)
        throw std::runtime_error("CMS_final failed");
    Owned<BIO> out(BIO_new(BIO_s_mem()));
    if (!out || i2d_CMS_bio(out.get(), cms.get()) != 1)
        throw std::runtime_error("CMS export failed");
    // The DER bytes are copied out before the memory BIO is freed.
    char *bytes = nullptr;
    const long size = BIO_get_mem_data(out.get(), &bytes);
    return QByteArray(bytes, qsizetype(size));
}

} // namespace devservice
