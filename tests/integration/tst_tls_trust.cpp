/*
 * Checks that a local service signed by its own CA is refused over TLS until that CA file, named
 * by SSL_CERT_FILE, is trusted. fetch issues one GET and returns its error. The test fetches once
 * expecting a handshake failure, then expects 0 from a missing file and 1 from the service's CA,
 * and finally fetches again expecting success.
 */
#include "dev_service.h"
#include "platform/tls_trust.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// A service with a CA of its own is reached only once that CA file is trusted.
class TstTlsTrust : public QObject
{
    Q_OBJECT

    static QNetworkReply::NetworkError fetch(const QUrl &url)
    {
        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(url)));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // A reply that already finished emits no further signal, so waiting on it would only run
        // out the ten seconds.
        if (!reply->isFinished())
            finished.wait(10000);
        return reply->error();
    }

private slots:
    void caFileFromEnvironmentIsTrusted()
    {
        QTemporaryDir dir;
        devservice::DevService service;
        QVERIFY(service.start(0, dir.path()));
        const QUrl url(service.baseUrl().toString() + u"/check-update?platform=linux"_s);

        QCOMPARE(fetch(url), QNetworkReply::SslHandshakeFailedError);

        qputenv("SSL_CERT_FILE", "/nonexistent/ca.pem");
        // A path that cannot be read must not count as trusted.
        QCOMPARE(TlsTrust::trustCertificateFileFromEnvironment(), 0);

        qputenv("SSL_CERT_FILE", QFile::encodeName(service.caFilePath()));
        QCOMPARE(TlsTrust::trustCertificateFileFromEnvironment(), 1);
        QCOMPARE(fetch(url), QNetworkReply::NoError);
    }
};

QTEST_GUILESS_MAIN(TstTlsTrust)
#include "tst_tls_trust.moc"
