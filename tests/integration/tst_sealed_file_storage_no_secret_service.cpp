/*
 * Checks that when no Secret Service can be reached, each storage operation (write, read, remove,
 * readAll and deleteAll) fails with the same unavailability message, never repeats the value being
 * written, and leaves the folder untouched. main points the session bus at a socket path in the
 * temp directory, made unique by the process id, and sets it before the application object exists,
 * so the first connection finds nothing listening. The two rows cover a folder with no store and a
 * folder whose existing file must come through byte for byte.
 */
#include "platform/sealed_file_storage.h"
#include "task_errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using zvtest::errorOf;

// Runs with a session bus address that nothing listens on, set before anything connects.
class TstSealedFileStorageNoSecretService : public QObject
{
    Q_OBJECT
private slots:
    void everyOperationFailsAndNothingIsWritten_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::newRow("first use") << false;
        QTest::newRow("existing store") << true;
    }

    void everyOperationFailsAndNothingIsWritten()
    {
        QFETCH(bool, fileExists);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"protected_storage.sealed"_s);
        // Arbitrary bytes, written only in the existing-store row; the end of the test compares
        // the file against them exactly.
        const QByteArray existing = QByteArrayLiteral("ZVS1 sealed bytes stand-in");
        if (fileExists) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(existing);
        }

        SealedFileStorage s(path, u"zv-test-no-secret-service"_s);
        const QStringList errors{
            errorOf(s.write(u"access_token"_s, u"secret-token-value"_s)),
            errorOf(s.read(u"access_token"_s)),
            errorOf(s.remove(u"access_token"_s)),
            errorOf(s.readAll()),
            errorOf(s.deleteAll()),
        };
        for (const QString &error : errors) {
            QVERIFY2(error.startsWith(u"Служба Secret Service недоступна"_s), qPrintable(error));
            QVERIFY(!error.contains(u"secret-token-value"_s));
        }

        // Hidden is included, so a dot-named temporary file left by a failed write would also be
        // listed and fail the comparison.
        const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        if (fileExists) {
            QCOMPARE(files, QStringList{u"protected_storage.sealed"_s});
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), existing);
        } else {
            QVERIFY(files.isEmpty());
        }
    }
};

int main(int argc, char **argv)
{
    const QByteArray nowhere = "unix:path=" + QDir::tempPath().toUtf8() + "/zv-no-bus-" +
                               QByteArray::number(QCoreApplication::applicationPid()) + "/socket";
    qputenv("DBUS_SESSION_BUS_ADDRESS", nowhere);
    QCoreApplication app(argc, argv);
    TstSealedFileStorageNoSecretService test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sealed_file_storage_no_secret_service.moc"
