#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

// The operating system's side of self-update on Linux: the platform and version the service is
// told, the check of a downloaded installer, and starting it. An installer is CMS signed data with
// the program attached (DER); it passes only when its one signer is the publisher pinned in the
// build, by the SHA-256 fingerprint of the publisher's certificate. Chains and trust stores play no
// part: a certificate any authority issued to someone else never passes. The signer names the
// installer's version in a signed attribute (versionAttribute, a UTF-8 text); only a version above
// the running one passes, so an old signed installer never takes the program back.
class UpdatePlatform
{
public:
    virtual ~UpdatePlatform();

    // "linux": the platform the version check names.
    static QString platformName();
    // The running program's version text.
    static QString runningVersion();
    // The pin of the build (ZV_UPDATE_PUBLISHER_SHA256), 32 raw bytes; empty when the build pins no
    // publisher, and then no installer ever passes.
    static QByteArray pinnedPublisherFingerprint();
    // The object identifier of the signed version attribute.
    static const char *const versionAttribute;

    // Checks signedFile and writes the program it carries to programFile, which must not exist yet
    // and is created owner-only. OpenSSL writes the program while it checks the signature, so the
    // file is made executable only after a pass; any failure removes it and throws AppError.
    // runningVersion is the version the installer's must be above.
    static void verifyInstaller(const QString &signedFile, const QString &programFile,
                                const QByteArray &publisherFingerprint, const QString &runningVersion);
    // The same on a worker thread.
    static QCoro::Task<void> verifyInstallerInBackground(QString signedFile, QString programFile,
                                                         QByteArray publisherFingerprint, QString runningVersion);

    // Starts the program detached, without a shell; false when it did not start.
    virtual bool launch(const QString &program, const QStringList &arguments);
    // Ends the application with the exit code.
    virtual void quit(int exitCode);
};
