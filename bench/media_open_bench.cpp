// Two taps in a conversation, each the first of its kind in a fresh process, beside a floor made
// in the same run by the same kind of process:
// - the media viewer: from the push of the viewer's route (what a tap on a downloaded picture
//   does once the loading dialog closes) to the first frame that shows the picture; the floor is
//   a bare Image of the same file set in the same window, to the first frame that shows it.
//   Two pictures: a small one (800 × 500 PNG) and a camera's (4000 × 3000 JPEG).
// - the voice note: from the tap on a ready voice-note bar's play button to the first position
//   report past 0 (sound is flowing); the floor is a bare QMediaPlayer with its QAudioOutput in the
//   same kind of window, loaded first as the bar is, then played. Then a second note in the same
//   process, as a later play. And in other processes the tap as the bar appears, while the first
//   set-up of the process runs; the floor a bare player given the file and played at once.
// Targets: the viewer's picture within 150 ms, the first voice note within 300 ms.
//
// The processes alternate (client, floor, client, floor, …), so that other work on the machine
// weighs on both alike. Run by hand (one line): scripts/with-audio xvfb-run -a -s
// "-screen 0 1920x1200x24" env QT_QPA_PLATFORM=xcb build/bench/media_open_bench
// ZV_BENCH_ROUNDS sets the number of rounds (default 7); ZV_BENCH_ONLY=viewer leaves out the voice notes.

#include "qml_window.h"

#include "app/navigator.h"
#include "app/route_table.h"
#include "bench_report.h"
#include "generated_media.h"
#include "presentation/widgets/inline_voice_note_player.h"

#include <QAudioOutput>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMediaPlayer>
#include <QProcess>
#include <QQuickItem>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>

using namespace Qt::StringLiterals;

namespace {

constexpr double viewerTargetMs = 150;
constexpr double voiceTargetMs = 300;
constexpr int giveUpMs = 20000;

const char *hostQml = R"(import QtQuick
import Zanthorvale
Rectangle {
    id: host
    property var pictures: []
    property string voicePath
    property string secondVoicePath
    property url floorSource
    color: "#dfe6ee"
    RootStack {
        objectName: "rootStack"
        anchors.fill: parent
        initialItem: Rectangle {
            color: "#f4f6f8"
            Column {
                x: 40; y: 40; spacing: 12
                Repeater {
                    model: host.pictures
                    Image {
                        width: 260; height: 180
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        sourceSize.width: 520
                        source: "file://" + modelData
                    }
                }
                Rectangle {
                    width: 300; height: 56; radius: 14; color: "#3a6ea5"
                    InlineVoiceNotePlayer {
                        objectName: "voice"; anchors.centerIn: parent; isWide: true; filePath: host.voicePath
                    }
                }
                Rectangle {
                    width: 300; height: 56; radius: 14; color: "#3a6ea5"
                    InlineVoiceNotePlayer {
                        objectName: "voice2"; anchors.centerIn: parent; isWide: true; filePath: host.secondVoicePath
                    }
                }
            }
        }
    }
    Image {
        objectName: "floorPicture"
        anchors.fill: parent
        z: 10
        visible: host.floorSource != ""
        fillMode: Image.PreserveAspectFit
        source: host.floorSource
    }
})";

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// The time from start() to the first frame swapped after shown() answered true before a frame's
// synchronisation: that frame holds what shown() saw.
class FrameWatch
{
public:
    explicit FrameWatch(QQuickWindow *window) : m_window(window) {}

    double measure(const std::function<void()> &act, const std::function<bool()> &shown)
    {
        std::atomic<bool> synced{false};
        std::atomic<qint64> at{-1};
        QElapsedTimer clock;
        const auto a = QObject::connect(m_window, &QQuickWindow::afterAnimating, m_window, [&] {
            if (!synced && shown()) {
                synced = true;
                m_window->update();
            }
        });
        const auto s = QObject::connect(
            m_window, &QQuickWindow::frameSwapped, m_window,
            [&] {
                if (synced && at < 0)
                    at = clock.nsecsElapsed();
            },
            Qt::DirectConnection);
        clock.start();
        act();
        m_window->update();
        const bool done = QTest::qWaitFor(
            [&] {
                m_window->update();
                return at >= 0;
            },
            giveUpMs);
        QObject::disconnect(a);
        QObject::disconnect(s);
        return done ? at / 1e6 : giveUpMs;
    }

private:
    QQuickWindow *m_window;
};

QQuickItem *named(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = named(child, name))
            return found;
    }
    return nullptr;
}

bool pictureReady(QQuickItem *image)
{
    return image && image->isVisible() && image->property("status").toInt() == 1 &&
           image->property("paintedWidth").toDouble() > 0;
}

struct Host
{
    uitest::QmlWindow window;
    QQuickItem *root = nullptr;
};

std::unique_ptr<Host> showHost(const QString &folder, const QVariantMap &properties)
{
    auto host = std::make_unique<Host>();
    if (!host->window.loadComponent(QUrl::fromLocalFile(QDir(folder).filePath(u"Host.qml"_s)), QSize(1280, 800),
                                    properties))
        qFatal("the host did not load: %s", qPrintable(host->window.warnings().join(u'\n')));
    host->root = qobject_cast<QQuickItem *>(host->window.root());
    if (!host->window.waitForReady())
        qFatal("the window did not show");
    return host;
}

QStringList bubblePictures(const QString &folder)
{
    return {QDir(folder).filePath(u"bubble_1.jpg"_s), QDir(folder).filePath(u"bubble_2.jpg"_s)};
}

// --- the children: each prints "result <name> <ms>" lines ---

void result(const char *name, double ms)
{
    std::printf("result %s %.1f\n", name, ms);
    std::fflush(stdout);
}

int viewerChild(const QString &folder, const QString &picture, bool floor)
{
    auto host = showHost(folder, {{u"pictures"_s, bubblePictures(folder)}});
    // The conversation's own pictures have loaded: the user taps a while after.
    QTest::qWait(500);
    FrameWatch watch(host->window.window());
    QQuickWindow *window = host->window.window();
    double ms = 0;
    if (floor) {
        QQuickItem *bare = named(host->root, u"floorPicture"_s);
        ms = watch.measure([&] { host->root->setProperty("floorSource", QUrl::fromLocalFile(picture)); },
                           [&] { return pictureReady(bare); });
    } else {
        ms = watch.measure(
            [&] {
                Navigator::instance()->push(
                    u"/media-viewer"_s,
                    {{u"items"_s, QVariantList{QVariantMap{{u"path"_s, picture}, {u"isVideo"_s, false}}}},
                     {u"initialIndex"_s, 0}});
            },
            [&] {
                // The quick eighth of a large picture counts: it is the picture, shown.
                return pictureReady(named(window->contentItem(), u"viewerPicture"_s)) ||
                       pictureReady(named(window->contentItem(), u"viewerPreview"_s));
            });
    }
    result(floor ? "viewer_floor" : "viewer_client", ms);
    return 0;
}

// Sound flows: the first position report past 0 after the play.
double untilPositionMoves(QObject *player, const std::function<qint64()> &position, const std::function<void()> &play,
                          bool isPlayback)
{
    QElapsedTimer clock;
    double at = -1;
    QMetaObject::Connection c;
    const auto seen = [&](qint64 ms) {
        if (ms > 0 && at < 0)
            at = clock.nsecsElapsed() / 1e6;
    };
    if (isPlayback)
        c = QObject::connect(static_cast<MediaPlayback *>(player), &MediaPlayback::positionChanged, player, seen);
    else
        c = QObject::connect(static_cast<QMediaPlayer *>(player), &QMediaPlayer::positionChanged, player, seen);
    clock.start();
    play();
    (void)QTest::qWaitFor(
        [&] {
            if (at < 0 && position() > 0)
                seen(position());
            return at >= 0;
        },
        giveUpMs);
    QObject::disconnect(c);
    return at < 0 ? giveUpMs : at;
}

// ready: the bar has set up its source before the tap (the chat has been open a while); else the
// tap comes as the bar appears, while its first set-up in the process still runs.
int voiceChild(const QString &folder, bool floor, bool ready)
{
    const QString first = QDir(folder).filePath(u"voice_1.m4a"_s);
    const QString second = QDir(folder).filePath(u"voice_2.m4a"_s);
    const char *names[2][2] = {{"voice_client_first", "voice_client_later"}, {"voice_floor_first", "voice_floor_later"}};
    const char *atOnceNames[2] = {"voice_client_at_once", "voice_floor_at_once"};
    auto host = showHost(folder, {});
    const int plays = ready ? 2 : 1;
    for (int i = 0; i < plays; ++i) {
        const QString path = i == 0 ? first : second;
        double ms = 0;
        if (floor) {
            QMediaPlayer player;
            QAudioOutput output;
            player.setAudioOutput(&output);
            if (ready) {
                player.setSource(QUrl::fromLocalFile(path));
                if (!QTest::qWaitFor([&] { return player.mediaStatus() == QMediaPlayer::LoadedMedia; }, giveUpMs))
                    qFatal("the bare player did not load");
                QTest::qWait(500);
            }
            ms = untilPositionMoves(
                &player, [&] { return player.position(); },
                [&] {
                    if (!ready)
                        player.setSource(QUrl::fromLocalFile(path));
                    player.play();
                },
                false);
            player.stop();
        } else {
            QQuickItem *bar = named(host->root, i == 0 ? u"voice"_s : u"voice2"_s);
            auto *state = bar ? bar->property("playerState").value<InlineVoiceNotePlayerState *>() : nullptr;
            if (!state)
                qFatal("no voice note bar");
            QQuickItem *button = named(bar, u"playButton"_s);
            const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
            if (ready) {
                host->root->setProperty(i == 0 ? "voicePath" : "secondVoicePath", path);
                if (!QTest::qWaitFor([&] { return state->isSourceReady(); }, giveUpMs))
                    qFatal("the voice note did not get ready");
                QTest::qWait(500);
            }
            ms = untilPositionMoves(
                &state->player(), [&] { return state->player().position(); },
                [&] {
                    if (!ready) {
                        host->root->setProperty(i == 0 ? "voicePath" : "secondVoicePath", path);
                        // The bar shows the file as there at once; the tap lands on the next frame.
                        QTest::qWait(1);
                    }
                    QTest::mouseClick(host->window.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
                },
                true);
            if (state->isPlaying())
                state->togglePlay(); // pause
        }
        result(ready ? names[floor ? 1 : 0][i] : atOnceNames[floor ? 1 : 0], ms);
    }
    return 0;
}

// --- the parent ---

void makeMedia(const QString &folder)
{
    QFile host(QDir(folder).filePath(u"Host.qml"_s));
    if (!host.open(QIODevice::WriteOnly) || host.write(hostQml) < 0)
        qFatal("cannot write the host");
    host.close();
    QImage small(800, 500, QImage::Format_RGB32);
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x)
            small.setPixel(x, y, qRgb(x * 255 / 800, y * 255 / 500, 160));
    small.save(QDir(folder).filePath(u"small.png"_s));
    // A camera's photo: detail everywhere, as a JPEG of that size holds.
    QImage camera(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < camera.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(camera.scanLine(y));
        for (int x = 0; x < camera.width(); ++x)
            line[x] = qRgb((x / 7 + y / 5) % 256, (x * y / 4000) % 256, int(random.bounded(256)));
    }
    camera.save(QDir(folder).filePath(u"camera.jpg"_s), "JPEG", 90);
    for (const QString &path : bubblePictures(folder))
        small.save(path, "JPEG", 90);
    if (!zvtest::makeTone(QDir(folder).filePath(u"voice_1.m4a"_s), 4, 440) ||
        !zvtest::makeTone(QDir(folder).filePath(u"voice_2.m4a"_s), 4, 550))
        qFatal("ffmpeg could not make the voice notes");
}

QMap<QString, double> runChild(const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardInputFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        qFatal("a child failed: %s", qPrintable(arguments.join(u' ')));
    QMap<QString, double> figures;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && parts[0] == "result")
            figures.insert(QString::fromUtf8(parts[1]), parts[2].toDouble());
    }
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    dropInfoLines();
    registerAppRoutes(Navigator::instance()->routes());
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == u"--viewer"_s)
        return viewerChild(args[2], args[3], args.size() > 4 && args[4] == u"floor"_s);
    if (args.size() >= 4 && args[1] == u"--voice"_s)
        return voiceChild(args[2], args.size() > 4 && args[4] == u"floor"_s, args[3] == u"ready"_s);

    const int rounds = qEnvironmentVariableIsSet("ZV_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("ZV_BENCH_ROUNDS") : 7;
    const bool viewerOnly = qEnvironmentVariable("ZV_BENCH_ONLY") == u"viewer"_s;
    QTemporaryDir dir;
    makeMedia(dir.path());
    QMap<QString, QList<double>> all;
    const auto add = [&](const QMap<QString, double> &figures, const QString &prefix = {}) {
        for (auto it = figures.cbegin(); it != figures.cend(); ++it)
            all[prefix + it.key()].append(it.value());
    };
    for (int round = 0; round < rounds; ++round) {
        for (const QString &picture : {u"small.png"_s, u"camera.jpg"_s}) {
            const QString path = dir.filePath(picture);
            const QString prefix = picture.section(u'.', 0, 0) + u"_"_s;
            add(runChild({u"--viewer"_s, dir.path(), path}), prefix);
            add(runChild({u"--viewer"_s, dir.path(), path, u"floor"_s}), prefix);
        }
        for (const QString &when : {u"ready"_s, u"at-once"_s}) {
            if (viewerOnly)
                break;
            add(runChild({u"--voice"_s, dir.path(), when}));
            add(runChild({u"--voice"_s, dir.path(), when, u"floor"_s}));
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }
    const auto line = [&](const QString &client, const QString &floor, const char *what, double target) {
        const double c = median(all.value(client));
        const double f = median(all.value(floor));
        QStringList each;
        for (double v : all.value(client))
            each << QString::number(v, 'f', 0);
        std::printf("%s, median of %d fresh processes: client %.1f ms, floor %.1f ms, ratio %.2f", what,
                    int(all.value(client).size()), c, f, f > 0 ? c / f : 0.0);
        if (target > 0)
            std::printf("; target %.0f ms: %s", target, c <= target ? "met" : "missed");
        std::printf(" (client each: %s)\n", qPrintable(each.join(u' ')));
    };
    line(u"small_viewer_client"_s, u"small_viewer_floor"_s, "viewer picture, small 800x500 PNG", viewerTargetMs);
    line(u"camera_viewer_client"_s, u"camera_viewer_floor"_s, "viewer picture, camera 4000x3000 JPEG",
         viewerTargetMs);
    line(u"voice_client_first"_s, u"voice_floor_first"_s, "voice note, first play in the process", voiceTargetMs);
    line(u"voice_client_later"_s, u"voice_floor_later"_s, "voice note, a later play in the process", voiceTargetMs);
    line(u"voice_client_at_once"_s, u"voice_floor_at_once"_s,
         "voice note, first play in the process, tapped as the bar appears (floor: set and played at once)",
         voiceTargetMs);
    return 0;
}
