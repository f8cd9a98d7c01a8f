/*
 * Coordinates the chat screen around one open chat: it builds the header, history, send pipeline,
 * event handling, message actions, media transfers, attachment picker and note recorder, then
 * connectParts wires their signals and function hooks to one another. A contact set before the
 * component completes is only stored; componentComplete then opens the chat, while a contact set
 * after opening switches the open chat and reloads it in place. Closing ends the chat for good, so
 * a later contact or open does nothing. reportPositions turns the QML list's item geometry into
 * ListPosition reports that drive read marking and the scroll-to-bottom button.
 */
#include "presentation/screens/chat/chat_screen_state.h"

#include "logic/local_contact_names.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/chat/attachment_picker.h"
#include "presentation/screens/chat/chat_events.h"
#include "presentation/screens/chat/chat_header.h"
#include "presentation/screens/chat/chat_history.h"
#include "presentation/screens/chat/media_transfers.h"
#include "presentation/screens/chat/message_actions.h"
#include "presentation/screens/chat/message_list_model.h"
#include "presentation/screens/chat/note_recorder.h"
#include "presentation/screens/chat/send_pipeline.h"
#include "presentation/widgets/chat_notifications.h"

#include <QDebug>
#include <QQuickItem>
#include <QSignalBlocker>

using namespace Qt::StringLiterals;

namespace {

bool hasPublicKey(const Contact &contact)
{
    return contact.publicKey() && !contact.publicKey()->isEmpty();
}

} // namespace

// m_chat is bound from *m_header and the parts from m_chat, so the members must be declared in
// this same order, since members initialize in declaration order.
ChatScreenState::ChatScreenState(QObject *parent)
    : QObject(parent), m_header(new ChatHeader(this)), m_chat(*m_header), m_history(new ChatHistory(m_chat, this)),
      m_pipeline(new SendPipeline(m_chat, this)), m_events(new ChatEvents(m_chat, this)),
      m_actions(new MessageActions(m_chat, this)), m_media(new MediaTransfers(m_chat, this)),
      m_attachments(new AttachmentPicker(m_chat, this)), m_recorder(new NoteRecorder(m_chat, this))
{
    m_header->setApiService(m_chat.apiShared());
    connectParts();
}

ChatScreenState::~ChatScreenState()
{
    // Closing first lets each part stop while all the others still exist; on a chat that is not
    // open, close only sets m_closed.
    close();
    // Before the open chat they hold.
    delete m_recorder;
    delete m_attachments;
    delete m_media;
    delete m_actions;
    delete m_events;
    delete m_pipeline;
    delete m_history;
}

// What one part's work means for another.
void ChatScreenState::connectParts()
{
    const ChatInput &input = m_chat.input();
    connect(&input, &ChatInput::changed, this, &ChatScreenState::inputChanged);
    // Only a real change of the text sends the typing status, not reply or attachment edits.
    connect(&input, &ChatInput::textChanged, m_events, &ChatEvents::sendTypingStatus);
    // A recording also changes what the input bar can send, so the input is reported as changed as
    // well.
    connect(m_recorder, &NoteRecorder::recordingChanged, this, [this] {
        emit recordingChanged();
        emit inputChanged();
    });
    connect(&m_chat.frames(), &ChatFrames::windowChanged, this, &ChatScreenState::windowChanged);
    connect(&m_chat.frames(), &ChatFrames::frameDrawn, this, &ChatScreenState::frameDrawn);

    // Opened without the contact's key, the first load failed: it runs again with the one fetched.
    connect(m_header, &ChatHeader::contactKeyLoaded, this, [this] {
        // A key that arrives after the chat closed loads nothing.
        if (m_chat.isOpen())
            m_history->initialLoad();
    });
    // A name given in the profile beside the chat shows in its header at once.
    connect(LocalContactNames::instance(), &LocalContactNames::changed, this, [this](qint64 userId) {
        if (m_chat.isOpen() && userId == m_chat.contactId())
            m_header->reloadLocalName();
    });

    // The history calls no other part itself, so its read checks are hooked to the events part
    // here.
    m_history->initialReadCheck = [this] { m_events->initialReadCheck(); };
    m_history->bottomReadCheck = [this] { m_events->bottomReadCheck(); };
    // When the first page is placed, the last reported list is measured again so reads and the
    // button follow the placed page; before any report m_reportingList is null and nothing
    // happens.
    connect(m_history, &ChatHistory::placed, this, [this] { reportPositions(m_reportingList); });

    // A message that does not decrypt asks for the contact's key; a new key opens what did not.
    const QPointer<ChatHeader> header(m_header);
    m_events->refreshContactKey = [header]() -> QCoro::Task<bool> {
        if (!header)
            co_return false;
        co_return co_await header->refreshPublicKey();
    };
    connect(m_header, &ChatHeader::currentContactChanged, m_events, [this] { m_events->retryUndecryptable(); });
    m_history->sealedShown = [this](qint64 id, const QString &content, const std::optional<QString> &replyText) {
        m_events->rememberSealed(id, content, replyText);
    };

    markAsRead = [this](const MessageModel &message) { m_events->markAsRead(message); };
    connect(m_events, &ChatEvents::messageRead, this, &ChatScreenState::messageRead);
    connect(m_events, &ChatEvents::chatDeleted, this, &ChatScreenState::closeChatRequested);
    // Going online keeps the known last-online time; going offline takes the reported time, then
    // asks again for the status.
    connect(m_events, &ChatEvents::presenceReported, this, [this](bool online, const QDateTime &at) {
        if (online) {
            m_header->setPresence(true, m_header->contactLastOnline());
            return;
        }
        m_header->setPresence(false, at);
        m_header->loadOnlineStatus();
    });
    connect(m_events, &ChatEvents::sizeUnknown, m_media, [this](const MessageModel &m) { m_media->learnSize(m); });
    connect(m_events, &ChatEvents::listShownAgain, this, &ChatScreenState::reportPositions);

    connect(m_pipeline, &SendPipeline::runStarting, m_events, &ChatEvents::sendStopTypingStatus);
    // Once the pipeline has taken the input, the list jumps to the newest end where the sent
    // message appears.
    connect(m_pipeline, &SendPipeline::inputTaken, m_history, &ChatHistory::scrollToBottom);
    connect(m_actions, &MessageActions::forwardShown, m_history, &ChatHistory::scrollToBottom);

    const QPointer<NoteRecorder> recorder(m_recorder);
    // The recorder is held by QPointer, so a video note whose recorder is gone yields nullopt
    // rather than a file.
    m_pipeline->compressAndCropVideoNote = [recorder](QString file) -> QCoro::Task<std::optional<QString>> {
        if (!recorder)
            co_return std::nullopt;
        co_return co_await recorder->compressAndCropVideoNoteSafe(file);
    };
    connect(m_recorder, &NoteRecorder::sendWanted, this, &ChatScreenState::sendMessage);

    // The message is read again by its list index when the signal is handled, and an index that no
    // longer holds a message is ignored.
    connect(this, &ChatScreenState::bubbleActionRequested, this, [this](BubbleAction action, qint64 listIndex) {
        const std::optional<MessageModel> m = m_chat.model()->messageAt(int(listIndex));
        if (!m)
            return;
        // The text shown for a message that does not decrypt would replace or carry the real one.
        if ((action == BubbleAction::Edit || action == BubbleAction::Forward) && m_events->shownSealed(*m)) {
            qInfo().noquote() << u"Сообщение не расшифровано: правка и пересылка недоступны, id "_s +
                                     QString::number(*m->id());
            return;
        }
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

// Opening waits for QML to finish setting properties, so a contact assigned during creation opens
// the chat once.
void ChatScreenState::componentComplete()
{
    if (m_hasContact)
        open();
}

QVariant ChatScreenState::contactValue() const
{
    // Without a contact the property reads as a null variant rather than an empty Contact.
    return m_hasContact ? QVariant::fromValue(m_chat.contact()) : QVariant::fromValue(nullptr);
}

void ChatScreenState::setContactValue(const QVariant &value)
{
    // A value of any other type is ignored without a signal.
    if (value.metaType() == QMetaType::fromType<Contact>())
        setContact(value.value<Contact>());
}

void ChatScreenState::setContact(const Contact &contact)
{
    if (!m_chat.isOpen()) {
        // After close the screen takes no contact, so a closed screen cannot be reopened through
        // the property.
        if (m_closed)
            return;
        m_chat.setContact(contact);
        m_hasContact = true;
        emit contactChanged();
        return;
    }
    // The same chat refreshed by its host changes nothing here.
    if (contact.id() == m_chat.contactId())
        return;
    anotherContact(contact);
}

void ChatScreenState::open()
{
    // Opening happens once per screen: an open chat, a closed screen or a missing contact each
    // stop it.
    if (m_chat.isOpen() || m_closed || !m_hasContact)
        return;
    m_chat.begin();
    // The session current at opening is kept so close can tell whether a sign-out has happened
    // since.
    m_openedIn = SessionGeneration();
    const Contact &contact = m_chat.contact();
    m_chat.model()->clear();
    m_header->open(contact);
    ScreenEnvironment &env = ScreenEnvironment::current();
    if (env.setActiveChatId)
        env.setActiveChatId(contact.id());
    cancelChatNotifications();
    m_events->open();
    m_header->loadLocalName();
    // Without a stored key the key is fetched; its arrival runs initialLoad again through
    // contactKeyLoaded.
    if (!hasPublicKey(contact))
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
    m_chat.switchTo(contact);
    m_header->setContact(contact);
    m_media->cancelAll();
    MessageListModel &model = *m_chat.model();
    model.clear();
    // The new contact's list starts empty at its newest end, with older pages still possible and
    // none newer.
    model.setHasMoreOlder(true);
    model.setHasMoreNewer(false);
    // A reply belongs to its chat; the typed text and the attachment go with the user. The
    // input tells of its change after the contact's.
    {
        // The blocker only lasts to the closing brace, so the reply is dropped silently and
        // inputChanged below is emitted after contactChanged.
        const QSignalBlocker quiet(&m_chat.input());
        m_chat.input().clearReply();
    }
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
    if (!m_chat.isOpen())
        return;
    qInfo().noquote() << u"Пользователь вернулся на этот экран!"_s;
    // The contact may have been given another name on the profile page.
    m_header->loadLocalName();
    cancelChatNotifications();
}

void ChatScreenState::close()
{
    // A chat that never opened is still marked closed, so a later open or contact is refused.
    if (!m_chat.isOpen()) {
        m_closed = true;
        return;
    }
    m_chat.end();
    m_closed = true;
    ScreenEnvironment &env = ScreenEnvironment::current();
    // In the wide layout the next chat's view may already have taken the id.
    if (env.activeChatId && env.setActiveChatId && env.activeChatId() == m_chat.contactId())
        env.setActiveChatId(std::nullopt);
    m_header->close();
    m_media->cancelAll();
    m_chat.frames().clear();
    m_events->close();
    // Closed by a sign-out: the frame would wait for the next account's socket.
    if (m_openedIn.isCurrent())
        m_events->sendStopTypingStatus();
    m_recorder->close();
}

void ChatScreenState::cancelChatNotifications()
{
    const auto &active = ScreenEnvironment::current().activeChatId;
    // The id comes from the environment's active chat, not from this screen's contact; with no
    // getter or no active chat nothing is cancelled and a line is logged.
    const std::optional<qint64> id = active ? active() : std::nullopt;
    if (!id) {
        qInfo().noquote() << u"Delete notifications for this chat wasnt succesful: "_s +
                                 u"no chat is open"_s;
        return;
    }
    ChatNotifications::cancelFor(*id);
}

// --- the input bar ---

void ChatScreenState::inputEdited()
{
    m_events->sendTypingStatus();
}

void ChatScreenState::replyWithSwipe(int listIndex)
{
    const std::optional<MessageModel> m = m_chat.model()->messageAt(listIndex);
    // A reply would quote the "not decrypted" line as the message's text.
    if (!m || m_events->shownSealed(*m))
        return;
    m_chat.input().setReplyToMessage(m);
    emit inputFocusRequested();
}

void ChatScreenState::replyFromMenu(int listIndex)
{
    std::optional<MessageModel> m = m_chat.model()->messageAt(listIndex);
    if (!m || m_events->shownSealed(*m))
        return;
    // From the menu, a photo without a caption is quoted with a fixed text put into the message
    // itself; a swipe quotes it as it is.
    if (m->messageType() == MessageType::image && m->text().isEmpty())
        m = m->copyWith({.text = u"[Фото]"_s});
    m_chat.input().setReplyToMessage(m);
    emit inputFocusRequested();
}

void ChatScreenState::setInputBarHeight(double height)
{
    // An exact equal height emits nothing, so repeated layout passes do not loop through the
    // signal.
    if (height == m_inputBarHeight)
        return;
    m_inputBarHeight = height;
    emit inputBarHeightChanged();
}

void ChatScreenState::sendMessage()
{
    // Listeners hear of the send before the pipeline takes the input.
    emit sendRequested();
    m_pipeline->sendMessage();
}

// --- the list ---

void ChatScreenState::reportPositions(QQuickItem *list)
{
    if (!list || !m_chat.isOpen())
        return;
    // The events part gets the list and the list is remembered even when measuring fails below, so
    // placed can report it later.
    m_events->setList(list);
    m_reportingList = list;
    const auto *content = qvariant_cast<QQuickItem *>(list->property("contentItem"));
    const double height = list->height();
    // Without a content item or with no height nothing is reported, and the scroll button keeps
    // its last state.
    if (!content || height <= 0)
        return;
    const double top = list->property("contentY").toDouble();
    const double bottom = top + height;
    const MessageListModel &model = *m_chat.model();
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
        // Items entirely above or below the viewport are skipped; an item touching an edge counts
        // only if it overlaps.
        if (end <= top || y >= bottom)
            continue;
        // Measured from the bottom edge, where the list starts.
        positions.append({index.toInt(), (bottom - end) / height, (bottom - y) / height});
        // The share of the item inside the viewport: a child at y 1480 of height 40 against bottom
        // 1500 shows (1500-1480)/40 = 0.5.
        const double shown = (std::min(end, bottom) - std::max(y, top)) / child->height();
        // Reads are marked only after the first page is placed, so interim positions mark nothing,
        // and only for incoming messages not yet read.
        if (markAsRead && m_history->isPlaced() && shownEnoughToRead(shown)) {
            if (const std::optional<MessageModel> m = model.messageAt(index.toInt());
                m && !m->isMe() && m->status() != MessageStatus::read)
                markAsRead(*m);
        }
    }
    // The positions are passed on even when empty, when no item overlaps the viewport.
    m_history->updateScrollButtonVisibility(positions);
}

void ChatScreenState::replyTap(int listIndex)
{
    if (const std::optional<MessageModel> m = m_chat.model()->messageAt(listIndex); m && m->replyToId()) {
        // The list stops resting at its anchor first, so a later resize does not pull it back from
        // the replied message.
        m_history->userMoved();
        m_history->scrollToMessage(m->replyToId());
    }
}

void ChatScreenState::bubbleAction(int listIndex, BubbleAction action)
{
    // Only an index that holds a message is passed on; the handler looks the message up again.
    if (m_chat.model()->messageAt(listIndex))
        emit bubbleActionRequested(action, listIndex);
}
