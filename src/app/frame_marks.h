#pragma once

#include <cstdio>
#include <ctime>

class QQuickWindow;

// Start-up diagnostics for benchmarks: with ZV_FRAME_MARKS set in the environment, the client
// writes one line on standard error for the first rendered frame at which each mark held:
//     frame mark: NAME MONOTONIC_NS RSS_KB ANON_KB CPU_US FRAMES
// with CLOCK_MONOTONIC when the frame was swapped, the resident (all, anonymous) memory, the
// process's CPU time then, and the frames swapped so far.
// Without the variable nothing is watched and nothing is written.
namespace FrameMarks {

inline constexpr const char *environmentVariable = "ZV_FRAME_MARKS";

// Marks of the client's window: "first_frame" (its first frame, the splash), "main_window" (the main window's first frame), "names" (its chat
// list has rows) and "previews" (a decrypted preview is among them).
void watch(QQuickWindow *window);

// Writes one mark line now. Safe on any thread; header-only, so a bare program can use it too.
inline void write(const char *name, long frames = 0)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    long rssKb = 0;
    long anonKb = 0;
    if (std::FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            std::sscanf(line, "VmRSS: %ld", &rssKb);
            std::sscanf(line, "RssAnon: %ld", &anonKb);
        }
        std::fclose(status);
    }
    std::fprintf(stderr, "frame mark: %s %lld %ld %ld %lld %ld\n", name,
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, rssKb, anonKb,
                 static_cast<long long>(cpu.tv_sec) * 1000000LL + cpu.tv_nsec / 1000, frames);
    std::fflush(stderr);
}

} // namespace FrameMarks
