/*
 * Drives the chat screen's note recorder end to end: voice notes from the sound server's virtual
 * microphone while a tone plays into it, video notes from the installed test camera, drags on the
 * record button, the square crop through ffmpeg, and failures at start, stop and send. Each test
 * opens a chat with a peer made in init and records what the screen hands to the send pipeline.
 * Sent notes are checked by fetching the uploaded frame's media from the local service, decrypting
 * it, saving it and probing it with ffprobe and ffmpeg's volumedetect. The recorder's private
 * folder is listed before and after, so a discarded or failed recording that leaves a file shows
 * up. init resets the conversation, installs a fresh test camera and waits until no microphone
 * stream is open; cleanup stops the tone and clears the camera layer.
 */
#include "conversation_fixture.h"
#include "generated_media.h"
#include "sound_server.h"
#include "test_camera.h"

#include "domain/services/file_cipher.h"
#include "platform/audio_recorder.h"
#include "platform/qt_camera_layer.h"
#include "presentation/screens/chat/note_recorder.h"
#include "presentation/screens/chat/send_pipeline.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// What ffprobe reads in a file: its first audio and video streams and its length.
struct Probe
{
    QString audioCodec, audioProfile;
    int sampleRate = 0, channels = 0;
    int width = 0, height = 0;
    // Read from the format section rather than from a stream, so it covers the whole file.
    double duration = 0;
    // Stays at -1000 when volumedetect prints no mean volume, so a file that could not be read
    // fails every loudness check.
    double meanVolume = -1000;
};

// Fills only the fields the two tools report; when ffprobe gives no output, the JSON parse yields
// an empty object and every field keeps its default.
Probe probe(const QString &path)
{
    Probe p;
    QProcess ffprobe;
    // Input comes from the null device, so the child can never block waiting on the test's
    // standard input.
    ffprobe.setStandardInputFile(QProcess::nullDevice());
    ffprobe.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s,
                                 u"stream=codec_type,codec_name,profile,sample_rate,channels,width,height:format=duration"_s,
                                 u"-of"_s, u"json"_s, path});
    ffprobe.waitForFinished(30000);
    const QJsonObject o = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    for (const QJsonValue &v : o.value(u"streams"_s).toArray()) {
        const QJsonObject s = v.toObject();
        // The isEmpty check keeps the first audio stream and ignores any later ones.
        if (s.value(u"codec_type"_s).toString() == u"audio"_s && p.audioCodec.isEmpty()) {
            p.audioCodec = s.value(u"codec_name"_s).toString();
            p.audioProfile = s.value(u"profile"_s).toString();
            // ffprobe's JSON gives the sample rate as a string, hence toString before toInt;
            // channels is a number.
            p.sampleRate = s.value(u"sample_rate"_s).toString().toInt();
            p.channels = s.value(u"channels"_s).toInt();
        } else if (s.value(u"codec_type"_s).toString() == u"video"_s && !p.width) {
            p.width = s.value(u"width"_s).toInt();
            p.height = s.value(u"height"_s).toInt();
        }
    }
    // The duration is also a string in ffprobe's JSON, converted the same way.
    p.duration = o.value(u"format"_s).toObject().value(u"duration"_s).toString().toDouble();
    QProcess volume;
    volume.setStandardInputFile(QProcess::nullDevice());
    // volumedetect writes its report to standard error; merging the channels lets readAll see it.
    volume.setProcessChannelMode(QProcess::MergedChannels);
    // The null muxer with "-" decodes the whole file and throws the output away, so only the
    // measurements remain.
    volume.start(u"ffmpeg"_s, {u"-nostdin"_s, u"-i"_s, path, u"-af"_s, u"volumedetect"_s, u"-f"_s, u"null"_s, u"-"_s});
    volume.waitForFinished(30000);
    const QString log = QString::fromUtf8(volume.readAll());
    const qsizetype at = log.indexOf(u"mean_volume: "_s);
    if (at >= 0)
        p.meanVolume = log.mid(at + 13).section(u' ', 0, 0).toDouble();
    return p;
}

} // namespace

// Voice notes on the real recorder with the private sound server's virtual microphone, video
// notes with the test camera, the gestures, the square crop with the real ffmpeg, and every way
// a recording ends without being sent.
class TstNoteRecorder : public QObject
{
    Q_OBJECT

    ConversationFixture f;
    // The chat's other side, created anew with keys in each init.
    ServiceHarness::TestUser m_peer;
    // Its settings inject failures and count the camera controllers created and released.
    std::shared_ptr<TestCameraLayer> m_camera;
    // Holds the tone and the decrypted media saved for probing.
    QTemporaryDir m_media;
    QString m_tone;
    // The running paplay process, or null when no tone plays.
    std::unique_ptr<QProcess> m_playing;

    std::unique_ptr<ChatScreenState> open()
    {
        auto state = f.openChat(ConversationFixture::contactOf(m_peer, u"Анна"_s));
        // A short tick makes the stopwatch start within the waits used by press.
        state->recorder()->tickInterval = 20ms;
        state->recorder()->firstReportLimit = 20s; // a loaded machine starts slowly
        return state;
    }

    // The tone plays into the sink whose monitor is the microphone.
    void playTone()
    {
        // paplay plays the file once; waitForStarted only ensures the process runs, not that sound
        // has reached the microphone yet.
        m_playing = std::make_unique<QProcess>();
        m_playing->start(u"paplay"_s, {m_tone});
        m_playing->waitForStarted();
    }
    void stopTone()
    {
        if (m_playing) {
            // Killed rather than left to finish, since the tone lasts twenty seconds and would
            // otherwise still be sounding in the next test.
            m_playing->kill();
            // Waits before the reset so the QProcess is not destroyed while its child runs.
            m_playing->waitForFinished();
            m_playing.reset();
        }
    }

    // Holds the record button: the recording has begun once the stopwatch runs.
    static bool press(ChatScreenState &state)
    {
        state.recorder()->longPressStart();
        // Fails when the stopwatch has not started within 15 seconds.
        return QTest::qWaitFor([&] { return state.recorder()->isStopwatchRunning(); }, 15000);
    }

    // The name the attachment had when the note went to the pipeline, and whether it went.
    struct Sent
    {
        // One entry per sendRequested, taken from the screen's attachment name at that moment.
        QStringList names;
        // The attachment path at each send, or an empty string when the screen holds none.
        QStringList files;
    };
    static std::shared_ptr<Sent> watchSends(ChatScreenState &state)
    {
        // Shared so the test can keep reading it while the connected lambda, which also holds it,
        // appends.
        auto sent = std::make_shared<Sent>();
        // The screen is the context object, so the connection ends when the screen is destroyed.
        QObject::connect(&state, &ChatScreenState::sendRequested, &state, [sent, s = &state] {
            sent->names << s->attachmentNameText();
            sent->files << s->attachmentFile().value_or(QString());
        });
        return sent;
    }

    // Looks up the stored ciphertext by the frame's file_id, decrypts the frame's AES key with the
    // peer's chat key, and runs the body through FileDecryptor; returns an empty array when either
    // lookup fails.
    QByteArray uploadedPlain(const QJsonObject &frame)
    {
        const std::optional<QByteArray> body = f.harness.service().mediaData(frame.value(u"file_id"_s).toString());
        const std::optional<QByteArray> key = awaitTask(
            f.crypto.decryptAesKey(frame.value(u"encrypted_key"_s).toString(), f.chatKey(m_peer)));
        if (!body || !key)
            return {};
        FileDecryptor decryptor(*key, {}, std::nullopt);
        QByteArrayView rest(*body);
        QByteArray plain;
        // feed is called until it returns false, collecting the plaintext produced on each round.
        while (decryptor.feed(rest))
            plain += decryptor.takePlain();
        decryptor.finish();
        return plain;
    }

    // Writes the bytes into the temporary folder so ffprobe and ffmpeg can read them as a file.
    QString saved(const QByteArray &bytes, const QString &name)
    {
        const QString path = m_media.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        return path;
    }

    // Only file names, so before and after lists can be compared directly.
    QStringList privateFiles() const { return QDir(NoteRecorder::privateFolder()).entryList(QDir::Files); }

private slots:
    void initTestCase()
    {
        QVERIFY(f.startConversation());
        QVERIFY(m_media.isValid());
        m_tone = m_media.filePath(u"tone.wav"_s);
        // A 20 second 440 Hz sine made by ffmpeg's lavfi source, longer than any single test plays
        // it.
        QVERIFY(zvtest::runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=20"_s}, m_tone));
        // With no audio input, the tests are not running under the private sound server.
        QVERIFY2(!QMediaDevices::audioInputs().isEmpty(), "run under scripts/with-audio");
    }

    void init()
    {
        f.resetConversation();
        m_peer = f.harness.createUser({.firstName = u"Анна"_s, .withKeys = true});
        // A fresh layer per test, so its created and released counts start over.
        m_camera = TestCameraLayer::install();
        // A capture set made while the last one is still torn down may never deliver sound.
        QTRY_VERIFY_WITH_TIMEOUT(zvtest::microphoneStreams() <= 0, 10000);
    }

    void cleanup()
    {
        stopTone();
        // Drops whichever layer is installed, including the Qt layer one row of cameraFailures
        // puts in.
        CameraLayer::setInstance(nullptr);
    }

    void cleanupTestCase() { SocketService::instance().disconnect(); }

    void stopwatch_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(0) << u"0:00"_s;
        // Seconds are truncated, not rounded: 7400 ms gives 0:07.
        QTest::newRow("7 s") << qint64(7400) << u"0:07"_s;
        QTest::newRow("65 s") << qint64(65000) << u"1:05"_s;
        // 750999 ms is 750 whole seconds, 12 minutes 30.
        QTest::newRow("12:30") << qint64(750999) << u"12:30"_s;
        // Whole hours are dropped: 3600000 ms shows as 0:00 and 3661000 ms as 1:01.
        QTest::newRow("an hour") << qint64(3600000) << u"0:00"_s;
        QTest::newRow("an hour and a minute") << qint64(3661000) << u"1:01"_s;
    }
    void stopwatch()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(NoteRecorder::durationText(ms), text);
    }

    void previewCircle_data()
    {
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<double>("diameter");
        // Expected diameters for a large and a small window; 800 × 400 falls between them at 300.
        QTest::newRow("1000 x 700") << QSizeF(1000, 700) << 360.0;
        QTest::newRow("400 x 300") << QSizeF(400, 300) << 240.0;
        QTest::newRow("between") << QSizeF(800, 400) << 300.0;
    }
    void previewCircle()
    {
        QFETCH(QSizeF, window);
        QFETCH(double, diameter);
        QCOMPARE(NoteRecorder::previewDiameter(window.width(), window.height()), diameter);
    }

    // A tap switches the mode, and does nothing while recording.
    void tapSwitchesModeWhenIdle()
    {
        auto state = open();
        QVERIFY(state->isVoiceMode());
        state->recorder()->tap();
        QVERIFY(!state->isVoiceMode());
        state->recorder()->tap();
        QVERIFY(state->isVoiceMode());
        QVERIFY(press(*state));
        state->recorder()->tap();
        // The tap during a recording leaves the mode as voice.
        QVERIFY(state->isVoiceMode());
        // Cancelled so the microphone closes before the next test's init waits for zero streams.
        state->recorder()->cancelRecording();
    }

    // Drags while holding, on the real microphone: what the hint says and what is sent.
    void gestures_data()
    {
        QTest::addColumn<QPointF>("drag");
        // Whether the recording has already ended when the drag is over.
        QTest::addColumn<bool>("endsAtOnce");
        QTest::addColumn<QString>("hint");
        // Whether the drag locks the recording, which also makes the send button available.
        QTest::addColumn<bool>("locked");
        // The first argument of recordingEnded: whether the note went to sending.
        QTest::addColumn<bool>("sent");
        // A leftward drag of 81 ends the recording during the drag itself, so no hint is checked.
        QTest::newRow("81 left: cancelled at once") << QPointF(-81, 0) << true << QString() << false << false;
        QTest::newRow("60 left: the hint, released: discarded")
            << QPointF(-60, 0) << false << u"Отпустите для удаления"_s << false << false;
        QTest::newRow("30 left: released, sent") << QPointF(-30, 0) << false << u"Смахните влево для отмены"_s << false
                                                 << true;
        // An upward drag of 81 locks the recording instead of ending it.
        QTest::newRow("81 up: locked, then the send button")
            << QPointF(0, -81) << false << u"Запись..."_s << true << true;
    }
    void gestures()
    {
        QFETCH(QPointF, drag);
        QFETCH(bool, endsAtOnce);
        QFETCH(QString, hint);
        QFETCH(bool, locked);
        QFETCH(bool, sent);
        auto state = open();
        const auto sends = watchSends(*state);
        NoteRecorder *r = state->recorder();
        // Each emission carries whether the note was sent as its first argument.
        QSignalSpy ended(r, &NoteRecorder::recordingEnded);
        const QStringList before = privateFiles();
        // The tone starts before the press so the capture hears sound from its first buffers.
        playTone();
        QVERIFY(press(*state));
        QTest::qWait(800); // sound to record
        for (int step = 1; step <= 4; ++step)
            r->longPressMove(drag.x() * step / 4, drag.y() * step / 4);
        QCOMPARE(state->isRecording(), !endsAtOnce);
        if (!endsAtOnce) {
            QCOMPARE(state->recordHint(), hint);
            QCOMPARE(state->isRecordingLocked(), locked);
            // Only a locked recording can be sent with the button.
            QCOMPARE(state->canSend(), locked);
        }
        r->longPressEnd();
        if (locked) {
            // Letting go of a locked recording sends nothing; the send button ends it.
            QVERIFY(state->isRecording());
            QTest::qWait(300);
            QCOMPARE(ended.size(), 0);
            r->stopAndSend();
        }
        // The cancelling drag has already emitted recordingEnded, so the wait runs only when the
        // spy is still empty.
        QVERIFY(ended.size() == 1 || ended.wait(10000));
        QCOMPARE(ended.first().first().toBool(), sent);
        QVERIFY(!state->isRecording());
        // The stopwatch text returns to zero once the recording ends.
        QCOMPARE(state->recordDurationText(), u"0:00"_s);
        stopTone();
        if (!sent) {
            QCOMPARE(sends->names.size(), 0);
            // Retried, since the file may be removed after the signal.
            QTRY_COMPARE(privateFiles(), before); // the discarded recording is gone
            return;
        }
        QCOMPARE(sends->names, QStringList{u"Голосовое.m4a"_s});
        // The recording is sent straight from the private folder under a voice_ name with the m4a
        // suffix.
        QVERIFY(sends->files.first().startsWith(NoteRecorder::privateFolder()));
        const QFileInfo voice(sends->files.first());
        QVERIFY(voice.fileName().startsWith(u"voice_"_s) && voice.fileName().endsWith(u".m4a"_s));
        // Waits for the private_message frame that the current user's device sends.
        const auto frame = f.harness.waitForFrame(u"private_message"_s, f.me.id);
        QVERIFY(frame);
        QCOMPARE(frame->frame.value(u"message_type"_s).toString(), u"voiceNote"_s);
        const Probe p = probe(saved(uploadedPlain(frame->frame), u"sent.m4a"_s));
        QCOMPARE(p.audioCodec, u"aac"_s);
        QCOMPARE(p.audioProfile, u"LC"_s);
        // The recording's encoding settings: AAC LC at 44100 Hz in two channels.
        QCOMPARE(p.sampleRate, 44100);
        QCOMPARE(p.channels, 2);
        // About 800 ms of sound plus the drag; the upper bound catches a recording that did not
        // stop when released.
        QVERIFY2(p.duration > 0.6 && p.duration < 4.0, qPrintable(QString::number(p.duration)));
        // Above -45 dB shows the tone was captured, not silence.
        QVERIFY2(p.meanVolume > -45, qPrintable(QString::number(p.meanVolume)));
    }

    // The recordings' folder belongs to this user alone.
    void privateFolder()
    {
        const QString folder = NoteRecorder::privateFolder();
        // The folder lies under the fixture's temporary folder.
        QVERIFY(folder.startsWith(f.temporary.path()));
        // Every group and other permission bit must be clear.
        QCOMPARE(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                   QFileDevice::WriteGroup | QFileDevice::WriteOther |
                                                   QFileDevice::ExeGroup | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
    }

    // Released before the microphone gave its first sound: nothing is sent, nothing stays.
    void shorterThanTheStart()
    {
        auto state = open();
        const auto sends = watchSends(*state);
        QSignalSpy ended(state->recorder(), &NoteRecorder::recordingEnded);
        const QStringList before = privateFiles();
        // Released right after the press, with no event loop run between them, so the microphone
        // has had no chance to deliver sound.
        state->recorder()->longPressStart();
        state->recorder()->longPressEnd();
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().first().toBool(), false);
        QCOMPARE(sends->names.size(), 0);
        QTRY_COMPARE(privateFiles(), before);
        // The next one records.
        QVERIFY(press(*state));
        state->recorder()->cancelRecording();
    }

    // A start that stays silent past the limit (here: at once) gets a fresh capture set once the
    // silent one is gone, and the note it then records is whole.
    void silentStartIsMadeAgain()
    {
        auto state = open();
        const auto sends = watchSends(*state);
        NoteRecorder *r = state->recorder();
        // Only the first set counts as silent; the next ones get the real limit.
        const std::chrono::milliseconds limit = r->audioRecorder()->silenceLimit;
        // 1 ms makes the first capture set count as silent almost at once.
        r->audioRecorder()->silenceLimit = 1ms;
        QSignalSpy restarting(r->audioRecorder(), &AudioRecorder::restarting);
        // Restores the real limit on the first restart, so the replacement set is not judged
        // silent as well.
        connect(r->audioRecorder(), &AudioRecorder::restarting, r,
                [a = r->audioRecorder(), limit] { a->silenceLimit = limit; });
        QSignalSpy ended(r, &NoteRecorder::recordingEnded);
        playTone();
        QVERIFY(press(*state));
        // By the time the stopwatch runs, at least one restart has happened.
        QVERIFY(restarting.size() >= 1);
        QTest::qWait(1200);
        r->longPressEnd();
        QVERIFY(ended.wait(10000));
        stopTone();
        QCOMPARE(ended.first().first().toBool(), true);
        QCOMPARE(sends->names, QStringList{u"Голосовое.m4a"_s});
        const auto frame = f.harness.waitForFrame(u"private_message"_s, f.me.id);
        QVERIFY(frame);
        const Probe p = probe(saved(uploadedPlain(frame->frame), u"again.m4a"_s));
        QCOMPARE(p.audioCodec, u"aac"_s);
        // The length shows the sound after the restart was recorded into one note.
        QVERIFY2(p.duration > 0.6 && p.duration < 4.0, qPrintable(QString::number(p.duration)));
        QVERIFY2(p.meanVolume > -45, qPrintable(QString::number(p.meanVolume)));
    }

    // The microphone is open only while a recording runs, never just because the chat is open.
    void microphoneOnlyWhileRecording()
    {
        auto state = open();
        // Gives any capture opened with the chat time to appear before the count is read.
        QTest::qWait(1500);
        QCOMPARE(zvtest::microphoneStreams(), 0);
        QVERIFY(press(*state));
        QVERIFY(zvtest::microphoneStreams() > 0);
        state->recorder()->cancelRecording();
        // The stream may close some time after the cancel, hence up to ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(zvtest::microphoneStreams(), 0, 10000);
    }

    // Stopped while the silent set is being made again: nothing is sent, nothing stays.
    void stoppedDuringTheRestart()
    {
        auto state = open();
        const auto sends = watchSends(*state);
        NoteRecorder *r = state->recorder();
        // Every capture set counts as silent here, so a restart is certain.
        r->audioRecorder()->silenceLimit = 1ms;
        QSignalSpy ended(r, &NoteRecorder::recordingEnded);
        const QStringList before = privateFiles();
        // Released as the silent set goes, before the next one is made.
        bool stoppedThere = false;
        // Releases the press on each restart until one arrives while the audio recorder still
        // reports recording; stoppedThere then stays true and later restarts do nothing.
        connect(r->audioRecorder(), &AudioRecorder::restarting, r, [&] {
            if (stoppedThere)
                return;
            stoppedThere = r->audioRecorder()->isRecording();
            r->longPressEnd();
        });
        r->longPressStart();
        QVERIFY(ended.wait(10000));
        // Proves the release came while the silent set was being replaced, not before recording
        // began.
        QVERIFY(stoppedThere);
        QCOMPARE(ended.first().first().toBool(), false);
        QCOMPARE(sends->names.size(), 0);
        QTRY_COMPARE(privateFiles(), before);
    }

    // No microphone: the recording ends at once with the snack bar, nothing is sent.
    void noMicrophone()
    {
        // Removes the remap source that provides the virtual microphone.
        QProcess::execute(u"pactl"_s, {u"unload-module"_s, u"module-remap-source"_s});
        // Runs even when a check returns early: remaps the null sink's monitor as zv_mic again,
        // makes it the default source and waits for Qt to list an input.
        const auto restore = qScopeGuard([] {
            QProcess::execute(u"pactl"_s, {u"load-module"_s, u"module-remap-source"_s, u"master=zv_null.monitor"_s,
                                           u"source_name=zv_mic"_s});
            QProcess::execute(u"pactl"_s, {u"set-default-source"_s, u"zv_mic"_s});
            if (!QTest::qWaitFor([] { return !QMediaDevices::audioInputs().isEmpty(); }, 10000))
                qWarning("the microphone did not come back");
        });
        // Qt's device list may lag behind the sound server, so the test waits for it to empty.
        QTRY_VERIFY_WITH_TIMEOUT(QMediaDevices::audioInputs().isEmpty(), 10000);
        auto state = open();
        const auto sends = watchSends(*state);
        const QStringList before = privateFiles();
        state->recorder()->longPressStart();
        // The start fails before longPressStart returns.
        QVERIFY(!state->isRecording());
        SnackBarQueue *bar = SnackBarQueue::instance();
        QVERIFY2(bar->text().startsWith(u"Ошибка старта записи: "_s), qPrintable(bar->text()));
        QCOMPARE(bar->displayMs(), 3000);
        state->recorder()->longPressEnd();
        // Leaves time for any late send or file to appear before checking there is none.
        QTest::qWait(100);
        QCOMPARE(sends->names.size(), 0);
        QCOMPARE(privateFiles(), before);
    }

    // No encoder for the note's format (one that the sound system cannot encode): the start fails
    // with the snack bar, and nothing is written under the note's name in another format.
    void noEncoder()
    {
        // The recorder's own format must encode, or this test would prove nothing.
        QVERIFY(AudioRecorder::defaultFormat().isSupported(QMediaFormat::Encode));
        std::optional<QMediaFormat> missing;
        // Tries each audio codec in an MPEG-4 audio container and keeps the first that cannot be
        // encoded.
        for (int c = 0; c <= int(QMediaFormat::AudioCodec::LastAudioCodec) && !missing; ++c) {
            QMediaFormat format(QMediaFormat::Mpeg4Audio);
            format.setAudioCodec(QMediaFormat::AudioCodec(c));
            if (!format.isSupported(QMediaFormat::Encode))
                missing = format;
        }
        if (!missing)
            QSKIP("every audio codec encodes into MPEG-4 here");
        auto state = open();
        // Replaces the recorder's format with the one that cannot be encoded.
        state->recorder()->audioRecorder()->mediaFormat = *missing;
        const auto sends = watchSends(*state);
        const QStringList before = privateFiles();
        state->recorder()->longPressStart();
        QVERIFY(!state->isRecording());
        SnackBarQueue *bar = SnackBarQueue::instance();
        QCOMPARE(bar->text(), u"Ошибка старта записи: Нет кодировщика для формата записи"_s);
        QCOMPARE(bar->displayMs(), 3000);
        state->recorder()->longPressEnd();
        QTest::qWait(100);
        QCOMPARE(sends->names.size(), 0);
        QCOMPARE(privateFiles(), before);
    }

    // The test camera's video note: cropped to 512 × 512 and sent; the camera given back.
    void videoNoteIsCroppedAndSent()
    {
        auto state = open();
        const auto sends = watchSends(*state);
        NoteRecorder *r = state->recorder();
        // A 1 ms delay keeps the video start from waiting on its normal pause.
        r->videoStartDelay = 1ms;
        QSignalSpy ended(r, &NoteRecorder::recordingEnded);
        // Switches from voice to video mode before the press.
        r->tap();
        QVERIFY(press(*state));
        QVERIFY(state->isCameraReady());
        QVERIFY(state->showVideoNoteOverlay());
        QVERIFY(r->previewReady());
        QVERIFY(r->facingUser()); // the front lens first
        QTest::qWait(600);
        r->longPressEnd();
        QVERIFY(ended.size() == 1 || ended.wait(20000));
        QCOMPARE(ended.first().first().toBool(), true);
        QCOMPARE(sends->names, QStringList{u"Видео.mp4"_s});
        // Every camera controller created for the note has been given back.
        QCOMPARE(m_camera->settings->released, m_camera->settings->created);
        QVERIFY(!r->cameraController());
        // A longer wait, since the crop and upload of a video take more time than a voice note.
        const auto frame = f.harness.waitForFrame(u"private_message"_s, f.me.id, 30000);
        QVERIFY(frame);
        QCOMPARE(frame->frame.value(u"message_type"_s).toString(), u"videoNote"_s);
        const Probe p = probe(saved(uploadedPlain(frame->frame), u"note.mp4"_s));
        QCOMPARE(p.width, 512);
        QCOMPARE(p.height, 512);
        QCOMPARE(p.audioCodec, u"aac"_s);
        // Retried until the crop's work file has been removed from the private folder.
        QTRY_VERIFY(!privateFiles().join(u' ').contains(u"_temp_input.mp4"_s));
    }

    // The camera's stop past its limit: nothing is sent and the camera is given back.
    void cameraStopPastItsLimit()
    {
        auto state = open();
        const auto sends = watchSends(*state);
        NoteRecorder *r = state->recorder();
        r->videoStartDelay = 1ms;
        r->cameraStopLimit = 50ms;
        // The test camera answers its stop after 400 ms, well past the 50 ms limit, so the limit
        // is reached first.
        m_camera->settings->stopDelay = 400ms;
        QSignalSpy ended(r, &NoteRecorder::recordingEnded);
        r->tap();
        QVERIFY(press(*state));
        r->longPressEnd();
        QVERIFY(ended.wait(5000));
        QCOMPARE(ended.first().first().toBool(), false);
        QCOMPARE(sends->names.size(), 0);
        QVERIFY(!state->isRecording());
        // Given back exactly once, even though the camera answers later.
        QCOMPARE(m_camera->settings->released, 1);
        // 500 ms outlasts the camera's 400 ms delay, so its late answer has arrived by the next
        // check.
        QTest::qWait(500); // the late answer of the camera changes nothing
        QCOMPARE(sends->names.size(), 0);
    }

    // The camera layer's failures: the start's snack bar and no recording; the torch and switch
    // failures keep the recording and the camera in use.
    void cameraFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("snackBar");
        // The real Qt camera layer finds no camera on this machine and reports the same as an
        // empty list.
        QTest::newRow("no camera (the Qt layer here)") << u"qt"_s << u"Ошибка старта записи: Камеры не обнаружены в системе."_s;
        QTest::newRow("none listed") << u"none"_s << u"Ошибка старта записи: Камеры не обнаружены в системе."_s;
        QTest::newRow("does not open") << u"initialize"_s << u"Ошибка старта записи: Тестовая камера не открылась"_s;
        QTest::newRow("does not record") << u"start"_s << u"Ошибка старта записи: Тестовая камера не начала запись"_s;
    }
    void cameraFailures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, snackBar);
        // Installs the Qt layer in place of the test camera for this row only; cleanup clears it.
        if (failure == u"qt"_s)
            CameraLayer::setInstance(std::make_shared<QtCameraLayer>());
        m_camera->settings->failInitialize = failure == u"initialize"_s;
        m_camera->settings->failStart = failure == u"start"_s;
        if (failure == u"none"_s)
            m_camera->settings->cameras.clear();
        auto state = open();
        NoteRecorder *r = state->recorder();
        r->videoStartDelay = 1ms;
        const auto sends = watchSends(*state);
        QSignalSpy ended(r, &NoteRecorder::recordingEnded);
        r->tap();
        r->longPressStart();
        // The failure can end the recording before longPressStart returns, so the wait runs only
        // when the spy is still empty.
        QVERIFY(ended.size() == 1 || ended.wait(5000));
        QVERIFY(!state->isRecording());
        QVERIFY(!state->showVideoNoteOverlay());
        QCOMPARE(SnackBarQueue::instance()->text(), snackBar);
        // Whatever controllers the failed start opened have been given back.
        QCOMPARE(m_camera->settings->released, m_camera->settings->created);
        // Releasing after a failed start must not send anything.
        r->longPressEnd();
        QCOMPARE(sends->names.size(), 0);
    }

    void torchAndSwitch()
    {
        auto state = open();
        NoteRecorder *r = state->recorder();
        r->videoStartDelay = 1ms;
        const QStringList before = privateFiles();
        r->tap();
        QVERIFY(press(*state));
        // The next torch request is refused.
        m_camera->settings->refuseTorch = true;
        r->toggleFlash();
        // Exactly one request reaches the camera.
        QTRY_COMPARE(m_camera->settings->torchRequests, 1);
        QVERIFY(state->isTorchOn()); // refused, the switch stays flipped
        // The next lens switch fails.
        m_camera->settings->failSwitch = true;
        r->switchCamera();
        QTest::qWait(50);
        // The failed switch turns the shown torch off.
        QVERIFY(!state->isTorchOn());
        // The front lens stays in use and the recording continues.
        QCOMPARE(r->cameraController()->description().lensDirection, LensDirection::front);
        QVERIFY(state->isRecording());
        m_camera->settings->failSwitch = false;
        m_camera->settings->refuseTorch = false;
        r->switchCamera();
        // With failures cleared, the switch reaches the back lens.
        QTRY_COMPARE(r->cameraController()->description().lensDirection, LensDirection::back);
        QVERIFY(!r->facingUser());
        r->cancelRecording();
        // Cancelling gives the camera back once and removes the recording.
        QTRY_COMPARE(m_camera->settings->released, 1);
        QTRY_COMPARE(privateFiles(), before);
    }

    // The crop with the real ffmpeg: landscape and portrait become 512 × 512 under the same path.
    void crop_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("landscape") << QSize(640, 360);
        QTest::newRow("portrait") << QSize(360, 640);
    }
    void crop()
    {
        QFETCH(QSize, size);
        auto state = open();
        // A video_ name in the private folder, as a recording would have.
        const QString path = QDir(NoteRecorder::privateFolder()).filePath(u"video_1.mp4"_s);
        QVERIFY(zvtest::makeClip(path, 1.0, size));
        // The cropped result replaces the file under the same path, which the comparison checks.
        const std::optional<QString> cropped = awaitTask(state->recorder()->compressAndCropVideoNoteSafe(path));
        QCOMPARE(cropped, std::optional(path));
        const Probe p = probe(path);
        QCOMPARE(p.width, 512);
        QCOMPARE(p.height, 512);
        // The work file, named from the path with _temp_input.mp4 appended, does not remain.
        QVERIFY(!QFileInfo::exists(path + u"_temp_input.mp4"_s));
        // Removed so later tests' comparisons of the folder are not affected.
        QFile::remove(path);
    }

    // A failing or missing ffmpeg: the recording is back under its first path, no work file
    // stays, and the send fails with the pipeline's own message.
    void failingCrop_data()
    {
        QTest::addColumn<QString>("program");
        // A shell script that writes to standard error and exits with 1.
        QTest::newRow("exits 1") << u"stub"_s;
        // A program path that does not exist, so ffmpeg never starts.
        QTest::newRow("missing") << u"/nonexistent/ffmpeg"_s;
    }
    void failingCrop()
    {
        QFETCH(QString, program);
        if (program == u"stub"_s) {
            program = m_media.filePath(u"ffmpeg-stub"_s);
            QFile stub(program);
            QVERIFY(stub.open(QIODevice::WriteOnly | QIODevice::Truncate));
            stub.write("#!/bin/sh\necho broken >&2\nexit 1\n");
            stub.close();
            // Owner execute permission lets the script run as the ffmpeg program.
            stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        auto state = open();
        NoteRecorder *r = state->recorder();
        // The recorder runs this program in place of ffmpeg for the crop.
        r->ffmpegProgram = program;
        r->videoStartDelay = 1ms;
        const auto sends = watchSends(*state);
        // runFinished's second argument tells whether the pipeline run succeeded.
        QSignalSpy runs(state->pipeline(), &SendPipeline::runFinished);
        r->tap();
        QVERIFY(press(*state));
        QTest::qWait(300);
        r->longPressEnd();
        QVERIFY(runs.wait(30000));
        QCOMPARE(runs.first().at(1).toBool(), false);
        // The note still reaches the pipeline once; the failure comes during the send.
        QCOMPARE(sends->names.size(), 1);
        const QString recorded = sends->files.first();
        QVERIFY(QFileInfo(recorded).size() > 0);
        // Still the test camera's 640 width, so the file under the recorded path is the uncropped
        // recording.
        QCOMPARE(probe(recorded).width, 640); // as recorded
        QVERIFY(!privateFiles().join(u' ').contains(u"_temp_input.mp4"_s));
        QCOMPARE(SnackBarQueue::instance()->text(),
                 u"Ошибка отправки: Exception: Не удалось загрузить медиа перед отправкой сообщения."_s);
        // No private_message frame reached the service.
        QCOMPARE(f.sent(u"private_message"_s).size(), 0);
        QFile::remove(recorded);
    }
};

// A main without a GUI application object, enough for these tests.
QTEST_GUILESS_MAIN(TstNoteRecorder)
#include "tst_note_recorder.moc"
