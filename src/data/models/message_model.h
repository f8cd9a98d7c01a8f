#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <optional>

QT_FORWARD_DECLARE_CLASS(QJsonObject)

// Ordinals are stored and mapped to icons: append only, never reorder.
enum class MessageType
{
    text,
    image,
    video,
    file,
    videoNote,
    voiceNote
};

// Ordinals pick the bubble's status icons: append only, never reorder.
enum class MessageStatus
{
    encrypting,
    sending,
    sent,
    delivered,
    read,
    failed
};

// The enumerator's name ("videoNote"), as JSON, frames and the database carry it.
QString messageTypeName(MessageType type);
QString messageStatusName(MessageStatus status);
// "MessageType.videoNote", "MessageStatus.read".
QString messageTypeText(MessageType type);
QString messageStatusText(MessageStatus status);

// One message as a conversation holds it. Immutable: changes make a new value through copyWith.
class MessageModel
{
public:
    struct Fields
    {
        std::optional<qint64> id{};     // server id; none until the service confirmed the message
        std::optional<qint64> tempId{}; // outgoing only: send time in ms since the epoch
        qint64 senderId = 0;
        qint64 receiverId = 0;
        QString text{};
        QDateTime createdAt{};
        bool isMe = false;
        MessageStatus status = MessageStatus::sent;
        std::optional<qint64> replyToId{};
        std::optional<QString> replyToText{};
        std::optional<QDateTime> editedAt{};
        std::optional<QString> localFile{}; // path of the decrypted copy on this device
        MessageType messageType = MessageType::text;
        std::optional<QString> fileId{};
        std::optional<QString> encryptedKey{}; // the wrapped file key
        std::optional<QString> fileName{};
        std::optional<qint64> fileSize{};

        bool operator==(const Fields &) const = default;
    };

    // What copyWith may replace; a field left unset is copied. Nothing can be cleared this way.
    struct Changes
    {
        std::optional<qint64> id{};
        std::optional<QString> text{};
        std::optional<QDateTime> createdAt{};
        std::optional<MessageStatus> status{};
        std::optional<QDateTime> editedAt{};
        std::optional<QString> localFile{};
        std::optional<QString> fileId{};
        std::optional<QString> fileName{};
        std::optional<qint64> fileSize{};
    };

    MessageModel() = default;
    explicit MessageModel(Fields fields) : m_f(std::move(fields)) {}

    const Fields &fields() const { return m_f; }
    std::optional<qint64> id() const { return m_f.id; }
    std::optional<qint64> tempId() const { return m_f.tempId; }
    qint64 senderId() const { return m_f.senderId; }
    qint64 receiverId() const { return m_f.receiverId; }
    const QString &text() const { return m_f.text; }
    const QDateTime &createdAt() const { return m_f.createdAt; }
    bool isMe() const { return m_f.isMe; }
    MessageStatus status() const { return m_f.status; }
    std::optional<qint64> replyToId() const { return m_f.replyToId; }
    const std::optional<QString> &replyToText() const { return m_f.replyToText; }
    const std::optional<QDateTime> &editedAt() const { return m_f.editedAt; }
    const std::optional<QString> &localFile() const { return m_f.localFile; }
    MessageType messageType() const { return m_f.messageType; }
    const std::optional<QString> &fileId() const { return m_f.fileId; }
    const std::optional<QString> &encryptedKey() const { return m_f.encryptedKey; }
    const std::optional<QString> &fileName() const { return m_f.fileName; }
    std::optional<qint64> fileSize() const { return m_f.fileSize; }

    MessageModel copyWith() const { return *this; }
    MessageModel copyWith(const Changes &changes) const;

    // Fifteen snake_case keys; isMe and localFile stay on the device. Absent values are null.
    QJsonObject toJson() const;

    // Lower-cases first; unknown texts, "text" and the empty text give MessageType::text.
    static MessageType parseMessageType(QStringView text);

private:
    Fields m_f;
};
