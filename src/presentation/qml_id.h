#pragma once

#include <QString>

#include <optional>

// Ids cross into QML as decimal text: a JavaScript number holds only 53 bits, so 9007199254740993
// would come back as another id.
namespace QmlId {

inline QString text(qint64 id)
{
    return QString::number(id);
}

// The id a view handed back; none for anything but a decimal 64-bit integer.
std::optional<qint64> parse(const QString &text);

} // namespace QmlId
