#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace devservice {

// The publisher of update installers: a code-signing key and its self-signed certificate. Its
// signature is CMS signed data with the installer attached (DER), the form the client verifies.
class UpdatePublisher
{
public:
    // A fresh key and certificate.
    static UpdatePublisher generate(const QString &commonName);
    // The pair kept in dir ("publisher-key.pem", "publisher-cert.pem"); made and written there
    // when it holds none. None when the folder cannot be read or written.
    static std::optional<UpdatePublisher> loadOrCreate(const QString &dir, QString *error = nullptr);

    const QByteArray &keyPem() const { return m_keyPem; }
    const QByteArray &certificatePem() const { return m_certPem; }
    // SHA-256 of the certificate's DER form, raw and as lower-case hexadecimal.
    QByteArray fingerprint() const;
    QString fingerprintHex() const;

    // The content signed and attached, as `openssl cms -sign -binary -nodetach -outform DER`
    // writes it, with the installer's version as a signed attribute (none when version is empty).
    // Throws std::runtime_error when OpenSSL fails.
    QByteArray sign(const QByteArray &content, const QString &version) const;

    // The object identifier of the version attribute, the one the client reads.
    static constexpr const char *versionAttribute = "2.25.56231566517797737022418039637530529138";

private:
    UpdatePublisher(QByteArray keyPem, QByteArray certPem);

    QByteArray m_keyPem;
    QByteArray m_certPem;
};

} // namespace devservice
