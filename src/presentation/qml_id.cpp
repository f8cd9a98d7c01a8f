/*
 * Parses the ids that QML hands back as decimal text.
 */
#include "presentation/qml_id.h"

namespace QmlId {

std::optional<qint64> parse(const QString &text)
{
    bool ok = false;
    // Fails on empty text, on non-digits and on values beyond the qint64 range.
    const qint64 id = text.toLongLong(&ok, 10);
    return ok ? std::optional(id) : std::nullopt;
}

} // namespace QmlId
