#pragma once

#include "core/session_generation.h"
#include "core/system_chat.h"
#include "data/models/contact_model.h"
#include "data/models/message_model.h"
#include "presentation/screens/chat/chat_events.h"
#include "presentation/screens/chat/note_recorder.h"
#include "presentation/screens/chat/open_chat.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QQuickWindow>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

class AttachmentPicker;
class ChatHeader;
class ChatHistory;
class LocalDbService;
class MediaTransfers;
class MessageActions;
class MessageListModel;
class QQuickItem;
class SendPipeline;

// The conversation with one contact as ChatScreen.qml sees it: the properties it reads, the
// actions it invokes, and the view's lifecycle. It owns the open chat (the context every part
// shares) and the parts that do the work, and joins them: each part is told of another's work
// only through the connections made here.
//
// Lifecycle: open() once the view is built, setContact() when the host gives it another contact,
// uncovered() when a page above it went away, close() when it goes (the destructor closes too).
class ChatScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_MOC_INCLUDE("presentation/screens/chat/chat_header.h")
    Q_MOC_INCLUDE("presentation/screens/chat/chat_history.h")
    Q_MOC_INCLUDE("presentation/screens/chat/message_list_model.h")
    Q_MOC_INCLUDE("presentation/screens/chat/message_actions.h")
    Q_MOC_INCLUDE("presentation/screens/chat/media_transfers.h")
    Q_MOC_INCLUDE("presentation/screens/chat/attachment_picker.h")
    Q_MOC_INCLUDE("presentation/screens/chat/note_recorder.h")
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // A Contact in a QVariant, as the main window hands it on.
    Q_PROPERTY(QVariant contact READ contactValue WRITE setContactValue NOTIFY contactChanged)
    Q_PROPERTY(qint64 contactId READ contactId NOTIFY contactChanged)
    Q_PROPERTY(bool isSystemChat READ isSystemChat NOTIFY contactChanged)
    Q_PROPERTY(ChatHeader *header READ header CONSTANT)
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(MessageListModel *messages READ model CONSTANT)
    Q_PROPERTY(ChatHistory *history READ history CONSTANT)
    Q_PROPERTY(MessageActions *actions READ actions CONSTANT)
    Q_PROPERTY(MediaTransfers *media READ media CONSTANT)
    Q_PROPERTY(AttachmentPicker *attachments READ attachments CONSTANT)
    Q_PROPERTY(NoteRecorder *recorder READ recorder CONSTANT)

    // The input bar.
    Q_PROPERTY(QString messageText READ messageText WRITE setMessageText NOTIFY inputChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY inputChanged)
    Q_PROPERTY(bool hasReply READ hasReply NOTIFY inputChanged)
    Q_PROPERTY(QString replyPreviewText READ replyPreviewText NOTIFY inputChanged)
    Q_PROPERTY(bool hasAttachment READ hasAttachment NOTIFY inputChanged)
    Q_PROPERTY(int attachmentType READ attachmentTypeValue NOTIFY inputChanged)
    Q_PROPERTY(QString attachmentName READ attachmentNameText NOTIFY inputChanged)
    Q_PROPERTY(QString attachmentTypeName READ attachmentTypeName NOTIFY inputChanged)
    Q_PROPERTY(QString attachmentThumbnail READ attachmentThumbnailUrl NOTIFY inputChanged)
    Q_PROPERTY(double inputBarHeight READ inputBarHeight WRITE setInputBarHeight NOTIFY inputBarHeightChanged)

    // Recording of a voice or video note.
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY recordingChanged)
    Q_PROPERTY(bool isRecordingLocked READ isRecordingLocked NOTIFY recordingChanged)
    Q_PROPERTY(bool isVoiceMode READ isVoiceMode NOTIFY recordingChanged)
    Q_PROPERTY(QPointF dragOffset READ dragOffset NOTIFY recordingChanged)
    Q_PROPERTY(QString recordDurationText READ recordDurationText NOTIFY recordingChanged)
    Q_PROPERTY(QString recordHint READ recordHint NOTIFY recordingChanged)
    Q_PROPERTY(bool isCameraReady READ isCameraReady NOTIFY recordingChanged)
    Q_PROPERTY(bool isTorchOn READ isTorchOn NOTIFY recordingChanged)
    Q_PROPERTY(bool showVideoNoteOverlay READ showVideoNoteOverlay NOTIFY recordingChanged)

public:
    // What a bubble asks of the conversation besides replying and its reply header.
    enum class BubbleAction
    {
        Forward,
        OpenMedia,
        Edit,
        Delete,
        Download,
        EnsureLocalFile,
        StopDownload,
        ShowInExplorer,
        SaveToDownloads
    };
    Q_ENUM(BubbleAction)

    explicit ChatScreenState(QObject *parent = nullptr);
    ~ChatScreenState() override;

    void classBegin() override {}
    void componentComplete() override;

    // --- lifecycle ---

    const Contact &contact() const { return m_chat.contact(); }
    // Before open(): the contact to open with. After: another contact, when its id differs.
    void setContact(const Contact &contact);
    void open();
    Q_INVOKABLE void uncovered();
    void close();
    bool isOpen() const { return m_chat.isOpen(); }

    // --- what the parts share ---

    qint64 contactId() const { return m_chat.contactId(); }
    bool isSystemChat() const { return m_chat.contactId() == SystemChat::userId; }
    // The contact as this view knows it (its names and key may be newer than the parameter's).
    const Contact &currentContact() const { return m_chat.currentContact(); }
    qint64 myUserId() const { return m_chat.myUserId(); }
    const QByteArray &chatKey() const { return m_chat.chatKey(); }
    bool hasChatKey() const { return m_chat.hasChatKey(); }
    void setChatKey(QByteArray key) { m_chat.setChatKey(std::move(key)); }
    std::shared_ptr<LocalDbService> localDb() const { return m_chat.localDb(); }

    ChatHeader *header() const { return m_header; }
    MessageListModel *model() const { return m_chat.model(); }
    ChatHistory *history() const { return m_history; }
    SendPipeline *pipeline() const { return m_pipeline; }
    ChatEvents *events() const { return m_events; }
    MessageActions *actions() const { return m_actions; }
    MediaTransfers *media() const { return m_media; }
    AttachmentPicker *attachments() const { return m_attachments; }
    NoteRecorder *recorder() const { return m_recorder; }

    QQuickWindow *window() const { return m_chat.frames().window(); }
    void setWindow(QQuickWindow *window) { m_chat.frames().setWindow(window); }

    // --- the input bar ---

    QString messageText() const { return input().messageText(); }
    void setMessageText(const QString &text) { m_chat.input().setMessageText(text); }
    bool canSend() const { return input().hasContent() || m_recorder->isRecordingLocked(); }
    const std::optional<MessageModel> &replyToMessage() const { return input().replyToMessage(); }
    bool hasReply() const { return input().hasReply(); }
    QString replyPreviewText() const { return input().replyPreviewText(); }
    // A swipe makes the message the reply target as it is; the bubble's menu shows an image
    // without text as "[Фото]".
    Q_INVOKABLE void replyWithSwipe(int listIndex);
    Q_INVOKABLE void replyFromMenu(int listIndex);
    Q_INVOKABLE void clearReply() { m_chat.input().clearReply(); }
    void setReplyToMessage(const std::optional<MessageModel> &message) { m_chat.input().setReplyToMessage(message); }
    // The caret moved in the input: as a change of its value, it may tell the contact of typing.
    Q_INVOKABLE void inputEdited();

    MessageType attachmentType() const { return input().attachmentType(); }
    const std::optional<QString> &attachmentFile() const { return input().attachmentFile(); }
    bool hasAttachment() const { return input().hasAttachment(); }
    int attachmentTypeValue() const { return int(input().attachmentType()); }
    QString attachmentNameText() const { return input().attachmentNameText(); }
    QString attachmentTypeName() const { return input().attachmentTypeName(); }
    QString attachmentThumbnailUrl() const { return input().attachmentThumbnailUrl(); }
    void setAttachment(MessageType type, const QString &file, std::optional<QString> name,
                       std::optional<QByteArray> thumbnail)
    {
        m_chat.input().setAttachment(type, file, std::move(name), std::move(thumbnail));
    }
    Q_INVOKABLE void cancelAttachment() { m_chat.input().cancelAttachment(); }

    double inputBarHeight() const { return m_inputBarHeight; }
    void setInputBarHeight(double height);

    // Enter in the field and the send button; the send pipeline does the rest.
    Q_INVOKABLE void sendMessage();

    // --- recording ---

    bool isRecording() const { return m_recorder->isRecording(); }
    bool isRecordingLocked() const { return m_recorder->isRecordingLocked(); }
    bool isVoiceMode() const { return m_recorder->isVoiceMode(); }
    QPointF dragOffset() const { return m_recorder->dragOffset(); }
    QString recordDurationText() const { return m_recorder->recordDurationText(); }
    QString recordHint() const { return m_recorder->recordHint(); }
    bool isCameraReady() const { return m_recorder->isCameraReady(); }
    bool isTorchOn() const { return m_recorder->isTorchOn(); }
    bool showVideoNoteOverlay() const { return isRecording() && !isVoiceMode() && isCameraReady(); }
    using Recording = NoteRecorder::Recording;
    void setRecording(const Recording &recording) { m_recorder->setRecording(recording); }
    const Recording &recording() const { return m_recorder->recording(); }

    // --- the list ---

    // The list's viewport changed: paging, the scroll-to-bottom button and the reads follow.
    Q_INVOKABLE void reportPositions(QQuickItem *list);
    // An incoming message not yet read is more than this share visible: it is read.
    static constexpr double readVisibleShare = ChatEvents::readVisibleShare;
    static bool shownEnoughToRead(double visibleShare) { return ChatEvents::shownEnoughToRead(visibleShare); }
    // Run for each such message as the list reports it; the read receipts set it.
    std::function<void(const MessageModel &)> markAsRead;
    // The reply header of the bubble at this index was tapped.
    Q_INVOKABLE void replyTap(int listIndex);
    Q_INVOKABLE void bubbleAction(int listIndex, ChatScreenState::BubbleAction action);
    // A local path as an address for the views.
    Q_INVOKABLE QUrl fileUrl(const QString &path) const { return QUrl::fromLocalFile(path); }

signals:
    void contactChanged();
    void windowChanged();
    void inputChanged();
    void inputBarHeightChanged();
    void recordingChanged();
    void sendRequested();
    // The user chose a message to answer: what they type next goes into the input field.
    void inputFocusRequested();
    // One incoming message was read (wide chat pane only); nextUnreadId is null when none is left.
    void messageRead(qint64 contactId, const QVariant &nextUnreadId);
    // The service deleted this chat: the host closes it.
    void closeChatRequested();
    void bubbleActionRequested(ChatScreenState::BubbleAction action, qint64 listIndex);
    void frameDrawn();

private:
    QVariant contactValue() const;
    void setContactValue(const QVariant &value);
    void anotherContact(const Contact &contact);
    void cancelChatNotifications();
    void connectParts();
    const ChatInput &input() const { return m_chat.input(); }

    bool m_hasContact = false;
    bool m_closed = false;
    SessionGeneration m_openedIn; // the session the view was opened in

    ChatHeader *m_header;
    // The parts hold it: it goes after them.
    OpenChat m_chat;
    ChatHistory *m_history;
    SendPipeline *m_pipeline;
    ChatEvents *m_events;
    MessageActions *m_actions;
    MediaTransfers *m_media;
    AttachmentPicker *m_attachments;
    NoteRecorder *m_recorder;

    double m_inputBarHeight = 64.0;
    QPointer<QQuickItem> m_reportingList; // the list that reported its positions last
};
