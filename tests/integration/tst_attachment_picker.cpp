/*
 * Drives the chat screen's attachment menu on a conversation that ConversationFixture opens, with
 * every file dialog answered from a ScriptedFilePicker queue that also records each dialog it was
 * asked to open. write and jpeg make the files a pick returns. choose queues one answer, triggers
 * a menu entry and waits for pickEnded, so each check sees the state only after the pick has
 * finished. init resets the conversation, the peer and both picker queues before every test. The
 * tests check the type chosen by ending, thumbnails, rejected picks with their snack bar, and the
 * frame and upload that sending produces.
 */
#include "conversation_fixture.h"
#include "scripted_file_picker.h"

#include "presentation/screens/chat/attachment_picker.h"
#include "presentation/screens/chat/send_pipeline.h"

#include <QBuffer>
#include <QImage>
#include <QtTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

// The attach menu's pickers on an open conversation: what a chosen file becomes, its thumbnail,
// the files that cannot be attached, and the attachment sent to the stand-in service.
class TstAttachmentPicker : public QObject
{
    Q_OBJECT

    ConversationFixture f;
    // One folder serves every test; rows that reuse a name such as Photo.JPG overwrite the earlier
    // file.
    QTemporaryDir m_files;
    // Installed once in initTestCase; answers is consumed one entry per pick, and requests gains
    // one entry per dialog opened.
    std::shared_ptr<ScriptedFilePicker> m_picker;
    // Recreated in init, so each test opens its chat with a new contact.
    ServiceHarness::TestUser m_peer;

    // Returns the path even when the write failed and only warns, so a broken file shows up later
    // as a failed check in the test that used it.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        // Truncate matters because the folder is shared: a shorter file written under a reused
        // name must not keep the tail of the earlier one.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            qWarning("could not write the file");
        return path;
    }

    // Encodes a solid-colour image in memory, so the bytes decode as a real JPEG of exactly this
    // size.
    static QByteArray jpeg(QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(30, 140, 220));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return bytes;
    }

    // A BMP header for an image far beyond Qt's allocation limit, with no pixels behind it.
    static QByteArray hugeBmp()
    {
        // 54 zero bytes: the 14-byte BMP file header followed by the 40-byte info header, filled
        // in field by field below.
        QByteArray b(54, '\0');
        // Stores v little-endian; for example put32(2, 70) writes 0x46, 0, 0, 0 at offsets 2 to 5.
        auto put32 = [&](int at, quint32 v) {
            for (int i = 0; i < 4; ++i)
                b[at + i] = char((v >> (8 * i)) & 0xff);
        };
        b[0] = 'B';
        b[1] = 'M';
        // The declared file size, 54 + 16 = 70, matches the bytes that are returned.
        put32(2, 54 + 16);
        // Pixel data is declared to begin right after the headers.
        put32(10, 54);
        put32(14, 40);
        // At 24 bits per pixel, 60000 × 60000 would need about 10.8 GB, while only 16 bytes follow
        // the header.
        put32(18, 60000); // width
        put32(22, 60000); // height
        // Single bytes are enough for the plane count and, at offset 28, the bit depth of 24,
        // because the higher bytes are already zero.
        b[26] = 1;
        b[28] = 24;
        return b + QByteArray(16, '\x7f');
    }

    // One pick through the menu's entry; waits for it to end.
    void choose(ChatScreenState &state, const QString &entry, const std::optional<QString> &answer)
    {
        // The answer is queued before the menu is triggered, because the picker may answer while
        // menuChosen is still running.
        m_picker->answers.enqueue(answer);
        // The spy exists before the trigger so it also records an emission made synchronously.
        QSignalSpy ended(state.attachments(), &AttachmentPicker::pickEnded);
        state.attachments()->menuChosen(entry);
        // size() == 1 covers a pick that ended inside menuChosen; otherwise the pick gets up to 10
        // s.
        QVERIFY(ended.size() == 1 || ended.wait(10000));
    }

private slots:
    void initTestCase()
    {
        // One conversation is started for the whole class; each test only resets it.
        QVERIFY(f.startConversation());
        QVERIFY(m_files.isValid());
        m_picker = ScriptedFilePicker::install();
    }

    void init()
    {
        // Every test starts from an empty conversation with a new peer.
        f.resetConversation();
        m_peer = f.harness.createUser({.firstName = u"Анна"_s, .withKeys = true});
        // Leftover answers from a failed test would otherwise feed the next test's pick.
        m_picker->answers.clear();
        m_picker->requests.clear();
    }

    void cleanupTestCase()
    {
        // Uninstalls the scripted picker.
        FilePicker::setInstance(nullptr);
        SocketService::instance().disconnect();
    }

    void typeByEnding_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("type");
        // Endings match in any letter case; only the final ending counts, and folder names are
        // ignored.
        QTest::newRow("Photo.JPG") << u"/x/Photo.JPG"_s << int(MessageType::image);
        QTest::newRow("clip.WEBM") << u"/x/clip.WEBM"_s << int(MessageType::video);
        QTest::newRow("m4v") << u"/x/a.m4v"_s << int(MessageType::video);
        QTest::newRow("heif") << u"/x/a.heif"_s << int(MessageType::image);
        QTest::newRow("no ending") << u"/x/README"_s << int(MessageType::file);
        QTest::newRow("ending inside the name") << u"/x/photo.jpg.txt"_s << int(MessageType::file);
        QTest::newRow("folder named like a video") << u"/x.mp4/notes.pdf"_s << int(MessageType::file);
    }
    void typeByEnding()
    {
        QFETCH(QString, path);
        QFETCH(int, type);
        // galleryTypeOf works on the path text alone; none of these files exists.
        QCOMPARE(int(AttachmentPicker::galleryTypeOf(path)), type);
    }

    // The gallery offers its 16 endings in order, in both cases; a chosen file is attached by
    // its ending, an image with its thumbnail.
    void gallery_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("thumbnail");
        // Only images that actually decode get a thumbnail; HEIC, broken bytes and the oversized
        // BMP are still images but get no thumbnail.
        QTest::newRow("Photo.JPG") << u"Photo.JPG"_s << jpeg(QSize(1600, 900)) << int(MessageType::image) << true;
        QTest::newRow("clip.WEBM") << u"clip.WEBM"_s << QByteArray(4000, 'w') << int(MessageType::video) << false;
        QTest::newRow("HEIC: an icon") << u"IMG_0001.HEIC"_s << QByteArray(4000, 'h') << int(MessageType::image)
                                       << false;
        QTest::newRow("broken JPEG: an icon") << u"сломан.jpg"_s << QByteArray(300, 'x') << int(MessageType::image)
                                              << false;
        QTest::newRow("past the allocation limit: an icon")
            << u"huge.bmp"_s << hugeBmp() << int(MessageType::image) << false;
        // Shell characters and a right-to-left override have to come back unchanged as the
        // attachment's name text.
        QTest::newRow("odd name") << u"-rf $(echo) #1\u202e.png"_s << jpeg(QSize(50, 50)) << int(MessageType::image)
                                  << true;
    }
    void gallery()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, type);
        QFETCH(bool, thumbnail);
        const QString path = write(name, bytes);
        auto state = f.openChat(ConversationFixture::contactOf(m_peer, u"Анна"_s));
        choose(*state, u"gallery"_s, path);
        QCOMPARE(m_picker->requests.size(), 1);
        // The dialog's filters are joined with spaces so substring checks can look across them.
        const QString filter = m_picker->requests.first().nameFilters.join(u' ');
        QStringList offered;
        for (const QString &e : AttachmentPicker::galleryExtensions())
            offered << e;
        QCOMPARE(offered, (QStringList{u"jpg"_s, u"jpeg"_s, u"png"_s, u"gif"_s, u"bmp"_s, u"webp"_s, u"heic"_s,
                                       u"heif"_s, u"mp4"_s, u"mov"_s, u"avi"_s, u"mkv"_s, u"webm"_s, u"flv"_s,
                                       u"wmv"_s, u"m4v"_s}));
        // Both lower-case and upper-case patterns have to be offered.
        QVERIFY(filter.contains(u"*.jpg *.jpeg"_s) && filter.contains(u"*.JPG"_s));
        QCOMPARE(state->attachmentFile(), std::optional(path));
        QCOMPARE(int(state->attachmentType()), type);
        QCOMPARE(state->attachmentNameText(), name);
        QCOMPARE(!state->attachmentThumbnailUrl().isEmpty(), thumbnail);
        if (thumbnail) {
            // The thumbnail URL is a data URL; everything after the first comma is base64 PNG.
            const QByteArray png = QByteArray::fromBase64(state->attachmentThumbnailUrl().section(u',', 1).toLatin1());
            const QImage small = QImage::fromData(png, "PNG");
            QVERIFY(!small.isNull());
            // Only the shorter side is bounded; a 1600 × 900 photo must come back with its height
            // at most thumbnailSide.
            QVERIFY(std::min(small.width(), small.height()) <= AttachmentPicker::thumbnailSide);
        }
        // A successful pick shows no snack bar.
        QVERIFY(!SnackBarQueue::instance()->showing());
    }

    // Any file is a file; a new pick replaces the pending attachment.
    void anyFile()
    {
        auto state = f.openChat(ConversationFixture::contactOf(m_peer, u"Анна"_s));
        // An image is pending first, so the next check shows that the file pick replaces it.
        choose(*state, u"gallery"_s, write(u"Photo.JPG"_s, jpeg(QSize(40, 40))));
        const QString notes = write(u"notes.txt"_s, "заметки");
        choose(*state, u"file"_s, notes);
        // The any-file dialog is opened without name filters.
        QVERIFY(m_picker->requests.last().nameFilters.isEmpty());
        QCOMPARE(state->attachmentFile(), std::optional(notes));
        QCOMPARE(state->attachmentType(), MessageType::file);
        QCOMPARE(state->attachmentNameText(), u"notes.txt"_s);
        QVERIFY(state->attachmentThumbnailUrl().isEmpty());
        // A video from the any-file picker is a file too.
        choose(*state, u"file"_s, write(u"clip.mp4"_s, "v"));
        QCOMPARE(state->attachmentType(), MessageType::file);
    }

    // Cancel, no path, a missing or unreadable file: the pending attachment stays; the failures
    // show their snack bar for 3 seconds.
    void nothingAttached_data()
    {
        QTest::addColumn<QString>("entry");
        // "cancel" means the dialog returns no answer, an empty string means an empty path, and
        // any other name is a path in the test folder.
        QTest::addColumn<QString>("answer"); // "cancel": none
        QTest::addColumn<QString>("snackBar");
        QTest::newRow("gallery cancelled") << u"gallery"_s << u"cancel"_s << QString();
        QTest::newRow("gallery, no path: ignored") << u"gallery"_s << QString() << QString();
        QTest::newRow("gallery, missing") << u"gallery"_s << u"missing.png"_s << u"Ошибка при выборе медиа: "_s;
        QTest::newRow("gallery, unreadable") << u"gallery"_s << u"locked.png"_s << u"Ошибка при выборе медиа: "_s;
        QTest::newRow("file cancelled") << u"file"_s << u"cancel"_s << QString();
        QTest::newRow("file, no path") << u"file"_s << QString() << u"Ошибка при выборе файла: "_s;
        QTest::newRow("file, unreadable") << u"file"_s << u"locked.png"_s << u"Ошибка при выборе файла: "_s;
        QTest::newRow("file, a folder") << u"file"_s << u"folder"_s << u"Ошибка при выборе файла: "_s;
        QTest::newRow("unknown entry") << u"camera"_s << u"cancel"_s << QString();
    }
    void nothingAttached()
    {
        QFETCH(QString, entry);
        QFETCH(QString, answer);
        QFETCH(QString, snackBar);
        // Removing read permission does not stop root, so the unreadable rows would not fail as
        // root.
        if (answer == u"locked.png"_s && ::geteuid() == 0)
            QSKIP("root reads every file");
        auto state = f.openChat(ConversationFixture::contactOf(m_peer, u"Анна"_s));
        const QString pending = write(u"pending.pdf"_s, "pdf");
        // The pending attachment is set directly, so the test can check that it survives the
        // failed pick.
        state->setAttachment(MessageType::file, pending, u"pending.pdf"_s, std::nullopt);
        // By default the answer is a path in the folder; missing.png is never written, so it does
        // not exist.
        std::optional<QString> chosen = m_files.filePath(answer);
        if (answer == u"cancel"_s)
            chosen.reset();
        else if (answer.isEmpty())
            chosen = QString();
        else if (answer == u"locked.png"_s) {
            write(answer, jpeg(QSize(10, 10)));
            // Leaving only WriteOwner removes every read permission from the file.
            QFile(*chosen).setPermissions(QFileDevice::WriteOwner);
        } else if (answer == u"folder"_s)
            QDir(m_files.path()).mkpath(answer);
        // An unknown entry opens no dialog and may never emit pickEnded, so choose is not used and
        // no request may be recorded.
        if (entry == u"camera"_s) {
            state->attachments()->menuChosen(entry);
            QCOMPARE(m_picker->requests.size(), 0);
        } else {
            choose(*state, entry, chosen);
        }
        QCOMPARE(state->attachmentFile(), std::optional(pending));
        QCOMPARE(state->attachmentType(), MessageType::file);
        SnackBarQueue *bar = SnackBarQueue::instance();
        if (snackBar.isEmpty()) {
            // Nothing may be shown or queued; the bar's text is printed if the check fails.
            QVERIFY2(!bar->showing() && bar->pending() == 0, qPrintable(bar->text()));
        } else {
            QVERIFY2(bar->text().startsWith(snackBar), qPrintable(bar->text()));
            // The message must not carry the "Exception: " prefix.
            QVERIFY(!bar->text().contains(u"Exception: "_s));
            QCOMPARE(bar->displayMs(), 3000);
        }
    }

    // The picked photo goes out through the send pipeline: an image frame and its upload.
    void pickedFileIsSent()
    {
        auto state = f.openChat(ConversationFixture::contactOf(m_peer, u"Анна"_s));
        const QByteArray bytes = jpeg(QSize(320, 200));
        choose(*state, u"gallery"_s, write(u"Photo.JPG"_s, bytes));
        // The spy is attached before sending so a quick finish is not missed.
        QSignalSpy finished(state->pipeline(), &SendPipeline::runFinished);
        state->sendMessage();
        QVERIFY(finished.wait(20000));
        // The second argument of runFinished is the run's success.
        QCOMPARE(finished.first().at(1).toBool(), true);
        // The run ends once the socket took the frame; the service reads it a moment later.
        QVERIFY(f.harness.waitForFrame(u"private_message"_s, f.me.id));
        const auto frames = f.sent(u"private_message"_s);
        QCOMPARE(frames.size(), 1);
        const QJsonObject frame = QJsonDocument::fromJson(frames.first().text.toUtf8()).object();
        QCOMPARE(frame.value(u"message_type"_s).toString(), u"image"_s);
        // An image frame carries no file_name.
        QVERIFY(!frame.contains(u"file_name"_s));
        // file_id has to name media the service holds with non-empty data.
        QCOMPARE(f.harness.service().mediaData(frame.value(u"file_id"_s).toString()).value_or(QByteArray()).isEmpty(),
                 false);
        // Sending clears the pending attachment.
        QVERIFY(!state->hasAttachment());
    }
};

QTEST_GUILESS_MAIN(TstAttachmentPicker)
#include "tst_attachment_picker.moc"
