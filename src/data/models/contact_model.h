#pragma once

#include "data/models/message_model.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <optional>

QT_FORWARD_DECLARE_CLASS(QJsonObject)

// One chat-list entry or user. Changed through copyWith, except name, surname and publicKey, which
// the conversation header and the forward picker set in place.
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

    Contact() = default;
    explicit Contact(Fields fields) : m_f(std::move(fields)) {}

    // Reads the service's user or chat object. Throws AppError when "id" is no integer or a text
    // field holds another type. lastMessageTime is taken as written: no zone offset is applied.
    static Contact fromJson(const QJsonObject &json);

    const Fields &fields() const { return m_f; }
    qint64 id() const { return m_f.id; }
    const QString &username() const { return m_f.username; }
    const QString &name() const { return m_f.name; }
    const QString &surname() const { return m_f.surname; }
    const std::optional<QString> &lastMessage() const { return m_f.lastMessage; }
    const std::optional<QString> &avatarFileId() const { return m_f.avatarFileId; }
    const std::optional<QString> &avatarUrl() const { return m_f.avatarUrl; }
    const std::optional<QDateTime> &lastMessageTime() const { return m_f.lastMessageTime; }
    bool isOnline() const { return m_f.isOnline; }
    qint64 unreadCount() const { return m_f.unreadCount; }
    const std::optional<QString> &publicKey() const { return m_f.publicKey; }
    bool isLastMsgDecrypted() const { return m_f.isLastMsgDecrypted; }
    std::optional<qint64> lastMessageId() const { return m_f.lastMessageId; }
    MessageType lastMessageType() const { return m_f.lastMessageType; }
    std::optional<qint64> firstUnreadMessageId() const { return m_f.firstUnreadMessageId; }
    const std::optional<QString> &phone() const { return m_f.phone; }

    void setName(const QString &name) { m_f.name = name; }
    void setSurname(const QString &surname) { m_f.surname = surname; }
    void setPublicKey(const std::optional<QString> &publicKey) { m_f.publicKey = publicKey; }

    // The service's "/media/" address of avatarFileId when there is one, else avatarUrl.
    std::optional<QString> effectiveAvatarUrl() const;

    Contact copyWith() const { return *this; }
    Contact copyWith(const Changes &changes) const;

private:
    Fields m_f;
};
