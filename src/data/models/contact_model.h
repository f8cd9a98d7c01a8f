#pragma once

#include "data/models/message_model.h"

#include <QDateTime>
#include <QSharedData>
#include <QString>
#include <QtGlobal>
#include <optional>

QT_FORWARD_DECLARE_CLASS(QJsonObject)

namespace IsoTime {
class ShiftedTimes;
}

// One chat-list entry or user. Changed through copyWith, except name, surname and publicKey, which
// the conversation header and the forward picker set in place. Copies share their fields until one
// is changed: the chat list copies every entry on each update.
class Contact
{
public:
    struct Fields
    {
        qint64 id = 0; // user id of the other user
        QString username{};
        QString name{};
        QString surname{};
        std::optional<QString> lastMessage{}; // ciphertext until decrypted
        std::optional<QString> avatarFileId{};
        std::optional<QString> avatarUrl{};
        std::optional<QDateTime> lastMessageTime{};
        bool isOnline = false;
        qint64 unreadCount = 0;
        std::optional<QString> publicKey{}; // X25519, Base64
        bool isLastMsgDecrypted = false;
        std::optional<qint64> lastMessageId{};
        MessageType lastMessageType = MessageType::text;
        std::optional<qint64> firstUnreadMessageId{}; // the conversation's history anchor
        std::optional<QString> phone{};

        bool operator==(const Fields &) const = default;
    };

    // What copyWith may replace; a field left unset is copied. id and phone never change, and
    // nothing can be set to none this way.
    struct Changes
    {
        std::optional<QString> username{};
        std::optional<QString> name{};
        std::optional<QString> surname{};
        std::optional<QString> lastMessage{};
        std::optional<QString> avatarFileId{};
        std::optional<QString> avatarUrl{};
        std::optional<QDateTime> lastMessageTime{};
        std::optional<bool> isOnline{};
        std::optional<qint64> unreadCount{};
        std::optional<QString> publicKey{};
        std::optional<bool> isLastMsgDecrypted{};
        std::optional<qint64> lastMessageId{};
        std::optional<MessageType> lastMessageType{};
        std::optional<qint64> firstUnreadMessageId{};
    };

    Contact();
    explicit Contact(Fields fields);

    // Reads the service's user or chat object. Throws AppError when "id" is no integer or a text
    // field holds another type. lastMessageTime is taken as written: no zone offset is applied.
    static Contact fromJson(const QJsonObject &json);
    // The same fields, for a reader that changes some before the value is made.
    static Fields fieldsFromJson(const QJsonObject &json);
    // The same, with lastMessageTime read through times: shifted by their offset.
    static Contact fromJson(const QJsonObject &json, IsoTime::ShiftedTimes &times);

    const Fields &fields() const { return d->f; }
    qint64 id() const { return d->f.id; }
    const QString &username() const { return d->f.username; }
    const QString &name() const { return d->f.name; }
    const QString &surname() const { return d->f.surname; }
    const std::optional<QString> &lastMessage() const { return d->f.lastMessage; }
    const std::optional<QString> &avatarFileId() const { return d->f.avatarFileId; }
    const std::optional<QString> &avatarUrl() const { return d->f.avatarUrl; }
    const std::optional<QDateTime> &lastMessageTime() const { return d->f.lastMessageTime; }
    bool isOnline() const { return d->f.isOnline; }
    qint64 unreadCount() const { return d->f.unreadCount; }
    const std::optional<QString> &publicKey() const { return d->f.publicKey; }
    bool isLastMsgDecrypted() const { return d->f.isLastMsgDecrypted; }
    std::optional<qint64> lastMessageId() const { return d->f.lastMessageId; }
    MessageType lastMessageType() const { return d->f.lastMessageType; }
    std::optional<qint64> firstUnreadMessageId() const { return d->f.firstUnreadMessageId; }
    const std::optional<QString> &phone() const { return d->f.phone; }

    // lastMessageTime in milliseconds since the epoch, 0 without one; taken once per value, since
    // converting a local time asks the C library for the zone each time.
    qint64 lastMessageTimeKey() const { return d->timeKey; }

    // True when both are copies of one value, so that nothing can differ.
    bool sharesFieldsWith(const Contact &other) const { return d == other.d; }

    void setName(const QString &name) { d->f.name = name; }
    void setSurname(const QString &surname) { d->f.surname = surname; }
    void setPublicKey(const std::optional<QString> &publicKey) { d->f.publicKey = publicKey; }

    // The service's "/media/" address of avatarFileId when there is one, else avatarUrl.
    std::optional<QString> effectiveAvatarUrl() const;

    Contact copyWith() const { return *this; }
    Contact copyWith(const Changes &changes) const;

private:
    // timeKey: lastMessageTime's milliseconds, already known.
    Contact(Fields fields, qint64 timeKey);
    static Fields readFields(const QJsonObject &json, IsoTime::ShiftedTimes *times, qint64 *timeKey);

    struct Data : QSharedData
    {
        Fields f;
        qint64 timeKey = 0;
    };
    QSharedDataPointer<Data> d;
};
