#include "core/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// QJsonDocument writes only arrays and objects: wrap the value and strip the brackets.
QByteArray compact(const QJsonValue &value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace

QByteArray OrderedJson::object(std::initializer_list<std::pair<QLatin1StringView, QJsonValue>> members)
{
    QByteArray out("{");
    for (const auto &[key, value] : members) {
        if (out.size() > 1)
            out += ',';
        out += compact(QJsonValue(QString(key)));
        out += ':';
        out += compact(value);
    }
    out += '}';
    return out;
}
