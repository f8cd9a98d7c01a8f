/*
 * Checks LocalCopies in three areas. The first is the private folders and work files it makes
 * under a temporary folder. The second is the sweep that removes what killed runs left there. The
 * third is copying a file into the documents folder whole or not at all. Tests point the folder
 * getters of LocalCopies::folders() and DecryptedFiles::folders() at QTemporaryDir paths, and
 * scope guards put the old getters back. The binary is also its own helper: with
 * ZV_TEST_HOLD_FOLDER set, main runs holdFile instead of the tests, giving a real second process
 * that holds files until it is killed.
 */
#include "file_size_limit.h"
#include "presentation/screens/chat/decrypted_files.h"
#include "presentation/screens/chat/local_copies.h"

#include <QCoro/QCoroTask>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// True only if the file opened and every byte was written.
bool putFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The other process of killedProcessLeavesItsFiles: in the given temporary folder it records a
// voice note, or encrypts an upload, as the program does, says where the file is, and waits to be
// killed.
int holdFile(const QString &root, const QString &kind)
{
    // Set before anything is made, so the helper's files land in the folder the parent test is
    // watching.
    LocalCopies::folders().temporary = [root] { return root; };
    QString path;
    std::unique_ptr<QTemporaryFile> upload;
    if (kind == u"upload"_s) {
        upload = LocalCopies::uploadWorkFile();
        // 10 is the length of "ciphertext". The flush puts the bytes on disk before the path is
        // announced.
        if (!upload->open() || upload->write("ciphertext") != 10 || !upload->flush())
            return 1;
        path = upload->fileName();
    } else {
        // The recording goes inside a private folder with the voice-note prefix, which is the
        // prefix the parent's sweep looks for.
        path = LocalCopies::privateFolder(u"zv-notes-"_s, u"no folder: "_s) + u"/voice_1.m4a"_s;
        putFile(path, "plain audio");
    }
    // One line on stdout, which the parent reads with readLine. fflush is needed because a piped
    // stdout is buffered.
    std::printf("%s\n", QFile::encodeName(path).constData());
    std::fflush(stdout);
    // pause returns only when a handled signal arrives, and the loop then waits again. The process
    // therefore ends only by being killed, and upload stays open until then.
    for (;;)
        ::pause();
}

} // namespace

class TstLocalCopies : public QObject
{
    Q_OBJECT
    QTemporaryDir m_media;

private slots:
    void initTestCase()
    {
        // The start-up sweep also looks at the media folder: this test's own, empty.
        QVERIFY(m_media.isValid());
        // Both getters point at the same empty folder, which lives as long as the test object.
        DecryptedFiles::folders() = {[this] { return m_media.path(); }, [this] { return m_media.path(); }};
    }

    // What a killed run left in the temporary folder goes at the next run's first private folder;
    // whatever else lies there stays as it is, and no link is followed.
    void leftoversOfKilledRuns_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        QTest::newRow("killed run's recordings") << u"stale"_s << true;
        QTest::newRow("killed run's folder holding links") << u"stale with links"_s << true;
        QTest::newRow("folder a live run holds") << u"held"_s << false;
        QTest::newRow("link named like a folder") << u"link"_s << false;
        QTest::newRow("file named like a folder") << u"file"_s << false;
        QTest::newRow("another user's folder") << u"foreign"_s << false;
        QTest::newRow("another prefix") << u"other prefix"_s << false;
    }

    void leftoversOfKilledRuns()
    {
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        QTemporaryDir temp;
        QTemporaryDir outside;
        QVERIFY(temp.isValid() && outside.isValid());
        const QString outsideFile = outside.filePath(u"keep.txt"_s);
        QVERIFY(putFile(outsideFile, "keep"));

        const QString prefix = u"zv-notes-"_s;
        // The path of the leftover entry. The "other prefix" row names it with zv-other-, so it
        // does not match the prefix being swept.
        QString left = temp.filePath((kind == u"other prefix"_s ? u"zv-other-"_s : prefix) + u"a1b2c3"_s);
        int holder = -1;
        if (kind == u"link"_s) {
            // A symbolic link to the outside folder, under a leftover's name. The link must stay,
            // and the folder it points to must not be entered.
            QVERIFY(QFile::link(outside.path(), left));
        } else if (kind == u"file"_s) {
            QVERIFY(putFile(left, "audio"));
        } else {
            QVERIFY(QDir().mkpath(left));
            QVERIFY(putFile(left + u"/voice_1.m4a"_s, "plain audio"));
            if (kind == u"stale with links"_s) {
                // Links inside a stale folder. Removing them must not touch their targets, which
                // the check below confirms through the four bytes of keep.txt.
                QVERIFY(QFile::link(outsideFile, left + u"/to-file"_s));
                QVERIFY(QFile::link(outside.path(), left + u"/to-folder"_s));
            } else if (kind == u"held"_s) {
                // An exclusive flock on the folder, as a live run holds its own. It is released by
                // the close at the end.
                holder = ::open(QFile::encodeName(left).constData(), O_RDONLY | O_DIRECTORY);
                QVERIFY(holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) == 0);
            } else if (kind == u"foreign"_s) {
                // Handing the folder to a different uid needs root, so without root this row is
                // skipped.
                if (::geteuid() != 0)
                    QSKIP("needs root to hand a folder to another user");
                QVERIFY(::chown(QFile::encodeName(left).constData(), 65534, 65534) == 0);
            }
        }

        const auto restore =
            qScopeGuard([old = LocalCopies::folders().temporary] { LocalCopies::folders().temporary = old; });
        LocalCopies::folders().temporary = [&] { return temp.path(); };
        // Making the first private folder is what runs the sweep of leftovers.
        const QString made = LocalCopies::privateFolder(prefix, u"no folder: "_s);

        QVERIFY(made.startsWith(temp.path() + u'/' + prefix));
        QVERIFY(QFileInfo(made).isDir());
        // exists() is false for a dangling link, so isSymLink is checked too: a removed entry must
        // be neither.
        QCOMPARE(!QFileInfo(left).exists() && !QFileInfo(left).isSymLink(), removed);
        QCOMPARE(QFile(outsideFile).size(), qint64(4));
        QVERIFY(QFileInfo(outside.path()).isDir());
        // The new folder is this run's own: a sweep of another run passes it by.
        QCOMPARE(LocalCopies::removeLeftovers(prefix), 0);
        QVERIFY(QFileInfo(made).isDir());
        if (holder >= 0)
            ::close(holder);
    }

    // A real process holds its work files while it lives; once it is killed, the start-up sweep
    // takes them.
    void killedProcessLeavesItsFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("voice note being recorded") << u"recording"_s;
        QTest::newRow("upload being encrypted") << u"upload"_s;
    }
    void killedProcessLeavesItsFiles()
    {
        QFETCH(QString, kind);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const auto restore = qScopeGuard([old = LocalCopies::folders().temporary] { LocalCopies::folders().temporary = old; });
        LocalCopies::folders().temporary = [&] { return temp.path(); };
        QProcess holder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ZV_TEST_HOLD_FOLDER"_s, temp.path());
        env.insert(u"ZV_TEST_HOLD_KIND"_s, kind);
        holder.setProcessEnvironment(env);
        // The child inherits the two variables, so its main runs holdFile with them.
        holder.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(holder.waitForStarted());
        // Waits up to 10 s for the path line.
        QVERIFY(holder.waitForReadyRead(10000));
        const QString file = QString::fromLocal8Bit(holder.readLine()).trimmed();
        QVERIFY2(file.startsWith(temp.path() + u'/'), qPrintable(file));
        QVERIFY(QFileInfo::exists(file));

        // While the holder lives, its file is held, and the sweep removes nothing.
        QCOMPARE(LocalCopies::removeLeftovers(), 0);
        QVERIFY(QFileInfo::exists(file));

        holder.kill(); // SIGKILL: nothing of the process's own clean-up runs
        QVERIFY(holder.waitForFinished());
        QVERIFY(QFileInfo::exists(file));
        // After the kill, exactly one entry goes. The check below then shows that nothing is left
        // in the folder, hidden entries included.
        QCOMPARE(LocalCopies::removeLeftovers(), 1);
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A copy replaces the older one whole or not at all: a full disk leaves the older copy and no
    // stray file, and never puts a cut copy under the name whose length is then trusted.
    void copyReplacesWholeOrNotAtAll_data()
    {
        // addFullDiskRows supplies the full-disk rows of the fits column read below.
        addFullDiskRows();
        QTest::newRow("room enough") << qint64(-1'000'000);
    }

    void copyReplacesWholeOrNotAtAll()
    {
        QFETCH(qint64, fits);
        QTemporaryDir documents;
        QTemporaryDir sources;
        QVERIFY(documents.isValid() && sources.isValid());
        const auto restore =
            qScopeGuard([old = LocalCopies::folders().documents] { LocalCopies::folders().documents = old; });
        LocalCopies::folders().documents = [&] { return documents.path(); };

        QByteArray fresh(300 * 1024, Qt::Uninitialized);
        // The byte pattern changes along the file, so a cut or shifted copy cannot compare equal.
        for (qsizetype i = 0; i < fresh.size(); ++i)
            fresh[i] = char(i * 7 + i / 1024);
        const QString source = sources.filePath(u"photo.jpg"_s);
        QVERIFY(putFile(source, fresh));
        const QByteArray older = "the older copy";
        const QString copy = documents.filePath(u"dec_F1"_s);
        QVERIFY(putFile(copy, older));

        // Only a fits value below the negated file size counts as room enough. The last row gives
        // -1,000,000 < -307,200.
        const bool roomy = fits < -fresh.size();
        std::optional<QString> made;
        {
            // The limit holds only inside these braces. Runs with room get four times the file
            // size (1,228,800 bytes), and the full-disk rows get what fileSizeLimit computes from
            // fits.
            FileSizeLimit limit(roomy ? fresh.size() * 4 : fileSizeLimit(fits, fresh.size()));
            QVERIFY(limit.isActive());
            // Blocks until the copy coroutine ends; nullopt means the copy failed.
            made = QCoro::waitFor(LocalCopies::copyTo(source, u"F1"_s, u"copy failed: "_s));
        }
        QFile kept(copy);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // With no room, the older copy's bytes are still there, unchanged.
        QCOMPARE(kept.readAll(), roomy ? fresh : older);
        QCOMPARE(made.has_value(), roomy);
        // Only the copy's own name is left: no work file, hidden or not, stays behind.
        QCOMPARE(QDir(documents.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"dec_F1"_s});
        if (roomy)
            QCOMPARE(kept.permissions() & 0x0077, QFileDevice::Permissions());
    }
};

int main(int argc, char *argv[])
{
    // Checked before QCoreApplication exists. The helper run needs no application object and never
    // reaches the tests.
    if (const QString root = qEnvironmentVariable("ZV_TEST_HOLD_FOLDER"); !root.isEmpty())
        return holdFile(root, qEnvironmentVariable("ZV_TEST_HOLD_KIND"));
    QCoreApplication app(argc, argv);
    TstLocalCopies test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_local_copies.moc"
