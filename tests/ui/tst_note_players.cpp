/*
 * Tests the voice and video note players hosted by NotePlayersHost.qml in a real window with real
 * playback. initTestCase generates the media into a temporary folder: a 65-second tone, a garbage
 * audio file, two clips and a truncated clip. It also installs a RecordingOpener so taps that open
 * a file externally can be checked. Most tests are data-driven over four looks, light and dark,
 * narrow and wide. Each loads the host with file paths, reaches the players' C++ state through
 * each item's playerState property, clicks at item centres and takes screenshots. The static
 * active-video-path notifier is shared between players, so init clears it before every test.
 */
#include "recording_opener.h"
#include "generated_media.h"
#include "platform/system_opener.h"
#include "presentation/widgets/inline_video_note_player.h"
#include "presentation/widgets/inline_voice_note_player.h"
#include "qml_window.h"

#include <QFileInfo>
#include <QFile>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace uitest;

// Lets Look be used as a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(uitest::Look)

// Both note players in bubbles, in a real window with real playback: their states as pictures,
// light and dark, narrow and wide, and taps with the mouse.
class TstNotePlayers : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The media paths below are filled in initTestCase and reused by every test.
    QString m_voice;
    QString m_garbageVoice;
    QString m_video;
    QString m_secondVideo;
    QString m_brokenVideo;
    // The test keeps its own reference to the opener so it can read and clear the files list while
    // SystemOpener uses the same object.
    std::shared_ptr<RecordingOpener> m_opener;

    // Four looks; each becomes one data row named by its suffix.
    static QList<Look> looks()
    {
        return {{false, Width::narrow}, {true, Width::narrow}, {false, Width::wide}, {true, Width::wide}};
    }

    // On failure the window's collected warnings are printed, so the reason a load failed shows in
    // the test log.
    static bool load(QmlWindow &w, const Look &look, const QVariantMap &properties)
    {
        const bool loaded = w.loadComponent(testFile(u"NotePlayersHost.qml"_s), look, properties);
        if (!loaded)
            qWarning().noquote() << w.warnings().join(u'\n');
        return loaded;
    }

    static QQuickItem *item(const QmlWindow &w, const QString &name) { return w.find<QQuickItem>(name); }

    // Reads the item's playerState property as a QObject and casts it. The result is null if the
    // item is missing or holds a different state type.
    template <typename State> static State *stateOf(const QmlWindow &w, const QString &player)
    {
        QQuickItem *found = item(w, player);
        return found ? qobject_cast<State *>(found->property("playerState").value<QObject *>()) : nullptr;
    }
    static InlineVoiceNotePlayerState *voice(const QmlWindow &w)
    {
        return stateOf<InlineVoiceNotePlayerState>(w, u"voicePlayer"_s);
    }
    static InlineVideoNotePlayerState *video(const QmlWindow &w, const QString &player = u"videoPlayer"_s)
    {
        return stateOf<InlineVideoNotePlayerState>(w, player);
    }

    static void click(const QmlWindow &w, QQuickItem *target)
    {
        // QTest::mouseClick takes window coordinates, so the item's centre is mapped to the scene
        // first.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(w.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    static QVideoSink *videoSinkOf(const QmlWindow &w, const QString &player)
    {
        // The player's output is a child item named "video", and its videoSink property gives the
        // frames the view receives. The result is null when there is no such child.
        QQuickItem *output = item(w, player)->findChild<QQuickItem *>(u"video"_s);
        return output ? output->property("videoSink").value<QVideoSink *>() : nullptr;
    }

    // What a note is doing, for a failure's message.
    static QString describe(const InlineVideoNotePlayerState *note)
    {
        const MediaPlayback *c = note->controller();
        return u"initializing %1, error '%2', controller %3, playing %4, its error '%5'"_s
            .arg(note->isInitializing())
            .arg(note->initErrorText())
            .arg(c != nullptr)
            .arg(c && c->isPlaying())
            .arg(c ? c->errorText() : QString());
    }

    static QString label(const QmlWindow &w) { return item(w, u"timeLabel"_s)->property("text").toString(); }

    // The video note's diameter in each layout: wide is 190 idle and 300 active, narrow is 160
    // idle and 260 active.
    static qreal expectedDiameter(const Look &look, bool active)
    {
        if (look.width == Width::wide)
            return active ? 300 : 190;
        return active ? 260 : 160;
    }

    // Icons are pictures that load on their own; a picture is taken once none is loading.
    static bool imagesLoaded(const QmlWindow &w)
    {
        const auto items = w.window()->contentItem()->findChildren<QQuickItem *>();
        return std::none_of(items.begin(), items.end(), [](const QQuickItem *item) {
            return item->inherits("QQuickImageBase") &&
                   item->property("status").toInt() == 2; // Image.Loading
        });
    }

    // Screenshots wait for icons to load and require no QML warnings, so the pictures are not
    // taken half-drawn.
    void shoot(QmlWindow &w, const QString &name, const Look &look)
    {
        QTRY_VERIFY_WITH_TIMEOUT(imagesLoaded(w), zvtest::mediaTimeout);
        ZV_VERIFY_NO_QML_WARNINGS(w);
        QVERIFY(!w.screenshot(name, look).isEmpty());
    }

    // Shared body of the _data slots: one column of type Look and one row per look.
    static void lookRows()
    {
        QTest::addColumn<Look>("look");
        for (const Look &look : looks())
            QTest::newRow(qPrintable(look.suffix())) << look;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_voice = m_dir.filePath(u"voice.m4a"_s);
        m_garbageVoice = m_dir.filePath(u"garbage.m4a"_s);
        m_video = m_dir.filePath(u"note.mp4"_s);
        m_secondVideo = m_dir.filePath(u"second.mp4"_s);
        m_brokenVideo = m_dir.filePath(u"broken.mp4"_s);
        // A 65-second tone, so a loaded voice note reads "1:05" as its length.
        QVERIFY(zvtest::makeTone(m_voice, 65));
        QVERIFY(zvtest::writeGarbage(m_garbageVoice));
        // Both clips are square, 512 by 512, and the first lasts 3 seconds and the second 2.
        QVERIFY(zvtest::makeClip(m_video, 3, QSize(512, 512)));
        QVERIFY(zvtest::makeClip(m_secondVideo, 2, QSize(512, 512), 440));
        const QString whole = m_dir.filePath(u"whole.mp4"_s);
        // The broken video is a copy of a complete clip cut short, so it is unplayable.
        QVERIFY(zvtest::makeClip(whole, 2, QSize(320, 320), 660, false));
        QVERIFY(zvtest::truncateCopy(whole, m_brokenVideo, 4096));
        m_opener = std::make_shared<RecordingOpener>();
        // Every external open goes to the recorder until cleanupTestCase removes it.
        SystemOpener::setInstance(m_opener);
    }

    void cleanupTestCase() { SystemOpener::setInstance(nullptr); }

    // Clears the shared active path, so a note left active by an earlier test cannot shrink or
    // pause players in this one.
    void init() { InlineVideoNotePlayerState::activeVideoPathNotifier()->setValue(QString()); }

    // No file yet: "Загрузка..." with the button disabled, and the spinner.
    void waiting()
    {
        QFETCH(Look, look);
        QmlWindow w;
        QVERIFY(load(w, look,
                     {{u"voicePath"_s, m_dir.filePath(u"absent.m4a"_s)},
                      {u"videoPath"_s, m_dir.filePath(u"absent.mp4"_s)}}));
        // With the files absent, the voice player shows its loading text with the button disabled,
        // and the video shows only the spinner.
        QCOMPARE(label(w), u"Загрузка..."_s);
        QVERIFY(!item(w, u"playButton"_s)->isEnabled());
        QVERIFY(item(w, u"spinner"_s)->isVisible());
        QVERIFY(!item(w, u"dimLayer"_s)->isVisible());
        // The voice bubble is 280 wide in the wide look and 240 in the narrow one.
        QCOMPARE(item(w, u"voicePlayer"_s)->width(), look.width == Width::wide ? 280.0 : 240.0);
        QTRY_COMPARE_WITH_TIMEOUT(item(w, u"videoPlayer"_s)->width(), expectedDiameter(look, false),
                                  zvtest::mediaTimeout);
        shoot(w, u"note-players-waiting"_s, look);
    }
    void waiting_data() { lookRows(); }

    // Set up and paused: the times, and the video's first picture under the dim layer.
    void ready()
    {
        QFETCH(Look, look);
        QmlWindow w;
        QVERIFY(load(w, look, {{u"voicePath"_s, m_voice}, {u"videoPath"_s, m_video}}));
        // "0:00 / 1:05" means the 65-second tone is loaded and at its start.
        QTRY_COMPARE_WITH_TIMEOUT(label(w), u"0:00 / 1:05"_s, zvtest::mediaTimeout);
        QVERIFY(item(w, u"playButton"_s)->isEnabled());
        // The video must be initialized and have produced a valid first frame before the dim layer
        // and ring are checked. describe() supplies the failure text.
        QTRY_VERIFY_WITH_TIMEOUT(video(w)->isInitialized(), zvtest::mediaTimeout);
        // The first picture, under the dim layer.
        QTRY_VERIFY2_WITH_TIMEOUT(videoSinkOf(w, u"videoPlayer"_s)->videoFrame().isValid(),
                                  qPrintable(describe(video(w))), zvtest::mediaTimeout);
        QVERIFY(item(w, u"dimLayer"_s)->isVisible());
        QVERIFY(item(w, u"progressRing"_s)->isVisible());
        QVERIFY(!item(w, u"spinner"_s)->isVisible());
        shoot(w, u"note-players-ready"_s, look);
    }
    void ready_data() { lookRows(); }

    // Both playing, tapped with the mouse: the pause icon and the running time; the video
    // enlarged, without the dim layer, its ring moving.
    void playing()
    {
        QFETCH(Look, look);
        QmlWindow w;
        QVERIFY(load(w, look, {{u"voicePath"_s, m_voice}, {u"videoPath"_s, m_video}}));
        QTRY_COMPARE_WITH_TIMEOUT(label(w), u"0:00 / 1:05"_s, zvtest::mediaTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(video(w)->isInitialized(), zvtest::mediaTimeout);
        // Seeking to 20000 ms shows as "0:20".
        voice(w)->seek(20000);
        QTRY_COMPARE_WITH_TIMEOUT(label(w), u"0:20 / 1:05"_s, zvtest::mediaTimeout);
        click(w, item(w, u"playButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(voice(w)->isPlaying(), zvtest::mediaTimeout);

        // The spy is attached before the tap so every frame of playback is counted.
        QSignalSpy frames(videoSinkOf(w, u"videoPlayer"_s), &QVideoSink::videoFrameChanged);
        click(w, item(w, u"videoPlayer"_s));
        QTRY_VERIFY_WITH_TIMEOUT(video(w)->isPlaying(), zvtest::mediaTimeout);
        // Starting a video note makes it the active one, which enlarges it to the active diameter.
        QVERIFY(video(w)->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(item(w, u"videoPlayer"_s)->width(), expectedDiameter(look, true),
                                  zvtest::mediaTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(!item(w, u"dimLayer"_s)->isVisible(), zvtest::mediaTimeout);
        // The ring's progress must pass 0.2 before the picture, so the screenshot shows it moving.
        QTRY_VERIFY_WITH_TIMEOUT(video(w)->progress() > 0.2, zvtest::mediaTimeout);
        // The video note's sound does not stop the voice note: they are separate players.
        QVERIFY(voice(w)->isPlaying());
        shoot(w, u"note-players-playing"_s, look);
        // More than five frames must reach the sink, showing real playback and not a still
        // picture.
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 5, zvtest::mediaTimeout);

        // Another file while it plays: it sets up the new one, whose pictures reach the view.
        video(w)->setVideoPath(m_secondVideo);
        // Changing the path drops the active state at once, before the new file is set up.
        QVERIFY(!video(w)->isActive());
        QTRY_VERIFY2_WITH_TIMEOUT(video(w)->isInitialized(), qPrintable(describe(video(w))),
                                  zvtest::mediaTimeout);
        // Cleared so only frames of the second clip are counted.
        frames.clear();
        click(w, item(w, u"videoPlayer"_s));
        QTRY_VERIFY_WITH_TIMEOUT(video(w)->isPlaying(), zvtest::mediaTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 5, zvtest::mediaTimeout);
        // The controller plays the new path, not the first clip.
        QCOMPARE(video(w)->controller()->source(), m_secondVideo);

        // A tap pauses the voice note where it is.
        click(w, item(w, u"playButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!voice(w)->isPlaying(), zvtest::mediaTimeout);
        // The voice note paused where it was, at or after the 20-second seek point.
        QVERIFY(voice(w)->position() >= 20000);
    }
    void playing_data() { lookRows(); }

    // Files that cannot be played: "Подготовка..." stays, and the video's fallback tile.
    void unplayable()
    {
        QFETCH(Look, look);
        QmlWindow w;
        // The garbage voice file is expected to log one info line starting with "[AUDIO ERROR] ".
        // QtTest fails the test if that message never comes.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^\\[AUDIO ERROR\\] .+"_s));
        QVERIFY(load(w, look, {{u"voicePath"_s, m_garbageVoice}, {u"videoPath"_s, m_brokenVideo}}));
        QTRY_VERIFY_WITH_TIMEOUT(video(w)->hasInitError(), zvtest::mediaTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(!voice(w)->isSettingUpSource(), zvtest::mediaTimeout);
        QCOMPARE(label(w), u"Подготовка..."_s);
        // The fallback text item appears only after the init error, so the check waits for it to
        // exist before reading its text.
        QTRY_VERIFY_WITH_TIMEOUT(item(w, u"fallbackText"_s), zvtest::mediaTimeout);
        QCOMPARE(item(w, u"fallbackText"_s)->property("text").toString(),
                 u"Видео не воспроизводится\n Нажмите, чтобы открыть внешним плеером"_s);
        QVERIFY(!item(w, u"spinner"_s)->isVisible());
        QVERIFY(!item(w, u"dimLayer"_s)->isVisible());
        shoot(w, u"note-players-unplayable"_s, look);

        // The opener is cleared first, so the one recorded file comes from this tap alone. That
        // file is the broken clip's absolute path.
        m_opener->files.clear();
        click(w, item(w, u"fallbackTap"_s));
        QCOMPARE(m_opener->files, QStringList{QFileInfo(m_brokenVideo).absoluteFilePath()});
    }
    void unplayable_data() { lookRows(); }

    // Two notes on screen: starting the second pauses the first and shrinks it back; a tap on the
    // playing one pauses it, shrinks it and clears the active path.
    void twoVideoNotes_data() { lookRows(); }
    void twoVideoNotes()
    {
        QFETCH(Look, look);
        QmlWindow w;
        QVERIFY(load(
            w, look,
            {{u"voicePath"_s, m_voice}, {u"videoPath"_s, m_video}, {u"secondVideoPath"_s, m_secondVideo}}));
        const QString second = u"secondVideoPlayer"_s;
        // Both notes must be set up before the first tap, or the second tap could reach a player
        // that is not ready.
        QTRY_VERIFY_WITH_TIMEOUT(video(w)->isInitialized() && video(w, second)->isInitialized(),
                                 zvtest::mediaTimeout);
        click(w, item(w, u"videoPlayer"_s));
        // The failure message lists the first note's active and playing flags, the notifier's path
        // and the controller's error.
        QTRY_VERIFY2_WITH_TIMEOUT(
            item(w, u"videoPlayer"_s)->width() == expectedDiameter(look, true),
            qPrintable(u"active %1 playing %2 notifier %3 error %4"_s.arg(video(w)->isActive())
                           .arg(video(w)->isPlaying())
                           .arg(InlineVideoNotePlayerState::activeVideoPathNotifier()->value(),
                                video(w)->controller() ? video(w)->controller()->errorText() : u"none"_s)),
            zvtest::mediaTimeout);
        // Starting the second note pauses the first and shrinks it back. The shared notifier then
        // holds the second note's path.
        click(w, item(w, second));
        QTRY_VERIFY_WITH_TIMEOUT(video(w, second)->isPlaying(), zvtest::mediaTimeout);
        QVERIFY(!video(w)->isPlaying());
        QTRY_COMPARE_WITH_TIMEOUT(item(w, u"videoPlayer"_s)->width(), expectedDiameter(look, false),
                                  zvtest::mediaTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(item(w, second)->width(), expectedDiameter(look, true),
                                  zvtest::mediaTimeout);
        QCOMPARE(InlineVideoNotePlayerState::activeVideoPathNotifier()->value(), m_secondVideo);
        shoot(w, u"note-players-two-videos"_s, look);

        // A tap on the playing note pauses it, shrinks it and empties the shared active path.
        click(w, item(w, second));
        QTRY_VERIFY_WITH_TIMEOUT(!video(w, second)->isPlaying(), zvtest::mediaTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(item(w, second)->width(), expectedDiameter(look, false),
                                  zvtest::mediaTimeout);
        QCOMPARE(InlineVideoNotePlayerState::activeVideoPathNotifier()->value(), QString());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }
};

QTEST_MAIN(TstNotePlayers)
#include "tst_note_players.moc"
