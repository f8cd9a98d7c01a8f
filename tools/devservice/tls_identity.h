#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>

#include <utility>

namespace devservice {

// A throw-away certificate authority and a server certificate it signed for 127.0.0.1, ::1 and
// localhost, made fresh at every start so that no key is ever stored with the sources.
struct TlsIdentity
{
    QSslCertificate caCertificate;
    QByteArray caPem;
    QSslCertificate serverCertificate;
    QSslKey serverKey;
};

TlsIdentity makeTlsIdentity();

// A self-signed code-signing certificate and its key, both PEM: a publisher of update installers.
std::pair<QByteArray, QByteArray> makeCodeSigningPem(const QByteArray &commonName);

} // namespace devservice
