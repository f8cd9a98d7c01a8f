#include "file_bytes.h"
#include "platform/sealed_file_storage.h"
#include "task_errors.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using namespace Qt::StringLiterals;
using zvtest::errorOf;
using zvtest::fileBytes;

// Runs in a Secret Service of its own, whose login collection it locks; with no display there
// is no one to answer the unlock prompt, as when the user dismisses it.
class TstSealedFileStorageLocked : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QStringList m_services;
    QList<QByteArray> m_sealed;
    QString path(int store) const { return m_dir.filePath(u"s%1/protected_storage.sealed"_s.arg(store)); }

private slots:
    void initTestCase()
    {
        for (int store = 0; store < 2; ++store) {
            m_services += u"zv-test-locked-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
            QCOMPARE(errorOf(SealedFileStorage(path(store), m_services.last()).write(u"access_token"_s, u"t"_s)),
                     QString());
            m_sealed += fileBytes(path(store));
        }
        QDBusMessage lock = QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
                                                           u"org.freedesktop.Secret.Service"_s, u"Lock"_s);
        lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(u"/org/freedesktop/secrets/collection/login"_s)});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(lock);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    void lockedKeyLeavesTheFile_data()
    {
        QTest::addColumn<int>("store");
        QTest::addColumn<bool>("ahead");
        QTest::newRow("first operation") << 0 << false;
        QTest::newRow("opened ahead") << 1 << true;
    }

    // The key is there, only locked: the file is reported, kept as it is, and nothing is set
    // aside, so that the account is still signed in once the collection is unlocked.
    void lockedKeyLeavesTheFile()
    {
        QFETCH(int, store);
        QFETCH(bool, ahead);
        SealedFileStorage s(path(store), m_services[store]);
        if (ahead) {
            s.beginOpening();
            QVERIFY(!s.finishOpening(std::chrono::seconds(20)));
        }
        const QString error = errorOf(s.read(u"access_token"_s));
        QVERIFY2(error.contains(u"Secret Service"_s), qPrintable(error));
        QCOMPARE(errorOf(s.write(u"access_token"_s, u"new"_s)).isEmpty(), false);
        QCOMPARE(fileBytes(path(store)), m_sealed[store]);
        const QDir folder = QFileInfo(path(store)).absoluteDir();
        QCOMPARE(folder.entryList({u"*"_s + SealedFileStorage::damagedMark + u'*'}, QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(TstSealedFileStorageLocked)
#include "tst_sealed_file_storage_locked.moc"
