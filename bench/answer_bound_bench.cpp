// How far the client's resident memory grows while a 200 MB answer to "/users/3" is refused, as a
// ratio of the bound on answers read whole (32 MiB). The service runs in a child process, so that
// its copy of the body is not counted as the client's.

#include "core/storage_keys.h"
#include "domain/services/api_service.h"
#include "domain/services/rest_network_access.h"
#include "platform/protected_storage.h"
#include "service_harness.h"

#include <QCoreApplication>
#include <QEvent>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QSslConfiguration>

#include <csignal>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 answerBytes = qint64(200) << 20;

// VmRSS or VmHWM of this process, in bytes.
qint64 statusBytes(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

void resetPeak()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The child: the service with one user and another to look up, every user answer inflated.
[[noreturn]] void serve(int out)
{
    int argc = 1;
    char name[] = "answer_bound_service";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    ServiceHarness harness;
    if (!harness.start())
        ::_exit(1);
    const ServiceHarness::TestUser me = harness.createUser();
    const ServiceHarness::TestUser other = harness.createUser();
    const devservice::IssuedSession session = harness.signIn(me);
    harness.inflateAnswers(u"/users/*"_s, answerBytes, false);
    const QByteArray hello = harness.baseUrlText().toUtf8() + '\n' + QByteArray::number(other.id) + '\n' +
                             session.accessToken.toUtf8() + '\n' + harness.service().caPem().toBase64() + '\n';
    if (::write(out, hello.constData(), size_t(hello.size())) != hello.size())
        ::_exit(1);
    ::close(out);
    app.exec();
    ::_exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        serve(pipeFds[1]);
    }
    ::close(pipeFds[1]);
    QByteArray hello;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        hello.append(buffer, n);
    ::close(pipeFds[0]);
    const QList<QByteArray> lines = hello.split('\n');
    if (lines.size() < 4)
        qFatal("the service did not start");

    QCoreApplication app(argc, argv);
    qputenv("ZV_SERVICE_URL", lines[0]);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromData(QByteArray::fromBase64(lines[3])));
    QSslConfiguration::setDefaultConfiguration(tls);
    auto storage = std::make_shared<MemoryProtectedStorage>();
    storage->values.insert(StorageKeys::accessToken, QString::fromUtf8(lines[2]));
    ProtectedStorage::setInstance(storage);

    ApiService api;
    const qint64 before = statusBytes("VmRSS:");
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    // Awaited in a loop of its own: QCoro::waitFor did not return here after the task threw.
    QString outcome;
    auto read = [&]() -> QCoro::Task<void> {
        try {
            co_await api.getUserById(lines[1].toLongLong());
            outcome = u"accepted"_s;
        } catch (const std::exception &e) {
            outcome = QString::fromUtf8(e.what());
        }
    };
    QCoro::Task<void> reading = read();
    while (outcome.isNull())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 took = clock.elapsed();
    // The reply goes with deleteLater(): what stays is what the client keeps.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const qint64 peak = statusBytes("VmHWM:");
    const qint64 after = statusBytes("VmRSS:");
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);

    const double bound = double(RestNetworkAccess::maxAnswerBytes());
    const double mib = 1024.0 * 1024.0;
    std::cout << "outcome: " << outcome.toStdString() << " after " << took << " ms\n"
              << "MiB: rssBefore " << before / mib << '\n'
              << "MiB: peakGrowth " << (peak - before) / mib << '\n'
              << "MiB: growthAfter " << (after - before) / mib << '\n'
              << "MiB: answerBound " << bound / mib << '\n'
              << "ratio: peakGrowth/answerBound " << (peak - before) / bound << '\n';
    return 0;
}
