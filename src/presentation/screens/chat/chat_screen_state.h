#pragma once

#include "core/system_chat.h"
#include "data/models/contact_model.h"
#include "data/models/message_model.h"

#include <QByteArray>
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
#include <memory>
#include <optional>

class ApiService;
class ChatEvents;
class ChatHeader;
class ChatHistory;
class MessageActions;
class MediaTransfers;
class AttachmentPicker;
class NoteRecorder;
class SendPipeline;
class ContactProvider;
class CryptoService;
class LocalDbService;
class MessageListModel;
class QQuickItem;

// The conversation with one contact: what ChatScreen.qml shows and the view's lifecycle. The
// work is done by the classes it owns (the list of messages, the history); this class holds the
// fields the view reads and forwards the view's actions to them.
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

    // A load began for one contact of one opening: after each wait it goes on only while the view
    // is open and still shows that contact.
    struct Guard
    {
        QPointer<ChatScreenState> state;
        quint64 generation = 0;
        // The state still exists (it may be closed or show another contact).
        bool alive() const { return !state.isNull(); }
        bool current() const;
    };

    explicit ChatScreenState(QObject *parent = nullptr);
    ~ChatScreenState() override;

    void classBegin() override {}
    void componentComplete() override;

    // --- lifecycle ---

    const Contact &contact() const { return m_contact; }
    // Before open(): the contact to open with. After: another contact, when its id differs.
    void setContact(const Contact &contact);
    void open();
    Q_INVOKABLE void uncovered();
    void close();
    bool isOpen() const { return m_isOpen; }
    Guard guard() { return {this, m_generation}; }

    // --- what the loads read ---

    qint64 contactId() const { return m_contact.id(); }
    bool isSystemChat() const { return m_contact.id() == SystemChat::userId; }
    // The contact as this view knows it (its names and key may be newer than the parameter's).
    const Contact &currentContact() const;
    ChatHeader *header() const { return m_header; }
    qint64 myUserId() const { return m_myUserId; }
    const QByteArray &chatKey() const { return m_chatKey; }
    // The key is known. The system chat's key is empty and known all the same: its texts are plain.
    bool hasChatKey() const { return m_hasChatKey; }
    void setChatKey(QByteArray key)
    {
        m_chatKey = std::move(key);
        m_hasChatKey = true;
    }
    ApiService &api() const { return *m_api; }
    std::shared_ptr<ApiService> apiShared() const { return m_api; }
    CryptoService &crypto() const { return *m_crypto; }
    std::shared_ptr<LocalDbService> localDb() const { return m_localDb; }
    ContactProvider *contactProvider() const;
    MessageListModel *model() const { return m_model; }
    ChatHistory *history() const { return m_history; }
    SendPipeline *pipeline() const { return m_pipeline; }
    ChatEvents *events() const { return m_events; }
    MessageActions *actions() const { return m_actions; }
    MediaTransfers *media() const { return m_media; }
    AttachmentPicker *attachments() const { return m_attachments; }
    NoteRecorder *recorder() const { return m_recorder; }

    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    // Runs f once the window has drawn its next frame (at once when there is none to draw).
    void afterNextFrame(std::function<void()> f);

    // --- the input bar ---

    QString messageText() const { return m_messageText; }
    void setMessageText(const QString &text);
    bool canSend() const;
    const std::optional<MessageModel> &replyToMessage() const { return m_replyToMessage; }
    bool hasReply() const { return m_replyToMessage.has_value(); }
    QString replyPreviewText() const;
    // A swipe makes the message the reply target as it is; the bubble's menu shows an image
    // without text as "[Фото]".
    Q_INVOKABLE void replyWithSwipe(int listIndex);
    Q_INVOKABLE void replyFromMenu(int listIndex);
    Q_INVOKABLE void clearReply();
    void setReplyToMessage(const std::optional<MessageModel> &message);
    // The caret moved in the input: as a change of its value, it may tell the contact of typing.
    Q_INVOKABLE void inputEdited();

    MessageType attachmentType() const { return m_attachmentType; }
    const std::optional<QString> &attachmentFile() const { return m_attachmentFile; }
    bool hasAttachment() const { return m_attachmentFile.has_value(); }
    int attachmentTypeValue() const { return int(m_attachmentType); }
    QString attachmentNameText() const;
    QString attachmentTypeName() const;
    QString attachmentThumbnailUrl() const;
    void setAttachment(MessageType type, const QString &file, std::optional<QString> name,
                       std::optional<QByteArray> thumbnail);
    Q_INVOKABLE void cancelAttachment();

    double inputBarHeight() const { return m_inputBarHeight; }
    void setInputBarHeight(double height);

    // Enter in the field and the send button. Sending itself comes with the send pipeline.
    Q_INVOKABLE void sendMessage();

    // --- recording ---

    bool isRecording() const { return m_isRecording; }
    bool isRecordingLocked() const { return m_isRecordingLocked; }
    bool isVoiceMode() const { return m_isVoiceMode; }
    QPointF dragOffset() const { return m_dragOffset; }
    QString recordDurationText() const { return m_recordDurationText; }
    QString recordHint() const;
    bool isCameraReady() const { return m_isCameraReady; }
    bool isTorchOn() const { return m_isTorchOn; }
    bool showVideoNoteOverlay() const { return m_isRecording && !m_isVoiceMode && m_isCameraReady; }
    struct Recording
    {
        bool isRecording = false;
        bool isLocked = false;
        bool isVoiceMode = true;
        QPointF dragOffset{};
        QString durationText = QStringLiteral("0:00");
        bool isCameraReady = false;
        bool isTorchOn = false;
    };
    void setRecording(const Recording &recording);
    Recording recording() const
    {
        return {m_isRecording, m_isRecordingLocked, m_isVoiceMode, m_dragOffset,
                m_recordDurationText, m_isCameraReady, m_isTorchOn};
    }

    // --- the list ---

    // The list's viewport changed: paging, the scroll-to-bottom button and the reads follow.
    Q_INVOKABLE void reportPositions(QQuickItem *list);
    // An incoming message not yet read is more than this share visible: it is read.
    static constexpr double readVisibleShare = 0.35;
    static bool shownEnoughToRead(double visibleShare) { return visibleShare > readVisibleShare; }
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
    void sendStopTypingStatus();
    void onFrameSwapped();

    Contact m_contact;
    bool m_hasContact = false;
    bool m_isOpen = false;
    bool m_closed = false;
    quint64 m_generation = 0;
    qint64 m_myUserId = 0;

    // Shared with the header; deleted from the event loop, so that requests still on their way
    // end after this state has gone.
    std::shared_ptr<ApiService> m_api;
    std::unique_ptr<CryptoService> m_crypto;
    std::shared_ptr<LocalDbService> m_localDb;
    MessageListModel *m_model;
    ChatHeader *m_header;
    ChatHistory *m_history;
    SendPipeline *m_pipeline;
    ChatEvents *m_events;
    MessageActions *m_actions;
    MediaTransfers *m_media;
    AttachmentPicker *m_attachments;
    NoteRecorder *m_recorder;
    QByteArray m_chatKey;
    bool m_hasChatKey = false;

    QString m_messageText;
    std::optional<MessageModel> m_replyToMessage;
    MessageType m_attachmentType = MessageType::text;
    std::optional<QString> m_attachmentName;
    std::optional<QString> m_attachmentFile;
    std::optional<QByteArray> m_attachmentThumbnail;
    double m_inputBarHeight = 64.0;

    bool m_isRecording = false;
    bool m_isRecordingLocked = false;
    bool m_isVoiceMode = true;
    QPointF m_dragOffset;
    QString m_recordDurationText = QStringLiteral("0:00");
    bool m_isCameraReady = false;
    bool m_isTorchOn = false;

    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_reportingList; // the list that reported its positions last
    QMetaObject::Connection m_frameConnection;
    QMetaObject::Connection m_animatingConnection;
    QList<std::function<void()>> m_requestedCallbacks; // waiting for a frame to begin
    QList<std::function<void()>> m_frameCallbacks;     // waiting for that frame to be drawn
};
