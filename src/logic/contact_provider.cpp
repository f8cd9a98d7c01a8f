#include "logic/contact_provider.h"

#include "core/app_error.h"
#include "core/failure_text.h"
#include "core/iso_time.h"
#include "core/session_generation.h"
#include "core/system_chat.h"
#include "data/repositories/contact_repository.h"
#include "domain/services/crypto_service.h"

#include <QCborValue>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

void log(const QString &line)
{
    qInfo().noquote() << line;
}

QString orNull(const std::optional<QString> &text)
{
    return text ? *text : u"null"_s;
}

// An id of a message item: its text read as a decimal integer; none when it is not one.
std::optional<qint64> idOf(const QJsonValue &value)
{
    const QCborValue number = QCborValue::fromJsonValue(value);
    if (number.isInteger())
        return number.toInteger();
    if (!value.isString())
        return std::nullopt;
    bool ok = false;
    const qint64 id = value.toString().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

} // namespace

ContactProvider::ContactProvider(CryptoService &crypto, QObject *parent)
    : ContactProvider(crypto, std::make_unique<ContactRepository>(), parent)
{
}

ContactProvider::ContactProvider(CryptoService &crypto, std::unique_ptr<ContactRepository> repository,
                                 QObject *parent)
    : QObject(parent), m_crypto(crypto), m_repository(std::move(repository)),
      m_model(new ContactListModel(this))
{
}

ContactProvider::~ContactProvider() = default;

QVariant ContactProvider::currentUserIdValue() const
{
    return m_currentUserId ? QVariant(*m_currentUserId) : QVariant();
}

void ContactProvider::setCurrentUserId(std::optional<qint64> userId)
{
    m_currentUserId = userId;
    Q_EMIT changed();
}

void ContactProvider::setSharedKey(qint64 userId, QByteArray chatKey, std::optional<QString> publicKey)
{
    setSharedKeys({SharedKey{userId, std::move(chatKey), std::move(publicKey)}});
}

void ContactProvider::setSharedKeys(QList<SharedKey> keys)
{
    if (keys.isEmpty())
        return;
    const QList<Contact> &list = contacts();
    QHash<qint64, qsizetype> rows;
    if (keys.size() > 1) {
        rows.reserve(list.size());
        // The first entry of an id, as a search from the top finds it.
        for (qsizetype i = list.size() - 1; i >= 0; --i)
            rows.insert(list[i].id(), i);
    }
    const auto rowOf = [&](qint64 id) { return keys.size() > 1 ? rows.value(id, -1) : indexOf(id); };
    bool stored = false;
    for (SharedKey &key : keys) {
        if (const qsizetype at = rowOf(key.userId);
            key.publicKey && at >= 0 && list[at].publicKey() != key.publicKey)
            continue;
        m_sharedKeyCache.insert(key.userId, key.chatKey);
        CryptoService::cacheSharedKey(key.userId, std::move(key.chatKey), std::move(key.publicKey));
        stored = true;
    }
    if (stored)
        Q_EMIT changed();
}

void ContactProvider::clearCache()
{
    m_sharedKeyCache.clear();
    Q_EMIT changed();
}

// A chat key is the secret of one public key: a contact who made new keys gets a new one, or
// every message to and from them stays unreadable until the next start.
void ContactProvider::forgetKeyIfChanged(qint64 userId, const std::optional<QString> &before,
                                         const std::optional<QString> &after)
{
    if (before == after)
        return;
    m_sharedKeyCache.remove(userId);
    CryptoService::forgetSharedKey(userId, after);
}

void ContactProvider::forgetChangedKeys(const QList<Contact> &next)
{
    QHash<qint64, std::optional<QString>> known;
    known.reserve(contacts().size());
    for (const Contact &c : contacts())
        known.insert(c.id(), c.publicKey());
    for (const Contact &c : next) {
        const auto it = known.constFind(c.id());
        if (it != known.cend())
            forgetKeyIfChanged(c.id(), *it, c.publicKey());
    }
}

void ContactProvider::reset()
{
    setContacts({});
    m_sharedKeyCache.clear();
    m_isLoading = false;
    m_errorMessage = QString();
    m_currentUserId.reset();
    Q_EMIT cleared();
    Q_EMIT changed();
}

qsizetype ContactProvider::indexOf(qint64 userId) const
{
    const QList<Contact> &list = contacts();
    const auto it =
        std::find_if(list.cbegin(), list.cend(), [userId](const Contact &c) { return c.id() == userId; });
    return it == list.cend() ? -1 : it - list.cbegin();
}

void ContactProvider::sortContacts(QList<Contact> &contacts)
{
    // Newest first; no time counts as the epoch. Stable, so that equal times do not shuffle rows.
    std::stable_sort(contacts.begin(), contacts.end(), [](const Contact &a, const Contact &b) {
        return a.lastMessageTimeKey() > b.lastMessageTimeKey();
    });
}

QCoro::Task<void> ContactProvider::loadContacts(bool enrichContacts)
{
    QPointer<ContactProvider> self(this);
    const SessionGeneration session;
    if (!session.isCurrent())
        co_return;
    bool startedLoading = false;
    if (m_isFirstLoad) {
        m_isFirstLoad = false;
        m_isLoading = startedLoading = true;
    }
    m_errorMessage = QString();
    Q_EMIT changed();

    try {
        QList<Contact> kept = co_await m_repository->fetchChatContacts();
        if (!self)
            co_return;
        // A list fetched for the signed-out account is never shown under the next one.
        if (!session.isCurrent()) {
            if (startedLoading)
                m_isLoading = false;
            co_return;
        }
        // Here, not on a worker: dropping one entry from a list nobody else holds takes
        // microseconds, and a worker's turn and the hop back cost the names frame milliseconds.
        if (const std::optional<qint64> own = m_currentUserId)
            kept.removeIf([id = *own](const Contact &c) { return c.id() == id; });
        forgetChangedKeys(kept);
        setContacts(kept);
        m_isLoading = false;
        Q_EMIT changed();
        if (enrichContacts) {
            co_await enrichContactsWithLastMessages();
            if (!self)
                co_return;
        }
    } catch (const std::exception &e) {
        if (!self || !session.isCurrent())
            co_return;
        m_errorMessage = failureText(e);
        log(u"❌ ОШИБКА ПРИ ЗАГРУЗКЕ КОНТАКТОВ: "_s + m_errorMessage);
    }

    if (!m_errorMessage.isNull())
        m_isLoading = false;
    Q_EMIT changed();
}

QCoro::Task<void> ContactProvider::enrichContactsWithLastMessages()
{
    QPointer<ContactProvider> self(this);
    const SessionGeneration session;
    try {
        const std::optional<QString> privateKey = co_await m_crypto.getPrivateKey();
        if (!self || !privateKey || !session.isCurrent())
            co_return;
        const QList<Contact> snapshot = contacts();
        const QHash<qint64, QByteArray> cache = m_sharedKeyCache;
        log(u"Avialable cache for contacts: "_s + QString::number(cache.size()));

        BulkDecryptArgs args{snapshot, *privateKey, cache};
        QCoro::Task<QList<Contact>> decrypting = CryptoService::bulkDecryptContacts(std::move(args));
        if (m_workerHook)
            m_workerHook(Worker::decrypt);
        const QList<Contact> decrypted = co_await std::move(decrypting);
        if (!self || !session.isCurrent())
            co_return;

        // An entry whose preview changed while the worker ran keeps its new preview; the others
        // take the decrypted one. Every other field is the entry's current value.
        QHash<qint64, qsizetype> position;
        position.reserve(snapshot.size());
        for (qsizetype i = 0; i < snapshot.size(); ++i)
            position.insert(snapshot[i].id(), i);
        QList<Contact> merged = contacts();
        for (Contact &entry : merged) {
            const auto it = position.constFind(entry.id());
            if (it == position.cend() || *it >= decrypted.size())
                continue;
            const Contact &before = snapshot[*it];
            if (entry.lastMessage() != before.lastMessage() ||
                entry.isLastMsgDecrypted() != before.isLastMsgDecrypted())
                continue;
            // The entry had this preview, so an absent decrypted one leaves it absent.
            entry = entry.copyWith({.lastMessage = decrypted[*it].lastMessage(),
                                    .isLastMsgDecrypted = decrypted[*it].isLastMsgDecrypted()});
        }
        setContacts(merged);
        Q_EMIT changed();
        // A line per chat, from a worker: written here, a thousand of them keep the frame that
        // shows the previews waiting for this thread.
        QThreadPool::globalInstance()->start([decrypted] {
            for (const Contact &c : decrypted) {
                log(u"Превью контакта "_s + c.name() + u' ' + c.surname() + u" (id "_s + QString::number(c.id()) +
                    (c.isLastMsgDecrypted() ? u"): расшифровано"_s : u"): не расшифровано"_s));
            }
        });
    } catch (const std::exception &e) {
        if (self)
            log(u"Ошибка дешифровки: "_s + failureText(e));
    }
}

QCoro::Task<void> ContactProvider::updateContact(qint64 userId, ContactUpdate update)
{
    QPointer<ContactProvider> self(this);
    const SessionGeneration session;
    try {
        const Contact fetched = co_await m_repository->fetchContactById(userId);
        if (!self || !session.isCurrent())
            co_return;
        QList<Contact> list = contacts();
        const qsizetype at = indexOf(userId);
        if (at < 0) {
            list.append(fetched.copyWith({.lastMessage = update.lastMessage,
                                          .lastMessageTime = update.lastMessageTime,
                                          .unreadCount = update.unreadCount.value_or(0),
                                          .isLastMsgDecrypted = update.isLastMsgDecrypted.value_or(false),
                                          .lastMessageId = update.lastMessageId,
                                          .firstUnreadMessageId = update.firstUnreadMessageId}));
            log(u"Новый контакт "_s + fetched.name() + u' ' + fetched.surname() +
                u" добавлен в список чатов"_s);
        } else {
            // The profile from the service (absent values keep the entry's), the chat fields
            // from the arguments; the last-message id and type as the user's JSON gives them,
            // unless the caller names the message.
            const Contact::Fields &from = fetched.fields();
            const std::optional<QString> keyBefore = list[at].publicKey();
            list[at] = list[at].copyWith(
                {.username = from.username,
                 .name = from.name,
                 .surname = from.surname,
                 .lastMessage = update.lastMessage,
                 .avatarFileId = from.avatarFileId,
                 .avatarUrl = from.avatarUrl,
                 .lastMessageTime = update.lastMessageTime,
                 .isOnline = from.isOnline,
                 .unreadCount = update.unreadCount,
                 .publicKey = from.publicKey,
                 .isLastMsgDecrypted = update.isLastMsgDecrypted,
                 .lastMessageId = update.lastMessageId ? update.lastMessageId : from.lastMessageId,
                 .lastMessageType = from.lastMessageType,
                 .firstUnreadMessageId =
                     update.firstUnreadMessageId ? update.firstUnreadMessageId : from.firstUnreadMessageId});
            const Contact &c = list[at];
            forgetKeyIfChanged(userId, keyBefore, c.publicKey());
            log(u"Контакт "_s + c.name() + u' ' + c.surname() + u' ' + QString::number(c.id()) + u' ' +
                orNull(c.avatarFileId()) + u' ' + orNull(c.avatarUrl()) + u" обновлен"_s);
        }
        sortContacts(list);
        setContacts(list);
        Q_EMIT changed();
    } catch (const std::exception &e) {
        if (self)
            log(u"Error updating contact: "_s + failureText(e));
    }
}

QCoro::Task<void> ContactProvider::updateContactLastMessage(qint64 userId, std::optional<QString> text,
                                                            std::optional<qint64> messageId,
                                                            std::optional<QDateTime> time, bool isEdited,
                                                            std::optional<bool> isLastMsgDecrypted)
{
    const qsizetype at = indexOf(userId);
    if (at < 0) {
        const ContactUpdate update{
            .lastMessage = text, .lastMessageTime = time, .isLastMsgDecrypted = isLastMsgDecrypted};
        co_await updateContact(userId, update);
        co_return;
    }
    try {
        QList<Contact> list = contacts();
        if (!text && !messageId && !time) {
            list.removeAt(at);
            log(u"Контакт "_s + QString::number(userId) +
                u" удален из списка чатов, так как сообщений не осталось."_s);
            sortContacts(list);
            setContacts(list);
            Q_EMIT changed();
            co_return;
        }
        // An edit of an older message leaves the newer one in the row.
        if (const std::optional<qint64> newest = list[at].lastMessageId();
            isEdited && messageId && newest && *newest > *messageId)
            co_return;
        QString preview;
        if (isEdited) {
            if (!text)
                throw AppError(u"an edited message carries no text"_s);
            preview = text->isEmpty() ? u"Сообщение изменено"_s : *text;
            if (!preview.endsWith(u"(изменено)"_s))
                preview += u" (изменено)"_s;
        } else {
            preview = text ? *text : list[at].lastMessage().value_or(QString());
        }
        Contact::Fields f = list[at].fields();
        if (!preview.isEmpty())
            f.lastMessage = preview;
        if (time)
            f.lastMessageTime = time;
        if (isLastMsgDecrypted)
            f.isLastMsgDecrypted = *isLastMsgDecrypted;
        if (messageId)
            f.lastMessageId = messageId;
        list[at] = Contact(std::move(f));
        log(u"Последнее сообщение контакта "_s + list[at].name() + u" обновлено"_s);
        sortContacts(list);
        setContacts(list);
        Q_EMIT changed();
    } catch (const std::exception &e) {
        log(u"Error updating contact last message: "_s + failureText(e));
    }
}

QCoro::Task<void> ContactProvider::refreshContactLastMessage(qint64 userId)
{
    QPointer<ContactProvider> self(this);
    const SessionGeneration session;
    struct Preview
    {
        QString text;
        bool decrypted = false;
    };
    std::optional<Preview> preview;
    std::optional<qint64> messageId;
    std::optional<QDateTime> time;
    try {
        const QList<QJsonObject> items = co_await m_repository->getLastMessagesForContact(userId);
        if (!self || !session.isCurrent())
            co_return;
        if (items.isEmpty()) {
            co_await updateContactLastMessage(userId, std::nullopt, std::nullopt, std::nullopt);
            co_return;
        }
        const QJsonObject &item = items.first();
        if (indexOf(userId) < 0)
            throw AppError(u"no chat-list entry for user "_s + QString::number(userId));
        messageId = idOf(item.value(u"id"_s));
        // Service times are UTC without a zone, shown in local time like every other list time.
        const QJsonValue timestamp = item.value(u"timestamp"_s);
        if (timestamp.isString()) {
            if (const auto parsed = IsoTime::parse(timestamp.toString()))
                time = IsoTime::addLocalOffset(*parsed);
        }
        if (SystemChat::textsArePlain(userId)) {
            preview = Preview{item.value(u"content"_s).toString(), true};
        } else {
            const std::optional<QString> privateKey = co_await m_crypto.getPrivateKey();
            if (!self || !session.isCurrent())
                co_return;
            const qsizetype at = indexOf(userId);
            if (at < 0)
                throw AppError(u"no chat-list entry for user "_s + QString::number(userId));
            const std::optional<QString> publicKey = contacts()[at].publicKey();
            try {
                // A missing key settles the preview as not decrypted too: nothing would decrypt
                // it later, and the list must not wait for it for ever.
                if (!privateKey || privateKey->isEmpty())
                    throw CryptoService::noPrivateKey();
                if (!publicKey || publicKey->isEmpty())
                    throw CryptoService::noPublicKey();
                const QByteArray chatKey = co_await m_crypto.deriveSharedSecret(*privateKey, *publicKey);
                const QString content = item.value(u"content"_s).toString();
                const QString plain = co_await m_crypto.decryptMessage(content, chatKey);
                preview = Preview{plain, true};
            } catch (const std::exception &e) {
                log(u"Error decrypting last message: "_s + failureText(e));
                preview = Preview{CryptoService::undecryptableText(failureText(e)), true};
            }
            if (!self || !session.isCurrent())
                co_return;
        }
    } catch (const std::exception &e) {
        if (self)
            log(u"Error refreshing contact last message: "_s + failureText(e));
        co_return;
    }
    co_await updateContactLastMessage(userId, preview->text, messageId, time, false, preview->decrypted);
}

void ContactProvider::updateContactOnlineStatus(qint64 userId, bool isOnline)
{
    const qsizetype at = indexOf(userId);
    if (at < 0)
        return;
    QList<Contact> list = contacts();
    list[at] = list[at].copyWith({.isOnline = isOnline});
    setContacts(list);
    Q_EMIT changed();
}
