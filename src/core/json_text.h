#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace JsonText {

// A text that must hold one JSON object. On failure `object` is empty and `parseError` holds the
// parser's words, or stays null when the text was JSON of another kind.
struct DecodedObject
{
    std::optional<QJsonObject> object;
    QString parseError;
};

DecodedObject decodeObject(const QString &text);

} // namespace JsonText
