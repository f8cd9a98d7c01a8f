/*
 * Each setter stores one field and notifies only on a real change; setText also rebuilds the
 * spans, the link flag, the wrap mode and the display text in one pass. Static helpers map a
 * status to an icon, and map window width, pixels and press points to bubble width, font points
 * and the menu's corner. menuEntries builds the context menu from the sealed, isMe, text,
 * selection and file fields. handleMenuSelection turns the chosen value into a clipboard write or
 * a request signal for the view to forward.
 */
#include "presentation/widgets/message_bubble_state.h"

#include "core/app_error.h"
#include "data/models/message_model.h"
#include "platform/system_opener.h"
#include "presentation/widgets/chat_list_texts.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qreal menuAnchorSize = 30;
constexpr qreal menuScreenMargin = 8;

// destructive defaults to false, so of the entries only delete is marked.
QVariantMap entry(const QString &value, const QString &label, bool destructive = false)
{
    return {{u"value"_s, value}, {u"label"_s, label}, {u"destructive"_s, destructive}};
}

} // namespace

MessageBubbleState::MessageBubbleState(QObject *parent) : QObject(parent) {}

void MessageBubbleState::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // The derived fields are rebuilt only here, so every reader sees values for the current text,
    // and a repeated text skips the work through the check above.
    m_spans = MessageText::tokenize(m_text, maxLinks);
    m_hasLinks = std::any_of(m_spans.cbegin(), m_spans.cend(), [](const auto &s) { return s.isLink; });
    // For example, a 1001-character address with no blanks switches on wrapping anywhere.
    m_wrapAnywhere = MessageText::longestUnbrokenRun(m_text) > longestWordWrappedRun;
    m_displayText = m_hasLinks ? MessageText::richText(m_text, m_spans) : MessageText::plainText(m_text);
    emit textChanged();
}

void MessageBubbleState::setSealed(bool sealed)
{
    if (sealed == m_sealed)
        return;
    m_sealed = sealed;
    emit sealedChanged();
}

void MessageBubbleState::setIsMe(bool isMe)
{
    if (isMe == m_isMe)
        return;
    m_isMe = isMe;
    emit isMeChanged();
}

void MessageBubbleState::setMessageType(int type)
{
    if (type == m_messageType)
        return;
    m_messageType = type;
    emit messageTypeChanged();
}

void MessageBubbleState::setFileId(const QString &fileId)
{
    if (fileId == m_fileId)
        return;
    m_fileId = fileId;
    emit fileIdChanged();
}

void MessageBubbleState::setLocalFile(const QString &localFile)
{
    if (localFile == m_localFile)
        return;
    m_localFile = localFile;
    emit localFileChanged();
}

void MessageBubbleState::setStatus(int status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
}

void MessageBubbleState::setCreatedAt(const QDateTime &createdAt)
{
    // QDateTime equality compares the instant only; the same instant in another time spec still
    // counts as a change, because timeText shows the time as given.
    if (createdAt == m_createdAt && createdAt.timeSpec() == m_createdAt.timeSpec())
        return;
    m_createdAt = createdAt;
    emit createdAtChanged();
}

void MessageBubbleState::setIsWide(bool isWide)
{
    if (isWide == m_isWide)
        return;
    m_isWide = isWide;
    emit isWideChanged();
}

QString MessageBubbleState::timeText() const
{
    // Formatted in createdAt's own time spec, without conversion to local time.
    return m_createdAt.isValid() ? m_createdAt.toString(u"HH:mm"_s) : QString();
}

QString MessageBubbleState::mediaPlaceholder() const
{
    // Only the types after text, up to and including voiceNote, have a placeholder; text and any
    // number outside that range get none.
    if (m_messageType <= int(MessageType::text) || m_messageType > int(MessageType::voiceNote))
        return QString();
    return ChatListTexts::typePlaceholder(MessageType(m_messageType));
}

QString MessageBubbleState::statusIconFor(int status)
{
    switch (status) {
    case int(MessageStatus::encrypting):
    case int(MessageStatus::sending):
        return u"schedule"_s;
    case int(MessageStatus::sent):
    case int(MessageStatus::delivered):
        return u"check"_s;
    case int(MessageStatus::read):
        return u"doneAll"_s;
    case int(MessageStatus::failed):
        return u"error"_s;
    default:
        return QString();
    }
}

qreal MessageBubbleState::maxWidth(qreal windowWidth)
{
    // A negative width counts as 0: a width of 400 gives 300, and 800 gives 600, which is capped
    // to 460.
    return std::min(std::max(windowWidth, 0.0) * 0.75, 460.0);
}

qreal MessageBubbleState::fontPoints(qreal pixels)
{
    // Fonts turn points into pixels at the primary screen's rounded logical dots per inch.
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen, or with a dpi that is not positive, 96 is used; at 96 dpi, 15.5 pixels
    // become 11.625 points, and at 120 dpi they become 9.3.
    const int dpi = screen ? qRound(screen->logicalDotsPerInchY()) : 96;
    return pixels * 72.0 / (dpi > 0 ? dpi : 96);
}

void MessageBubbleState::setTextSelection(int base, int extent)
{
    // Stored as given, so base may lie after extent; copySelected puts the two in order.
    m_textSelection = std::pair(base, extent);
}

QVariant MessageBubbleState::lastTapDown() const
{
    return m_lastTapDown ? QVariant(*m_lastTapDown) : QVariant();
}

bool MessageBubbleState::hasSelectedText() const
{
    // Equal ends mark a caret, not a selection.
    return m_textSelection && m_textSelection->first != m_textSelection->second;
}

QVariantList MessageBubbleState::menuEntries() const
{
    // A message that did not decrypt has no text of its own to answer, pass on, copy or change;
    // what the user selects of the line shown is still theirs to copy.
    QVariantList entries;
    if (!m_sealed)
        entries = {entry(u"reply"_s, u"Ответить"_s), entry(u"forward"_s, u"Переслать"_s)};
    if (!m_sealed && !m_text.isEmpty())
        entries.append(entry(u"copy"_s, u"Копировать текст"_s));
    if (hasSelectedText())
        entries.append(entry(u"copy_selected"_s, u"Копировать выделенное"_s));
    if (m_isMe && !m_sealed)
        entries.append(entry(u"edit"_s, u"Редактировать"_s));
    // A message with only a file id still offers both file actions.
    if (hasFile()) {
        entries.append(entry(u"show_in_explorer"_s, u"Показать в проводнике"_s));
        entries.append(entry(u"save_to_downloads"_s, u"Сохранить в загрузки"_s));
    }
    if (m_isMe)
        entries.append(entry(u"delete"_s, u"Удалить"_s, true));
    return entries;
}

QPointF MessageBubbleState::menuPosition(QPointF pointer, QSizeF menuSize, QSizeF overlaySize)
{
    // For example, with an 800 by 600 overlay, a 200 by 150 menu and a press at (700, 500): right
    // is 792 and 900 exceeds it, so x becomes 530; y becomes min(500, 442), which is 442.
    const qreal right = overlaySize.width() - menuScreenMargin;
    const qreal bottom = overlaySize.height() - menuScreenMargin;
    qreal x = pointer.x();
    if (x + menuSize.width() > right)
        x = pointer.x() + menuAnchorSize - menuSize.width();
    qreal y = std::min(pointer.y(), bottom - menuSize.height());
    // When the menu is larger than the overlay, these clamps favour the top-left margin of 8.
    x = std::max(menuScreenMargin, std::min(x, right - menuSize.width()));
    y = std::max(menuScreenMargin, y);
    return {x, y};
}

void MessageBubbleState::handleMenuSelection(const QString &value)
{
    // The values match those menuEntries produces; copy takes the whole text, while copy_selected
    // takes only the stored selection.
    if (value == "reply"_L1)
        emit replyRequested();
    else if (value == "forward"_L1)
        emit forwardRequested();
    else if (value == "copy"_L1)
        QGuiApplication::clipboard()->setText(m_text);
    else if (value == "copy_selected"_L1)
        copySelected();
    else if (value == "edit"_L1)
        emit editRequested();
    else if (value == "delete"_L1)
        emit deleteRequested();
    else if (value == "show_in_explorer"_L1)
        emit showInExplorerRequested();
    else if (value == "save_to_downloads"_L1)
        emit saveToDownloadsRequested();
}

void MessageBubbleState::copySelected() const
{
    if (!hasSelectedText())
        return;
    // Putting the ends in order accepts a selection made backwards: (9, 4) copies characters 4 to
    // 8.
    const auto [from, to] = std::minmax(m_textSelection->first, m_textSelection->second);
    // A selection of an earlier version of the text may no longer fit it.
    if (from < 0 || to > m_text.size())
        return;
    QGuiApplication::clipboard()->setText(m_text.mid(from, to - from));
}

void MessageBubbleState::launchLink(QStringView link)
{
    const std::optional<QUrl> url = MessageText::openableUrl(link);
    // An address that MessageText does not accept and an opener that refuses the address both end
    // in the same error.
    if (!url || !SystemOpener::instance()->openUrl(*url))
        throw AppError(u"Could not launch "_s + MessageText::linkAddress(link));
}

bool MessageBubbleState::openLink(const QString &link)
{
    try {
        launchLink(link);
        return true;
    } catch (const AppError &) {
        // The address is part of the message: only its scheme reaches the log.
        const QString address = MessageText::linkAddress(link);
        qInfo().noquote() << u"Could not launch "_s + address.left(address.indexOf(u"://"_s) + 3) + u"…"_s;
        return false;
    }
}
