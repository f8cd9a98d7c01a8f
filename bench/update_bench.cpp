// The installer check (CMS signature and publisher pin, the program written out) against raw
// SHA-256 of the same bytes, the digest the signature covers, over a 32 MiB installer.

#include "platform/update_platform.h"
#include "update_publisher.h"

#include "bench_report.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <iostream>

using namespace Qt::StringLiterals;

namespace {

// At 32 MiB, 33,554,432 bytes, this is the byte count both benchmarks report per iteration, so
// their bytes_per_second figures describe the same input.
constexpr qsizetype programSize = 32 * 1024 * 1024;

struct Installer
{
    QTemporaryDir folder;
    QByteArray program;
    QByteArray fingerprint;
    QString signedFile;
};

const Installer &installer()
{
    // Built on the first call and never freed, so the temporary folder, the random program and the
    // signed file stay in place for every benchmark and repetition in the process.
    static Installer *const made = [] {
        auto *out = new Installer;
        out->program = QByteArray(programSize, Qt::Uninitialized);
        RAND_bytes(reinterpret_cast<unsigned char *>(out->program.data()), int(programSize));
        const auto publisher = devservice::UpdatePublisher::generate(QStringLiteral("Bench publisher"));
        out->fingerprint = publisher.fingerprint();
        out->signedFile = out->folder.filePath(QStringLiteral("setup.cms"));
        QFile file(out->signedFile);
        // The output of publisher.sign goes to disk, and only its path and the publisher's
        // fingerprint are kept for the check.
        if (file.open(QIODevice::WriteOnly))
            file.write(publisher.sign(out->program, u"99.0.0"_s));
        return out;
    }();
    return *made;
}

// The reference: the digest of the program alone, from memory.
void rawSha256(benchmark::State &state)
{
    const QByteArray &program = installer().program;
    unsigned char digest[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        unsigned int length = 0;
        // EVP_Digest with SHA-256 writes 32 bytes into digest, and EVP_MAX_MD_SIZE always has room
        // for them.
        EVP_Digest(program.constData(), size_t(program.size()), digest, &length, EVP_sha256(), nullptr);
        // Keeps the digest observed so that the compiler keeps the hashing loop.
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * programSize);
}

void verifyInstaller(benchmark::State &state)
{
    const Installer &in = installer();
    int run = 0;
    for (auto _ : state) {
        // Each iteration writes to a new name (program-1, program-2 and so on) and removes it
        // afterwards, so no run finds an earlier output.
        const QString program = in.folder.filePath(QStringLiteral("program-%1").arg(++run));
        try {
            UpdatePlatform::verifyInstaller(in.signedFile, program, in.fingerprint, UpdatePlatform::runningVersion());
        } catch (const std::exception &e) {
            // The exception's message is reported as the benchmark's error.
            state.SkipWithError(e.what());
        }
        QFile::remove(program);
    }
    state.SetBytesProcessed(state.iterations() * programSize);
}

constexpr int repetitions = 5;
BENCHMARK(rawSha256)->Name("raw_sha256")->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(repetitions);
BENCHMARK(verifyInstaller)
    ->Name("verify_installer")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(repetitions);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BenchReport report;
    report.run(argc, argv);
    // The ratio is printed only when both benchmarks ran. With verification at 400 MB/s and raw
    // hashing at 1600 MB/s, it prints 0.25.
    if (report.has("verify_installer") && report.has("raw_sha256"))
        std::cout << "ratio: verify_installer "
                  << report.counter("verify_installer", "bytes_per_second") /
                         report.counter("raw_sha256", "bytes_per_second")
                  << '\n';
    return 0;
}
