#include "platform/sealed_file_storage.h"
#include "task_errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void putBytes(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Keychain entries of one test never meet those of another running at the same time.
QString freshService()
{
    return u"zv-test-sealed-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
}
} // namespace

using zvtest::errorOf;

class TstSealedFileStorage : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_service;
    QString path() const { return m_dir->filePath(u"store/protected_storage.sealed"_s); }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_service = freshService();
    }

    void roundTripAndFirstUseCreatesFile()
    {
        SealedFileStorage s(path(), m_service);
        QVERIFY(!QCoro::waitFor(s.read(u"access_token"_s)));
        QVERIFY(QFile::exists(path()));
        QCoro::waitFor(s.write(u"access_token"_s, u"a.b.c"_s));
        QCoro::waitFor(s.write(u"theme_mode"_s, u"dark"_s));
        QCoro::waitFor(s.write(u"access_token"_s, u"d.e.f"_s));
        QCOMPARE(QCoro::waitFor(s.read(u"access_token"_s)), u"d.e.f"_s);
        QCoro::waitFor(s.remove(u"access_token"_s));
        QCoro::waitFor(s.remove(u"never_there"_s));
        QVERIFY(!QCoro::waitFor(s.read(u"access_token"_s)));
        QCOMPARE(QCoro::waitFor(s.read(u"theme_mode"_s)), u"dark"_s);

        // Owner only, even when the file had been opened up in between.
        QVERIFY(QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                  QFile::ReadOther));
        QCoro::waitFor(s.write(u"theme_mode"_s, u"light"_s));
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    void readAllAndDeleteAll()
    {
        SealedFileStorage s(path(), m_service);
        const QMap<QString, QString> values{
            {u"a"_s, u"1"_s}, {u"contact_shared_key_abc_7"_s, u"Zm9v"_s}, {u"пустое"_s, QString()}};
        for (auto it = values.begin(); it != values.end(); ++it)
            QCoro::waitFor(s.write(it.key(), it.value()));
        QCOMPARE(QCoro::waitFor(s.readAll()), values);
        QCoro::waitFor(s.deleteAll());
        QVERIFY(QCoro::waitFor(s.readAll()).isEmpty());
        QCoro::waitFor(s.write(u"after"_s, u"x"_s));
        QCOMPARE(QCoro::waitFor(s.readAll()).keys(), QStringList{u"after"_s});
    }

    void secondStoreSeesWrites()
    {
        SealedFileStorage first(path(), m_service);
        SealedFileStorage second(path(), m_service);
        QCoro::waitFor(first.write(u"k1"_s, u"one"_s));
        QCOMPARE(QCoro::waitFor(second.read(u"k1"_s)), u"one"_s);
        QCoro::waitFor(second.write(u"k2"_s, u"two"_s));
        QCoro::waitFor(first.remove(u"k1"_s));
        const QMap<QString, QString> expected{{u"k2"_s, u"two"_s}};
        QCOMPARE(QCoro::waitFor(second.readAll()), expected);
        // A store opened later, with nothing cached, reads the same.
        QCOMPARE(QCoro::waitFor(SealedFileStorage(path(), m_service).readAll()), expected);
    }

    void operationsRunInCallOrder()
    {
        SealedFileStorage s(path(), m_service);
        SealedFileStorage other(path(), m_service);
        std::vector<QCoro::Task<void>> writes;
        std::vector<QCoro::Task<std::optional<QString>>> reads;
        constexpr int n = 40;
        for (int i = 0; i < n; ++i) {
            // Alternate the two stores: both share one order on the file.
            SealedFileStorage &w = i % 2 ? other : s;
            writes.push_back(w.write(u"k"_s, QString::number(i)));
            writes.push_back(w.write(u"k"_s + QString::number(i), QString::number(i)));
            reads.push_back(s.read(u"k"_s));
        }
        writes.push_back(s.remove(u"k"_s));
        auto last = s.read(u"k"_s);
        auto all = s.readAll();

        for (int i = 0; i < n; ++i)
            QCOMPARE(QCoro::waitFor(std::move(reads[size_t(i)])), QString::number(i));
        for (auto &w : writes)
            QCoro::waitFor(std::move(w));
        QVERIFY(!QCoro::waitFor(std::move(last)));
        QCOMPARE(QCoro::waitFor(std::move(all)).size(), n);
    }

    void nothingInTheClear()
    {
        const QString token = u"eyJhbGciOiJIUzI1NiJ9.c2VjcmV0LXRva2Vu.sig-1234567890"_s;
        SealedFileStorage s(path(), m_service);
        QCoro::waitFor(s.write(u"refresh_token"_s, token));
        QCoro::waitFor(s.write(u"private_key"_s, u"Привет-секрет"_s));
        const QByteArray onDisk = fileBytes(path());
        QVERIFY(!onDisk.isEmpty());
        for (const QString &needle : {token, u"refresh_token"_s, u"private_key"_s, u"Привет-секрет"_s}) {
            QVERIFY(!onDisk.contains(needle.toUtf8()));
            QVERIFY(!onDisk.contains(needle.toLatin1().toBase64()));
        }
        // Every write seals under a fresh nonce.
        QCoro::waitFor(s.write(u"refresh_token"_s, token));
        QVERIFY(fileBytes(path()) != onDisk);
        // Nothing but the store itself is left in the folder.
        QCOMPARE(QDir(m_dir->filePath(u"store"_s)).entryList(QDir::Files),
                 QStringList{u"protected_storage.sealed"_s});
    }

    void unreadableFileIsReportedAndKept_data()
    {
        QTest::addColumn<int>("damage");
        QTest::addColumn<QString>("cause");
        QTest::newRow("flipped ciphertext byte") << 0 << u"повреждён или запечатан другим ключом"_s;
        QTest::newRow("flipped tag byte") << 1 << u"повреждён или запечатан другим ключом"_s;
        QTest::newRow("cut short") << 2 << u"обрезан"_s;
        QTest::newRow("empty file") << 3 << u"обрезан"_s;
        QTest::newRow("other key") << 4 << u"запечатан другим ключом"_s;
        QTest::newRow("key gone from the Secret Service") << 5 << u"его ключа нет в Secret Service"_s;
    }

    void unreadableFileIsReportedAndKept()
    {
        QFETCH(int, damage);
        QFETCH(QString, cause);
        QCoro::waitFor(SealedFileStorage(path(), m_service).write(u"access_token"_s, u"t"_s));
        QByteArray data = fileBytes(path());
        QString service = m_service;
        switch (damage) {
        case 0:
            data[20] = char(data[20] ^ 0x01);
            break;
        case 1:
            data[data.size() - 1] = char(data[data.size() - 1] ^ 0x80);
            break;
        case 2:
            data.truncate(20);
            break;
        case 3:
            data.clear();
            break;
        case 4: {
            // A file sealed under another store's key.
            const QString otherPath = m_dir->filePath(u"other.sealed"_s);
            QCoro::waitFor(SealedFileStorage(otherPath, freshService()).write(u"x"_s, u"y"_s));
            data = fileBytes(otherPath);
            break;
        }
        case 5:
            service = freshService();
            break;
        }
        putBytes(path(), data);

        SealedFileStorage s(path(), service);
        for (int round = 0; round < 2; ++round) {
            const QString error = round == 0 ? errorOf(s.read(u"access_token"_s))
                                             : errorOf(s.write(u"access_token"_s, u"new"_s));
            QVERIFY2(error.contains(cause), qPrintable(error));
            QVERIFY(error.contains(path()));
        }
        QVERIFY(!errorOf(s.readAll()).isEmpty());
        QVERIFY(!errorOf(s.deleteAll()).isEmpty());
        QCOMPARE(fileBytes(path()), data);
    }
};

QTEST_GUILESS_MAIN(TstSealedFileStorage)
#include "tst_sealed_file_storage.moc"
