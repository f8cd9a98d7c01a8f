#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

// One row of the local table "messages". Times are the ISO-8601 texts as their writer produced them.
struct Message
{
    qint64 id = 0; // server id, or the temporary id of a message the service has not confirmed
    qint64 senderId = 0;
    qint64 receiverId = 0;
    QString content;   // ciphertext or plain text, whichever the writer stored
    QString timestamp; // ISO-8601; ordering compares the texts
    std::optional<QString> deliveredAt;
    std::optional<QString> readAt;
    std::optional<qint64> replyToId;
    std::optional<QString> replyToText;
    std::optional<QString> editedAt;
    QString messageType = QStringLiteral("text"); // a MessageType name
    std::optional<QString> fileId;
    std::optional<QString> encryptedKey;
    std::optional<QString> fileName;
    std::optional<qint64> fileSize;

    bool operator==(const Message &) const = default;

    // camelCase keys ("id", "senderId", …, "fileSize"); none is a null QVariant.
    QVariantMap toMap() const;
    // "Message(id: 1, senderId: 2, …)".
    QString toString() const;
};

// One row of the local table "file_name_mappings".
struct FileNameMapping
{
    QString fileId;
    QString originalFileName;

    bool operator==(const FileNameMapping &) const = default;

    // "fileId" and "originalFileName".
    QVariantMap toMap() const;
    QString toString() const;
};
