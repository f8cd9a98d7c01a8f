/*
 * Drives the media parts of chat bubbles and the media viewer through QML windows, with files made
 * on disk at start-up. initTestCase writes a gradient picture, a short clip and an undecodable
 * file into a temporary folder, and swaps the system opener for a recorder that later tests clear
 * and inspect. The bubble tests load every entry from entries() into one host view, wait for
 * thumbnails and pictures, then read texts and tap items found by object name. The viewer tests
 * load the viewer view or drive MediaViewerState directly, and awaitResult turns a coroutine into
 * a plain value so a test can compare it.
 */
#include "generated_media.h"
#include "recording_opener.h"

#include "platform/media_playback.h"
#include "platform/system_opener.h"
#include "presentation/screens/chat/bubble_media_state.h"
#include "presentation/screens/chat/media_viewer_state.h"
#include "qml_window.h"

#include <QImage>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace uitest;
using namespace std::chrono_literals;

// Lets Look travel in a QVariant, which the data columns filled by lookRows and read back by
// QFETCH need.
Q_DECLARE_METATYPE(uitest::Look)

// The media bodies of bubbles in each state and the media viewer with real playback, in a real
// window: pictures light and dark, narrow and wide, and the taps and keys.
class TstMediaViews : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Paths inside m_dir, set once in initTestCase and shared by every test after it.
    QString m_picture;
    QString m_clip;
    QString m_garbage;
    // Held here and installed as the system opener, so each file a test hands to the desktop lands
    // in its files list instead.
    std::shared_ptr<RecordingOpener> m_opener;

    // Each pairing of the flag with the two widths, four looks in all, so each screenshot test
    // runs four times.
    static QList<Look> looks()
    {
        return {{false, Width::narrow}, {true, Width::narrow}, {false, Width::wide}, {true, Width::wide}};
    }
    // Shared by every _data function that only varies the look; each row is named after the look's
    // suffix.
    static void lookRows()
    {
        QTest::addColumn<Look>("look");
        for (const Look &look : looks())
            QTest::newRow(qPrintable(look.suffix())) << look;
    }

    // Image status 2 is Loading in QML, so this is true once no image is still loading; one that
    // failed (status 3) counts as done.
    static bool imagesLoaded(const QmlWindow &w)
    {
        const auto items = w.window()->contentItem()->findChildren<QQuickItem *>();
        return std::none_of(items.begin(), items.end(), [](const QQuickItem *item) {
            return item->inherits("QQuickImageBase") && item->property("status").toInt() == 2;
        });
    }

    // Falls back to a walk of the item tree from the content item, which reaches items that are
    // not QObject children of the window, such as a pager's pages.
    static QQuickItem *item(const QmlWindow &w, const QString &name)
    {
        QQuickItem *found = w.find<QQuickItem>(name);
        return found ? found : itemByName(w.window()->contentItem(), name);
    }

    // Depth-first in child order, returning the first visible match; an invisible match is
    // skipped, but its children are still searched.
    static QQuickItem *inside(QQuickItem *root, const QString &name)
    {
        if (!root)
            return nullptr;
        for (QQuickItem *child : root->childItems()) {
            if (child->objectName() == name && child->isVisible())
                return child;
            if (QQuickItem *found = inside(child, name))
                return found;
        }
        return nullptr;
    }

    static QString textIn(QQuickItem *root, const QString &name)
    {
        QQuickItem *found = inside(root, name);
        return found ? found->property("text").toString() : u"<none>"_s;
    }

    // The centre is mapped into scene coordinates because mouseClick takes a point in the window.
    static void click(const QmlWindow &w, QQuickItem *target)
    {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(w.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // One map per bubble state; the MB and KB texts checked in bodies follow from these sizes, for
    // example 1536 bytes shows as "1.5 KB".
    QVariantList entries()
    {
        constexpr qint64 mib = 1024 * 1024;
        auto e = [](QString name, int type, QVariantMap more) {
            more.insert(u"name"_s, name);
            more.insert(u"messageType"_s, type);
            // The idle voice and video-note entries pass an empty fileId, so this default from the
            // name leaves them alone.
            if (!more.contains(u"fileId"_s))
                more.insert(u"fileId"_s, name);
            // The hash modulo 100000 plus one keeps each id between 1 and 100000, so none is ever
            // 0.
            more.insert(u"id"_s, qint64(qHash(name) % 100000 + 1));
            return more;
        };
        return {
            e(u"imageIdle"_s, 1, {{u"fileSize"_s, 3 * mib}, {u"autoDownload"_s, false}}),
            e(u"imageDownloading"_s, 1, {{u"fileSize"_s, 2097152}, {u"progress"_s, 0.5}, {u"active"_s, true}}),
            e(u"imageHere"_s, 1, {{u"fileSize"_s, 1000}, {u"localFile"_s, m_picture}}),
            e(u"imageSending"_s, 1, {{u"isMe"_s, true}, {u"status"_s, 1}, {u"progress"_s, 0.3}, {u"localFile"_s, m_picture},
                                    {u"fileSize"_s, 1000}}),
            e(u"videoTooLarge"_s, 2, {{u"fileSize"_s, 25 * mib}}),
            e(u"videoHere"_s, 2, {{u"fileSize"_s, 5000}, {u"localFile"_s, m_clip}}),
            e(u"videoOthers"_s, 2, {{u"fileSize"_s, 30 * mib}, {u"progress"_s, 0.25}}),
            e(u"fileIdle"_s, 3, {{u"fileName"_s, u"отчёт за квартал.pdf"_s}, {u"fileSize"_s, 1536}, {u"autoDownload"_s, false}}),
            e(u"fileDownloading"_s, 3, {{u"fileName"_s, u"архив.zip"_s}, {u"fileSize"_s, 30 * mib}, {u"progress"_s, 0.4},
                                       {u"active"_s, true}}),
            e(u"fileHere"_s, 3, {{u"fileName"_s, u"picture.png"_s}, {u"localFile"_s, m_picture}}),
            e(u"voiceIdle"_s, 5, {{u"fileId"_s, u""_s}}),
            e(u"voiceDownloading"_s, 5, {{u"fileSize"_s, 20000}}),
            e(u"videoNoteIdle"_s, 4, {{u"fileId"_s, u""_s}}),
            e(u"videoNoteDownloading"_s, 4, {{u"fileSize"_s, 20000}, {u"progress"_s, 0.6}}),
        };
    }

    // On a failed load the QML warnings are logged so the cause shows in the output; waitForReady
    // runs only after a successful load.
    bool loadBodies(QmlWindow &w, const Look &look)
    {
        const bool loaded = w.loadComponent(testFile(u"MediaBodiesHost.qml"_s), look, {{u"entries"_s, entries()}});
        if (!loaded)
            qWarning().noquote() << w.warnings().join(u'\n');
        return loaded && w.waitForReady();
    }

    // closeAction is handed an empty QVariant, so the view gets no close handler from the test.
    bool loadViewer(QmlWindow &w, const QVariantList &items, const Look &look = {true, Width::wide})
    {
        const bool loaded = w.loadComponent(moduleFile(u"qml/screens/MediaViewer.qml"_s), look,
                                            {{u"items"_s, items}, {u"closeAction"_s, QVariant()}});
        if (!loaded)
            qWarning().noquote() << w.warnings().join(u'\n');
        return loaded && w.waitForReady();
    }

    static QVariantMap mediaItem(const QString &path, bool isVideo)
    {
        return {{u"path"_s, path}, {u"isVideo"_s, isVideo}};
    }

    // Reads the root's viewerState property; the cast yields null if it holds anything but a
    // MediaViewerState.
    static MediaViewerState *viewerOf(const QmlWindow &w)
    {
        return qobject_cast<MediaViewerState *>(w.root()->property("viewerState").value<QObject *>());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_picture = m_dir.filePath(u"photo.png"_s);
        // Each pixel's red follows x and its green follows y, both from 0 up to 254 (799 * 255 /
        // 800), so the picture is never one flat colour.
        QImage picture(800, 500, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x * 255 / 800, y * 255 / 500, 160));
        QVERIFY(picture.save(m_picture));
        m_clip = m_dir.filePath(u"clip.mp4"_s);
        QVERIFY(zvtest::makeClip(m_clip, 2.0, QSize(320, 180)));
        m_garbage = m_dir.filePath(u"garbage.mp4"_s);
        QVERIFY(zvtest::writeGarbage(m_garbage));
        // Assigns through the reference that thumbnailDelay returns, so the thumbnail for
        // videoHere comes almost at once.
        BubbleMediaState::thumbnailDelay() = 1ms;
        m_opener = std::make_shared<RecordingOpener>();
        // Stays installed for every test until cleanupTestCase clears it.
        SystemOpener::setInstance(m_opener);
    }

    void cleanupTestCase() { SystemOpener::setInstance(nullptr); }

    void bodies_data() { lookRows(); }
    void bodies()
    {
        QFETCH(Look, look);
        QmlWindow w;
        QVERIFY(loadBodies(w, look));
        // The video's thumbnail comes from ffmpeg.
        {
            // On timeout the message prints the type, local file, whether it exists and the key
            // id, which tells why no thumbnail was made.
            auto *m = qobject_cast<BubbleMediaState *>(item(w, u"videoHere"_s)->property("mediaState").value<QObject *>());
            QVERIFY(m);
            QTRY_VERIFY2_WITH_TIMEOUT(!m->thumbnailUrl().isEmpty(), qPrintable(u"%1 %2 %3 %4"_s.arg(m->messageType()).arg(m->localFile()).arg(m->hasExistingLocalFile()).arg(m->messageKeyId())), zvtest::mediaTimeout);
        }
        // Status 1 is Image.Ready: the thumbnail item must exist and have decoded, not just have a
        // URL.
        QTRY_VERIFY_WITH_TIMEOUT(inside(item(w, u"videoHere"_s), u"thumbnail"_s) &&
                                     inside(item(w, u"videoHere"_s), u"thumbnail"_s)->property("status").toInt() == 1,
                                 zvtest::mediaTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(inside(item(w, u"imageHere"_s), u"picture"_s), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(imagesLoaded(w), zvtest::mediaTimeout);
        QTest::qWait(200); // the rings' 150 ms animations
        ZV_VERIFY_NO_QML_WARNINGS(w);

        // Progress 0.5 of 2097152 bytes (2 MiB) gives "50%" here and "1.0 MB / 2.0 MB" two lines
        // below.
        QCOMPARE(textIn(item(w, u"imageDownloading"_s), u"ringPercent"_s), u"50%"_s);
        QCOMPARE(textIn(item(w, u"imageDownloading"_s), u"ringLabel"_s), u"Загрузка"_s);
        QCOMPARE(textIn(item(w, u"imageDownloading"_s), u"ringTransferred"_s), u"1.0 MB / 2.0 MB"_s);
        QCOMPARE(textIn(item(w, u"imageIdle"_s), u"sizeChipText"_s), u"3.0 MB"_s);
        QCOMPARE(textIn(item(w, u"imageSending"_s), u"ringLabel"_s), u"Отправка"_s);
        // 25 * 1048576 bytes is shown as "25.0 MB" in both the placeholder and the size chip.
        QCOMPARE(textIn(item(w, u"videoTooLarge"_s), u"placeholderText"_s), u"Файл слишком большой (25.0 MB)"_s);
        QCOMPARE(textIn(item(w, u"videoTooLarge"_s), u"placeholderHint"_s), u"Нажмите для загрузки"_s);
        QCOMPARE(textIn(item(w, u"videoTooLarge"_s), u"sizeChipText"_s), u"25.0 MB"_s);
        QVERIFY(inside(item(w, u"videoOthers"_s), u"progressOverlay"_s));
        QVERIFY(inside(item(w, u"fileIdle"_s), u"downloadButton"_s));
        QVERIFY(inside(item(w, u"fileDownloading"_s), u"cancelButton"_s));
        QCOMPARE(textIn(item(w, u"fileDownloading"_s), u"fileStatus"_s), u"Загрузка"_s);
        QVERIFY(inside(item(w, u"fileDownloading"_s), u"fileProgress"_s));
        QCOMPARE(textIn(item(w, u"fileIdle"_s), u"fileSize"_s), u"1.5 KB"_s);
        QCOMPARE(textIn(item(w, u"voiceIdle"_s), u"voiceHint"_s), u"Нажмите для скачивания"_s);
        QCOMPARE(textIn(item(w, u"voiceDownloading"_s), u"voiceHint"_s), u"Загрузка..."_s);
        QVERIFY(inside(item(w, u"videoNoteIdle"_s), u"videoNoteFetch"_s));
        QVERIFY(inside(item(w, u"videoNoteDownloading"_s), u"progressOverlay"_s));
        QVERIFY(!w.screenshot(u"media-bodies"_s, look).isEmpty());
    }

    // Each tap route: a fetch, a stop of the bubble's own, the viewer, the file's own handler.
    void taps()
    {
        QmlWindow w;
        QVERIFY(loadBodies(w, {false, Width::wide}));
        QTRY_VERIFY_WITH_TIMEOUT(imagesLoaded(w), zvtest::mediaTimeout);
        // Each tap below is checked by a signal spy on the bubble, counting the route it took.
        QQuickItem *tooLarge = item(w, u"videoTooLarge"_s);
        QSignalSpy download(tooLarge, SIGNAL(downloadRequested()));
        click(w, inside(tooLarge, u"videoPreview"_s));
        QCOMPARE(download.size(), 1);

        QQuickItem *fileRow = item(w, u"fileDownloading"_s);
        QSignalSpy stop(fileRow, SIGNAL(stopDownloadRequested()));
        click(w, inside(fileRow, u"cancelButton"_s));
        QCOMPARE(stop.size(), 1);

        QQuickItem *sending = item(w, u"imageSending"_s);
        QSignalSpy sendingStop(sending, SIGNAL(stopDownloadRequested()));
        click(w, inside(sending, u"progressOverlay"_s));
        // A tap on the ring of an image still being sent must emit no stopDownloadRequested.
        QCOMPARE(sendingStop.size(), 0);

        QQuickItem *picture = item(w, u"imageHere"_s);
        QSignalSpy open(picture, SIGNAL(openMediaRequested()));
        click(w, inside(picture, u"imagePreview"_s));
        QCOMPARE(open.size(), 1);

        // Cleared first, so the compare below sees only the file this tap hands over.
        m_opener->files.clear();
        // Near their left edges: the last column runs past the window's right edge.
        QQuickItem *row = inside(item(w, u"fileHere"_s), u"fileRow"_s);
        QTest::mouseClick(w.window(), Qt::LeftButton, Qt::NoModifier,
                          row->mapToScene(QPointF(20, row->height() / 2)).toPoint());
        // QTRY_COMPARE retries across event-loop turns until the recorder has the picture's path.
        QTRY_COMPARE(m_opener->files, QStringList{m_picture});

        QQuickItem *voice = item(w, u"voiceIdle"_s);
        QSignalSpy voiceDownload(voice, SIGNAL(downloadRequested()));
        QQuickItem *fetch = inside(voice, u"voiceFetch"_s);
        QTest::mouseClick(w.window(), Qt::LeftButton, Qt::NoModifier,
                          fetch->mapToScene(QPointF(20, fetch->height() / 2)).toPoint());
        QCOMPARE(voiceDownload.size(), 1); // a failed or never started fetch: a tap asks again
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Programs, scripts and desktop entries are never handed to the desktop.
    void runnableFilesStayClosed_data()
    {
        // An empty content means the row's file is a copy of the test picture.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("opened");
        QTest::newRow("picture") << u"a.png"_s << QByteArray() << false << true;
        QTest::newRow("script") << u"run.sh"_s << QByteArray("#!/bin/sh\necho\n") << false << false;
        QTest::newRow("desktop entry") << u"app.desktop"_s << QByteArray("[Desktop Entry]\nExec=x\n") << false << false;
        // A program's header under a picture's name: the name alone must not decide.
        QTest::newRow("program as picture") << u"photo.jpg"_s << QByteArray("\x7f" "ELF\x02\x01\x01") << false << false;
        QTest::newRow("executable bit") << u"notes.txt"_s << QByteArray("hello") << true << false;
    }
    void runnableFilesStayClosed()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, executable);
        QFETCH(bool, opened);
        const QString path = m_dir.filePath(name);
        if (content.isEmpty()) {
            // QFile::copy does not overwrite, so a file already at the path also passes.
            QVERIFY(QFile::copy(m_picture, path) || QFile::exists(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Padded with zero bytes to 4096, so "hello" (5 bytes) becomes a 4096-byte file.
            file.write(content.leftJustified(4096, '\0'));
        }
        if (executable)
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_opener->files.clear();
        // Blocks until openLocalFile's coroutine ends; a file it refuses must also leave the
        // recorder empty.
        QCOMPARE(awaitResult(BubbleMediaState::openLocalFile(path)), opened);
        QCOMPARE(m_opener->files.size(), opened ? 1 : 0);
    }

    // --- the viewer ---

    void viewerPlaysAtOnce()
    {
        QmlWindow w;
        QVERIFY(loadViewer(w, {mediaItem(m_clip, true)}));
        MediaViewerState *v = viewerOf(w);
        QTRY_VERIFY_WITH_TIMEOUT(v->isPlaying(), zvtest::mediaTimeout);
        // The viewer plays the clip once rather than looping it.
        QVERIFY(!v->controller()->isLooping());
        QVERIFY(item(w, u"videoControls"_s)->isVisible());
        // A position past 200 ms shows playback really moves, not just that the state says
        // playing.
        QTRY_VERIFY_WITH_TIMEOUT(v->position() > 200, zvtest::mediaTimeout);
        QTest::qWait(300);
        ZV_VERIFY_NO_QML_WARNINGS(w);
        QVERIFY(!w.screenshot(u"media-viewer-video"_s, {true, Width::wide}).isEmpty());

        // Long presses: double speed, then normal again.
        v->longPress();
        // Each long press toggles between double and normal speed.
        QCOMPARE(v->speed(), 2.0);
        v->longPress();
        QCOMPARE(v->speed(), 1.0);

        // Left near the start goes to 0; Right near the end to the end, where it stops.
        QVERIFY(v->handleKey(Qt::Key_Left));
        QTRY_VERIFY_WITH_TIMEOUT(v->position() < 300, zvtest::mediaTimeout);
        QVERIFY(v->handleKey(Qt::Key_Right));
        QTRY_VERIFY_WITH_TIMEOUT(!v->isPlaying(), zvtest::mediaTimeout);
        // Once stopped at the end, the bar's button shows the play icon again.
        QCOMPARE(item(w, u"barPlayButton"_s)->property("name").toString(), u"play"_s);
        // A key the viewer has no use for returns false, so it can go on to other handlers.
        QVERIFY(!v->handleKey(Qt::Key_A));

        // A tap hides the overlays, a second shows them.
        QTest::mouseClick(w.window(), Qt::LeftButton, {}, QPoint(50, 300));
        QVERIFY(!v->showControls());
        // The close button's parent is the overlay; hiding it hides the close button too.
        QVERIFY(!item(w, u"viewerClose"_s)->parentItem()->isVisible());
        QTest::mouseClick(w.window(), Qt::LeftButton, {}, QPoint(50, 300));
        QVERIFY(v->showControls());

        v->toggleOrientation();
        // Toggling from the start asks for landscape once and records that request.
        QCOMPARE(v->orientationRequests(), QList{MediaViewerState::Orientation::landscape});
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void keysDoNothingOnAPicture_data() { lookRows(); }
    void keysDoNothingOnAPicture()
    {
        QFETCH(Look, look);
        QmlWindow w;
        QVERIFY(loadViewer(w, {mediaItem(m_picture, false)}, look));
        QTRY_VERIFY_WITH_TIMEOUT(imagesLoaded(w), zvtest::mediaTimeout);
        // The pager's page is no QObject child of the window: the picture is looked for in the
        // item tree. Decoded at its own size, as it is smaller than twice the page.
        QQuickItem *picture = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((picture = item(w, u"viewerPicture"_s)) && picture->property("status").toInt() == 1,
                                 zvtest::mediaTimeout);
        // The picture's source size stays at the file's own 800 by 500.
        QCOMPARE(picture->property("sourceSize").toSize(), QSize(800, 500));
        QTest::qWait(100);
        MediaViewerState *v = viewerOf(w);
        // With a picture there is no controller, so playback keys return false.
        QVERIFY(!v->handleKey(Qt::Key_Space));
        QVERIFY(!v->handleKey(Qt::Key_Right));
        QVERIFY(!v->hasController());
        QVERIFY(!item(w, u"videoControls"_s)->isVisible());
        ZV_VERIFY_NO_QML_WARNINGS(w);
        QVERIFY(!w.screenshot(u"media-viewer-picture"_s, look).isEmpty());
    }

    // Decoded in the frame that shows it only when small: a large picture would hold the frame.
    void pictureDecodesAtOnce_data()
    {
        QTest::addColumn<QSize>("size"); // empty: a file that is no picture
        QTest::addColumn<bool>("isVideo");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("small picture") << QSize(800, 500) << false << true;
        // 1000 by 1000 still decodes at once and 1001 by 1000 does not, so the bound is inclusive.
        QTest::newRow("at the bound") << QSize(1000, 1000) << false << true;
        QTest::newRow("above the bound") << QSize(1001, 1000) << false << false;
        QTest::newRow("no picture") << QSize() << false << false;
        QTest::newRow("video") << QSize(800, 500) << true << false;
    }
    void pictureDecodesAtOnce()
    {
        QFETCH(QSize, size);
        QFETCH(bool, isVideo);
        QFETCH(bool, atOnce);
        // A default QSize is -1 by -1, so the no-picture row writes "decode--1x-1.png".
        const QString path = m_dir.filePath(u"decode-%1x%2.png"_s.arg(size.width()).arg(size.height()));
        if (size.isValid()) {
            QImage picture(size, QImage::Format_RGB32);
            picture.fill(Qt::darkCyan);
            QVERIFY(picture.save(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("not a picture");
        }
        // A bare state with no window: pictureDecodesAtOnce is asked for item 0 alone.
        MediaViewerState state;
        state.setItems({mediaItem(path, isVideo)});
        QCOMPARE(state.pictureDecodesAtOnce(0), atOnce);
    }

    void garbageShowsTheFallback()
    {
        QmlWindow w;
        QVERIFY(loadViewer(w, {mediaItem(m_garbage, true)}, {false, Width::narrow}));
        MediaViewerState *v = viewerOf(w);
        // The undecodable file must end in a video error, not hang in loading.
        QTRY_VERIFY_WITH_TIMEOUT(v->hasVideoError(), zvtest::mediaTimeout);
        QQuickItem *fallback = item(w, u"videoErrorFallback"_s);
        QTRY_VERIFY(fallback->isVisible());
        QVERIFY(!item(w, u"videoControls"_s)->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(imagesLoaded(w), zvtest::mediaTimeout);
        ZV_VERIFY_NO_QML_WARNINGS(w);
        QVERIFY(!w.screenshot(u"media-viewer-fallback"_s, {false, Width::narrow}).isEmpty());
        // Garbage is no video: the system's player is not handed it.
        m_opener->files.clear();
        click(w, inside(fallback, u"externalPlayerButton"_s));
        // A short wait lets any asynchronous open reach the recorder before it is checked.
        QTest::qWait(50);
        QVERIFY(m_opener->files.isEmpty());
    }

    // Closed while the video loads: the controller it made never plays.
    void closedDuringInitialisation()
    {
        QmlWindow w;
        QVERIFY(loadViewer(w, {mediaItem(m_clip, true)}));
        MediaViewerState *v = viewerOf(w);
        // A QPointer turns null if the controller is deleted, so the check below never touches a
        // freed object.
        QPointer<MediaPlayback> loading = v->controller();
        QVERIFY(loading);
        v->close();
        QTest::qWait(1500);
        // Passes whether the controller was deleted or still lives but is stopped.
        QVERIFY(!loading || !loading->isPlaying());
        QVERIFY(!v->hasController());
        // Closing asks for portrait last, undoing any landscape request.
        QCOMPARE(v->orientationRequests().last(), MediaViewerState::Orientation::portrait);
    }

    void formatDropsHours()
    {
        // 65000 ms is 65 s, "01:05"; 3725000 ms is 1 h 2 min 5 s, shown as "02:05" with the hour
        // dropped.
        QCOMPARE(MediaViewerState::format(65000), u"01:05"_s);
        QCOMPARE(MediaViewerState::format(3725000), u"02:05"_s);
        QCOMPARE(MediaViewerState::format(0), u"00:00"_s);
    }

private:
    // Wraps the task in a coroutine that stores its value, then turns the event loop for up to 10
    // s until it is set.
    template <typename T> static T awaitResult(QCoro::Task<T> task)
    {
        std::optional<T> result;
        auto run = [&]() -> QCoro::Task<void> { result = co_await std::move(task); };
        // Kept in running while the loop turns below, until the function returns.
        auto running = run();
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 10000))
            qWarning("the task did not end");
        // On timeout this gives T{}, which is false for bool, so a case expecting true fails
        // instead of hanging.
        return result.value_or(T{});
    }
};

// Creates the application the QML windows need and runs every private slot in order.
QTEST_MAIN(TstMediaViews)
#include "tst_media_views.moc"
