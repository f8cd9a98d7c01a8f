/*
 * Implements OpenChat's lifecycle, the contact lookup, temporary ids, the chat key and text
 * decryption. begin, switchTo and end set the open flag and the generation that every Guard
 * compares against, so a load started before a switch or close stops being current. The chat key
 * comes from the own private key and the contact's public key, except in the system chat, whose
 * texts pass through as they came.
 */
#include "presentation/screens/chat/open_chat.h"

#include "core/app_error.h"
#include "core/system_chat.h"
#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "domain/services/crypto_service.h"
#include "logic/contact_provider.h"
#include "logic/outbox.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/chat/chat_header.h"
#include "presentation/screens/chat/message_list_model.h"

#include <QDateTime>

#include <algorithm>

using namespace Qt::StringLiterals;

OpenChat::OpenChat(const ChatHeader &header, QObject *parent)
    : QObject(parent), m_header(header), m_api(new ApiService, [](ApiService *api) { api->deleteLater(); }),
      m_crypto(std::make_unique<CryptoService>()), m_model(new MessageListModel(this))
{
}

OpenChat::~OpenChat() = default;

void OpenChat::begin()
{
    m_isOpen = true;
    const ScreenEnvironment &env = ScreenEnvironment::current();
    // Both environment hooks may be unset: the store is then null and the own id 0, as it also is
    // when the provider knows no current user.
    m_localDb = env.localDb ? env.localDb() : nullptr;
    ContactProvider *contacts = contactProvider();
    m_myUserId = contacts ? contacts->currentUserId().value_or(0) : 0;
}

void OpenChat::switchTo(const Contact &contact)
{
    // Guards taken before this stop being current; the key is marked unknown, so it must be
    // derived again for the new contact.
    ++m_generation;
    m_contact = contact;
    m_chatKey.clear();
    m_hasChatKey = false;
}

void OpenChat::end()
{
    m_isOpen = false;
    // begin does not bump the generation, so this bump keeps a guard from before the close
    // non-current even after the view reopens.
    ++m_generation;
}

const Contact &OpenChat::currentContact() const
{
    return m_header.isOpen() ? m_header.currentContact() : m_contact;
}

ContactProvider *OpenChat::contactProvider() const
{
    const auto &hook = ScreenEnvironment::current().contactProvider;
    return hook ? hook() : nullptr;
}

SocketService &OpenChat::socket() const
{
    return SocketService::instance();
}

Outbox &OpenChat::outbox() const
{
    return Outbox::instance();
}

qint64 OpenChat::newTempId()
{
    // Two sends in one millisecond would share an id, and then an item.
    m_lastTempId = std::max(QDateTime::currentMSecsSinceEpoch(), m_lastTempId + 1);
    return m_lastTempId;
}

// --- the chat key and the texts ---

MessageType OpenChat::messageTypeOf(const std::optional<QString> &text)
{
    if (!text)
        return MessageType::text;
    const QString t = text->toLower();
    if (t == u"voicenote")
        return MessageType::voiceNote;
    if (t == u"videonote")
        return MessageType::videoNote;
    if (t == u"image")
        return MessageType::image;
    if (t == u"video")
        return MessageType::video;
    if (t == u"file")
        return MessageType::file;
    return MessageType::text;
}


QCoro::Task<std::optional<QByteArray>> OpenChat::chatKeyOfCurrentContact()
{
    if (SystemChat::textsArePlain(contactId()))
        co_return QByteArray();
    const Guard guard = this->guard();
    CryptoService &crypto = *m_crypto;
    const std::optional<QString> privateKey = co_await crypto.getPrivateKey();
    // A missing own key gives none, while a missing contact key throws, so callers can tell the
    // two apart.
    if (!privateKey || privateKey->isEmpty() || !guard.alive())
        co_return std::nullopt;
    const std::optional<QString> publicKey = currentContact().publicKey();
    if (!publicKey || publicKey->isEmpty())
        throw CryptoService::noPublicKey();
    const QByteArray key = co_await crypto.deriveSharedSecret(*privateKey, *publicKey);
    co_return key;
}

QCoro::Task<QString> OpenChat::openText(QString text, QByteArray chatKey)
{
    if (SystemChat::textsArePlain(contactId()))
        co_return text;
    const QString plain = co_await m_crypto->decryptMessage(text, chatKey);
    co_return plain;
}

QCoro::Task<std::optional<QString>> OpenChat::decryptReplyText(std::optional<QString> text, QByteArray chatKey)
{
    if (!text)
        co_return std::nullopt;
    try {
        co_return co_await openText(*text, chatKey);
    } catch (const std::exception &) {
        co_return text;
    }
}
