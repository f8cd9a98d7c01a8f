/*
 * Checks KnownFolders against the environment variables it reads. The downloads and documents
 * folders follow XDG_DOWNLOAD_DIR and XDG_DOCUMENTS_DIR when these are absolute paths.
 * applicationSupport makes its folder under XDG_DATA_HOME and restricts it to the owner. Each test
 * sets its variable just before the one call and unsets it just after, so no row sees another
 * row's value.
 */
#include "platform/known_folders.h"

#include <QDir>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

class TstKnownFolders : public QObject
{
    Q_OBJECT
private slots:
    // A folder the environment names wins over the user's own; an empty or relative one does not.
    void userFolders_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("named");
        for (const QByteArray &variable : {"XDG_DOWNLOAD_DIR"_ba, "XDG_DOCUMENTS_DIR"_ba}) {
            const char *v = variable.constData();
            // The expected folder is the QDir::cleanPath form, so the untidy row below also comes
            // back as "/tmp/run-1/client/downloads".
            QTest::addRow("%s absolute", v) << variable << u"/tmp/run-1/client/downloads"_s << true;
            QTest::addRow("%s untidy", v) << variable << u"/tmp/run-1//client/downloads/"_s << true;
            QTest::addRow("%s empty", v) << variable << QString() << false;
            QTest::addRow("%s relative", v) << variable << u"downloads"_s << false;
        }
    }
    void userFolders()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QString, value);
        QFETCH(bool, named);
        const bool downloads = variable == "XDG_DOWNLOAD_DIR";
        // Read before the variable is set, as the answer expected when the variable's value is not
        // taken.
        const QString own = QStandardPaths::writableLocation(downloads ? QStandardPaths::DownloadLocation
                                                                       : QStandardPaths::DocumentsLocation);
        qputenv(variable.constData(), value.toUtf8());
        const QString folder = downloads ? KnownFolders::downloads() : KnownFolders::documents();
        qunsetenv(variable.constData());
        QCOMPARE(folder, named ? QDir::cleanPath(value) : own);
    }

    // The program's own folder is the user's alone, made so or found open from an older run; the
    // user's own data folder above it is left as it is.
    void applicationSupportIsOwnerOnly_data()
    {
        QTest::addColumn<bool>("existed");
        QTest::newRow("made now") << false;
        QTest::newRow("found open") << true;
    }
    void applicationSupportIsOwnerOnly()
    {
        QFETCH(bool, existed);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString data = home.filePath(u"data"_s);
        QVERIFY(QDir().mkpath(data));
        // 0755: all rights for the owner, and read and enter for group and others.
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                        QFile::ExeOther;
        QVERIFY(QFile::setPermissions(data, open));
        // The expected folder: the application name under data.
        const QString own = QDir(data).filePath(QCoreApplication::applicationName());
        if (existed) {
            QVERIFY(QDir().mkpath(own));
            QVERIFY(QFile::setPermissions(own, open));
        }
        // Under umask 022 a folder made by a plain mkdir comes out 0755, so owner-only rights have
        // to be set by the code itself. The old umask is put back afterwards.
        const mode_t umaskBefore = ::umask(022);
        qputenv("XDG_DATA_HOME", data.toUtf8());
        const QString folder = KnownFolders::applicationSupport();
        qunsetenv("XDG_DATA_HOME");
        ::umask(umaskBefore);
        QCOMPARE(folder, own);
        // The User flags describe the current user and are masked out. What remains must be
        // exactly the owner's three rights, with nothing for group or others.
        QCOMPARE(QFileInfo(folder).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The parent folder keeps the read and enter rights it had for others.
        QCOMPARE(QFileInfo(data).permissions() & (QFile::ReadOther | QFile::ExeOther),
                 QFile::ReadOther | QFile::ExeOther);
    }
};

QTEST_GUILESS_MAIN(TstKnownFolders)
#include "tst_known_folders.moc"
