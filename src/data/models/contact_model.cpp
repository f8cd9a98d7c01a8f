#include "data/models/contact_model.h"

#include "core/service_url.h"
#include "data/models/json_reader.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

template <typename T> void replace(T &field, const std::optional<T> &change)
{
    if (change)
        field = *change;
}

template <typename T> void replace(std::optional<T> &field, const std::optional<T> &change)
{
    if (change)
        field = change;
}

} // namespace

Contact::Contact()
{
    // Every empty value shares one allocation.
    static const QSharedDataPointer<Data> empty(new Data);
    d = empty;
}

Contact::Contact(Fields fields) : d(new Data)
{
    d->timeKey = fields.lastMessageTime ? fields.lastMessageTime->toMSecsSinceEpoch() : 0;
    d->f = std::move(fields);
}

Contact Contact::fromJson(const QJsonObject &json)
{
    return Contact(fieldsFromJson(json));
}

Contact::Fields Contact::fieldsFromJson(const QJsonObject &json)
{
    const JsonReader r(json, "Contact"_L1);
    const QString unknown = u"Unknown"_s;
    Fields f;
    f.id = r.integer("id"_L1);
    f.username = r.string("username"_L1, {}, unknown);
    f.name = r.string("name"_L1, "first_name"_L1, unknown);
    f.surname = r.string("surname"_L1, "last_name"_L1, unknown);
    f.lastMessage = r.optionalString("last_message"_L1, "lastMessage"_L1);
    f.avatarFileId = r.optionalString("avatar_file_id"_L1, "avatarFileId"_L1);
    f.avatarUrl = r.optionalString("avatar_url"_L1, "avatarUrl"_L1);
    f.lastMessageTime = r.lenientTime("last_message_time"_L1, "lastMessageTime"_L1);
    f.isOnline = r.isTrue("online"_L1, "Online"_L1);
    f.unreadCount = r.lenientInteger("unread_count"_L1, "unreadCount"_L1);
    f.publicKey = r.optionalString("public_key"_L1);
    f.isLastMsgDecrypted = r.boolean("is_last_msg_decrypted"_L1, false);
    f.lastMessageId = r.lenientInteger("last_message_id"_L1, "lastMessageId"_L1);
    f.lastMessageType =
        MessageModel::parseMessageType(r.string("last_message_type"_L1, "lastMessageType"_L1, u"text"_s));
    f.firstUnreadMessageId = r.lenientInteger("first_unread_message_id"_L1, "firstUnreadMessageId"_L1);
    f.phone = r.optionalString("phone"_L1, "phone_number"_L1);
    return f;
}

std::optional<QString> Contact::effectiveAvatarUrl() const
{
    if (d->f.avatarFileId && !d->f.avatarFileId->isEmpty())
        // The id comes from the service: keep it one path segment whatever it holds.
        return ServiceUrl::baseUrl() + u"/media/"_s
               + QString::fromLatin1(QUrl::toPercentEncoding(*d->f.avatarFileId));
    return d->f.avatarUrl;
}

Contact Contact::copyWith(const Changes &c) const
{
    // Changed in place in one copy; the sort key of an unchanged time is kept, since taking it
    // again asks the C library for the zone.
    Contact out(*this);
    Fields &f = out.d->f;
    replace(f.username, c.username);
    replace(f.name, c.name);
    replace(f.surname, c.surname);
    replace(f.lastMessage, c.lastMessage);
    replace(f.avatarFileId, c.avatarFileId);
    replace(f.avatarUrl, c.avatarUrl);
    replace(f.lastMessageTime, c.lastMessageTime);
    replace(f.isOnline, c.isOnline);
    replace(f.unreadCount, c.unreadCount);
    replace(f.publicKey, c.publicKey);
    replace(f.isLastMsgDecrypted, c.isLastMsgDecrypted);
    replace(f.lastMessageId, c.lastMessageId);
    replace(f.lastMessageType, c.lastMessageType);
    replace(f.firstUnreadMessageId, c.firstUnreadMessageId);
    if (c.lastMessageTime)
        out.d->timeKey = f.lastMessageTime->toMSecsSinceEpoch();
    return out;
}
