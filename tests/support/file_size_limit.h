#pragma once

#include <QTest>
#include <QtGlobal>

#include <csignal>
#include <sys/resource.h>

// A full disk without root: while it lives, no file of this process grows past the given size.
// A write beyond it fails with EFBIG instead of raising SIGXFSZ, as a full disk fails with ENOSPC.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = rlim_t(bytes);
        m_active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isActive() const { return m_active; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_active = false;
};

// The cases of a full-disk table, for files of a few kilobytes: how many bytes of the new file
// fit, counted back from its end when negative.
inline void addFullDiskRows()
{
    QTest::addColumn<qint64>("fits");
    QTest::newRow("no byte") << qint64(0);
    QTest::newRow("the first byte") << qint64(1);
    QTest::newRow("about half of it") << qint64(-2000);
    QTest::newRow("all but the last byte") << qint64(-1);
}

inline qint64 fileSizeLimit(qint64 fits, qint64 newSize)
{
    return fits >= 0 ? fits : newSize + fits;
}
