#pragma once

#include "data/models/contact_model.h"
#include "data/models/message_model.h"
#include "presentation/screens/chat/chat_frames.h"
#include "presentation/screens/chat/chat_input.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ApiService;
class ChatHeader;
class ContactProvider;
class CryptoService;
class LocalDbService;
class MessageListModel;
class Outbox;
class SocketService;

// The conversation that is open, as its parts share it: the contact and its chat key, the
// opening's generation and the guard that tells a load whether it may still touch the view, the
// list of messages, the input bar, the window's frames, and the services the parts reach.
//
// The face (ChatScreenState) owns it and alone drives its lifecycle (begin, switchTo, end); every
// part gets it by reference at construction and reads it, sets the chat key and waits on frames.
// It knows none of the parts: what one part needs of another goes through the face.
class OpenChat : public QObject
{
    Q_OBJECT
public:
    // A load began for one contact of one opening: after each wait it goes on only while the view
    // is open and still shows that contact.
    struct Guard
    {
        QPointer<OpenChat> chat;
        quint64 generation = 0;
        // The conversation still exists (it may be closed or show another contact).
        bool alive() const { return !chat.isNull(); }
        bool current() const { return chat && chat->m_isOpen && chat->m_generation == generation; }
    };

    // The header tells the contact as the view knows it now.
    explicit OpenChat(const ChatHeader &header, QObject *parent = nullptr);
    ~OpenChat() override;

    // --- lifecycle (the face's) ---

    // The contact to open with, before begin().
    void setContact(const Contact &contact) { m_contact = contact; }
    // The view opened: the local store and the own id are taken now.
    void begin();
    // Another contact: loads begun for the previous one stop at their next step, its key goes.
    void switchTo(const Contact &contact);
    void end();
    bool isOpen() const { return m_isOpen; }
    Guard guard() { return {this, m_generation}; }

    // --- the contact ---

    const Contact &contact() const { return m_contact; }
    qint64 contactId() const { return m_contact.id(); }
    // The contact as this view knows it (its names and key may be newer than the parameter's).
    const Contact &currentContact() const;
    qint64 myUserId() const { return m_myUserId; }

    // --- the chat key and the texts ---

    const QByteArray &chatKey() const { return m_chatKey; }
    // The key is known. The system chat's key is empty and known all the same: its texts are plain.
    bool hasChatKey() const { return m_hasChatKey; }
    void setChatKey(QByteArray key)
    {
        m_chatKey = std::move(key);
        m_hasChatKey = true;
    }
    // The key of this chat's texts, from the own private key and the contact's key as the view
    // knows it now (one fetched after opening counts): none without a private key, an error
    // without the contact's key. The system chat's texts are plain: nothing is derived for it
    // and its key is empty.
    QCoro::Task<std::optional<QByteArray>> chatKeyOfCurrentContact();
    // One text of this chat as the user reads it: decrypted with chatKey (throws when it does not
    // decrypt), or, in the system chat, as it came.
    QCoro::Task<QString> openText(QString text, QByteArray chatKey);
    // The decrypted reply quote; the text as it came when it does not decrypt.
    QCoro::Task<std::optional<QString>> decryptReplyText(std::optional<QString> text, QByteArray chatKey);
    // "voicenote", "videonote", "image", "video", "file" in any case; anything else is text.
    static MessageType messageTypeOf(const std::optional<QString> &text);

    // A fresh temporary id: milliseconds since the epoch, above every id given before.
    qint64 newTempId();

    // --- what the parts share of the view ---

    MessageListModel *model() const { return m_model; }
    ChatInput &input() { return m_input; }
    const ChatInput &input() const { return m_input; }
    ChatFrames &frames() { return m_frames; }
    const ChatFrames &frames() const { return m_frames; }
    void afterNextFrame(std::function<void()> f) { m_frames.afterNextFrame(std::move(f)); }
    // The smallest list index in the list's last report; none before the first.
    std::optional<int> firstReportedIndex() const { return m_firstReportedIndex; }
    void setFirstReportedIndex(std::optional<int> index) { m_firstReportedIndex = index; }

    // --- the services ---

    ApiService &api() const { return *m_api; }
    // Shared with the header and with work that outlives the view.
    std::shared_ptr<ApiService> apiShared() const { return m_api; }
    CryptoService &crypto() const { return *m_crypto; }
    std::shared_ptr<LocalDbService> localDb() const { return m_localDb; }
    ContactProvider *contactProvider() const;
    SocketService &socket() const;
    // The session's outbox: what the user sent outlives this view there.
    Outbox &outbox() const;

private:
    const ChatHeader &m_header;
    Contact m_contact;
    bool m_isOpen = false;
    quint64 m_generation = 0;
    qint64 m_myUserId = 0;
    QByteArray m_chatKey;
    bool m_hasChatKey = false;
    qint64 m_lastTempId = 0;
    std::optional<int> m_firstReportedIndex;

    // Deleted from the event loop, so that requests still on their way end after the view has
    // gone.
    std::shared_ptr<ApiService> m_api;
    std::unique_ptr<CryptoService> m_crypto;
    std::shared_ptr<LocalDbService> m_localDb;
    MessageListModel *m_model;
    ChatInput m_input;
    ChatFrames m_frames;
};
