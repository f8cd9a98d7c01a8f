#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QLatin1StringView>
#include <initializer_list>
#include <utility>

// QJsonObject sorts its keys; request bodies whose key order is part of the contract are
// written with this instead: a compact JSON object with the keys in the order given.
namespace OrderedJson {

QByteArray object(std::initializer_list<std::pair<QLatin1StringView, QJsonValue>> members);

} // namespace OrderedJson
