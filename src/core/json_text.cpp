/*
 * Parses the text as UTF-8 JSON and keeps the result only when it is an object; a syntax error
 * brings the parser's message, and a non-object brings none.
 */
#include "core/json_text.h"

#include <QJsonDocument>
#include <QJsonParseError>

JsonText::DecodedObject JsonText::decodeObject(const QString &text)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, parseError.errorString()};
    if (!document.isObject())
        return {std::nullopt, QString()};
    return {document.object(), QString()};
}
