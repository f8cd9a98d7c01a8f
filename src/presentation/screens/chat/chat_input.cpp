/*
 * Holds what the input bar will send next: the typed text, the message being answered and one
 * pending attachment. Every setter raises changed, while textChanged fires only from
 * setMessageText when the text really differs, so reply and attachment edits never count as
 * typing. Clearing restores the defaults: no reply, no file, text type.
 */
#include "presentation/screens/chat/chat_input.h"

#include "presentation/widgets/chat_list_texts.h"

using namespace Qt::StringLiterals;

void ChatInput::setMessageText(const QString &text)
{
    // Reapplying the same text returns early, so neither signal fires and no typing status goes
    // out for it.
    if (text == m_messageText)
        return;
    m_messageText = text;
    emit changed();
    emit textChanged();
}

void ChatInput::setReplyToMessage(const std::optional<MessageModel> &message)
{
    // Replaces the reply unconditionally, even with the same message or with nullopt, and changed
    // fires every time.
    m_replyToMessage = message;
    emit changed();
}

bool ChatInput::clearReply()
{
    // With no reply nothing is reset and no signal fires; the false result tells the caller
    // nothing was dropped.
    if (!m_replyToMessage)
        return false;
    m_replyToMessage.reset();
    emit changed();
    return true;
}

QString ChatInput::replyPreviewText() const
{
    if (!m_replyToMessage)
        return QString();
    // A message with empty text, such as a photo without a caption, falls back to the placeholder
    // of its type.
    if (!m_replyToMessage->text().isEmpty())
        return m_replyToMessage->text();
    return ChatListTexts::typePlaceholder(m_replyToMessage->messageType());
}

QString ChatInput::attachmentNameText() const
{
    // A fixed label stands in when the picker gave no name.
    return m_attachmentName.value_or(u"Файл"_s);
}

QString ChatInput::attachmentTypeName() const
{
    return messageTypeName(m_attachmentType).toUpper();
}

QString ChatInput::attachmentThumbnailUrl() const
{
    if (!m_attachmentThumbnail || m_attachmentThumbnail->isEmpty())
        return QString();
    // The thumbnail bytes go into a base64 data URL, so the three bytes "abc" become
    // "data:image/png;base64,YWJj".
    return u"data:image/png;base64,"_s + QString::fromLatin1(m_attachmentThumbnail->toBase64());
}

void ChatInput::setAttachment(MessageType type, const QString &file, std::optional<QString> name,
                              std::optional<QByteArray> thumbnail)
{
    m_attachmentType = type;
    m_attachmentFile = file;
    m_attachmentName = std::move(name);
    m_attachmentThumbnail = std::move(thumbnail);
    emit changed();
}

void ChatInput::cancelAttachment()
{
    m_attachmentFile.reset();
    m_attachmentName.reset();
    m_attachmentThumbnail.reset();
    // The type goes back to text together with the file, so the type no longer describes a dropped
    // attachment.
    m_attachmentType = MessageType::text;
    emit changed();
}
