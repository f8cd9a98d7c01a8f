// Twelve video notes shown at once in a real window, as a conversation full of them opens: how
// long the interface thread stalls while they set up their playback (target: under 50 ms).
//
// Two figures per case. "stall" is the longest gap between ticks of a 1 ms timer on the interface
// thread: everything, including the frames the window renders. Under Xvfb the render thread's
// swap copies every frame to the X server in software, and the interface thread waits for the
// render thread at each frame's sync; with twelve pipelines decoding beside it, that swap took
// 100-400 ms here (QSG_RENDER_TIMING=1 with ZV_BENCH_SCENEGRAPH=1 shows it), so "stall" measures
// the machine as much as the notes. "own" is the longest single event the
// interface thread handled that was not the window's own (its render-loop and sync events): the
// notes' timers, their set-up and the player's reports. References in the same run: the window
// with nothing in it, and the same twelve notes with files that are not there (spinners only,
// nothing set up), which is what drawing costs alone.
//
// Cases: the set-up staggered by path as shown; all twelve set up in the same instant (paths
// given after showing, which skips the stagger); then on the staggered grid a tap that starts the
// first note, a tap on the second (which pauses the first) and a new file for the playing note.
//
// Run by hand (one line): scripts/with-keyring scripts/with-audio xvfb-run -a -s
// "-screen 0 1920x1200x24" env QT_QPA_PLATFORM=xcb build/bench/video_notes_bench
// ZV_BENCH_EVENTS=1 names every event over 8 ms; ZV_BENCH_SCENEGRAPH=1 lets Qt's scene-graph
// lines through (QSG_INFO=1 names the render loop).

#include "qml_window.h"

#include "bench_report.h"
#include "generated_media.h"
#include "presentation/widgets/inline_video_note_player.h"
#include "timed_app.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <iostream>

using namespace Qt::StringLiterals;

namespace {

constexpr int noteCount = 12;

struct Figures
{
    double stall = 0;
    double own = 0;
};

// While step runs and until done answers true, then for settleMs more: the longest gap between
// ticks of a 1 ms timer and the longest event that was not the window's.
Figures measure(TimedApp &app, const std::function<void()> &step, const std::function<bool()> &done,
                int settleMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    Figures figures;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        figures.stall = std::max(figures.stall, (now - last) / 1e6);
        last = now;
    });
    ticker.start();
    app.longestNotWindow = 0;
    app.timing = true;
    // As an event of its own, so that what it costs counts as the interface thread's.
    QTimer::singleShot(0, step);
    const bool finished = QTest::qWaitFor(done, 60000);
    QTest::qWait(settleMs);
    app.timing = false;
    if (!finished)
        qFatal("the notes did not set up within 60 s");
    figures.own = app.longestNotWindow;
    return figures;
}

// The notes' states, through the visual tree (a repeater's items are not its QObject children).
QList<InlineVideoNotePlayerState *> statesIn(QQuickItem *item)
{
    QList<InlineVideoNotePlayerState *> states =
        item->findChildren<InlineVideoNotePlayerState *>(Qt::FindDirectChildrenOnly);
    for (QQuickItem *child : item->childItems())
        states += statesIn(child);
    return states;
}

bool allSetUp(QQuickItem *root, qsizetype expected)
{
    const auto states = statesIn(root);
    return states.size() == expected && std::all_of(states.begin(), states.end(), [](auto *s) {
               return s->isInitialized() || s->hasInitError();
           });
}

// The notes' grid; with assigned false the paths arrive after the notes are shown, which sets
// them all up at once. (paths has no default: a default would replace the value given.)
const char *gridQml = R"(import QtQuick
import Zanthorvale
Rectangle {
    property var paths
    property bool assigned: true
    color: "#203040"
    Grid {
        anchors.centerIn: parent
        columns: 6
        spacing: 8
        Repeater {
            model: paths
            InlineVideoNotePlayer { videoPath: assigned ? modelData : ""; isWide: true }
        }
    }
})";

struct Grid
{
    uitest::QmlWindow window;
    QQuickItem *root = nullptr;
};

std::unique_ptr<Grid> show(const QString &gridFile, const QStringList &paths, bool assigned)
{
    auto grid = std::make_unique<Grid>();
    if (!grid->window.loadComponent(QUrl::fromLocalFile(gridFile), QSize(1280, 800),
                                    {{u"paths"_s, paths}, {u"assigned"_s, assigned}}))
        qFatal("the grid did not load: %s", qPrintable(grid->window.warnings().join(u'\n')));
    grid->root = qobject_cast<QQuickItem *>(grid->window.root());
    return grid;
}

void report(TimedApp &app, const char *name)
{
    if (qEnvironmentVariableIsSet("ZV_BENCH_EVENTS")) {
        for (const auto &slow : std::as_const(app.slow))
            std::cout << "slow event (" << name << ") " << slow.ms << " ms " << slow.what.constData() << "\n";
    }
    app.slow.clear();
}

void print(const char *name, const Figures &f, const char *target = "")
{
    std::cout << "ms: " << name << "_stall " << f.stall << "\n"
              << "ms: " << name << "_own " << f.own << target << "\n";
}

} // namespace

int main(int argc, char **argv)
{
    TimedApp app(argc, argv);
    dropInfoLines(qEnvironmentVariableIsSet("ZV_BENCH_SCENEGRAPH"));

    QTemporaryDir dir;
    const QString clip = dir.filePath(u"clip.mp4"_s);
    const QString spare = dir.filePath(u"spare.mp4"_s);
    if (!zvtest::makeClip(clip, 3, QSize(512, 512)) || !zvtest::makeClip(spare, 2, QSize(512, 512), 440))
        qFatal("ffmpeg could not make the clips");
    QStringList staggeredPaths, atOncePaths, missingPaths;
    for (int i = 0; i < noteCount; ++i) {
        staggeredPaths << dir.filePath(u"note_%1.mp4"_s.arg(i));
        atOncePaths << dir.filePath(u"again_%1.mp4"_s.arg(i));
        missingPaths << dir.filePath(u"missing_%1.mp4"_s.arg(i));
        QFile::copy(clip, staggeredPaths.last());
        QFile::copy(clip, atOncePaths.last());
    }
    const QString gridFile = dir.filePath(u"Grid.qml"_s);
    {
        QFile out(gridFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(gridQml) < 0)
            qFatal("cannot write the grid");
    }
    const auto none = [] {};

    // The media back end's first use (its plugins, the first pipeline, the first picture) is
    // the process's, not the notes': it is warmed up outside the timing.
    {
        const QString warm = dir.filePath(u"warm.mp4"_s);
        QFile::copy(clip, warm);
        auto grid = show(gridFile, {warm}, true);
        measure(
            app, none, [&] { return allSetUp(grid->root, 1); }, 200);
        statesIn(grid->root).first()->togglePlay();
        QTest::qWait(500);
        app.slow.clear();
    }

    Figures empty, spinners, staggered, atOnce, firstTap, otherTap, pathChange;
    {
        auto grid = show(gridFile, {}, true);
        empty = measure(
            app, none, [] { return true; }, 1500);
        report(app, "empty");
    }
    {
        auto grid = show(gridFile, missingPaths, true);
        spinners = measure(
            app, none, [] { return true; }, 1500);
        report(app, "spinners");
    }
    {
        auto grid = show(gridFile, staggeredPaths, true);
        staggered = measure(
            app, none, [&] { return allSetUp(grid->root, noteCount); }, 500);
        report(app, "staggered");
        const auto notes = statesIn(grid->root);
        firstTap = measure(
            app, [&] { notes[0]->togglePlay(); }, [] { return true; }, 1500);
        report(app, "first tap");
        otherTap = measure(
            app, [&] { notes[1]->togglePlay(); }, [] { return true; }, 1500);
        report(app, "other tap");
        pathChange = measure(
            app, [&] { notes[1]->setVideoPath(spare); }, [] { return true; }, 1500);
        report(app, "path change");
    }
    {
        auto grid = show(gridFile, atOncePaths, false);
        atOnce = measure(
            app, [&] { grid->root->setProperty("assigned", true); },
            [&] { return allSetUp(grid->root, noteCount); }, 500);
        report(app, "at once");
    }

    print("empty_window", empty);
    print("spinners_only", spinners);
    print("staggered_setup", staggered, " (target < 50)");
    print("at_once_setup", atOnce);
    print("first_tap", firstTap);
    print("other_tap", otherTap);
    print("path_change_while_playing", pathChange);
    std::cout << "ratio: staggered_own_over_at_once_own " << (atOnce.own > 0 ? staggered.own / atOnce.own : 0)
              << "\n"
              << "ratio: staggered_stall_over_spinners_stall "
              << (spinners.stall > 0 ? staggered.stall / spinners.stall : 0) << std::endl;
    return 0;
}
