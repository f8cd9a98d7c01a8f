// The start of a voice note: after the conversation has opened, the time from the record
// button's long press to the recorder's first duration report, median of 50 starts; beside it,
// in the same run and interleaved with it start by start, a bare Qt Multimedia recorder made and
// started on the spot. Target: the client within 30 ms of the bare recorder, and no start that
// stays silent past 4 s (where the client makes its capture set again). Run it under
// scripts/with-audio (a private sound server with a virtual microphone whose sink keeps ticking).
#include "conversation_fixture.h"

#include "platform/audio_recorder.h"
#include "presentation/screens/chat/note_recorder.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// ZV_BENCH_STARTS sets another count, for a quick look.
const int starts = qEnvironmentVariableIsSet("ZV_BENCH_STARTS") ? qEnvironmentVariableIntValue("ZV_BENCH_STARTS") : 50;
constexpr double silentMs = 4000;
constexpr double targetOverBareMs = 30;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// A bare recorder, made when it is needed: the first report after record().
double bareStart(const QString &path)
{
    QMediaCaptureSession session;
    QAudioInput input;
    QMediaRecorder recorder;
    session.setAudioInput(&input);
    session.setRecorder(&recorder);
    QMediaFormat format(QMediaFormat::Mpeg4Audio);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    recorder.setMediaFormat(format);
    recorder.setOutputLocation(QUrl::fromLocalFile(path));
    QElapsedTimer timer;
    double first = -1;
    QObject::connect(&recorder, &QMediaRecorder::durationChanged, [&](qint64 d) {
        if (d > 0 && first < 0)
            first = double(timer.nsecsElapsed()) / 1e6;
    });
    timer.start();
    recorder.record();
    (void)QTest::qWaitFor([&] { return first >= 0; }, 10000);
    recorder.stop();
    (void)QTest::qWaitFor([&] { return recorder.recorderState() == QMediaRecorder::StoppedState; }, 5000);
    QFile::remove(recorder.actualLocation().toLocalFile());
    return first < 0 ? 10000 : first;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (QMediaDevices::audioInputs().isEmpty()) {
        std::fprintf(stderr, "recording_bench: no microphone; run it under scripts/with-audio\n");
        return 1;
    }
    ConversationFixture f;
    if (!f.startConversation())
        return 1;
    const ServiceHarness::TestUser peer = f.harness.createUser({.firstName = u"Анна"_s, .withKeys = true});
    auto state = f.openChat(ConversationFixture::contactOf(peer, u"Анна"_s));
    NoteRecorder *r = state->recorder();

    QList<double> client;
    QList<double> bare;
    int silent = 0;
    int bareSilent = 0;
    int failed = 0;
    for (int i = 0; i < starts; ++i) {
        QSignalSpy ended(r, &NoteRecorder::recordingEnded);
        QElapsedTimer timer;
        timer.start();
        r->longPressStart();
        // Past the silence limit the client makes its capture set again: it may still start.
        if (!QTest::qWaitFor([&] { return r->isStopwatchRunning(); }, 10000))
            ++failed;
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        client.append(ms);
        if (qEnvironmentVariableIsSet("ZV_BENCH_EACH"))
            std::fprintf(stderr, "client start %d: %.1f ms\n", i, ms);
        if (ms > silentMs)
            ++silent;
        r->cancelRecording();
        if (ended.isEmpty())
            (void)ended.wait(5000);
        QTest::qWait(1000); // the user lets go, and presses again a moment later
        bare.append(bareStart(QDir(f.temporary.path()).filePath(u"bare_%1.m4a"_s.arg(i))));
        if (qEnvironmentVariableIsSet("ZV_BENCH_EACH"))
            std::fprintf(stderr, "bare start %d: %.1f ms\n", i, bare.last());
        if (bare.last() > silentMs)
            ++bareSilent;
        QTest::qWait(1000);
    }
    const double c = median(client);
    const double b = median(bare);
    std::printf("recording start, median of %d after the conversation opened: %.1f ms (first %.1f ms, slowest %.1f ms)\n",
                starts, c, client.first(), *std::max_element(client.begin(), client.end()));
    std::printf("bare Qt recorder made and started on the spot, interleaved, median of %d: %.1f ms (slowest %.1f ms)\n",
                starts, b, *std::max_element(bare.begin(), bare.end()));
    std::printf("ratio client / bare: %.2f; client - bare: %.1f ms; target at most bare + %.0f ms: %s\n",
                b > 0 ? c / b : 0.0, c - b, targetOverBareMs, c <= b + targetOverBareMs ? "met" : "missed");
    std::printf("starts silent past %.0f s: client %d of %d (%d never started), bare %d of %d; target 0: %s\n",
                silentMs / 1000, silent, starts, failed, bareSilent, starts, silent == 0 ? "met" : "missed");
    state.reset();
    SocketService::instance().disconnect();
    return 0;
}
