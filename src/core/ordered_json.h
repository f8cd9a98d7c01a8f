#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QLatin1StringView>
#include <initializer_list>
#include <optional>
#include <utility>

// QJsonObject sorts its keys; request bodies whose key order is part of the contract are
// written with this instead: a compact JSON object with the keys in the order given.
namespace OrderedJson {

using Member = std::pair<QLatin1StringView, QJsonValue>;

QByteArray object(std::initializer_list<Member> members);
// The same for members chosen at run time.
QByteArray object(const QList<Member> &members);

} // namespace OrderedJson

namespace OrderedJson {

// Any JSON text decoded and written again compactly, object keys kept in their order; none
// when the text is not JSON.
std::optional<QByteArray> reencode(const QByteArray &text);

} // namespace OrderedJson
