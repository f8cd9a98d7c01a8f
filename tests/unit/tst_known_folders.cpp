#include "platform/known_folders.h"

#include <QDir>
#include <QStandardPaths>
#include <QtTest>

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
        const QString own = QStandardPaths::writableLocation(downloads ? QStandardPaths::DownloadLocation
                                                                        : QStandardPaths::DocumentsLocation);
        qputenv(variable.constData(), value.toUtf8());
        const QString folder = downloads ? KnownFolders::downloads() : KnownFolders::documents();
        qunsetenv(variable.constData());
        QCOMPARE(folder, named ? QDir::cleanPath(value) : own);
    }
};

QTEST_GUILESS_MAIN(TstKnownFolders)
#include "tst_known_folders.moc"
