#pragma once

#include <QString>

namespace TlsTrust {
// Adds the certificates of the PEM file named by SSL_CERT_FILE to the default TLS configuration.
// Qt's own backend reads only the system's folders, so a local service with its own CA would
// otherwise be refused. Answers how many certificates were added.
int trustCertificateFileFromEnvironment();

// The same for a given file.
int trustCertificateFile(const QString &path);
} // namespace TlsTrust
