/*
 * Adds PEM certificates to Qt's default TLS configuration, either from a given file or from the
 * file that SSL_CERT_FILE names.
 */
#include "platform/tls_trust.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

using namespace Qt::StringLiterals;

int TlsTrust::trustCertificateFile(const QString &path)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem);
    if (certificates.isEmpty()) {
        qInfo().noquote() << u"Не удалось прочитать сертификаты из "_s + path;
        return 0;
    }
    // Only configurations taken from the default after this call see the added authorities.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return int(certificates.size());
}

int TlsTrust::trustCertificateFileFromEnvironment()
{
    const QString path = qEnvironmentVariable("SSL_CERT_FILE");
    // An unset, empty or missing path adds nothing and logs nothing, unlike a file that cannot be
    // read.
    if (path.isEmpty() || !QFile::exists(path))
        return 0;
    return trustCertificateFile(path);
}
