#include "presentation/screens/chat/chat_screen_state.h"

#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "domain/services/crypto_service.h"
#include "logic/contact_provider.h"
#include "logic/local_contact_names.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/chat/chat_events.h"
#include "presentation/screens/chat/chat_header.h"
#include "presentation/screens/chat/chat_history.h"
#include "presentation/screens/chat/media_transfers.h"
#include "presentation/screens/chat/message_actions.h"
#include "presentation/screens/chat/attachment_picker.h"
#include "presentation/screens/chat/note_recorder.h"
#include "presentation/screens/chat/send_pipeline.h"
#include "presentation/screens/chat/message_list_model.h"
#include "presentation/widgets/chat_list_texts.h"
#include "presentation/widgets/chat_notifications.h"

#include <QDebug>
#include <QQuickItem>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

bool hasPublicKey(const Contact &contact)
{
    return contact.publicKey() && !contact.publicKey()->isEmpty();
}

} // namespace

bool ChatScreenState::Guard::current() const
{
    return state && state->m_isOpen && state->m_generation == generation;
}

ChatScreenState::ChatScreenState(QObject *parent)
    : QObject(parent), m_api(new ApiService, [](ApiService *api) { api->deleteLater(); }),
      m_crypto(std::make_unique<CryptoService>()), m_model(new MessageListModel(this)),
      m_header(new ChatHeader(this)), m_history(new ChatHistory(*this)), m_pipeline(new SendPipeline(*this)),
      m_events(new ChatEvents(*this)), m_actions(new MessageActions(*this)),
      m_media(new MediaTransfers(*this)),
      m_attachments(new AttachmentPicker(*this)), m_recorder(new NoteRecorder(*this))
{
    m_header->setApiService(m_api);
    // Opened without the contact's key, the first load failed: it runs again with the one fetched.
    connect(m_header, &ChatHeader::contactKeyLoaded, this, [this] {
        if (m_isOpen)
            m_history->initialLoad();
    });
    m_history->initialReadCheck = [this] { m_events->initialReadCheck(); };
    m_history->bottomReadCheck = [this] { m_events->bottomReadCheck(); };
    // A name given in the profile beside the chat shows in its header at once.
    connect(LocalContactNames::instance(), &LocalContactNames::changed, this, [this](qint64 userId) {
        if (m_isOpen && userId == m_contact.id())
            m_header->reloadLocalName();
    });
    connect(m_history, &ChatHistory::placed, this, [this] { reportPositions(m_reportingList); });
    markAsRead = [this](const MessageModel &message) { m_events->markAsRead(message); };
    connect(m_events, &ChatEvents::messageRead, this, &ChatScreenState::messageRead);
    connect(m_events, &ChatEvents::chatDeleted, this, &ChatScreenState::closeChatRequested);
    connect(m_events, &ChatEvents::presenceReported, this, [this](bool online, const QDateTime &at) {
        if (online) {
            m_header->setPresence(true, m_header->contactLastOnline());
            return;
        }
        m_header->setPresence(false, at);
        m_header->loadOnlineStatus();
    });
    connect(this, &ChatScreenState::bubbleActionRequested, this, [this](BubbleAction action, qint64 listIndex) {
        const std::optional<MessageModel> m = m_model->messageAt(int(listIndex));
        if (!m)
            return;
        if (action == BubbleAction::Edit)
            m_actions->editMessage(*m);
        else if (action == BubbleAction::Delete)
            m_actions->deleteMessage(*m);
        else if (action == BubbleAction::Forward)
            m_actions->showForwardContactPicker(*m);
        else if (action == BubbleAction::Download)
            m_media->ensureFileDecrypted(*m).then([] {}, [](const std::exception &e) {
                qInfo().noquote() << u"Ошибка при скачивании медиа: "_s + QString::fromUtf8(e.what());
            });
        else if (action == BubbleAction::EnsureLocalFile)
            m_media->ensureFileDecrypted(*m, true);
        else if (action == BubbleAction::StopDownload)
            m_media->stopFileLoading(*m);
        else if (action == BubbleAction::OpenMedia)
            m_media->openFullScreenMedia(*m);
        else if (action == BubbleAction::SaveToDownloads)
            m_media->saveFileToDownloads(*m);
        else if (action == BubbleAction::ShowInExplorer)
            m_media->showInExplorer(*m);
    });
}

ChatScreenState::~ChatScreenState()
{
    close();
}

void ChatScreenState::componentComplete()
{
    if (m_hasContact)
        open();
}

QVariant ChatScreenState::contactValue() const
{
    return m_hasContact ? QVariant::fromValue(m_contact) : QVariant::fromValue(nullptr);
}

void ChatScreenState::setContactValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<Contact>())
        setContact(value.value<Contact>());
}

void ChatScreenState::setContact(const Contact &contact)
{
    if (!m_isOpen) {
        if (m_closed)
            return;
        m_contact = contact;
        m_hasContact = true;
        emit contactChanged();
        return;
    }
    // The same chat refreshed by its host changes nothing here.
    if (contact.id() == m_contact.id())
        return;
    anotherContact(contact);
}

ContactProvider *ChatScreenState::contactProvider() const
{
    const auto &hook = ScreenEnvironment::current().contactProvider;
    return hook ? hook() : nullptr;
}

const Contact &ChatScreenState::currentContact() const
{
    return m_header->isOpen() ? m_header->currentContact() : m_contact;
}

void ChatScreenState::open()
{
    if (m_isOpen || m_closed || !m_hasContact)
        return;
    m_isOpen = true;
    ScreenEnvironment &env = ScreenEnvironment::current();
    m_localDb = env.localDb ? env.localDb() : nullptr;

    m_model->clear();
    m_header->open(m_contact);
    if (env.setActiveChatId)
        env.setActiveChatId(m_contact.id());
    cancelChatNotifications();
    ContactProvider *contacts = contactProvider();
    m_myUserId = contacts ? contacts->currentUserId().value_or(0) : 0;
    m_events->open();
    m_header->loadLocalName();
    if (!hasPublicKey(m_contact))
        m_header->loadContactKey();
    m_history->initialLoad();
    m_header->loadOnlineStatus();
    m_header->startOnlineUpdates();
    m_recorder->open();
    emit contactChanged();
}

void ChatScreenState::anotherContact(const Contact &contact)
{
    // Loads begun for the previous contact stop at their next step.
    ++m_generation;
    m_contact = contact;
    m_header->setContact(contact);
    m_media->cancelAll();
    m_model->clear();
    m_model->setHasMoreOlder(true);
    m_model->setHasMoreNewer(false);
    m_chatKey.clear();
    m_hasChatKey = false;
    // A reply belongs to its chat; the typed text and the attachment go with the user.
    m_replyToMessage.reset();
    emit contactChanged();
    emit inputChanged();

    ScreenEnvironment &env = ScreenEnvironment::current();
    if (env.setActiveChatId)
        env.setActiveChatId(contact.id());
    cancelChatNotifications();
    m_header->loadLocalName();
    if (!hasPublicKey(contact))
        m_header->loadContactKey();
    m_history->initialLoad();
    m_header->loadOnlineStatus();
}

void ChatScreenState::uncovered()
{
    if (!m_isOpen)
        return;
    qInfo().noquote() << u"Пользователь вернулся на этот экран!"_s;
    // The contact may have been given another name on the profile page.
    m_header->loadLocalName();
    cancelChatNotifications();
}

void ChatScreenState::close()
{
    if (!m_isOpen) {
        m_closed = true;
        return;
    }
    m_isOpen = false;
    m_closed = true;
    ++m_generation;
    ScreenEnvironment &env = ScreenEnvironment::current();
    // In the wide layout the next chat's view may already have taken the id.
    if (env.activeChatId && env.setActiveChatId && env.activeChatId() == m_contact.id())
        env.setActiveChatId(std::nullopt);
    m_header->close();
    m_media->cancelAll();
    m_frameCallbacks.clear();
    m_requestedCallbacks.clear();
    QObject::disconnect(m_frameConnection);
    m_events->close();
    QObject::disconnect(m_animatingConnection);
    sendStopTypingStatus();
    m_recorder->close();
}

void ChatScreenState::cancelChatNotifications()
{
    const auto &active = ScreenEnvironment::current().activeChatId;
    const std::optional<qint64> id = active ? active() : std::nullopt;
    if (!id) {
        qInfo().noquote() << u"Delete notifications for this chat wasnt succesful: "_s +
                                 u"no chat is open"_s;
        return;
    }
    ChatNotifications::cancelFor(*id);
}

void ChatScreenState::sendStopTypingStatus()
{
    m_events->sendStopTypingStatus();
}

// --- frames ---

void ChatScreenState::setWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    QObject::disconnect(m_frameConnection);
    QObject::disconnect(m_animatingConnection);
    m_window = window;
    if (m_window) {
        // A frame counts once it has laid out what changed before: the one whose animations
        // (and then the items' layout) ran after the request.
        m_animatingConnection = connect(m_window, &QQuickWindow::afterAnimating, this, [this] {
            m_frameCallbacks.append(std::exchange(m_requestedCallbacks, {}));
        });
        // Emitted on the render thread; answered on this one.
        m_frameConnection = connect(m_window, &QQuickWindow::frameSwapped, this, &ChatScreenState::onFrameSwapped,
                                    Qt::QueuedConnection);
    }
    emit windowChanged();
}

void ChatScreenState::afterNextFrame(std::function<void()> f)
{
    if (!m_window || !m_window->isExposed()) {
        QTimer::singleShot(0, this, std::move(f));
        return;
    }
    m_requestedCallbacks.append(std::move(f));
    m_window->update();
}

void ChatScreenState::onFrameSwapped()
{
    emit frameDrawn();
    const QList<std::function<void()>> callbacks = std::exchange(m_frameCallbacks, {});
    for (const auto &f : callbacks)
        f();
}

// --- the input bar ---

void ChatScreenState::setMessageText(const QString &text)
{
    if (text == m_messageText)
        return;
    m_messageText = text;
    emit inputChanged();
    m_events->sendTypingStatus();
}

void ChatScreenState::inputEdited()
{
    m_events->sendTypingStatus();
}

bool ChatScreenState::canSend() const
{
    return !m_messageText.trimmed().isEmpty() || m_attachmentFile.has_value() || m_isRecordingLocked;
}

QString ChatScreenState::replyPreviewText() const
{
    if (!m_replyToMessage)
        return QString();
    if (!m_replyToMessage->text().isEmpty())
        return m_replyToMessage->text();
    return ChatListTexts::typePlaceholder(m_replyToMessage->messageType());
}

void ChatScreenState::replyWithSwipe(int listIndex)
{
    const std::optional<MessageModel> m = m_model->messageAt(listIndex);
    if (!m)
        return;
    m_replyToMessage = m;
    emit inputChanged();
    emit inputFocusRequested();
}

void ChatScreenState::replyFromMenu(int listIndex)
{
    std::optional<MessageModel> m = m_model->messageAt(listIndex);
    if (!m)
        return;
    if (m->messageType() == MessageType::image && m->text().isEmpty())
        m = m->copyWith({.text = u"[Фото]"_s});
    m_replyToMessage = m;
    emit inputChanged();
    emit inputFocusRequested();
}

void ChatScreenState::setReplyToMessage(const std::optional<MessageModel> &message)
{
    m_replyToMessage = message;
    emit inputChanged();
}

void ChatScreenState::clearReply()
{
    if (!m_replyToMessage)
        return;
    m_replyToMessage.reset();
    emit inputChanged();
}

QString ChatScreenState::attachmentNameText() const
{
    return m_attachmentName.value_or(u"Файл"_s);
}

QString ChatScreenState::attachmentTypeName() const
{
    return messageTypeName(m_attachmentType).toUpper();
}

QString ChatScreenState::attachmentThumbnailUrl() const
{
    if (!m_attachmentThumbnail || m_attachmentThumbnail->isEmpty())
        return QString();
    return u"data:image/png;base64,"_s + QString::fromLatin1(m_attachmentThumbnail->toBase64());
}

void ChatScreenState::setAttachment(MessageType type, const QString &file, std::optional<QString> name,
                                    std::optional<QByteArray> thumbnail)
{
    m_attachmentType = type;
    m_attachmentFile = file;
    m_attachmentName = std::move(name);
    m_attachmentThumbnail = std::move(thumbnail);
    emit inputChanged();
}

void ChatScreenState::cancelAttachment()
{
    m_attachmentFile.reset();
    m_attachmentName.reset();
    m_attachmentThumbnail.reset();
    m_attachmentType = MessageType::text;
    emit inputChanged();
}

void ChatScreenState::setInputBarHeight(double height)
{
    if (height == m_inputBarHeight)
        return;
    m_inputBarHeight = height;
    emit inputBarHeightChanged();
}

void ChatScreenState::sendMessage()
{
    emit sendRequested();
    m_pipeline->sendMessage();
}

// --- recording ---

QString ChatScreenState::recordHint() const
{
    if (m_isRecordingLocked)
        return u"Запись..."_s;
    if (m_dragOffset.x() < -40)
        return u"Отпустите для удаления"_s;
    return u"Смахните влево для отмены"_s;
}

void ChatScreenState::setRecording(const Recording &r)
{
    m_isRecording = r.isRecording;
    m_isRecordingLocked = r.isLocked;
    m_isVoiceMode = r.isVoiceMode;
    m_dragOffset = r.dragOffset;
    m_recordDurationText = r.durationText;
    m_isCameraReady = r.isCameraReady;
    m_isTorchOn = r.isTorchOn;
    emit recordingChanged();
    emit inputChanged();
}

// --- the list ---

void ChatScreenState::reportPositions(QQuickItem *list)
{
    if (!list || !m_isOpen)
        return;
    m_events->setList(list);
    m_reportingList = list;
    const auto *content = qvariant_cast<QQuickItem *>(list->property("contentItem"));
    const double height = list->height();
    if (!content || height <= 0)
        return;
    const double top = list->property("contentY").toDouble();
    const double bottom = top + height;
    QList<ListPosition> positions;
    const QList<QQuickItem *> children = content->childItems();
    for (const QQuickItem *child : children) {
        if (!child->isVisible() || child->height() <= 0)
            continue;
        const QVariant index = child->property("index");
        if (!index.isValid())
            continue;
        const double y = child->y();
        const double end = y + child->height();
        if (end <= top || y >= bottom)
            continue;
        // Measured from the bottom edge, where the list starts.
        positions.append({index.toInt(), (bottom - end) / height, (bottom - y) / height});
        const double shown = (std::min(end, bottom) - std::max(y, top)) / child->height();
        if (markAsRead && m_history->isPlaced() && shownEnoughToRead(shown)) {
            if (const std::optional<MessageModel> m = m_model->messageAt(index.toInt());
                m && !m->isMe() && m->status() != MessageStatus::read)
                markAsRead(*m);
        }
    }
    m_history->updateScrollButtonVisibility(positions);
}

void ChatScreenState::replyTap(int listIndex)
{
    if (const std::optional<MessageModel> m = m_model->messageAt(listIndex); m && m->replyToId()) {
        m_history->userMoved();
        m_history->scrollToMessage(m->replyToId());
    }
}

void ChatScreenState::bubbleAction(int listIndex, BubbleAction action)
{
    if (m_model->messageAt(listIndex))
        emit bubbleActionRequested(action, listIndex);
}
