#include "data/models/contact_model.h"

#include "core/iso_time.h"
#include "core/service_url.h"
#include "data/models/json_reader.h"

#include <QJsonObject>
#include <QUrl>

#include <array>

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

// The keys a contact is read from, and their camelCase or older alternatives.
enum Slot
{
    Id,
    Username,
    Name,
    FirstName,
    Surname,
    LastName,
    LastMessage,
    LastMessageCamel,
    AvatarFileId,
    AvatarFileIdCamel,
    AvatarUrl,
    AvatarUrlCamel,
    LastMessageTime,
    LastMessageTimeCamel,
    Online,
    OnlineCapital,
    UnreadCount,
    UnreadCountCamel,
    PublicKey,
    IsLastMsgDecrypted,
    LastMessageId,
    LastMessageIdCamel,
    LastMessageType,
    LastMessageTypeCamel,
    FirstUnreadMessageId,
    FirstUnreadMessageIdCamel,
    Phone,
    PhoneNumber,
    slotCount
};

constexpr std::array<QLatin1StringView, slotCount> slotKeys{
    "id"_L1,
    "username"_L1,
    "name"_L1,
    "first_name"_L1,
    "surname"_L1,
    "last_name"_L1,
    "last_message"_L1,
    "lastMessage"_L1,
    "avatar_file_id"_L1,
    "avatarFileId"_L1,
    "avatar_url"_L1,
    "avatarUrl"_L1,
    "last_message_time"_L1,
    "lastMessageTime"_L1,
    "online"_L1,
    "Online"_L1,
    "unread_count"_L1,
    "unreadCount"_L1,
    "public_key"_L1,
    "is_last_msg_decrypted"_L1,
    "last_message_id"_L1,
    "lastMessageId"_L1,
    "last_message_type"_L1,
    "lastMessageType"_L1,
    "first_unread_message_id"_L1,
    "firstUnreadMessageId"_L1,
    "phone"_L1,
    "phone_number"_L1,
};

// The slot of a member's key, or -1 for a key no field reads. The length and the first letter
// rule out nearly every key before any text is compared.
int slotOf(const QString &key)
{
    for (int slot = 0; slot < slotCount; ++slot) {
        const QLatin1StringView k = slotKeys[size_t(slot)];
        if (k.size() == key.size() && k.front() == key.front() && k == key)
            return slot;
    }
    return -1;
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

Contact::Contact(Fields fields, qint64 timeKey) : d(new Data)
{
    d->timeKey = timeKey;
    d->f = std::move(fields);
}

Contact Contact::fromJson(const QJsonObject &json)
{
    return Contact(fieldsFromJson(json));
}

Contact Contact::fromJson(const QJsonObject &json, IsoTime::ShiftedTimes &times)
{
    qint64 timeKey = 0;
    Fields fields = readFields(json, &times, &timeKey);
    return Contact(std::move(fields), timeKey);
}

Contact::Fields Contact::fieldsFromJson(const QJsonObject &json)
{
    return readFields(json, nullptr, nullptr);
}

Contact::Fields Contact::readFields(const QJsonObject &json, IsoTime::ShiftedTimes *times, qint64 *timeKey)
{
    // One walk over the members; a chat list reads a thousand of these on its way to the screen.
    std::array<QJsonValue, slotCount> v;
    for (auto it = json.constBegin(); it != json.constEnd(); ++it) {
        if (const int slot = slotOf(it.key()); slot >= 0)
            v[slot] = it.value();
    }
    // Where two keys are read, the second counts only when the first is absent or null; errors
    // name the key whose value was taken.
    const auto pick = [&v](Slot first, Slot second) -> std::pair<QLatin1StringView, const QJsonValue &> {
        if (second == slotCount || !JsonReader::isAbsent(v[first]))
            return {slotKeys[first], v[first]};
        return {slotKeys[second], v[second]};
    };
    const JsonReader r(json, "Contact"_L1);
    const auto optionalString = [&](Slot first, Slot second = slotCount) {
        const auto [key, value] = pick(first, second);
        return r.optionalStringValue(key, value);
    };
    const auto lenientInteger = [&](Slot first, Slot second) {
        return JsonReader::lenientIntegerValue(pick(first, second).second);
    };
    const QString unknown = u"Unknown"_s;
    Fields f;
    f.id = r.integerValue(slotKeys[Id], v[Id]);
    f.username = optionalString(Username).value_or(unknown);
    f.name = optionalString(Name, FirstName).value_or(unknown);
    f.surname = optionalString(Surname, LastName).value_or(unknown);
    f.lastMessage = optionalString(LastMessage, LastMessageCamel);
    f.avatarFileId = optionalString(AvatarFileId, AvatarFileIdCamel);
    f.avatarUrl = optionalString(AvatarUrl, AvatarUrlCamel);
    if (const std::optional<QString> text = JsonReader::timeText(pick(LastMessageTime, LastMessageTimeCamel).second))
        f.lastMessageTime = times ? times->read(*text, *timeKey) : IsoTime::parse(*text);
    f.isOnline = JsonReader::isTrueValue(pick(Online, OnlineCapital).second);
    f.unreadCount = lenientInteger(UnreadCount, UnreadCountCamel);
    f.publicKey = optionalString(PublicKey);
    f.isLastMsgDecrypted = r.booleanValue(slotKeys[IsLastMsgDecrypted], v[IsLastMsgDecrypted], false);
    f.lastMessageId = lenientInteger(LastMessageId, LastMessageIdCamel);
    f.lastMessageType =
        MessageModel::parseMessageType(optionalString(LastMessageType, LastMessageTypeCamel).value_or(u"text"_s));
    f.firstUnreadMessageId = lenientInteger(FirstUnreadMessageId, FirstUnreadMessageIdCamel);
    f.phone = optionalString(Phone, PhoneNumber);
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
