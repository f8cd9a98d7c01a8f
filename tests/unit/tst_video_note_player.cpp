#include "recording_opener.h"
#include "await_task.h"
#include "generated_media.h"
#include "platform/system_opener.h"
#include "presentation/widgets/circle_progress_painter.h"
#include "presentation/widgets/inline_video_note_player.h"
#include "presentation/widgets/video_file_opener.h"
#include "task_errors.h"

#include <QFileInfo>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The video-note player's state on the real player, with notes made by ffmpeg at test time.
class TstVideoNotePlayer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_first;
    QString m_second;
    QString m_longer;
    QString m_truncated;
    QString m_garbage;
    std::shared_ptr<RecordingOpener> m_opener;

    QString path(const QString &name) const { return m_dir.filePath(name); }
    static ActiveVideoPathNotifier *active() { return InlineVideoNotePlayerState::activeVideoPathNotifier(); }

    // A note that sets itself up at once, as a list would show it.
    static std::unique_ptr<InlineVideoNotePlayerState> shown(const QString &videoPath)
    {
        auto note = std::make_unique<InlineVideoNotePlayerState>();
        note->delays = {0ms, 0ms};
        note->setVideoPath(videoPath);
        note->start();
        return note;
    }

    static bool becomesReady(InlineVideoNotePlayerState &note)
    {
        return QTest::qWaitFor([&] { return note.isInitialized() && !note.isInitializing(); },
                               zvtest::mediaTimeout);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_first = path(u"first.mp4"_s);
        m_second = path(u"second.mp4"_s);
        m_longer = path(u"longer.mp4"_s);
        m_truncated = path(u"truncated.mp4"_s);
        m_garbage = path(u"garbage.mp4"_s);
        QVERIFY(zvtest::makeClip(m_first, 2));
        QVERIFY(zvtest::makeClip(m_second, 2, QSize(320, 320), 440));
        QVERIFY(zvtest::makeClip(m_longer, 4));
        // Without its index at the end, a clip is still an MPEG-4 file by its first bytes.
        const QString whole = path(u"whole.mp4"_s);
        QVERIFY(zvtest::makeClip(whole, 2, QSize(320, 320), 660, false));
        QVERIFY(zvtest::truncateCopy(whole, m_truncated, 4096));
        QVERIFY(zvtest::writeGarbage(m_garbage));
        m_opener = std::make_shared<RecordingOpener>();
        SystemOpener::setInstance(m_opener);
    }

    void cleanupTestCase() { SystemOpener::setInstance(nullptr); }

    void init()
    {
        m_opener->files.clear();
        active()->setValue(QString());
    }

    // 200 ms, then 0 to 5 further steps of 150 ms by a stable hash of the path.
    void staggerDelays()
    {
        const InlineVideoNotePlayerState::Delays defaults;
        QSet<int> steps;
        for (int i = 0; i < 60; ++i) {
            const QString note = u"/home/user/Downloads/Zanthorvale/video_note_%1.mp4"_s.arg(i);
            const auto delay = InlineVideoNotePlayerState::initDelay(note, defaults);
            QVERIFY(delay >= 200ms && delay <= 950ms);
            QCOMPARE((delay - 200ms).count() % 150, 0);
            QCOMPARE(InlineVideoNotePlayerState::initDelay(note, defaults), delay);
            steps.insert(InlineVideoNotePlayerState::staggerStep(note));
        }
        QCOMPARE(steps.size(), 6);
        // The same rule with shortened delays.
        const QString note = u"/tmp/a.mp4"_s;
        const InlineVideoNotePlayerState::Delays shortened{10ms, 3ms};
        QCOMPARE(InlineVideoNotePlayerState::initDelay(note, shortened),
                 10ms + InlineVideoNotePlayerState::staggerStep(note) * 3ms);
    }

    // The set-up waits for its delay; an empty path schedules nothing.
    void setUpWaitsForItsDelay()
    {
        auto empty = std::make_unique<InlineVideoNotePlayerState>();
        empty->start();
        QVERIFY(!empty->isWaitingToInitialize());

        auto note = std::make_unique<InlineVideoNotePlayerState>();
        note->delays = {20ms, 5ms};
        note->setVideoPath(m_first);
        note->start();
        QVERIFY(note->isWaitingToInitialize());
        QVERIFY(!note->controller());
        QVERIFY(!note->isInitializing());
        QVERIFY(becomesReady(*note));
        QCOMPARE(note->initCount(), 1);
        QVERIFY(!note->isPlaying());
        QVERIFY(!note->isActive());
        QCOMPARE(note->progress(), 0.0);
        QVERIFY(!note->hasInitError());
    }

    // A missing file is not set up.
    void missingFileIsNotSetUp()
    {
        auto note = shown(path(u"absent.mp4"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!note->isWaitingToInitialize(), zvtest::mediaTimeout);
        QCOMPARE(note->initCount(), 0);
        QVERIFY(!note->isInitializing());
    }

    // A tap plays in a loop and makes the note the active one; a second tap pauses it, shrinks
    // it and clears the active path.
    void tapPlaysAndTapAgainPauses()
    {
        auto note = shown(m_first);
        QVERIFY(becomesReady(*note));
        note->togglePlay();
        QVERIFY(note->isActive());
        QCOMPARE(active()->value(), m_first);
        QTRY_VERIFY_WITH_TIMEOUT(note->isPlaying(), zvtest::mediaTimeout);
        QVERIFY(note->controller()->isLooping());
        QTRY_VERIFY_WITH_TIMEOUT(note->progress() > 0, zvtest::mediaTimeout);
        // Looping: past the end of the 2-second clip it still plays.
        QTRY_VERIFY_WITH_TIMEOUT(note->controller()->position() >= 1500, zvtest::mediaTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(note->controller()->position() < 1000, zvtest::mediaTimeout);
        QVERIFY(note->isPlaying());

        note->togglePlay();
        QVERIFY(!note->isPlaying());
        QVERIFY(!note->isActive());
        QCOMPARE(active()->value(), QString());
    }

    // Starting the second note pauses and shrinks the first.
    void startingAnotherPausesTheFirst()
    {
        auto first = shown(m_first);
        auto second = shown(m_second);
        QVERIFY(becomesReady(*first));
        QVERIFY(becomesReady(*second));
        first->togglePlay();
        QTRY_VERIFY_WITH_TIMEOUT(first->isPlaying(), zvtest::mediaTimeout);
        second->togglePlay();
        QCOMPARE(active()->value(), m_second);
        QVERIFY(!first->isPlaying());
        QVERIFY(!first->isActive());
        QVERIFY(second->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(second->isPlaying(), zvtest::mediaTimeout);
        // A value set elsewhere (another preview of the process) pauses it as well.
        active()->setValue(u"/elsewhere.mp4"_s);
        QVERIFY(!second->isPlaying());
        QVERIFY(!second->isActive());
    }

    // A playback that stops by itself clears the note's active state and the active path.
    void stoppedPlaybackClearsTheActiveNote()
    {
        auto note = shown(m_first);
        QVERIFY(becomesReady(*note));
        note->togglePlay();
        QTRY_VERIFY_WITH_TIMEOUT(note->isPlaying(), zvtest::mediaTimeout);
        note->controller()->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!note->isActive(), zvtest::mediaTimeout);
        QCOMPARE(active()->value(), QString());
    }

    // Another file of the same length is the same note: the controller stays, no set-up runs, and
    // a note that plays stays the active one under its new path. Another length sets up at once.
    void sameLengthKeepsTheController()
    {
        const QString copy = path(u"copy.mp4"_s);
        QVERIFY(QFile::copy(m_first, copy));
        auto note = shown(m_first);
        QVERIFY(becomesReady(*note));
        note->togglePlay();
        const MediaPlayback *controller = note->controller();
        note->setVideoPath(copy);
        QCOMPARE(note->controller(), controller);
        QCOMPARE(note->initCount(), 1);
        QVERIFY(note->isActive());
        QCOMPARE(active()->value(), copy);

        note->delays = {10s, 10s};
        note->setVideoPath(m_longer);
        QVERIFY(!note->isActive());
        QCOMPARE(active()->value(), QString());
        QCOMPARE(note->initCount(), 2);
        QVERIFY(note->isInitializing());
        QVERIFY(becomesReady(*note));
        QCOMPARE(note->controller()->source(), m_longer);

        // An empty path after a real one changes nothing.
        note->setVideoPath(QString());
        QCOMPARE(note->videoPath(), m_longer);
        QVERIFY(note->isInitialized());
    }

    // The path changes while the first set-up still runs: the note ends set up on the new file,
    // not on a spinner.
    void pathChangedDuringSetUp()
    {
        auto note = shown(m_first);
        QTRY_VERIFY_WITH_TIMEOUT(note->isInitializing(), zvtest::mediaTimeout);
        note->setVideoPath(m_longer);
        QVERIFY(becomesReady(*note));
        QCOMPARE(note->controller()->source(), m_longer);
        QCOMPARE(note->initCount(), 2);
        QVERIFY(!note->hasInitError());
    }

    // A note that cannot be played ends in the fallback; its tap opens the file externally only
    // when it is a video by content and by name.
    void unplayableNoteShowsTheFallback_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opens");
        QTest::newRow("truncated video") << u"truncated"_s << u"truncated-note.mp4"_s << true;
        QTest::newRow("garbage") << u"garbage"_s << u"garbage-note.mp4"_s << false;
        QTest::newRow("video named as a program") << u"truncated"_s << u"note.desktop"_s << false;
        QTest::newRow("video named as a script") << u"truncated"_s << u"note.sh"_s << false;
    }

    void unplayableNoteShowsTheFallback()
    {
        QFETCH(QString, source);
        QFETCH(QString, name);
        QFETCH(bool, opens);
        const QString note = path(name);
        QFile::remove(note);
        QVERIFY(QFile::copy(source == u"garbage"_s ? m_garbage : m_truncated, note));
        auto state = shown(note);
        QTRY_VERIFY_WITH_TIMEOUT(state->hasInitError(), zvtest::mediaTimeout);
        QVERIFY(!state->initErrorText().isEmpty());
        QVERIFY(!state->isInitializing());
        QVERIFY(!state->controller());
        // Taps on the video do nothing now.
        state->togglePlay();
        QCOMPARE(active()->value(), QString());

        if (!opens)
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Fallback error: .+"_s));
        VideoFileOpener opener;
        QCOMPARE(opener.openFromFallback(note), opens);
        if (opens) {
            QCOMPARE(m_opener->files, QStringList{QFileInfo(note).absoluteFilePath()});
        } else {
            QVERIFY(m_opener->files.isEmpty());
        }
    }

    void openerRefusesWhatIsNoFile()
    {
        QVERIFY(VideoFileOpener::open(path(u"absent.mp4"_s)));
        QVERIFY(VideoFileOpener::open(m_dir.path()));
        QVERIFY(VideoFileOpener::open(QString()));
        QVERIFY(m_opener->files.isEmpty());
        QVERIFY(!VideoFileOpener::open(m_first));
        QCOMPARE(m_opener->files.size(), 1);
    }

    // Removed while it plays: the active path is cleared.
    void removalClearsTheActivePath()
    {
        auto note = shown(m_first);
        QVERIFY(becomesReady(*note));
        note->togglePlay();
        QCOMPARE(active()->value(), m_first);
        note.reset();
        QCOMPARE(active()->value(), QString());

        // Removed during its set-up: its end changes nothing.
        auto loading = shown(m_second);
        QTRY_VERIFY_WITH_TIMEOUT(loading->isInitializing(), zvtest::mediaTimeout);
        loading.reset();
        auto other = shown(m_first);
        QVERIFY(becomesReady(*other));
    }

    // A playback given up while it plays is paused and goes a little later; a paused one at once.
    void releaseOfAPlayingPlayback()
    {
        auto playing = std::make_unique<MediaPlayback>();
        playing->releaseDelay = 20ms;
        awaitTask(playing->load(m_first));
        playing->play();
        QTRY_VERIFY_WITH_TIMEOUT(playing->isPlaying(), zvtest::mediaTimeout);
        QPointer<MediaPlayback> watched(playing.get());
        QCOMPARE(MediaPlayback::release(std::move(playing)), watched.data());
        QVERIFY(watched);
        QVERIFY(!watched->isPlaying());
        QTRY_VERIFY(!watched);

        auto paused = std::make_unique<MediaPlayback>();
        awaitTask(paused->load(m_first));
        watched = paused.get();
        QCOMPARE(MediaPlayback::release(std::move(paused)), nullptr);
        QVERIFY(!watched);
        QCOMPARE(MediaPlayback::release(nullptr), nullptr);
    }

    // Playing a file that failed opens it again: once the file is good, it plays.
    void playAfterAFailureTriesAgain()
    {
        const QString file = path(u"repaired.mp4"_s);
        QVERIFY(QFile::copy(m_garbage, file));
        MediaPlayback playback;
        QVERIFY(!zvtest::errorOf(playback.load(file)).isEmpty());
        QVERIFY(!playback.isInitialized());
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::copy(m_first, file));
        playback.play();
        QTRY_VERIFY_WITH_TIMEOUT(playback.isInitialized() && playback.isPlaying(), zvtest::mediaTimeout);
        QVERIFY(playback.errorText().isEmpty());
    }

    // A paused video shows its first picture. The back end drops a picture that the interface
    // thread does not take within 300 ms; with the thread held up longer than that just as the
    // picture comes, it is asked for again and shows.
    void firstPictureIsAskedForAgain_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::newRow("interface thread free") << false;
        QTest::newRow("interface thread held up") << true;
    }

    void firstPictureIsAskedForAgain()
    {
        QFETCH(bool, busy);
        QVideoSink view;
        MediaPlayback playback;
        playback.pictureRetryDelay = 50ms;
        playback.setVideoOutput(&view);
        awaitTask(playback.load(m_first));
        playback.showFirstPicture();
        if (busy)
            QThread::msleep(400);
        QTRY_VERIFY_WITH_TIMEOUT(view.videoFrame().isValid(), zvtest::mediaTimeout);
        QVERIFY(playback.hasPicture());
        QVERIFY(!playback.isPlaying());
    }

    // The ring repaints only when its progress changes, and keeps it within 0 and 1.
    void progressRingRepaintsOnChange()
    {
        CircleProgressPainter ring;
        QCOMPARE(ring.progress(), 0.0);
        QCOMPARE(ring.progressColor(), QColor(Qt::white));
        QCOMPARE(ring.trackColor().alpha(), 77);
        QCOMPARE(ring.strokeWidth(), 4.0);
        ring.setProgress(0.0);
        QCOMPARE(ring.updatesRequested(), 0);
        ring.setProgress(0.5);
        QCOMPARE(ring.updatesRequested(), 1);
        ring.setProgress(0.5);
        QCOMPARE(ring.updatesRequested(), 1);
        ring.setProgress(1.7);
        QCOMPARE(ring.progress(), 1.0);
        ring.setProgress(-1);
        QCOMPARE(ring.progress(), 0.0);
        QCOMPARE(ring.updatesRequested(), 3);
    }
};

QTEST_MAIN(TstVideoNotePlayer)
#include "tst_video_note_player.moc"
