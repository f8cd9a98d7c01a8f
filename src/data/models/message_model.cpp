/*
 * Maps message types and statuses to and from their names, and builds changed copies and the JSON
 * form of a message. The name tables follow enum order, so messageTypeName, messageStatusName and
 * toJson write the enumerators' own names.
 */
#include "data/models/message_model.h"

#include "core/iso_time.h"
#include "data/models/json_reader.h"

#include <QJsonObject>
#include <QJsonValue>
#include <array>

using namespace Qt::StringLiterals;

namespace {

// Indexed by ordinal, in declaration order.
constexpr std::array<QStringView, 6> typeNames{u"text", u"image",     u"video",
                                               u"file", u"videoNote", u"voiceNote"};
// Each table must keep the order and count of its enum. at throws when an ordinal falls outside
// the six entries.
constexpr std::array<QStringView, 6> statusNames{u"encrypting", u"sending", u"sent",
                                                 u"delivered",  u"read",    u"failed"};

} // namespace

QString messageTypeName(MessageType type)
{
    return typeNames.at(size_t(type)).toString();
}

QString messageStatusName(MessageStatus status)
{
    return statusNames.at(size_t(status)).toString();
}

QString messageTypeText(MessageType type)
{
    return u"MessageType."_s + messageTypeName(type);
}

QString messageStatusText(MessageStatus status)
{
    return u"MessageStatus."_s + messageStatusName(status);
}

MessageType MessageModel::parseMessageType(QStringView text)
{
    // Lower-casing first means "Image" and "VOICE_NOTE" are recognised. The underscored and joined
    // forms map to the same type.
    const QString t = text.toString().toLower();
    if (t == u"image")
        return MessageType::image;
    if (t == u"video")
        return MessageType::video;
    if (t == u"file")
        return MessageType::file;
    if (t == u"video_note" || t == u"videonote")
        return MessageType::videoNote;
    if (t == u"voice_note" || t == u"voicenote")
        return MessageType::voiceNote;
    return MessageType::text;
}

MessageModel MessageModel::copyWith(const Changes &c) const
{
    // Starts from a full copy, so fields that Changes cannot name, such as tempId or senderId,
    // always carry over unchanged.
    Fields f = m_f;
    if (c.id)
        f.id = c.id;
    if (c.text)
        f.text = *c.text;
    if (c.createdAt)
        f.createdAt = *c.createdAt;
    if (c.status)
        f.status = *c.status;
    if (c.editedAt)
        f.editedAt = c.editedAt;
    if (c.localFile)
        f.localFile = c.localFile;
    if (c.fileId)
        f.fileId = c.fileId;
    if (c.fileName)
        f.fileName = c.fileName;
    if (c.fileSize)
        f.fileSize = c.fileSize;
    return MessageModel(std::move(f));
}

QJsonObject MessageModel::toJson() const
{
    const auto time = [](const std::optional<QDateTime> &t) {
        // An invalid QDateTime is written as null, just as an absent one is.
        return t && t->isValid() ? QJsonValue(IsoTime::write(*t)) : QJsonValue(QJsonValue::Null);
    };
    return QJsonObject{
        {u"id"_s, jsonOrNull(m_f.id)},
        {u"temp_id"_s, jsonOrNull(m_f.tempId)},
        {u"sender_id"_s, m_f.senderId},
        {u"receiver_id"_s, m_f.receiverId},
        {u"text"_s, m_f.text},
        {u"created_at"_s, time(m_f.createdAt)},
        {u"status"_s, messageStatusName(m_f.status)},
        {u"reply_to_id"_s, jsonOrNull(m_f.replyToId)},
        {u"reply_to_text"_s, jsonOrNull(m_f.replyToText)},
        {u"edited_at"_s, time(m_f.editedAt)},
        {u"message_type"_s, messageTypeName(m_f.messageType)},
        {u"file_id"_s, jsonOrNull(m_f.fileId)},
        {u"encrypted_key"_s, jsonOrNull(m_f.encryptedKey)},
        {u"file_name"_s, jsonOrNull(m_f.fileName)},
        {u"file_size"_s, jsonOrNull(m_f.fileSize)},
    };
}
