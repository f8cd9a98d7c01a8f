/*
 * Writes compact JSON by hand where key order matters. object joins the members in the order
 * given, and the standard writer renders each key and value through compact. reencode first
 * validates a text, then walks its tokens: it copies structural characters, drops whitespace and
 * rewrites each scalar through the same writer.
 */
#include "core/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// QJsonDocument writes only arrays and objects: wrap the value and strip the brackets.
QByteArray compact(const QJsonValue &value)
{
    // Example: the value 5 is written as "[5]", and dropping the first and last byte leaves "5".
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace

QByteArray OrderedJson::object(std::initializer_list<Member> members)
{
    return object(QList<Member>(members));
}

QByteArray OrderedJson::object(const QList<Member> &members)
{
    QByteArray out("{");
    for (const auto &[key, value] : members) {
        // Once a member is written the buffer is longer than the opening brace, so a comma goes
        // only between members.
        if (out.size() > 1)
            out += ',';
        out += compact(QJsonValue(QString(key)));
        out += ':';
        out += compact(value);
    }
    out += '}';
    return out;
}

std::optional<QByteArray> OrderedJson::reencode(const QByteArray &text)
{
    // Validate the whole text first; then every token of it is well formed.
    QJsonParseError error;
    // Brackets let a bare scalar such as 5 or "x" pass the parser; a size other than one rejects a
    // text such as "1,2", which would parse as two elements.
    const QJsonDocument whole = QJsonDocument::fromJson('[' + text + ']', &error);
    if (error.error != QJsonParseError::NoError || whole.array().size() != 1)
        return std::nullopt;

    const auto scalar = [](const QByteArray &token) {
        return compact(QJsonDocument::fromJson('[' + token + ']').array().at(0));
    };
    QByteArray out;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char c = text.at(i);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') {
            out += c;
            ++i;
        } else if (c == '"') {
            qsizetype j = i + 1;
            // The text has already parsed, so a closing quote exists; a backslash skips the
            // character it escapes, so \" does not end the string.
            while (text.at(j) != '"')
                j += text.at(j) == '\\' ? 2 : 1;
            // Each string, keys included, is decoded and written again, so its escapes come out in
            // the writer's form.
            out += scalar(text.mid(i, j + 1 - i));
            i = j + 1;
        } else {
            qsizetype j = i;
            // A bare token (number, true, false, null) runs up to whitespace or the next
            // delimiter.
            while (j < n && !QByteArrayView(" \t\n\r,]}:").contains(text.at(j)))
                ++j;
            out += scalar(text.mid(i, j - i));
            i = j;
        }
    }
    return out;
}
