#pragma once

#include <QString>
#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

// Prints the table as it runs and keeps each benchmark's median, for the summary lines after it.
class BenchReport : public benchmark::ConsoleReporter
{
public:
    explicit BenchReport(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}

    // By name, with "/" and the arguments when it has any.
    std::map<std::string, Run> runs;

    void ReportRuns(const std::vector<Run> &reports) override
    {
        for (const Run &r : reports) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred)
                runs[r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args)] = r;
        }
        ConsoleReporter::ReportRuns(reports);
    }

    bool has(const std::string &name) const { return runs.count(name) != 0; }

    // The adjusted real time per iteration, in the benchmark's own unit.
    double ms(const std::string &name) const
    {
        const auto it = runs.find(name);
        return it == runs.end() ? 0 : it->second.GetAdjustedRealTime();
    }

    double counter(const std::string &name, const std::string &counter) const
    {
        const auto it = runs.find(name);
        return it == runs.end() ? 0 : double(it->second.counters.at(counter));
    }

    // Runs every benchmark selected on the command line through this report.
    void run(int &argc, char **argv)
    {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks(this);
        benchmark::Shutdown();
    }
};

// The middle of the samples once sorted (the upper one of an even count).
template <typename List> double median(List samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Info and debug lines would bury the table; warnings and worse still reach standard error, and
// with keepSceneGraph so do Qt's scene-graph lines (its render-loop timing among them).
inline void dropInfoLines(bool keepSceneGraph = false)
{
    static bool sceneGraph = false;
    sceneGraph = keepSceneGraph;
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
        const bool fromSceneGraph =
            sceneGraph && context.category && std::strncmp(context.category, "qt.scenegraph", 13) == 0;
        if (fromSceneGraph || (type != QtInfoMsg && type != QtDebugMsg))
            std::cerr << text.toStdString() << '\n';
    });
}
