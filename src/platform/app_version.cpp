#include "platform/app_version.h"

#include <QCoreApplication>
#include <QStringList>

std::optional<QString> AppVersion::running()
{
    // The application object's own version wins over the one the build was made with.
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(ZV_VERSION);
    if (version.isEmpty())
        return std::nullopt;
    return version;
}

namespace {

// The parts without their leading zeros; none when the text is no version.
std::optional<QStringList> partsOf(const QString &version)
{
    const QStringList parts = version.split(u'.');
    QStringList out;
    for (const QString &part : parts) {
        if (part.isEmpty())
            return std::nullopt;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
        qsizetype zeros = 0;
        while (zeros + 1 < part.size() && part[zeros] == u'0')
            ++zeros;
        out.append(part.mid(zeros));
    }
    return out;
}

// Numbers of any length: the longer is larger, else the digits decide.
int compareNumbers(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

} // namespace

std::optional<int> AppVersion::compare(const QString &a, const QString &b)
{
    const std::optional<QStringList> left = partsOf(a);
    const std::optional<QStringList> right = partsOf(b);
    if (!left || !right)
        return std::nullopt;
    const qsizetype n = std::max(left->size(), right->size());
    for (qsizetype i = 0; i < n; ++i) {
        const QString x = i < left->size() ? left->at(i) : QStringLiteral("0");
        const QString y = i < right->size() ? right->at(i) : QStringLiteral("0");
        if (const int c = compareNumbers(x, y); c != 0)
            return c;
    }
    return 0;
}
