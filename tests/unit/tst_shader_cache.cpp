/*
 * Checks ShaderCache::folder against the environment variables it reads, and ShaderCache::prepare
 * on a real small tmpfs. On that volume the test recreates the driver's sparse index file, fills
 * the disk, then has a child write into every page through a shared mapping. Mounting needs root:
 * initTestCase enters a private mount namespace once, init skips every test but "folder" without
 * it, and cleanup detaches the per-test volume. init and cleanup both clear
 * MESA_SHADER_CACHE_DISABLE, because prepare may set it and the tests read it back.
 */
#include "platform/shader_cache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using ShaderCache::Outcome;

namespace {

// The size the driver gives its index: a counter and 65,536 keys of 20 bytes.
constexpr qint64 kIndexSize = 8 + 65536 * 20;

// Converts a path to the local 8-bit encoding that the POSIX calls expect.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// A sparse index as the driver leaves it, with a few bytes written.
QString makeSparseIndex(const QString &root)
{
    const QString folder = QDir(root).filePath(u"mesa_shader_cache"_s);
    QDir().mkpath(folder);
    const QString index = QDir(folder).filePath(u"index"_s);
    // ftruncate sets the full logical size without allocating blocks; the two pwrites then
    // allocate only the pages at offsets 0 and 700000, whose bytes are read back later.
    const int fd = ::open(native(index).constData(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ::ftruncate(fd, kIndexSize) != 0)
        qFatal("cannot make the index");
    ::pwrite(fd, "head", 4, 0);
    ::pwrite(fd, "key!", 4, 700000);
    ::close(fd);
    return index;
}

qint64 allocatedBytes(const QString &path)
{
    struct stat st{};
    ::stat(native(path).constData(), &st);
    // st_blocks counts 512-byte units, so this is the space actually allocated, well under the
    // logical size for a sparse file.
    return qint64(st.st_blocks) * 512;
}

QByteArray bytesAt(const QString &path, qint64 offset)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    file.seek(offset);
    return file.read(4);
}

void fill(const QString &root)
{
    QFile filler(QDir(root).filePath(u"filler"_s));
    // Unbuffered writes reach the file system at once, so the loop stops as soon as the volume
    // refuses a 64 KiB block; the one-byte loop then takes what is left.
    filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    const QByteArray block(64 * 1024, 'x');
    while (filler.write(block) > 0) {
    }
    // The last partial block.
    while (filler.write(block.constData(), 1) > 0) {
    }
}

// Writes one byte into every page of a shared mapping of the file, as the driver does, in a child;
// answers the signal that ended it, or 0.
int signalOfPageWrites(const QString &path)
{
    // The page writes run in a child so that a SIGBUS kills only that child.
    const pid_t child = ::fork();
    if (child == 0) {
        // The default action lets SIGBUS end the child so that waitpid reports it.
        std::signal(SIGBUS, SIG_DFL); // not the test's crash handler
        const int fd = ::open(native(path).constData(), O_RDWR);
        // With a shared mapping, stores land in the file's own pages, and a page in a hole needs a
        // new block; on a full tmpfs that fails with SIGBUS.
        void *map = ::mmap(nullptr, kIndexSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // A failed mapping ends the child with status 2, which counts as 0 below.
        if (map == MAP_FAILED)
            ::_exit(2);
        const long page = ::sysconf(_SC_PAGESIZE);
        // The volatile store keeps the compiler from dropping writes whose values are never read.
        for (qint64 at = 0; at < kIndexSize; at += page)
            static_cast<volatile char *>(map)[at] = 1;
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

} // namespace

class TstShaderCache : public QObject
{
    Q_OBJECT

    bool m_canMount = false;
    // Temporary directory used as the current test's mount point; cleanup unmounts and removes it.
    std::unique_ptr<QTemporaryDir> m_mountPoint;

    // A tmpfs of its own, in this process's private mount namespace, so that a full disk is real.
    QString smallVolume(const char *size)
    {
        m_mountPoint = std::make_unique<QTemporaryDir>();
        // The tmpfs size option, such as "4m", caps the volume so that a full disk is reached
        // quickly.
        const QByteArray options = QByteArray("size=") + size;
        if (::mount("zv-test", native(m_mountPoint->path()).constData(), "tmpfs", 0,
                    options.constData())
            != 0)
            qFatal("cannot mount a tmpfs");
        return m_mountPoint->path();
    }

private slots:
    void initTestCase()
    {
        // The mount namespace needs root. Marking / recursively private keeps the test's tmpfs
        // mounts from showing outside the process.
        m_canMount = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
                     && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }

    void init()
    {
        qunsetenv("MESA_SHADER_CACHE_DISABLE");
        // Only "folder" can run without a mount.
        if (!m_canMount && QString::fromLatin1(QTest::currentTestFunction()) != u"folder"_s)
            QSKIP("needs root to mount a small file system");
    }

    void cleanup()
    {
        // MNT_DETACH unmounts even while something still holds the volume.
        if (m_mountPoint)
            ::umount2(native(m_mountPoint->path()).constData(), MNT_DETACH);
        m_mountPoint.reset();
        qunsetenv("MESA_SHADER_CACHE_DISABLE");
    }

    void folder_data()
    {
        QTest::addColumn<QString>("ownDir");
        QTest::addColumn<QString>("cacheHome");
        QTest::addColumn<QString>("expected");
        // MESA_SHADER_CACHE_DIR wins, then XDG_CACHE_HOME, then ~/.cache, each with
        // "mesa_shader_cache" appended.
        QTest::newRow("its own folder") << u"/srv/gl"_s << u"/c"_s << u"/srv/gl/mesa_shader_cache"_s;
        QTest::newRow("the cache home") << QString() << u"/c"_s << u"/c/mesa_shader_cache"_s;
        QTest::newRow("the home") << QString() << QString()
                                  << QDir::home().filePath(u".cache/mesa_shader_cache"_s);
    }
    void folder()
    {
        QFETCH(QString, ownDir);
        QFETCH(QString, cacheHome);
        QFETCH(QString, expected);
        // The old values are saved and restored around the call; isNull tells an unset variable
        // from an empty one.
        const QByteArray oldOwn = qgetenv("MESA_SHADER_CACHE_DIR");
        const QByteArray oldHome = qgetenv("XDG_CACHE_HOME");
        ownDir.isNull() ? qunsetenv("MESA_SHADER_CACHE_DIR") : qputenv("MESA_SHADER_CACHE_DIR", ownDir.toUtf8());
        cacheHome.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", cacheHome.toUtf8());
        const QString found = ShaderCache::folder();
        oldOwn.isNull() ? qunsetenv("MESA_SHADER_CACHE_DIR") : qputenv("MESA_SHADER_CACHE_DIR", oldOwn);
        oldHome.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", oldHome);
        QCOMPARE(found, expected);
    }

    // The fault itself: pages of a sparse index written after the disk filled. Unprepared, the
    // writer dies of SIGBUS; prepared, every page was allocated while there was room.
    void indexOutlivesAFullDisk_data()
    {
        QTest::addColumn<bool>("prepared");
        QTest::newRow("as the driver leaves it") << false;
        QTest::newRow("backed at start") << true;
    }
    void indexOutlivesAFullDisk()
    {
        QFETCH(bool, prepared);
        // A 4 MiB volume holds the 1310728-byte index with room to spare until fill runs.
        const QString root = smallVolume("4m");
        const QString index = makeSparseIndex(root);
        QVERIFY(allocatedBytes(index) < kIndexSize);
        if (prepared) {
            // Preparing backs every page of the index, so its allocation reaches the full size and
            // the cache stays on.
            QCOMPARE(ShaderCache::prepare(QFileInfo(index).path()), Outcome::backed);
            QVERIFY(allocatedBytes(index) >= kIndexSize);
            QVERIFY(!qEnvironmentVariableIsSet("MESA_SHADER_CACHE_DISABLE"));
        }
        // Backing the index keeps its written bytes and its size.
        QCOMPARE(bytesAt(index, 0), "head");
        QCOMPARE(bytesAt(index, 700000), "key!");
        QCOMPARE(QFileInfo(index).size(), kIndexSize);
        fill(root);
        // After the disk is full, only the unprepared index kills the writer.
        QCOMPARE(signalOfPageWrites(index), prepared ? 0 : SIGBUS);
    }

    void noRoomTurnsTheCacheOff_data()
    {
        QTest::addColumn<QByteArray>("volume");
        QTest::addColumn<bool>("withIndex");
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("offAlready");
        QTest::addColumn<int>("outcome");
        // An empty 8 MiB volume with no index is still turned off, while a 256 MiB one is left
        // untouched; a cache already off is left untouched, keeping its "1".
        QTest::newRow("sparse index, disk full") << QByteArray("4m") << true << true << false << int(Outcome::disabled);
        QTest::newRow("no index, almost full") << QByteArray("8m") << false << false << false << int(Outcome::disabled);
        QTest::newRow("no index, room") << QByteArray("256m") << false << false << false << int(Outcome::untouched);
        QTest::newRow("turned off already") << QByteArray("4m") << true << true << true << int(Outcome::untouched);
    }
    void noRoomTurnsTheCacheOff()
    {
        QFETCH(QByteArray, volume);
        QFETCH(bool, withIndex);
        QFETCH(bool, full);
        QFETCH(bool, offAlready);
        QFETCH(int, outcome);
        const QString root = smallVolume(volume.constData());
        const QString folder = QDir(root).filePath(u"mesa_shader_cache"_s);
        const QString index = withIndex ? makeSparseIndex(root) : QString();
        if (full)
            fill(root);
        if (offAlready)
            qputenv("MESA_SHADER_CACHE_DISABLE", "1");

        // prepare is given the cache folder, which does not exist in the rows without an index.
        QCOMPARE(int(ShaderCache::prepare(folder)), outcome);
        const QByteArray disable = qgetenv("MESA_SHADER_CACHE_DISABLE");
        // prepare writes "true" only when it disables the cache, and it leaves the variable alone
        // otherwise.
        QCOMPARE(disable, offAlready ? QByteArray("1") : outcome == int(Outcome::disabled) ? QByteArray("true") : QByteArray());
        // Nothing of the driver's is made or changed here.
        QCOMPARE(QFileInfo::exists(QDir(folder).filePath(u"index"_s)), withIndex);
        if (withIndex) {
            QCOMPARE(QFileInfo(index).size(), kIndexSize);
            QCOMPARE(bytesAt(index, 700000), "key!");
        }
    }
};

QTEST_GUILESS_MAIN(TstShaderCache)
#include "tst_shader_cache.moc"
