/*
 * Tests for BubbleMediaState, a chat bubble's media logic, built the way QML builds one: made
 * calls classBegin and sets the fields, then each test calls componentComplete, or restart for a
 * reused bubble, and watches what the bubble decides. They cover the auto-download limits per
 * message type, sizes that arrive later, local copies, taps and progress, reuse for another
 * message, message keys, image sizes read from file headers, video thumbnails made by running an
 * external program, and the text and box helpers. thumbnailDelay and ffmpegProgram are static
 * hooks shared by all instances; the delay is shortened once for the suite, and each test that
 * swaps the program restores it with a scope guard.
 */
#include "generated_media.h"

#include "presentation/screens/chat/bubble_media_state.h"
#include "presentation/screens/chat/local_copies.h"
#include "presentation/screens/chat/media_cache_manager.h"

#include <QImage>
#include <QScopeGuard>
#include <QtEndian>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// One MiB as a 64-bit constant, so products such as 100 * mib are 64-bit.
constexpr qint64 mib = 1024 * 1024;

// The checksum of a PNG chunk.
quint32 crc32(const QByteArray &bytes)
{
    // A bitwise, reflected CRC-32 as the PNG standard defines it: the register starts at all ones,
    // each byte is shifted in least significant bit first against the polynomial 0xedb88320, and
    // the result is inverted.
    quint32 c = 0xffffffffu;
    for (const char byte : bytes) {
        c ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xffffffffu;
}

// The defaults describe an image (type 1, going by the row names elsewhere) with file id F1, no
// size, auto-download allowed, no local file and message id 1. Tests change single fields with
// designated initializers.
struct Fields
{
    int type = 1;
    QString fileId = u"F1"_s;
    QVariant size{};
    bool autoDownload = true;
    QString localFile{};
    QVariant id = 1;
};

// A bubble's media state as the list makes one: fields set, then completed.
std::unique_ptr<BubbleMediaState> made(const Fields &f)
{
    // classBegin comes before the setters, and the spies attach after made returns, so the
    // decisions the tests count happen in componentComplete or restart.
    auto s = std::make_unique<BubbleMediaState>();
    s->classBegin();
    s->setMessageType(f.type);
    s->setMessageId(f.id);
    s->setFileId(f.fileId);
    s->setFileSizeValue(f.size);
    s->setAutoDownload(f.autoDownload);
    s->setLocalFile(f.localFile);
    return s;
}

} // namespace

// When a bubble fetches its file without a tap, its taps, the progress it follows, the sizes it
// settles, the image sizes and video thumbnails it learns, and the texts and boxes it shows.
class TstBubbleMediaState : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Fills the file with size 'x' bytes. On failure it only warns and still returns the path, so
    // the later size check fails visibly.
    QString writeFile(const QString &name, qsizetype bytes)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(bytes, 'x')) != bytes)
            qWarning("could not write");
        return file.fileName();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // thumbnailDelay is reached by reference, so setting 1 ms shortens the wait before a
        // thumbnail run for every test in the suite.
        BubbleMediaState::thumbnailDelay() = 1ms;
    }

    // Going by the rows: an image follows the autoDownload flag but needs a known size; a video is
    // fetched up to 20971520 bytes (20 MiB) and not one byte more; voice and video notes are
    // fetched with no size, or even with autoDownload false at 100 MiB. A file (type 3) is not
    // fetched when its size is 0, negative, or 1024^5 given as a double.
    void autoDownload_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("size");
        QTest::addColumn<bool>("autoDownload");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("image 5 MiB") << 1 << QVariant(5 * mib) << true << true;
        // The conversation passes autoDownload false above 10 MiB.
        QTest::newRow("image 15 MiB") << 1 << QVariant(15 * mib) << false << false;
        QTest::newRow("video 25 MiB") << 2 << QVariant(25 * mib) << true << false;
        QTest::newRow("video at the limit") << 2 << QVariant(qint64(20971520)) << true << true;
        QTest::newRow("video one above") << 2 << QVariant(qint64(20971521)) << true << false;
        QTest::newRow("voice note without size") << 5 << QVariant() << true << true;
        QTest::newRow("video note 100 MiB") << 4 << QVariant(100 * mib) << false << true;
        QTest::newRow("image without size") << 1 << QVariant() << true << false;
        QTest::newRow("file size 0") << 3 << QVariant(0) << true << false;
        QTest::newRow("negative size") << 3 << QVariant(-5) << true << false;
        QTest::newRow("1024^5") << 3 << QVariant(1125899906842624.0) << true << false;
    }
    void autoDownload()
    {
        QFETCH(int, type);
        QFETCH(QVariant, size);
        QFETCH(bool, autoDownload);
        QFETCH(bool, fetched);
        auto s = made({.type = type, .size = size, .autoDownload = autoDownload});
        QSignalSpy download(s.get(), &BubbleMediaState::downloadRequested);
        QSignalSpy ensure(s.get(), &BubbleMediaState::ensureLocalFileRequested);
        s->componentComplete();
        QCOMPARE(download.size(), fetched ? 1 : 0);
        QCOMPARE(s->downloadActive(), fetched);
        // Every row, fetched or not, asks at least once for its local copy to be checked.
        QVERIFY(ensure.size() >= 1);
        QCOMPARE(s->isDownloading(), fetched);
    }

    // A size arriving with a later version starts the fetch then; a local copy asks nothing.
    void sizeArrivesLater()
    {
        // Without a size the image is not fetched. A size set after completion makes the bubble
        // decide again, but the fetch comes later rather than inside the setter, hence the wait.
        auto s = made({.type = 1});
        QSignalSpy download(s.get(), &BubbleMediaState::downloadRequested);
        s->componentComplete();
        QCOMPARE(download.size(), 0);
        s->setFileSizeValue(2 * mib);
        QVERIFY(download.wait(1000));
        QCOMPARE(s->resolvedFileSize(), 2 * mib);

        auto big = made({.type = 1});
        QSignalSpy none(big.get(), &BubbleMediaState::downloadRequested);
        big->componentComplete();
        // 30 MiB is refused even with autoDownload true; the bubble then needs a manual download
        // and reports tooLarge. The short wait gives a deferred decision time to show.
        big->setFileSizeValue(30 * mib);
        QTest::qWait(20);
        QCOMPARE(none.size(), 0);
        QVERIFY(big->needsManualDownload());
        QVERIFY(big->tooLarge());
    }

    // The message says size 0, but the copy on disk has 1234 bytes, and the disk's size is the one
    // resolved. With an existing copy, neither a download nor a local file check is asked for.
    void localCopyGivesSize()
    {
        const QString path = writeFile(u"copy.bin"_s, 1234);
        auto s = made({.type = 3, .size = 0, .localFile = path});
        QSignalSpy download(s.get(), &BubbleMediaState::downloadRequested);
        QSignalSpy ensure(s.get(), &BubbleMediaState::ensureLocalFileRequested);
        s->componentComplete();
        QCOMPARE(s->resolvedFileSize(), 1234);
        QCOMPARE(download.size(), 0);
        QCOMPARE(ensure.size(), 0);
        QVERIFY(s->hasExistingLocalFile());
    }

    // Taps: a fetch once, a stop only of the bubble's own, the end by progress or by the answer;
    // a copy that left the disk is fetched again.
    void taps()
    {
        // A 50 MiB file is not fetched on its own. A stop before any tap of this bubble's is
        // ignored, and a second tap while fetching asks nothing new.
        auto s = made({.type = 3, .size = 50 * mib});
        QSignalSpy download(s.get(), &BubbleMediaState::downloadRequested);
        QSignalSpy stop(s.get(), &BubbleMediaState::stopDownloadRequested);
        s->componentComplete();
        s->handleStopDownload();
        QCOMPARE(stop.size(), 0);
        s->handleDownload();
        s->handleDownload();
        QCOMPARE(download.size(), 1);
        s->setTransferProgress(0.0);
        s->setTransferProgress(0.5);
        QVERIFY(s->downloadActive());
        s->setTransferProgress(QVariant());
        QVERIFY(!s->downloadActive());
        QVERIFY(!s->isDownloading());

        s->handleDownload();
        s->handleStopDownload();
        QCOMPARE(stop.size(), 1);
        QVERIFY(!s->downloadActive());

        s->handleDownload();
        // Only a fetchFinished with this bubble's file id F1 ends its fetch; "other" is ignored.
        s->fetchFinished(u"other"_s);
        QVERIFY(s->downloadActive());
        s->fetchFinished(u"F1"_s);
        QVERIFY(!s->downloadActive());

        const QString path = writeFile(u"gone.bin"_s, 10);
        s->setLocalFile(path);
        QTest::qWait(5);
        s->handleDownload();
        QCOMPARE(download.size(), 3);
        QFile::remove(path);
        s->handleDownload();
        QCOMPARE(download.size(), 4);
    }

    // A bubble the list reuses for another message: nothing of the last one stays, and the new
    // one asks for its file and decides its download as a fresh bubble would.
    void restartForAnotherMessage()
    {
        const QString picture = writeFile(u"seen.png"_s, 10);
        // A text row with no file id asks for no local copy check.
        auto s = made({.type = 0, .fileId = QString()});
        QSignalSpy download(s.get(), &BubbleMediaState::downloadRequested);
        QSignalSpy ensure(s.get(), &BubbleMediaState::ensureLocalFileRequested);
        s->componentComplete();
        QCOMPARE(ensure.size(), 0);

        // A text row becomes a small photo with its size: fetched at once.
        s->setMessageType(1);
        s->setMessageId(2);
        s->setFileId(u"F2"_s);
        s->setFileSizeValue(70000);
        // restart decides at once, without waiting: the 70000-byte photo is fetched straight away.
        s->restart();
        QVERIFY(ensure.size() >= 1);
        QCOMPARE(download.size(), 1);
        QVERIFY(s->downloadActive());

        // The same row, now a large video: the last fetch and size are gone, nothing is fetched.
        s->setMessageType(2);
        s->setMessageId(3);
        s->setFileId(u"F3"_s);
        s->setFileSizeValue(30 * mib);
        // The 30 MiB video is above the 20 MiB limit. The earlier fetch's active state and size
        // are gone, and no new request is made.
        s->restart();
        QVERIFY(!s->downloadActive());
        QVERIFY(s->needsManualDownload());
        QCOMPARE(s->resolvedFileSize(), 30 * mib);
        QCOMPARE(download.size(), 1);

        // Then a file already on disk: no fetch, its size from the disk.
        s->setMessageType(3);
        s->setMessageId(4);
        s->setFileId(u"F4"_s);
        s->setFileSizeValue(QVariant());
        s->setLocalFile(picture);
        // The size comes from the 10-byte file on disk, so no manual download is needed, and no
        // fetch appears even after the wait.
        s->restart();
        QCOMPARE(s->resolvedFileSize(), 10);
        QVERIFY(!s->needsManualDownload());
        QCOMPARE(download.size(), 1);
        QTest::qWait(20);
        QCOMPARE(download.size(), 1);
    }

    // A download another part of the conversation runs shows as downloading, not as this bubble's.
    void othersDownload()
    {
        // Progress arrives without a tap of this bubble's: isDownloading is true while
        // downloadActive, which tracks the bubble's own fetch, stays false.
        auto s = made({.type = 2, .size = 30 * mib});
        s->componentComplete();
        s->setTransferProgress(0.25);
        QVERIFY(s->isDownloading());
        QVERIFY(!s->downloadActive());
    }

    void keysStayApart()
    {
        // With no message ids, two bubbles still get different keys. A temporary id 77 gives the
        // key "77", and a message id set later replaces it with "5".
        auto a = made({.type = 1, .id = QVariant()});
        auto b = made({.type = 1, .id = QVariant()});
        QVERIFY(a->messageKeyId() != b->messageKeyId());
        a->setTempId(77);
        QCOMPARE(a->messageKeyId(), u"77"_s);
        a->setMessageId(5);
        QCOMPARE(a->messageKeyId(), u"5"_s);
    }

    // A real 400 x 100 PNG, a small PNG whose header claims 30000 x 20000, and 5000 bytes of
    // garbage that should yield 0 x 0.
    void imageSizes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("png") << u"png"_s << QSize(400, 100);
        QTest::newRow("huge png") << u"huge"_s << QSize(30000, 20000);
        QTest::newRow("not an image") << u"junk"_s << QSize(0, 0);
    }
    void imageSizes()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, expected);
        const QString path = m_dir.filePath(kind + u".png"_s);
        if (kind == u"png") {
            QVERIFY(QImage(400, 100, QImage::Format_RGB32).save(path));
        } else if (kind == u"huge") {
            // A header claiming 30000 x 20000: the size is read, nothing that large decoded.
            QVERIFY(QImage(30, 20, QImage::Format_RGB32).save(path, "PNG"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The first 33 bytes hold the 8-byte PNG signature and the IHDR chunk: a 4-byte
            // length, a 4-byte type, 13 data bytes and a 4-byte CRC. Width and height are
            // big-endian at offsets 16 and 20.
            QByteArray head = file.read(33);
            const qint32 dims[2] = {qToBigEndian(qint32(30000)), qToBigEndian(qint32(20000))};
            head.replace(16, 8, reinterpret_cast<const char *>(dims), 8);
            // The CRC covers the chunk type and data, 17 bytes from offset 12, and is written back
            // at 29; without it a reader could reject the changed header.
            const quint32 crc = qToBigEndian(crc32(head.mid(12, 17)));
            head.replace(29, 4, reinterpret_cast<const char *>(&crc), 4);
            file.seek(0);
            file.write(head);
        } else {
            QVERIFY(zvtest::writeGarbage(path, 5000));
        }
        // Adding the first character of the row tag ('p', 'h' or 'n') to 9000 gives each row its
        // own message id.
        auto s = made({.type = 1, .size = 100, .localFile = path, .id = 9000 + QTest::currentDataTag()[0]});
        QSignalSpy changed(s.get(), &BubbleMediaState::changed);
        s->componentComplete();
        if (expected.isEmpty()) {
            // Nothing is expected to arrive for garbage, so a fixed 200 ms wait gives the reader
            // time to report before the check that the size is still 0 x 0.
            QTest::qWait(200);
        } else {
            QVERIFY(QTest::qWaitFor([&] { return s->mediaWidth() > 0; }, 5000));
        }
        QCOMPARE(QSize(s->mediaWidth(), s->mediaHeight()), expected);
    }

    // --- thumbnails with the real program ---

    void thumbnails_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("seconds");
        QTest::newRow("landscape 2 s") << QSize(320, 180) << 2.0;
        QTest::newRow("portrait 2 s") << QSize(180, 320) << 2.0;
        QTest::newRow("half a second") << QSize(320, 240) << 0.5;
    }
    // zvtest::makeClip writes a real clip, and the bubble's thumbnail run must report
    // thumbnailAttempted. The width becomes 400 and the height follows the ratio in integer
    // division: 400*180/320 = 225 for landscape, and 400*320/180 = 711 for portrait.
    void thumbnails()
    {
        QFETCH(QSize, size);
        QFETCH(double, seconds);
        const QString clip = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".mp4"_s);
        QVERIFY(zvtest::makeClip(clip, seconds, size));
        // A distinct id per row: 5340, 5200 and 5325.
        const QVariant id = qint64(5000 + size.width() + int(seconds * 10));
        auto s = made({.type = 2, .size = 100, .localFile = clip, .id = id});
        QSignalSpy attempted(s.get(), &BubbleMediaState::thumbnailAttempted);
        s->componentComplete();
        QVERIFY(attempted.wait(zvtest::mediaTimeout));
        QVERIFY(!s->thumbnailUrl().isEmpty());
        QCOMPARE(s->mediaWidth(), 400);
        QCOMPARE(s->mediaHeight(), 400 * size.height() / size.width());
        const QString thumb = QUrl(s->thumbnailUrl()).toLocalFile();
        // The thumbnail's own folder grants no read to group or others.
        QCOMPARE(QFileInfo(QFileInfo(thumb).absolutePath()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());
        // Inside a private folder this process made fresh, never under a fixed shared name.
        const QFileInfo root(QFileInfo(QFileInfo(thumb).absolutePath()).absolutePath());
        QVERIFY2(root.fileName().startsWith(u"zv-thumbs-"_s), qPrintable(thumb));
        // The root folder sits directly in LocalCopies' temporary folder, is owned by this user,
        // and grants nothing to group or others.
        QCOMPARE(root.absolutePath(), QFileInfo(LocalCopies::folders().temporary()).absoluteFilePath());
        QCOMPARE(root.ownerId(), uint(::getuid()));
        QCOMPARE(root.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                       QFile::WriteOther | QFile::ExeOther),
                 QFileDevice::Permissions());

        // A bubble made again finds it without running the program.
        const auto program = BubbleMediaState::ffmpegProgram();
        const auto restore = qScopeGuard([program] { BubbleMediaState::ffmpegProgram() = program; });
        // Swapping in a missing program, restored by the guard when the test ends, shows that the
        // second bubble for the same clip and id takes the thumbnail and its size from what the
        // first one left, with no thumbnailAttempted.
        BubbleMediaState::ffmpegProgram() = [] { return u"/nonexistent/ffmpeg"_s; };
        auto again = made({.type = 2, .size = 100, .localFile = clip, .id = id});
        QSignalSpy again_attempted(again.get(), &BubbleMediaState::thumbnailAttempted);
        again->componentComplete();
        QTest::qWait(30);
        QCOMPARE(again_attempted.size(), 0);
        QCOMPARE(again->thumbnailUrl(), s->thumbnailUrl());
        QCOMPARE(again->mediaBox(true), BubbleMediaState::boxSize(s->mediaWidth(), s->mediaHeight(), true));
    }

    // Two thumbnails at once never share an output; a failing or missing program and a video
    // that is no video leave no thumbnail and no hang.
    void thumbnailFailures_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("garbage");
        // "false" names a program that exits with status 1; the missing path cannot start; the
        // garbage row keeps the real program but gives it a file that is no video.
        QTest::newRow("exits 1") << u"false"_s << false;
        QTest::newRow("missing") << u"/nonexistent/ffmpeg"_s << false;
        QTest::newRow("garbage video") << QString() << true;
    }
    void thumbnailFailures()
    {
        QFETCH(QString, program);
        QFETCH(bool, garbage);
        const QString clip = m_dir.filePath(u"fail.mp4"_s);
        QVERIFY(garbage ? zvtest::writeGarbage(clip) : zvtest::makeClip(clip, 1.0, QSize(64, 64)));
        const auto saved = BubbleMediaState::ffmpegProgram();
        const auto restore = qScopeGuard([saved] { BubbleMediaState::ffmpegProgram() = saved; });
        if (!program.isEmpty())
            BubbleMediaState::ffmpegProgram() = [program] { return program; };
        // Adding the first character of the row tag ('e', 'm' or 'g') to 7000 gives each row its
        // own message id.
        auto s = made({.type = 2, .size = 100, .localFile = clip, .id = 7000 + QTest::currentDataTag()[0]});
        QSignalSpy attempted(s.get(), &BubbleMediaState::thumbnailAttempted);
        s->componentComplete();
        QVERIFY(attempted.wait(zvtest::mediaTimeout));
        QVERIFY(s->thumbnailUrl().isEmpty());
        // With no thumbnail and no learned size, the box is the one for 240 x 160.
        QCOMPARE(s->mediaBox(false), BubbleMediaState::boxSize(240, 160, false));
    }

    void concurrentThumbnails()
    {
        const QString clip = m_dir.filePath(u"pair.mp4"_s);
        QVERIFY(zvtest::makeClip(clip, 1.5, QSize(160, 90)));
        // Same clip, different message ids, both completed before either finishes: the two outputs
        // must be different files.
        auto a = made({.type = 2, .size = 100, .localFile = clip, .id = 8001});
        auto b = made({.type = 2, .size = 100, .localFile = clip, .id = 8002});
        QSignalSpy doneA(a.get(), &BubbleMediaState::thumbnailAttempted);
        QSignalSpy doneB(b.get(), &BubbleMediaState::thumbnailAttempted);
        a->componentComplete();
        b->componentComplete();
        QVERIFY(QTest::qWaitFor([&] { return doneA.size() == 1 && doneB.size() == 1; }, zvtest::mediaTimeout));
        QVERIFY(!a->thumbnailUrl().isEmpty() && !b->thumbnailUrl().isEmpty());
        QVERIFY(a->thumbnailUrl() != b->thumbnailUrl());
    }

    // --- texts and boxes ---

    void formatBytes_data()
    {
        // Units step by 1024 up to TB, with one decimal. 1048575 bytes is 1023.999 KB, which
        // rounds to "1024.0 KB" rather than moving to MB, and 1024^5 stays "1024.0 TB". Zero,
        // negative and NaN all give "0 B" without a decimal.
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << 1.0 << u"1.0 B"_s;
        QTest::newRow("500") << 500.0 << u"500.0 B"_s;
        QTest::newRow("1024") << 1024.0 << u"1.0 KB"_s;
        QTest::newRow("1536") << 1536.0 << u"1.5 KB"_s;
        QTest::newRow("1048575") << 1048575.0 << u"1024.0 KB"_s;
        QTest::newRow("1048576") << 1048576.0 << u"1.0 MB"_s;
        QTest::newRow("20 MiB") << 20971520.0 << u"20.0 MB"_s;
        QTest::newRow("0") << 0.0 << u"0 B"_s;
        QTest::newRow("negative") << -3.0 << u"0 B"_s;
        QTest::newRow("1024^5") << std::pow(1024.0, 5) << u"1024.0 TB"_s;
        QTest::newRow("not a number") << std::nan("") << u"0 B"_s;
    }
    void formatBytes()
    {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(BubbleMediaState::formatBytes(bytes), text);
    }

    void boxSizes_data()
    {
        // Sizes that fit keep their ratio: 240 x 180 becomes 260 x 195 in a narrow bubble and 320
        // x 240 in a wide one, both 4:3. Extreme shapes are clamped instead, so 4000 x 1000
        // becomes 320 x 160 rather than 4:1, and a square in a wide bubble is 250 x 250.
        QTest::addColumn<QSizeF>("source");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<QSizeF>("box");
        QTest::newRow("wide 4000x1000") << QSizeF(4000, 1000) << true << QSizeF(320, 160);
        QTest::newRow("narrow 1000x4000") << QSizeF(1000, 4000) << false << QSizeF(100, 200);
        QTest::newRow("narrow default") << QSizeF(240, 180) << false << QSizeF(260, 195);
        QTest::newRow("wide default") << QSizeF(240, 180) << true << QSizeF(320, 240);
        QTest::newRow("wide square") << QSizeF(500, 500) << true << QSizeF(250, 250);
    }
    void boxSizes()
    {
        QFETCH(QSizeF, source);
        QFETCH(bool, wide);
        QFETCH(QSizeF, box);
        QCOMPARE(BubbleMediaState::boxSize(source.width(), source.height(), wide), box);
    }

    void ringTexts()
    {
        // The transferred amount is total times fraction: 2097152 * 0.5 = 1048576, hence "1.0 MB /
        // 2.0 MB". A zero total shows a placeholder text instead, and percentText cuts down rather
        // than rounds, so 0.999 shows 99%.
        QCOMPARE(BubbleMediaState::transferredText(2097152, 0.5), u"1.0 MB / 2.0 MB"_s);
        QCOMPARE(BubbleMediaState::percentText(0.5), u"50%"_s);
        QCOMPARE(BubbleMediaState::transferredText(0, 0.5), u"Передача..."_s);
        QCOMPARE(BubbleMediaState::percentText(0.999), u"99%"_s);
    }
};

QTEST_MAIN(TstBubbleMediaState)
#include "tst_bubble_media_state.moc"
