#pragma once

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <cerrno>
#include <ctime>
#include <limits>
#include <sys/inotify.h>
#include <unistd.h>

// Watches one file by its name in its folder (so it follows the file across atomic replacements)
// and tells how often it was opened and how often a new file was put under its name (moved there
// or created). Events carry the monotonic time at which they were read; read often for exact times.
// Closes are watched too: the kernel merges an event into an identical one still unread, and an
// open and its close never are.
class FileWatch
{
public:
    enum Kind
    {
        opened,
        replaced
    };
    struct Event
    {
        Kind kind;
        qint64 monotonicNs;
    };

    // The folder must exist.
    explicit FileWatch(const QString &path)
        : m_name(QFile::encodeName(QFileInfo(path).fileName())), m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                              IN_OPEN | IN_CLOSE | IN_MOVED_TO | IN_CREATE);
    }
    ~FileWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileWatch(const FileWatch &) = delete;
    FileWatch &operator=(const FileWatch &) = delete;

    bool isValid() const { return m_fd >= 0; }
    // For a QSocketNotifier that reads as events come.
    int fd() const { return m_fd; }

    // Reads what has come since the last call and answers every event so far.
    const QList<Event> &events()
    {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = m_fd < 0 ? -1 : ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const qint64 at = qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
            for (ssize_t i = 0; i < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buffer + i);
                if (e->len > 0 && m_name == e->name && (e->mask & (IN_OPEN | IN_MOVED_TO | IN_CREATE)))
                    m_events.append({(e->mask & IN_OPEN) ? opened : replaced, at});
                i += ssize_t(sizeof(inotify_event)) + e->len;
            }
        }
        return m_events;
    }

    int count(Kind kind, qint64 beforeNs = std::numeric_limits<qint64>::max())
    {
        int n = 0;
        for (const Event &e : events())
            n += e.kind == kind && e.monotonicNs < beforeNs;
        return n;
    }

private:
    QByteArray m_name;
    int m_fd;
    QList<Event> m_events;
};
