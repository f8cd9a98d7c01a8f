/*
 * Unit tests for Preferences, a key/value store kept in a JSON file, and for KnownFolders. Every
 * test works on prefs/preferences.json inside one temporary directory, and init deletes that file
 * and its ".other" sibling before each slot and row. Tests open a second Preferences on the same
 * path to prove what reached the disk. They use setBeforeCommit either to count commits or to
 * abort them, and FileSizeLimit to make the disk refuse writes. Together they check typed
 * round-trips, typed lookups that return empty on a mismatch, no write for a change that alters
 * nothing, the old file surviving a failed write, and clear emptying memory and disk even when
 * nothing can be written.
 */
#include "file_bytes.h"
#include "file_size_limit.h"
#include "platform/known_folders.h"
#include "platform/preferences.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using zvtest::fileBytes;

class TstPreferences : public QObject
{
    Q_OBJECT
private:
    // Lives as long as the test object, so every slot shares one directory and relies on init for
    // a clean start.
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(u"prefs/preferences.json"_s); }

private slots:
    void init()
    {
        QFile::remove(path());
        QFile::remove(path() + u".other"_s);
    }

    void roundTripSurvivesReopening()
    {
        {
            // The inner scope closes the writer first, so the second instance sees only what
            // reached the file.
            Preferences p(path());
            QVERIFY(p.setString(u"notification_launch_data"_s, u"{\"sender_id\":42}"_s));
            // A value past 32 bits and a negative one show that integers keep 64 bits and their
            // sign; the Cyrillic name checks that non-ASCII text comes back unchanged.
            QVERIFY(p.setInt(u"valid_dec_size_f1"_s, 5'000'000'000LL));
            QVERIFY(p.setInt(u"negative"_s, -7));
            QVERIFY(p.setBool(u"show_avatar"_s, false));
            QVERIFY(p.setString(u"firstname_7"_s, u"Анна"_s));
        }
        Preferences p(path());
        QCOMPARE(p.getString(u"notification_launch_data"_s), u"{\"sender_id\":42}"_s);
        QCOMPARE(p.getInt(u"valid_dec_size_f1"_s), 5'000'000'000LL);
        QCOMPARE(p.getInt(u"negative"_s), -7);
        QCOMPARE(p.getBool(u"show_avatar"_s), false);
        QCOMPARE(p.getString(u"firstname_7"_s), u"Анна"_s);
    }

    void missingKeyAndOtherTypeGiveNone()
    {
        Preferences p(path());
        QVERIFY(p.setString(u"s"_s, u"1"_s));
        QVERIFY(p.setBool(u"b"_s, true));
        QVERIFY(!p.getString(u"absent"_s));
        // Lookups are typed: the string "1" is read neither as an int nor as a bool, and a bool is
        // not read as a string.
        QVERIFY(!p.getInt(u"s"_s));
        QVERIFY(!p.getBool(u"s"_s));
        QVERIFY(!p.getString(u"b"_s));
        QVERIFY(!p.containsKey(u"absent"_s));
    }

    void removeAndClear()
    {
        {
            Preferences p(path());
            QVERIFY(p.setString(u"a"_s, u"1"_s));
            QVERIFY(p.setString(u"b"_s, u"2"_s));
            QVERIFY(p.setInt(u"c"_s, 3));
            QVERIFY(p.remove(u"a"_s));
            // The comparison is order-sensitive, so keys() must list b before c.
            QCOMPARE(p.keys(), QStringList({u"b"_s, u"c"_s}));
            QVERIFY(p.clear());
            QVERIFY(p.keys().isEmpty());
        }
        // A fresh instance shows that clear emptied the file as well as memory.
        QVERIFY(Preferences(path()).keys().isEmpty());
    }

    // A change that leaves the map as the file holds it writes nothing: start-up removes the
    // launch data on every start, usually absent, and must not sync a file for it.
    void unchangedMapWritesNothing_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<bool>("reopened");
        // Rows: no file at all; a file at path while the tested instance wrote its own ".other"
        // file; the tested instance loaded its map from path.
        QTest::newRow("no file yet") << false << false;
        QTest::newRow("written by this instance") << true << false;
        QTest::newRow("read from the file") << true << true;
    }

    void unchangedMapWritesNothing()
    {
        QFETCH(bool, fileExists);
        QFETCH(bool, reopened);
        if (fileExists)
            QVERIFY(Preferences(path()).setString(u"k"_s, u"v"_s));
        // In the middle row the writer is replaced by one on ".other" that writes k=v before the
        // hook exists, so that write is not counted.
        std::unique_ptr<Preferences> writer = std::make_unique<Preferences>(path());
        if (fileExists && !reopened) {
            writer = std::make_unique<Preferences>(path() + u".other"_s);
            QVERIFY(writer->setString(u"k"_s, u"v"_s));
        }
        Preferences &p = *writer;
        int commits = 0;
        // The hook counts each commit and returns true so the commit goes ahead.
        p.setBeforeCommit([&commits] {
            ++commits;
            return true;
        });
        // Removing an absent key, and setting k to the value it already has, leave the map as the
        // file holds it, so commits stays 0 and no file appears in the first row.
        QVERIFY(p.remove(u"notification_launch_data"_s));
        if (fileExists)
            QVERIFY(p.setString(u"k"_s, u"v"_s));
        QCOMPARE(commits, 0);
        QCOMPARE(QFile::exists(p.filePath()), fileExists);
        // A real change still writes, and so does removing what is there.
        QVERIFY(p.setString(u"notification_launch_data"_s, u"{}"_s));
        QVERIFY(p.remove(u"notification_launch_data"_s));
        QCOMPARE(commits, 2);
        QCOMPARE(Preferences(p.filePath()).containsKey(u"notification_launch_data"_s), false);
    }

    void interruptedWriteLeavesOldFileWhole()
    {
        Preferences p(path());
        QVERIFY(p.setString(u"k"_s, u"old"_s));
        const QByteArray before = fileBytes(path());

        // A hook returning false aborts the commit: the setter answers false, and memory, a reopen
        // and the file bytes all still give "old".
        p.setBeforeCommit([] { return false; });
        QVERIFY(!p.setString(u"k"_s, u"new"_s));

        QCOMPARE(fileBytes(path()), before);
        QCOMPARE(p.getString(u"k"_s), u"old"_s);
        QCOMPARE(Preferences(path()).getString(u"k"_s), u"old"_s);
        // No temporary file is left behind.
        QCOMPARE(QDir(m_dir.filePath(u"prefs"_s)).entryList(QDir::Files), QStringList{u"preferences.json"_s});
    }

    // A full disk refuses the new file at any byte: the change answers false and nothing changes.
    void fullDiskLeavesOldFileWhole_data()
    {
        // Each row from addFullDiskRows supplies the fits byte count used below.
        addFullDiskRows();
    }

    void fullDiskLeavesOldFileWhole()
    {
        QFETCH(qint64, fits);
        Preferences p(path());
        QVERIFY(p.setString(u"k"_s, u"old"_s));
        const QByteArray before = fileBytes(path());
        const QString longer(4000, u'n');
        // The new file is compact JSON, {"k":"old","l":""} being 18 bytes, plus 4000 'n's, so 4018
        // bytes, which the final size check confirms exactly.
        const qint64 newSize = qint64(R"({"k":"old","l":""})"_L1.size()) + longer.size();
        {
            // The limit holds only within this scope; once it ends the same write succeeds.
            const FileSizeLimit full(fileSizeLimit(fits, newSize));
            QVERIFY(full.isActive());
            QVERIFY(!p.setString(u"l"_s, longer));
        }
        QCOMPARE(fileBytes(path()), before);
        // The failed write also leaves memory untouched, so the key is still absent.
        QCOMPARE(p.getString(u"l"_s), std::nullopt);
        QCOMPARE(Preferences(path()).keys(), QStringList{u"k"_s});
        QCOMPARE(QDir(m_dir.filePath(u"prefs"_s)).entryList(QDir::Files), QStringList{u"preferences.json"_s});
        QVERIFY(p.setString(u"l"_s, longer));
        QCOMPARE(qint64(fileBytes(path()).size()), newSize);
    }

    // Clearing is what a sign-out does: what the last account left goes from memory and from disk
    // even when no new file can be written.
    void clearGoesWhenNoFileCanBeWritten_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("interrupted write") << false;
        QTest::newRow("full disk") << true;
    }

    void clearGoesWhenNoFileCanBeWritten()
    {
        QFETCH(bool, fullDisk);
        Preferences p(path());
        QVERIFY(p.setString(u"firstname_7"_s, u"Анна"_s));
        QVERIFY(p.setString(u"notification_launch_data"_s, u"{\"sender_id\":7}"_s));
        {
            // The optional lets the limit exist only in the full-disk row, while the other row
            // aborts through the hook instead.
            std::optional<FileSizeLimit> full;
            if (fullDisk)
                full.emplace(1); // not even "{}"
            else
                p.setBeforeCommit([] { return false; });
            // clear answers true even though no new file can be written, and the reopen below
            // shows the old data is gone from disk.
            QVERIFY(p.clear());
        }
        QVERIFY(p.keys().isEmpty());
        QVERIFY(Preferences(path()).keys().isEmpty());
        // An empty function removes the hook, so the next write commits normally.
        p.setBeforeCommit({});
        QVERIFY(p.setBool(u"x"_s, true));
        QCOMPARE(Preferences(path()).keys(), QStringList{u"x"_s});
    }

    void damagedFileStartsEmpty()
    {
        // The file is written by hand with invalid JSON; Preferences opens it as empty, and the
        // next set replaces it.
        QDir().mkpath(m_dir.filePath(u"prefs"_s));
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{not json");
        f.close();
        Preferences p(path());
        QVERIFY(p.keys().isEmpty());
        QVERIFY(p.setBool(u"x"_s, true));
        QCOMPARE(Preferences(path()).getBool(u"x"_s), true);
    }

    void processWideInstance()
    {
        auto p = std::make_shared<Preferences>(path());
        // The instance is reset to null afterwards so no later test sees this one.
        Preferences::setInstance(p);
        QCOMPARE(Preferences::instance().get(), p.get());
        Preferences::setInstance(nullptr);
    }

    void applicationSupportFolderIsCreated()
    {
        // applicationSupport returns an absolute folder that exists once the call returns, and the
        // default preferences file lies inside it.
        const QString folder = KnownFolders::applicationSupport();
        QVERIFY(QDir::isAbsolutePath(folder));
        QVERIFY(QDir(folder).exists());
        QVERIFY(Preferences::defaultFilePath().startsWith(folder + u'/'));
        QVERIFY(QDir::isAbsolutePath(KnownFolders::temporary()));
    }
};

QTEST_GUILESS_MAIN(TstPreferences)
#include "tst_preferences.moc"
