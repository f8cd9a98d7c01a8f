/*
 * Turns message and file-name rows into a QVariantMap keyed by camelCase field names and into
 * one-line text for logs. In toMap an empty optional becomes a null QVariant. In the text form it
 * becomes the word null. TextForm gathers "name: value" parts in the order they are added and
 * wraps them in the type name.
 */
#include "data/datasources/local_db_rows.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

QVariant variantOf(const std::optional<QString> &v)
{
    return v ? QVariant(*v) : QVariant();
}

QVariant variantOf(const std::optional<qint64> &v)
{
    return v ? QVariant(*v) : QVariant();
}

QString textOf(const QString &v)
{
    return v;
}

QString textOf(qint64 v)
{
    return QString::number(v);
}

// A set optional uses the plain overload, so fileSize 2048 prints as 2048.
template <typename T> QString textOf(const std::optional<T> &v)
{
    return v ? textOf(*v) : u"null"_s;
}

// "Name(a: 1, b: x)".
class TextForm
{
public:
    explicit TextForm(QString type) : m_type(std::move(type)) {}
    // Returns *this so that calls chain. Parts keep their call order, so add("id", 1) then
    // add("fileId", nullopt) gives "id: 1, fileId: null".
    template <typename T> TextForm &add(QStringView name, const T &value)
    {
        m_parts.append(name.toString() + u": "_s + textOf(value));
        return *this;
    }
    // With no parts this gives "Message()".
    QString text() const { return m_type + u'(' + m_parts.join(u", "_s) + u')'; }

private:
    QString m_type;
    QStringList m_parts;
};

} // namespace

QVariantMap Message::toMap() const
{
    return QVariantMap{
        {u"id"_s, id},
        {u"senderId"_s, senderId},
        {u"receiverId"_s, receiverId},
        {u"content"_s, content},
        {u"timestamp"_s, timestamp},
        {u"deliveredAt"_s, variantOf(deliveredAt)},
        {u"readAt"_s, variantOf(readAt)},
        {u"replyToId"_s, variantOf(replyToId)},
        {u"replyToText"_s, variantOf(replyToText)},
        {u"editedAt"_s, variantOf(editedAt)},
        {u"messageType"_s, messageType},
        {u"fileId"_s, variantOf(fileId)},
        {u"encryptedKey"_s, variantOf(encryptedKey)},
        {u"fileName"_s, variantOf(fileName)},
        {u"fileSize"_s, variantOf(fileSize)},
    };
}

QString Message::toString() const
{
    // Fields are added in the same order as the toMap keys and the table's columns.
    return TextForm(u"Message"_s)
        .add(u"id", id)
        .add(u"senderId", senderId)
        .add(u"receiverId", receiverId)
        .add(u"content", content)
        .add(u"timestamp", timestamp)
        .add(u"deliveredAt", deliveredAt)
        .add(u"readAt", readAt)
        .add(u"replyToId", replyToId)
        .add(u"replyToText", replyToText)
        .add(u"editedAt", editedAt)
        .add(u"messageType", messageType)
        .add(u"fileId", fileId)
        .add(u"encryptedKey", encryptedKey)
        .add(u"fileName", fileName)
        .add(u"fileSize", fileSize)
        .text();
}

QVariantMap FileNameMapping::toMap() const
{
    return QVariantMap{{u"fileId"_s, fileId}, {u"originalFileName"_s, originalFileName}};
}

QString FileNameMapping::toString() const
{
    return TextForm(u"FileNameMapping"_s)
        .add(u"fileId", fileId)
        .add(u"originalFileName", originalFileName)
        .text();
}
