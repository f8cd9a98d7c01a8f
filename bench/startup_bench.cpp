// Start-up of the real client against the in-process stand-in, seeded with 1,000 chats, beside two
// floors started the same way in the same run: a bare Qt Quick + Material window with a 1,000-row
// list (startup_floor), and the same chain as the client's (startup_chain_floor: one network
// manager and one web socket refresh the token, open the socket, read the profile, replace a
// one-text splash by a list and fill it from the chat-list request). Each round starts, one after
// the other, the bare floor, the chain floor, the client with nothing local but a sealed session
// ("nothing_local"), the chain floor again, and the client on what the first start left: its local
// database and cached chat keys ("cached"). The client's figures are ratios to the chain floor's.
// The service notes when each of the chain's requests arrives, which splits the time from the
// first frame to the names frame into its steps. Times run from the moment the
// process is started to the frame the process marks (ZV_FRAME_MARKS); memory is read by the process
// at that frame. The sealed file is watched from outside (inotify): loads are opens of it, saves
// are files put in its place. Qt's own caches (the compiled QML of the style) are kept per program
// across the starts, after one start of each that is not counted, as on a machine the program has
// run on before.
//
// Run under a Secret Service and an X server, as the tests are:
//     scripts/with-keyring xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/startup_bench
// ZV_BENCH_RUNS sets the rounds (9), ZV_BENCH_CLIENT another client binary to measure,
// ZV_BENCH_OTHER_CLIENT a second client measured in the same rounds (an earlier build), and
// ZV_BENCH_LOGS a folder for each start's output, its lines stamped with the monotonic clock, and
// its memory map at each mark and at the end, and
// ZV_BENCH_WRAPPER a command that the measured client starts are run under (a profiler), and
// ZV_BENCH_STOP_AT a mark at which each client start is ended at once, so that what a profiler
// finds still held at the end is what the process held at that frame (the later marks are then
// missing and the summary is not meaningful).

#include "app/frame_marks.h"
#include "bench_report.h"
#include "file_watch.h"
#include "platform/sealed_file_storage.h"
#include "seeded_chats.h"
#include "threaded_service.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSocketNotifier>
#include <QMutex>
#include <QTemporaryDir>

#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <string_view>

using namespace Qt::StringLiterals;

namespace {

constexpr int chatCount = 1000;
// The main window's first load waits this long after its first frame.
constexpr double firstLoadDelayMs = 2000;
constexpr double namesTarget = 1.2;
constexpr double previewsTargetMs = 150;
constexpr double rssTargetMb = 25;
constexpr int opensTarget = 3;

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Mark
{
    qint64 ns = 0;
    double rssMb = 0;
    double anonMb = 0;
    double cpuMs = 0;
    int frames = 0;
};

// The steps of the chain as the service sees them: what arrives, in the order it should.
const QStringList chainSteps{u"/auth/refresh"_s, u"socket"_s, u"/users/me"_s, u"/users/chats"_s};

struct Run
{
    QHash<QString, Mark> marks; // by name, ns from the process start
    QHash<QString, qint64> arrivals; // chain step -> ns from the process start, first arrival
    int loads = 0;              // of the sealed file before the names frame
    int saves = 0;
    bool complete = false;

    double ms(const QString &name) const { return marks.value(name).ns / 1e6; }
    // Each step from the one before it: first frame, then the chain's arrivals, then names.
    QList<std::pair<QString, double>> steps() const
    {
        QList<std::pair<QString, double>> out;
        qint64 before = marks.value(u"first_frame"_s).ns;
        out.append({u"first_frame"_s, before / 1e6});
        for (const QString &step : chainSteps) {
            const qint64 at = arrivals.value(step, -1);
            out.append({step, at < 0 ? -1 : (at - before) / 1e6});
            if (at >= 0)
                before = at;
        }
        out.append({u"names"_s, (marks.value(u"names"_s).ns - before) / 1e6});
        return out;
    }
};

// Arrivals at the service, noted on its thread with the clock the processes stamp their marks with.
class ArrivalLog
{
public:
    void note(const QString &what)
    {
        const qint64 now = monotonicNs();
        QMutexLocker lock(&m_mutex);
        m_seen.append({now, what});
    }
    // First arrival of each step at or after `since`.
    QHash<QString, qint64> firstSince(qint64 since) const
    {
        QMutexLocker lock(&m_mutex);
        QHash<QString, qint64> first;
        for (const auto &[at, what] : m_seen) {
            if (at >= since && !first.contains(what))
                first.insert(what, at - since);
        }
        return first;
    }

private:
    mutable QMutex m_mutex;
    QList<std::pair<qint64, QString>> m_seen;
};

// Processes events until done() holds or the time is up.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// One client's folders, kept from its first start for the cached one.
struct ClientHome
{
    QTemporaryDir dir;
    QString data() const { return dir.filePath(u"data"_s); }
    QString sealedFile() const { return data() + u"/Zanthorvale/protected_storage.sealed"_s; }
};

class Bench
{
public:
    Bench()
    {
        m_seeded = m_service.call([](ServiceHarness &h) { return seedChats(h, chatCount); });
        m_baseUrl = m_service.call([](ServiceHarness &h) { return h.baseUrlText(); });
        const QByteArray ca = m_service.call([](ServiceHarness &h) { return h.service().caPem(); });
        QFile caFile(m_scratch.filePath(u"ca.pem"_s));
        if (!caFile.open(QIODevice::WriteOnly) || caFile.write(ca) != ca.size())
            qFatal("cannot write the CA");
        m_caPath = caFile.fileName();
        m_client = qEnvironmentVariable("ZV_BENCH_CLIENT", QStringLiteral(ZV_CLIENT_BINARY));
        m_otherClient = qEnvironmentVariable("ZV_BENCH_OTHER_CLIENT");
        ArrivalLog *arrivals = &m_arrivals;
        m_service.call([arrivals](ServiceHarness &h) {
            devservice::DevService *service = &h.service();
            QObject::connect(service, &devservice::DevService::requestRecorded, service,
                             [arrivals](const devservice::RecordedRequest &r) {
                                 if (chainSteps.contains(r.path))
                                     arrivals->note(r.path);
                             });
            QObject::connect(service, &devservice::DevService::socketOpened, service,
                             [arrivals](int) { arrivals->note(u"socket"_s); });
        });
    }

    // A refresh token the service accepts now, for the chain floor.
    QString floorRefreshToken()
    {
        const int me = m_seeded.myId;
        return m_service.call([me](ServiceHarness &h) { return h.service().issueSession(me); }).refreshToken;
    }

    // A session the service accepts now (each start refreshes it), sealed as the client keeps it.
    void sealSession(const ClientHome &home)
    {
        const int me = m_seeded.myId;
        const devservice::IssuedSession session =
            m_service.call([me](ServiceHarness &h) { return h.service().issueSession(me); });
        SealedFileStorage storage(home.sealedFile());
        const QList<std::pair<QString, QString>> values{{u"access_token"_s, session.accessToken},
                                                        {u"refresh_token"_s, session.refreshToken},
                                                        {u"user_id"_s, QString::number(me)},
                                                        {u"private_key"_s, m_seeded.myPrivateKey}};
        for (const auto &[key, value] : values)
            QCoro::waitFor(storage.write(key, value));
    }

    Run start(const QString &program, const ClientHome &home, QStringList awaited, bool client)
    {
        const QString stopAt = client ? qEnvironmentVariable("ZV_BENCH_STOP_AT") : QString();
        if (!stopAt.isEmpty())
            awaited = {stopAt};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (program == QStringLiteral(ZV_CHAIN_FLOOR_BINARY))
            env.insert(u"ZV_FLOOR_REFRESH_TOKEN"_s, floorRefreshToken());
        env.insert(u"XDG_DATA_HOME"_s, home.data());
        env.insert(u"XDG_CACHE_HOME"_s, m_scratch.filePath(client ? u"client-cache"_s : u"floor-cache"_s));
        env.insert(u"XDG_CONFIG_HOME"_s, home.dir.filePath(u"config"_s));
        env.insert(u"SSL_CERT_FILE"_s, m_caPath);
        env.insert(u"ZV_SERVICE_URL"_s, m_baseUrl);
        env.insert(QString::fromLatin1(FrameMarks::environmentVariable), u"1"_s);
        if (!env.contains(u"QT_QPA_PLATFORM"_s))
            env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        const QString logs = qEnvironmentVariable("ZV_BENCH_LOGS");
        if (!logs.isEmpty())
            env.insert(u"QT_MESSAGE_PATTERN"_s, u"%{time boot} %{message}"_s);

        QDir().mkpath(QFileInfo(home.sealedFile()).absolutePath());
        FileWatch watch(home.sealedFile());
        QSocketNotifier notifier(watch.fd(), QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, [&watch] { watch.events(); });

        Run run;
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray pending;
        qint64 started = 0;
        std::unique_ptr<QFile> log;
        if (!logs.isEmpty()) {
            log = std::make_unique<QFile>(QDir(logs).filePath(u"start-%1.log"_s.arg(++m_starts)));
            if (!log->open(QIODevice::WriteOnly))
                log.reset();
        }
        QObject::connect(&process, &QProcess::readyRead, [&] {
            const QByteArray output = process.readAll();
            if (log)
                log->write(output);
            pending += output;
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                if (!line.startsWith("frame mark: "))
                    continue;
                const QList<QByteArray> f = line.mid(12).split(' ');
                if (f.size() != 6)
                    continue;
                run.marks.insert(QString::fromLatin1(f[0]),
                                 {f[1].toLongLong() - started, f[2].toDouble() / 1024, f[3].toDouble() / 1024,
                                  f[4].toDouble() / 1000, f[5].toInt()});
                if (log)
                    saveMemoryMap(process.processId(), logs, u"%1-%2"_s.arg(m_starts).arg(QString::fromLatin1(f[0])));
            }
        });
        started = monotonicNs();
        if (log)
            log->write("started " + QByteArray::number(started / 1e9, 'f', 6) + ' ' + program.toUtf8() +
                       '\n');
        const QStringList wrapper =
            client ? qEnvironmentVariable("ZV_BENCH_WRAPPER").split(u' ', Qt::SkipEmptyParts) : QStringList();
        if (wrapper.isEmpty())
            process.start(program, {});
        else
            process.start(wrapper.first(), wrapper.mid(1) + QStringList{program});
        run.complete = waitUntil(
            [&] {
                for (const QString &name : awaited) {
                    if (!run.marks.contains(name))
                        return false;
                }
                return true;
            },
            60000);
        if (client && stopAt.isEmpty()) {
            // What the start wrote after its frames (the chat keys) must be on disk for the next one.
            for (int seen = -1, round = 0; round < 60; ++round) {
                const int now = int(watch.events().size());
                if (now == seen)
                    break;
                seen = now;
                QElapsedTimer quiet;
                quiet.start();
                while (quiet.elapsed() < 1000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
            const qint64 namesAt = started + run.marks.value(u"names"_s).ns;
            run.loads = watch.count(FileWatch::opened, namesAt);
            run.saves = watch.count(FileWatch::replaced, namesAt);
        }
        run.arrivals = m_arrivals.firstSince(started);
        if (log && wrapper.isEmpty())
            saveMemoryMap(process.processId(), logs, u"%1-end"_s.arg(m_starts));
        // A profiler is given the time to write what it gathered.
        if (!wrapper.isEmpty()) {
            process.terminate();
            process.waitForFinished(60000);
        }
        process.kill();
        process.waitForFinished(10000);
        return run;
    }

    // The process's memory map, to tell what its resident memory is.
    static void saveMemoryMap(qint64 pid, const QString &folder, const QString &name)
    {
        QFile smaps(u"/proc/%1/smaps"_s.arg(pid));
        QFile copy(QDir(folder).filePath(u"start-%1.smaps"_s.arg(name)));
        if (smaps.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly))
            copy.write(smaps.readAll());
    }

    void measure(int rounds)
    {
        QList<Run> floors, chains, firsts, cached, otherFirsts, otherCached;
        const QString chainFloor = QStringLiteral(ZV_CHAIN_FLOOR_BINARY);
        const QStringList floorMarks{u"names"_s};
        const QStringList chainMarks{u"first_frame"_s, u"names"_s};
        const QStringList clientMarks{u"first_frame"_s, u"main_window"_s, u"names"_s, u"previews"_s};
        {
            ClientHome warmUp;
            sealSession(warmUp);
            start(QStringLiteral(ZV_FLOOR_BINARY), warmUp, floorMarks, false);
            start(chainFloor, warmUp, chainMarks, false);
            start(m_client, warmUp, clientMarks, true);
        }
        for (int i = 0; i < rounds; ++i) {
            const auto chainRun = [&] {
                ClientHome home;
                chains.append(start(chainFloor, home, chainMarks, false));
                report(u"chain_floor"_s, i, chains.last());
            };
            {
                ClientHome home;
                floors.append(start(QStringLiteral(ZV_FLOOR_BINARY), home, floorMarks, false));
                report(u"floor"_s, i, floors.last());
            }
            ClientHome home;
            sealSession(home);
            chainRun();
            firsts.append(start(m_client, home, clientMarks, true));
            report(u"nothing_local"_s, i, firsts.last());
            chainRun();
            sealSession(home);
            cached.append(start(m_client, home, clientMarks, true));
            report(u"cached"_s, i, cached.last());
            if (!m_otherClient.isEmpty()) {
                ClientHome otherHome;
                sealSession(otherHome);
                otherFirsts.append(start(m_otherClient, otherHome, clientMarks, true));
                report(u"other_nothing_local"_s, i, otherFirsts.last());
                chainRun();
                sealSession(otherHome);
                otherCached.append(start(m_otherClient, otherHome, clientMarks, true));
                report(u"other_cached"_s, i, otherCached.last());
            }
        }
        summarise(floors, chains, firsts, cached, otherFirsts, otherCached);
    }

private:
    static void report(const QString &kind, int round, const Run &r)
    {
        std::cout << "round " << round + 1 << ' ' << kind.toStdString()
                  << (r.complete ? "" : " (incomplete)");
        for (auto it = r.marks.begin(); it != r.marks.end(); ++it)
            std::cout << ", " << it.key().toStdString() << ' ' << it->ns / 1e6 << " ms " << it->rssMb
                      << " MB (anon " << it->anonMb << ") cpu " << it->cpuMs << " ms, " << it->frames << " frames";
        if (kind != u"floor"_s) {
            std::cout << ", steps:";
            for (const auto &[step, ms] : r.steps())
                std::cout << ' ' << step.toStdString() << ' ' << ms;
        }
        if (kind != u"floor"_s && kind != u"chain_floor"_s)
            std::cout << ", sealed file before the names frame: " << r.loads << " loads " << r.saves
                      << " saves";
        std::cout << std::endl;
    }

    template <typename F> static double medianOf(const QList<Run> &runs, F value)
    {
        QList<double> samples;
        for (const Run &r : runs) {
            if (r.complete)
                samples.append(value(r));
        }
        return samples.isEmpty() ? -1 : median(samples);
    }

    static void summarise(const QList<Run> &floors, const QList<Run> &chains, const QList<Run> &firsts,
                          const QList<Run> &cached, const QList<Run> &otherFirsts, const QList<Run> &otherCached)
    {
        const auto at = [](const QString &mark, auto field) {
            return [mark, field](const Run &r) { return double(r.marks.value(mark).*field); };
        };
        const auto namesMs = [](const Run &r) { return r.ms(u"names"_s); };
        const double bareNames = medianOf(floors, namesMs);
        const double chainNames = medianOf(chains, namesMs);
        const double chainRss = medianOf(chains, at(u"names"_s, &Mark::rssMb));
        const double chainAnon = medianOf(chains, at(u"names"_s, &Mark::anonMb));
        const double chainCpu = medianOf(chains, at(u"names"_s, &Mark::cpuMs));
        const double chainFrames = medianOf(chains, at(u"names"_s, &Mark::frames));
        const auto stepMedian = [](const QList<Run> &runs, int index) {
            return medianOf(runs, [index](const Run &r) { return r.steps().value(index).second; });
        };
        std::cout << "ms: bare_floor_names " << bareNames << "\nms: chain_floor_names " << chainNames
                  << "\nratio: chain_floor_vs_bare_floor " << chainNames / bareNames << "\nmb: chain_floor_rss "
                  << chainRss << " (bare floor " << medianOf(floors, at(u"names"_s, &Mark::rssMb)) << ")\n";
        double worstNames = 0, worstPreviews = 0, worstRss = 0;
        int worstOpens = 0;
        QList<std::pair<const char *, const QList<Run> *>> kinds{{"nothing_local", &firsts}, {"cached", &cached}};
        if (!otherFirsts.isEmpty())
            kinds.append({{"other_nothing_local", &otherFirsts}, {"other_cached", &otherCached}});
        for (const auto &[kind, runs] : kinds) {
            const double names = medianOf(*runs, namesMs);
            const double previews = medianOf(*runs, [](const Run &r) {
                return r.ms(u"previews"_s) - r.ms(u"main_window"_s) - firstLoadDelayMs;
            });
            const double rss = medianOf(*runs, at(u"names"_s, &Mark::rssMb));
            const double anon = medianOf(*runs, at(u"names"_s, &Mark::anonMb));
            const double previewsRss = medianOf(*runs, at(u"previews"_s, &Mark::rssMb));
            const double opens = medianOf(*runs, [](const Run &r) { return double(r.loads + r.saves); });
            std::cout << "ms: names_" << kind << ' ' << names << " (chain floor " << chainNames << ", bare floor "
                      << bareNames << ")\n"
                      << "ratio: names_vs_chain_floor_" << kind << ' ' << names / chainNames << " (vs bare floor "
                      << names / bareNames << ")\n"
                      << "ms: previews_after_delay_" << kind << ' ' << previews << '\n'
                      << "mb: rss_at_names_" << kind << ' ' << rss << " (chain floor " << chainRss << ", over it "
                      << rss - chainRss << ", anonymous over it " << anon - chainAnon << "; at previews "
                      << previewsRss << ")\n"
                      << "ms: cpu_to_names_" << kind << ' ' << medianOf(*runs, at(u"names"_s, &Mark::cpuMs))
                      << " (chain floor " << chainCpu << ")\n"
                      << "count: frames_to_names_" << kind << ' ' << medianOf(*runs, at(u"names"_s, &Mark::frames))
                      << " (chain floor " << chainFrames << ")\n"
                      << "count: sealed_opens_before_names_" << kind << ' ' << opens << '\n'
                      << "ms: steps_" << kind << " (chain floor):";
            const QList<std::pair<QString, double>> names0 = runs->isEmpty() ? chains.value(0).steps() : runs->first().steps();
            for (int i = 0; i < names0.size(); ++i)
                std::cout << ' ' << names0[i].first.toStdString() << ' ' << stepMedian(*runs, i) << " ("
                          << stepMedian(chains, i) << ')';
            std::cout << '\n';
            if (std::string_view(kind).starts_with("other_"))
                continue;
            worstNames = std::max(worstNames, names / chainNames);
            worstPreviews = std::max(worstPreviews, previews);
            worstRss = std::max(worstRss, rss - chainRss);
            worstOpens = std::max(worstOpens, int(opens));
        }
        std::cout << "ratio: names_vs_chain_floor " << worstNames << " (target <= " << namesTarget << ")\n"
                  << "ms: previews_after_delay " << worstPreviews << " (target <= " << previewsTargetMs
                  << ")\n"
                  << "mb: rss_at_names_over_chain_floor " << worstRss << " (target <= " << rssTargetMb << ")\n"
                  << "count: sealed_opens_before_names " << worstOpens << " (target <= " << opensTarget << ")"
                  << std::endl;
    }

    ThreadedService m_service;
    ArrivalLog m_arrivals;
    SeededChats m_seeded;
    QString m_baseUrl;
    QTemporaryDir m_scratch;
    QString m_caPath;
    QString m_client;
    QString m_otherClient;
    int m_starts = 0;
};

} // namespace

int main(int argc, char **argv)
{
    dropInfoLines();
    QCoreApplication app(argc, argv);
    Bench bench;
    bench.measure(qEnvironmentVariableIntValue("ZV_BENCH_RUNS") > 0
                      ? qEnvironmentVariableIntValue("ZV_BENCH_RUNS")
                      : 9);
    return 0;
}
