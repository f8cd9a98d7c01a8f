// A 100 MiB file (100 * 1024 * 1024 plain bytes) sent by a peer, encrypted, and served by the
// in-process service on a thread of its own over loopback TLS, downloaded and decrypted as a
// stream into its file by the conversation's own download (MediaTransfers, as a bubble asks for
// it). The floor, in the same run and interleaved with it round by round: curl fetching the same
// body from the same service into /dev/null (the service's send path is shared by both, so the
// ratio is the client's own cost). Figures: download+decrypt throughput and curl's (medians of
// the rounds) and their ratio (target >= 0.6); the client's CPU time per 100 MiB (every thread of
// the process but the service's) against curl's (user + system of the child), ratio target <= 2;
// the peak growth of resident memory while downloading, the highest of the rounds (target <= 32
// MiB; VmHWM after resetting it through /proc/self/clear_refs, or the highest VmRSS a sampler saw
// where that reset does not work). For information: the same body decrypted file to file and in
// memory, with no network. MB here is MiB of plaintext.
//
// Run by hand: scripts/with-keyring build/bench/media_download_bench
// ZV_BENCH_ROUNDS sets the rounds (5: the CPU figures of a loaded machine vary by a quarter from
// round to round, and the first round also loads the system's CA file); ZV_BENCH_MIB another size; ZV_BENCH_THREADS=1 prints the
// CPU time each thread of the process spent while downloading.

#include "await_task.h"
#include "bench_report.h"
#include "encrypted_media.h"
#include "threaded_service.h"
#include "timed_app.h"

#include "data/datasources/local_db_service.h"
#include "domain/services/crypto_service.h"
#include "domain/services/file_cipher.h"
#include "logic/contact_provider.h"
#include "platform/preferences.h"
#include "platform/protected_storage.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/chat/chat_history.h"
#include "presentation/screens/chat/chat_screen_state.h"
#include "presentation/screens/chat/decrypted_files.h"
#include "presentation/screens/chat/media_transfers.h"
#include "presentation/screens/chat/message_list_model.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace Qt::StringLiterals;

namespace {

constexpr double ratioTarget = 0.6;
constexpr double cpuRatioTarget = 2;
constexpr double rssTargetMib = 32;
constexpr qsizetype readBlock = 256 * 1024;

const qsizetype plainMib = qEnvironmentVariableIsSet("ZV_BENCH_MIB") ? qEnvironmentVariableIntValue("ZV_BENCH_MIB") : 100;
const int rounds = qEnvironmentVariableIsSet("ZV_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("ZV_BENCH_ROUNDS") : 5;

// A field of /proc/self/status in KiB, or -1.
qint64 statusKb(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ':';
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size()));
    }
    return -1;
}

// Sets VmHWM back to VmRSS; false where the kernel does not let it.
bool resetPeak()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return bool(out);
}

// The highest VmRSS seen every 2 ms while it lives: a floor of the true peak, for kernels whose
// VmHWM cannot be reset.
class RssSampler
{
public:
    RssSampler()
        : m_thread([this] {
              while (!m_stop) {
                  m_peak = std::max<qint64>(m_peak, statusKb("VmRSS"));
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~RssSampler() { stop(); }
    qint64 stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_stop = false;
    std::atomic<qint64> m_peak = 0;
    std::thread m_thread;
};

// CPU time of each thread of this process in ms, by thread id, with its name.
struct ThreadTimes
{
    std::map<int, std::pair<std::string, double>> byId;

    static ThreadTimes now()
    {
        ThreadTimes t;
        const double tick = double(sysconf(_SC_CLK_TCK));
        const QStringList ids = QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &id : ids) {
            std::ifstream in(QString(u"/proc/self/task/"_s + id + u"/stat"_s).toStdString());
            std::string stat;
            std::getline(in, stat);
            const auto open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos)
                continue;
            std::istringstream rest(stat.substr(close + 2));
            std::string field;
            double utime = 0, stime = 0;
            // Fields after the name: state is the 3rd of stat, utime the 14th, stime the 15th.
            for (int i = 3; i <= 15 && rest >> field; ++i) {
                if (i == 14)
                    utime = std::stod(field);
                if (i == 15)
                    stime = std::stod(field);
            }
            t.byId[id.toInt()] = {stat.substr(open + 1, close - open - 1), (utime + stime) * 1000 / tick};
        }
        return t;
    }

    void printSince(const ThreadTimes &before, double wallMs) const
    {
        for (const auto &[id, named] : byId) {
            const auto it = before.byId.find(id);
            const double ms = named.second - (it == before.byId.end() ? 0 : it->second.second);
            if (ms > 0)
                std::cout << "thread: " << named.first << " (" << id << ") " << ms << " ms cpu, "
                          << 100 * ms / wallMs << " % of the download\n";
        }
    }
};

// Runs the task in an event loop of its own until it ends, as the application's loop would:
// awaitTask's waiting sleeps 10 ms between rounds of events, which would pace the download.
void runToEnd(QCoro::Task<void> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

QByteArray plainOf(qsizetype size)
{
    QByteArray plain(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        plain[i] = char((i * 131 + 7) % 251);
    return plain;
}

QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

double mibPerSecond(qint64 bytes, qint64 nanos)
{
    return nanos > 0 ? double(bytes) / (1024.0 * 1024.0) / (double(nanos) / 1e9) : 0;
}

// Takes every byte and keeps none: the decryption in memory, with nothing written.
class Discard : public QIODevice
{
public:
    Discard() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    qint64 written = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override
    {
        written += size;
        return size;
    }
};

// The references without any network: the encrypted body read in blocks from source and written
// through the download's own decrypting writer to target.
qint64 decryptThrough(CryptoService &crypto, const QByteArray &chatKey, const QString &encryptedKey,
                      QIODevice &in, QIODevice &target)
{
    if (!in.open(QIODevice::ReadOnly))
        qFatal("cannot open the encrypted body");
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<DecryptingFileWriter> writer =
        awaitTask(crypto.decryptFileDevice(&target, chatKey, encryptedKey, {}, in.size()));
    QByteArray block(readBlock, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(block.data(), block.size());
        if (n <= 0)
            break;
        if (writer->write(block.constData(), n) != n)
            qFatal("the reference decryption failed: %s", qPrintable(writer->errorString()));
    }
    if (!writer->finish())
        qFatal("the reference body was incomplete");
    return clock.nsecsElapsed();
}

struct CurlRun
{
    double mibPerSecond = 0;
    double cpuMs = 0;
};

// curl into /dev/null, its wall time and its own CPU time (user + system).
CurlRun runCurl(const QString &url, const QString &caFile, const QString &headerFile, qint64 plainBytes,
                qint64 bodyBytes)
{
    const std::string urlText = url.toStdString(), ca = caFile.toStdString();
    std::string header("@");
    header += headerFile.toStdString(); // not "@" + …: g++ 12 warns falsely of overlapping copies there
    std::vector<const char *> args{"curl", "-s", "-S", "--fail", "-o", "/dev/null", "--cacert", ca.c_str(),
                                   "-H", header.c_str(), "-w", "%{size_download}", urlText.c_str(), nullptr};
    int out[2];
    if (pipe(out) != 0)
        qFatal("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", &actions, nullptr, const_cast<char **>(args.data()), environ) != 0)
        qFatal("curl did not start");
    close(out[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const qint64 nanos = clock.nsecsElapsed();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::stoll(printed.empty() ? "0" : printed) != bodyBytes)
        qFatal("curl did not fetch the body (%s)", printed.c_str());
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
    return {mibPerSecond(plainBytes, nanos), ms(usage.ru_utime) + ms(usage.ru_stime)};
}

// CPU time of the whole process in ms, threads that have ended included.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The CPU time one thread spent between two readings.
double threadCpuMs(const ThreadTimes &before, const ThreadTimes &after, int id)
{
    const auto a = after.byId.find(id), b = before.byId.find(id);
    return (a == after.byId.end() ? 0 : a->second.second) - (b == before.byId.end() ? 0 : b->second.second);
}

void printFigure(const char *name, double value, const char *unit, const char *relation, double target)
{
    const bool met = std::string_view(relation) == ">=" ? value >= target : value <= target;
    std::cout << name << " " << value << unit << " (target " << relation << " " << target << unit << ": "
              << (met ? "MET" : "MISSED") << ")\n";
}

} // namespace

int main(int argc, char **argv)
{
    // State only, no window: any platform does.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApp app(argc, argv);
    dropInfoLines();

    struct Seeded
    {
        ServiceHarness::TestUser me, peer;
        QString token;
    };
    ThreadedService service;
    const Seeded seeded = service.call([](ServiceHarness &h) {
        h.service().settings().passwordIterations = 1;
        if (!h.start())
            qFatal("the local service did not start");
        Seeded s;
        s.me = h.createUser({.firstName = u"Я"_s, .withKeys = true});
        s.peer = h.createUser({.firstName = u"Анна"_s, .withKeys = true});
        s.token = h.signIn(s.me).accessToken;
        return s;
    });

    QTemporaryDir folder;
    if (!folder.isValid())
        qFatal("no temporary folder");
    LocalDbService::setDatabaseFolder(folder.path());
    Preferences::setInstance(std::make_shared<Preferences>(folder.filePath(u"prefs.json"_s)));
    auto storage = std::make_shared<MemoryProtectedStorage>();
    storage->values = {{u"access_token"_s, seeded.token}, {u"private_key"_s, seeded.me.privateKey}};
    ProtectedStorage::setInstance(storage);
    const QString downloads = folder.filePath(u"downloads"_s);
    QDir().mkpath(downloads);
    DecryptedFiles::folders() = {[downloads] { return downloads; }, [downloads] { return downloads; }};

    CryptoService crypto;
    ContactProvider provider(crypto);
    provider.setCurrentUserId(seeded.me.id);
    std::optional<qint64> activeChat;
    ScreenEnvironment &env = ScreenEnvironment::current();
    env.activeChatId = [&] { return activeChat; };
    env.setActiveChatId = [&](std::optional<qint64> id) { activeChat = id; };
    env.contactProvider = [&] { return &provider; };
    env.signedInUserId = [&]() -> std::optional<qint64> { return seeded.me.id; };
    env.localDb = [] { return LocalDbService::instance(); };
    env.makeRepository = {};
    env.showNotification = [](qint64, QString, QString, QString) -> QCoro::Task<bool> { co_return true; };
    env.cancelNotification = [](qint64) {};

    auto chat = std::make_unique<ChatScreenState>();
    {
        Contact::Fields c;
        c.id = seeded.peer.id;
        c.username = seeded.peer.username;
        c.name = u"Анна"_s;
        c.publicKey = seeded.peer.publicKey;
        chat->setContact(Contact(c));
        QSignalSpy loaded(chat->history(), &ChatHistory::historyLoaded);
        chat->open();
        if (!loaded.wait(10000) || chat->chatKey().isEmpty())
            qFatal("the conversation did not open");
    }

    // The peer's upload: encrypted as its client does it, stored once; each round's message
    // names its own copy (shared, not duplicated) so that every round downloads afresh.
    const qint64 plainBytes = plainMib * 1024 * 1024;
    EncryptedMedia media;
    QByteArray plainHash;
    {
        const QByteArray plain = plainOf(plainBytes);
        plainHash = QCryptographicHash::hash(plain, QCryptographicHash::Sha256);
        media = encryptMedia(crypto, plain, chat->chatKey());
    }
    const QString encryptedFile = folder.filePath(u"media.enc"_s);
    {
        QFile out(encryptedFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(media.body) != media.body.size())
            qFatal("cannot write the encrypted file");
    }
    const QString referenceFile = folder.filePath(u"reference.bin"_s);

    // curl's view of the same service: its CA, the same token, the same address.
    const QString caFile = folder.filePath(u"ca.pem"_s), headerFile = folder.filePath(u"headers.txt"_s);
    const auto [caPem, baseUrl, serviceThread] = service.call([](ServiceHarness &h) {
        return std::tuple<QByteArray, QString, int>(h.service().caPem(), h.baseUrlText(), int(syscall(SYS_gettid)));
    });
    {
        QFile ca(caFile), header(headerFile);
        if (!ca.open(QIODevice::WriteOnly) || ca.write(caPem) != caPem.size() || !header.open(QIODevice::WriteOnly) ||
            header.write("Authorization: Bearer " + seeded.token.toUtf8() + "\n") <= 0)
            qFatal("cannot write curl's files");
    }

    QList<double> downloadRates, curlRates, clientCpu, curlCpu, fileRates, memoryRates, growthMib, longestEvent;
    bool peakReset = true;
    for (int round = 0; round < rounds; ++round) {
        // The reference first, so that the page cache treats both alike.
        {
            QFile in(encryptedFile), out(referenceFile);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                qFatal("cannot write the reference file");
            fileRates.append(
                mibPerSecond(plainBytes, decryptThrough(crypto, chat->chatKey(), media.encryptedKey, in, out)));
        }
        if (sha256Of(referenceFile) != plainHash)
            qFatal("the reference decryption gave other bytes");
        QFile::remove(referenceFile);
        {
            QBuffer in;
            in.setData(media.body);
            Discard none;
            memoryRates.append(
                mibPerSecond(plainBytes, decryptThrough(crypto, chat->chatKey(), media.encryptedKey, in, none)));
            if (none.written != plainBytes)
                qFatal("the in-memory decryption gave %lld bytes", none.written);
        }

        const QString fileId = service.call([&](ServiceHarness &h) {
            return h.service().storeMedia(seeded.me.id, media.body, u"clip_%1.bin"_s.arg(round), u"file"_s);
        });
        MessageModel::Fields m;
        m.id = 1000 + round;
        m.senderId = seeded.peer.id;
        m.receiverId = seeded.me.id;
        m.createdAt = QDateTime::currentDateTime();
        m.messageType = MessageType::file;
        m.fileId = fileId;
        m.encryptedKey = media.encryptedKey;
        m.fileName = u"clip_%1.bin"_s.arg(round);
        m.fileSize = plainBytes; // the plain size, as the sender announces it
        const MessageModel message(m);
        chat->model()->append({message});

        // Interleaved: curl before the client in even rounds, after it in odd ones.
        const QString url = baseUrl + u"/media/"_s + fileId;
        auto curl = [&] {
            const CurlRun run = runCurl(url, caFile, headerFile, plainBytes, media.body.size());
            curlRates.append(run.mibPerSecond);
            curlCpu.append(run.cpuMs * 100.0 / double(plainMib));
        };
        if (round % 2 == 0)
            curl();

        const qint64 rssBefore = statusKb("VmRSS");
        peakReset = peakReset && resetPeak() && statusKb("VmHWM") <= rssBefore + 1024;
        // Only where it is needed: reading the status every 2 ms costs a core's tenth.
        std::optional<RssSampler> sampler;
        if (!peakReset)
            sampler.emplace();
        const ThreadTimes cpuBefore = ThreadTimes::now();
        const double processBefore = processCpuMs();
        app.longestNotWindow = 0;
        app.timing = true;
        QElapsedTimer clock;
        clock.start();
        runToEnd(chat->media()->ensureFileDecrypted(message));
        const qint64 nanos = clock.nsecsElapsed();
        app.timing = false;
        const ThreadTimes cpuAfter = ThreadTimes::now();
        const double processAfter = processCpuMs();
        const qint64 peak = sampler ? sampler->stop() : statusKb("VmHWM");
        // The client's part: the process but the service's thread (a thread may have ended).
        clientCpu.append((processAfter - processBefore - threadCpuMs(cpuBefore, cpuAfter, serviceThread)) * 100.0 /
                         double(plainMib));
        growthMib.append(double(std::max<qint64>(0, peak - rssBefore)) / 1024.0);
        longestEvent.append(app.longestNotWindow);
        app.slow.clear();

        const auto at = chat->model()->positionOfId(1000 + round);
        const std::optional<QString> local = at ? chat->model()->at(*at).localFile() : std::nullopt;
        if (!local || sha256Of(*local) != plainHash)
            qFatal("the download did not give the plaintext");
        downloadRates.append(mibPerSecond(plainBytes, nanos));
        if (round % 2 == 1)
            curl();
        std::cout << "round " << round + 1 << ": download+decrypt " << downloadRates.last() << " MB/s, curl "
                  << curlRates.last() << " MB/s, cpu per 100 MB " << clientCpu.last() << " ms (curl "
                  << curlCpu.last() << " ms), file to file "
                  << fileRates.last() << " MB/s, in memory " << memoryRates.last() << " MB/s, rss growth "
                  << growthMib.last() << " MB, longest ui event " << longestEvent.last() << " ms" << std::endl;
        if (qEnvironmentVariableIsSet("ZV_BENCH_THREADS"))
            cpuAfter.printSince(cpuBefore, nanos / 1e6);
        QFile::remove(*local);
    }

    const double download = median(downloadRates);
    const double floor = median(curlRates);
    const double cpu = median(clientCpu), cpuFloor = median(curlCpu);
    std::cout << "size: " << plainBytes << " plain bytes (" << plainMib << " MiB), " << media.body.size()
              << " encrypted; MB = MiB of plaintext; median of " << rounds << " rounds\n"
              << "MB/s: download_and_decrypt " << download << "\n"
              << "MB/s: curl_same_body_same_service " << floor << "\n"
              << "ms: cpu_per_100_MB client " << cpu << ", curl " << cpuFloor << "\n"
              << "MB/s: decrypt_file_to_file " << median(fileRates) << "\n"
              << "MB/s: decrypt_in_memory " << median(memoryRates) << "\n";
    printFigure("ratio: download_over_curl", floor > 0 ? download / floor : 0, "", ">=", ratioTarget);
    // Each client round beside the curl round next to it: less swayed by a burst of load that
    // falls on a few rounds of one side.
    QList<double> pairedRatios;
    for (qsizetype i = 0; i < downloadRates.size() && i < curlRates.size(); ++i)
        if (curlRates[i] > 0)
            pairedRatios.append(downloadRates[i] / curlRates[i]);
    std::cout << "ratio: download_over_curl_median_of_rounds " << (pairedRatios.isEmpty() ? 0 : median(pairedRatios))
              << "\n";
    printFigure("ratio: cpu_over_curl", cpuFloor > 0 ? cpu / cpuFloor : 0, "", "<=", cpuRatioTarget);
    printFigure("MB: peak_rss_growth_while_downloading", *std::max_element(growthMib.begin(), growthMib.end()), " MB",
                "<=", rssTargetMib);
    std::cout << "(peak from " << (peakReset ? "VmHWM after clear_refs" : "VmRSS sampled every 2 ms") << ")\n"
              << "ms: longest_ui_event_while_downloading " << median(longestEvent) << std::endl;
    chat.reset();
    return 0;
}
