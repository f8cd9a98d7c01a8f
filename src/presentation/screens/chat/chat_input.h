#pragma once

#include "data/models/message_model.h"

#include <QByteArray>
#include <QMargins>
#include <QObject>
#include <QString>

#include <optional>

// What the input bar holds for the next message: the typed text, the message it answers and the
// pending attachment. The conversation owns it; the send pipeline takes it and gives it back
// when a send fails, the pickers and the recorder set the attachment, the face shows it.
class ChatInput : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const QString &messageText() const { return m_messageText; }
    void setMessageText(const QString &text);

    const std::optional<MessageModel> &replyToMessage() const { return m_replyToMessage; }
    bool hasReply() const { return m_replyToMessage.has_value(); }
    void setReplyToMessage(const std::optional<MessageModel> &message);
    // False when there was none.
    bool clearReply();
    // The preview line: the text, or the placeholder of its type.
    QString replyPreviewText() const;

    MessageType attachmentType() const { return m_attachmentType; }
    const std::optional<QString> &attachmentFile() const { return m_attachmentFile; }
    bool hasAttachment() const { return m_attachmentFile.has_value(); }
    QString attachmentNameText() const;
    QString attachmentTypeName() const;
    QString attachmentThumbnailUrl() const;
    void setAttachment(MessageType type, const QString &file, std::optional<QString> name,
                       std::optional<QByteArray> thumbnail);
    void cancelAttachment();

    // Something to send besides a recording.
    bool hasContent() const { return !m_messageText.trimmed().isEmpty() || m_attachmentFile.has_value(); }

    // Snack bars about the input float this far above the floating input bar.
    static constexpr int snackBarBottomMargin = 90;
    static constexpr int snackBarSideMargin = 10;
    static QMargins snackBarMargins()
    {
        return QMargins(snackBarSideMargin, 0, snackBarSideMargin, snackBarBottomMargin);
    }

signals:
    void changed();
    // The text itself changed (typing is told from it).
    void textChanged();

private:
    QString m_messageText;
    std::optional<MessageModel> m_replyToMessage;
    MessageType m_attachmentType = MessageType::text;
    std::optional<QString> m_attachmentName;
    std::optional<QString> m_attachmentFile;
    std::optional<QByteArray> m_attachmentThumbnail;
};
