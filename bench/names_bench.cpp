// A received file name made safe, against one UTF-8 encoding of the same name: the ratio stays
// flat from 1,000 to 100,000 characters when the work is linear in the name's length.

#include "presentation/screens/chat/decrypted_files.h"

#include "bench_report.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <iostream>

using namespace Qt::StringLiterals;

namespace {

// Cyrillic, so that every character takes two bytes, with an extension at the end.
QString longName(qsizetype length)
{
    return QString(length - 4, u'я') + u".jpg"_s;
}

void encodeOnce(benchmark::State &state)
{
    const QString name = longName(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(name.toUtf8());
}

void safeBaseName(benchmark::State &state)
{
    const QString name = longName(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(DecryptedFiles::safeBaseName(name, u"F1"_s));
}

BENCHMARK(encodeOnce)->Name("encode_once")->Arg(1000)->Arg(10000)->Arg(100000)->Repetitions(5);
BENCHMARK(safeBaseName)->Name("safe_base_name")->Arg(1000)->Arg(10000)->Arg(100000)->Repetitions(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BenchReport report;
    report.run(argc, argv);
    for (const char *length : {"1000", "10000", "100000"}) {
        const std::string safe = std::string("safe_base_name/") + length;
        const std::string encode = std::string("encode_once/") + length;
        if (report.has(safe) && report.has(encode))
            std::cout << "ratio: safe_base_name/" << length << ' ' << report.ms(safe) / report.ms(encode) << '\n';
    }
    return 0;
}
