#include "generated_media.h"
#include "presentation/widgets/inline_voice_note_player.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using Report = MediaPlayback::Report;

// The voice-note player's state on the real player, with notes made by ffmpeg at test time.
class TstVoiceNotePlayer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_long;  // 65 s
    QString m_short; // 1 s
    QString m_garbage;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    static std::unique_ptr<InlineVoiceNotePlayerState> started(const QString &filePath)
    {
        auto state = std::make_unique<InlineVoiceNotePlayerState>();
        state->setFilePath(filePath);
        state->start();
        return state;
    }

    static bool becomesReady(InlineVoiceNotePlayerState &state)
    {
        return QTest::qWaitFor([&] { return state.isSourceReady() && state.hasValidDuration(); },
                               zvtest::mediaTimeout);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_long = path(u"long.m4a"_s);
        m_short = path(u"short.m4a"_s);
        m_garbage = path(u"garbage.m4a"_s);
        QVERIFY(zvtest::makeTone(m_long, 65));
        QVERIFY(zvtest::makeTone(m_short, 1, 880));
        QVERIFY(zvtest::writeGarbage(m_garbage));
    }

    void formatDuration_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << u"0:00"_s;
        QTest::newRow("under a second") << qint64(999) << u"0:00"_s;
        QTest::newRow("last second of a minute") << qint64(59999) << u"0:59"_s;
        QTest::newRow("a minute") << qint64(60000) << u"1:00"_s;
        QTest::newRow("65 s") << qint64(65000) << u"1:05"_s;
        QTest::newRow("past an hour, minutes go on") << qint64(3725000) << u"62:05"_s;
        QTest::newRow("negative") << qint64(-5000) << u"0:00"_s;
    }

    void formatDuration()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(InlineVoiceNotePlayerState::formatDuration(ms), text);
    }

    // Reports on a 65-second note set up by the real player; the first row is the note as it
    // comes up, the others feed one report after an optional state report.
    void reports_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<qint64>("before"); // a position taken while paused, first
        QTest::addColumn<qint64>("reported");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<QString>("label");
        QTest::newRow("ready") << false << qint64(0) << qint64(0) << qint64(0) << u"0:00 / 1:05"_s;
        QTest::newRow("past the end is the end")
            << false << qint64(0) << qint64(70000) << qint64(65000) << u"1:05 / 1:05"_s;
        QTest::newRow("100 ms while playing is ignored")
            << true << qint64(30000) << qint64(100) << qint64(30000) << u"0:30 / 1:05"_s;
        QTest::newRow("149 ms while playing is ignored")
            << true << qint64(30000) << qint64(149) << qint64(30000) << u"0:30 / 1:05"_s;
        QTest::newRow("150 ms while playing is taken")
            << true << qint64(30000) << qint64(150) << qint64(150) << u"0:00 / 1:05"_s;
        QTest::newRow("100 ms while paused is taken")
            << false << qint64(30000) << qint64(100) << qint64(100) << u"0:00 / 1:05"_s;
    }

    void reports()
    {
        QFETCH(bool, playing);
        QFETCH(qint64, before);
        QFETCH(qint64, reported);
        QFETCH(qint64, position);
        QFETCH(QString, label);
        auto state = started(m_long);
        QVERIFY(becomesReady(*state));
        QCOMPARE(state->duration() / 1000, 65);
        state->onPositionReport(before);
        if (playing)
            state->onPlayerReport(Report::playing);
        state->onPositionReport(reported);
        QCOMPARE(state->position(), position);
        QCOMPARE(state->label(), label);
        QCOMPARE(state->seekValue(), double(position));
    }

    void stopAndEndReturnToZero_data()
    {
        QTest::addColumn<Report>("report");
        QTest::newRow("stopped") << Report::stopped;
        QTest::newRow("completed") << Report::completed;
    }

    void stopAndEndReturnToZero()
    {
        QFETCH(Report, report);
        auto state = started(m_long);
        QVERIFY(becomesReady(*state));
        state->onPlayerReport(Report::playing);
        state->onPositionReport(20000);
        state->onPlayerReport(report);
        QVERIFY(!state->isPlaying());
        QCOMPARE(state->position(), 0);
        // A length report of zero keeps the length.
        state->onDurationReport(0);
        QCOMPARE(state->label(), u"0:00 / 1:05"_s);
    }

    // The file is written only after the player was shown: the player finds it on its own, at the
    // next look, and nobody sets its path again.
    void fileThatAppearsLaterIsSetUp()
    {
        const QString later = path(u"later.m4a"_s);
        auto state = started(later);
        QCOMPARE(state->label(), u"Загрузка..."_s);
        QVERIFY(!state->isFileAvailable());
        QVERIFY(state->isWaitingForFile());
        QCOMPARE(state->seekMaximum(), 1.0);
        QCOMPARE(state->seekValue(), 0.0);
        // The button does nothing without the file.
        state->togglePlay();
        QVERIFY(!state->isSettingUpSource());

        QSignalSpy changes(state.get(), &InlineVoiceNotePlayerState::changed);
        QVERIFY(QFile::copy(m_long, later));
        QTRY_VERIFY_WITH_TIMEOUT(state->isSettingUpSource() || state->isSourceReady(), zvtest::mediaTimeout);
        QVERIFY(!state->isWaitingForFile());
        QVERIFY(becomesReady(*state));
        QCOMPARE(state->label(), u"0:00 / 1:05"_s);
        QVERIFY(state->seekActive());
        QCOMPARE(state->seekMaximum(), double(state->duration()));
        QVERIFY(!changes.isEmpty());
        QCOMPARE(state->filePath(), later);
    }

    void emptyPathWaitsForNothing()
    {
        auto state = started(QString());
        QVERIFY(!state->isWaitingForFile());
        QCOMPARE(state->label(), u"Загрузка..."_s);
        state->togglePlay();
        QVERIFY(!state->isSettingUpSource());
    }

    // Pause and play again goes on from where it was; the end sets the position back to zero and
    // a further play starts again.
    void pauseResumesAndTheEndRewinds()
    {
        auto state = started(m_long);
        QVERIFY(becomesReady(*state));
        state->togglePlay();
        QTRY_VERIFY_WITH_TIMEOUT(state->isPlaying(), zvtest::mediaTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(state->position() >= 300, zvtest::mediaTimeout);
        state->togglePlay();
        QTRY_VERIFY_WITH_TIMEOUT(!state->isPlaying(), zvtest::mediaTimeout);
        const qint64 pausedAt = state->player().position();
        QVERIFY(pausedAt >= 300);
        // Every position the player reports after the second play is past the pause: it resumed.
        QList<qint64> reported;
        connect(&state->player(), &MediaPlayback::positionChanged, this,
                [&](qint64 ms) { reported.append(ms); });
        state->togglePlay();
        QTRY_VERIFY_WITH_TIMEOUT(state->isPlaying(), zvtest::mediaTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(!reported.isEmpty() && reported.last() > pausedAt + 200,
                                 zvtest::mediaTimeout);
        QVERIFY2(*std::min_element(reported.begin(), reported.end()) >= pausedAt - 100,
                 qPrintable(u"restarted at %1 after a pause at %2"_s.arg(reported.first()).arg(pausedAt)));
        state->player().disconnect(this);

        auto shortNote = started(m_short);
        QVERIFY(becomesReady(*shortNote));
        shortNote->togglePlay();
        QTRY_VERIFY_WITH_TIMEOUT(shortNote->isPlaying(), zvtest::mediaTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(!shortNote->isPlaying(), zvtest::mediaTimeout);
        QCOMPARE(shortNote->position(), 0);
        QCOMPARE(shortNote->label(), u"0:00 / 0:01"_s);
        shortNote->togglePlay();
        QTRY_VERIFY_WITH_TIMEOUT(shortNote->isPlaying(), zvtest::mediaTimeout);
    }

    void seekWhilePausedAndWhilePlaying()
    {
        auto state = started(m_long);
        QVERIFY(becomesReady(*state));
        state->seek(30000.7);
        QTRY_COMPARE_WITH_TIMEOUT(state->label(), u"0:30 / 1:05"_s, zvtest::mediaTimeout);
        state->togglePlay();
        QTRY_VERIFY_WITH_TIMEOUT(state->isPlaying(), zvtest::mediaTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(state->position() > 30000, zvtest::mediaTimeout);
        state->seek(60000);
        QTRY_VERIFY_WITH_TIMEOUT(state->position() >= 60000, zvtest::mediaTimeout);
        state->togglePlay();
        QTRY_VERIFY_WITH_TIMEOUT(!state->isPlaying(), zvtest::mediaTimeout);
    }

    // Without a length the seek bar does nothing.
    void noSeekWithoutLength()
    {
        auto state = started(path(u"absent.m4a"_s));
        state->seek(5000);
        QCOMPARE(state->player().position(), 0);
        QVERIFY(!state->seekActive());
    }

    // A file the player cannot read is logged and stays at "Подготовка..."; once the file is good,
    // the next tap tries again and plays.
    void unreadableFileIsRetriedOnPlay()
    {
        const QString note = path(u"retry.m4a"_s);
        QVERIFY(QFile::copy(m_garbage, note));
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression(u"^\\[AUDIO ERROR\\] Ошибка установки источника: .+"_s));
        auto state = started(note);
        QTRY_VERIFY_WITH_TIMEOUT(!state->isSettingUpSource() && !state->player().errorText().isEmpty(),
                                 zvtest::mediaTimeout);
        QVERIFY(!state->isSourceReady());
        QCOMPARE(state->label(), u"Подготовка..."_s);
        QVERIFY(!state->seekActive());

        QVERIFY(QFile::remove(note));
        QVERIFY(QFile::copy(m_short, note));
        state->togglePlay();
        QVERIFY(becomesReady(*state));
        QTRY_VERIFY_WITH_TIMEOUT(state->isPlaying(), zvtest::mediaTimeout);
    }

    // A new path while the old one is still being set up: the new one is set up after it.
    void pathChangedDuringSetUp()
    {
        auto state = started(m_long);
        QVERIFY(state->isSettingUpSource());
        state->setFilePath(m_short);
        QVERIFY(!state->isSourceReady());
        QVERIFY(becomesReady(*state));
        QTRY_VERIFY_WITH_TIMEOUT(!state->isSettingUpSource(), zvtest::mediaTimeout);
        QCOMPARE(state->label(), u"0:00 / 0:01"_s);
        QCOMPARE(state->player().source(), m_short);
    }

    // A playing note whose path changes to a file not there yet stops and waits for it.
    void pathChangeStopsTheOldNote()
    {
        auto state = started(m_long);
        QVERIFY(becomesReady(*state));
        state->togglePlay();
        QTRY_VERIFY_WITH_TIMEOUT(state->isPlaying(), zvtest::mediaTimeout);
        const QString next = path(u"next.m4a"_s);
        state->setFilePath(next);
        QTRY_VERIFY_WITH_TIMEOUT(!state->isPlaying(), zvtest::mediaTimeout);
        QCOMPARE(state->label(), u"Загрузка..."_s);
        QCOMPARE(state->duration(), 0);
        QVERIFY(state->isWaitingForFile());
        QVERIFY(QFile::copy(m_short, next));
        QVERIFY(becomesReady(*state));
        QCOMPARE(state->label(), u"0:00 / 0:01"_s);
    }

    // Removed while its source is being set up: the set-up's end changes nothing.
    void removedDuringSetUp()
    {
        auto state = started(m_long);
        QVERIFY(state->isSettingUpSource());
        state.reset();
        auto other = started(m_short);
        QVERIFY(becomesReady(*other));
    }
};

QTEST_MAIN(TstVoiceNotePlayer)
#include "tst_voice_note_player.moc"
