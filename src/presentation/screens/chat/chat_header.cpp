#include "presentation/screens/chat/chat_header.h"

#include "core/failure_text.h"
#include "core/iso_time.h"
#include "data/datasources/ws_client.h"
#include "data/repositories/contact_repository.h"
#include "domain/services/api_service.h"
#include "logic/contact_provider.h"
#include "platform/preferences.h"
#include "platform/relative_time.h"
#include "presentation/screen_environment.h"
#include "presentation/widgets/chat_list_texts.h"
#include "presentation/widgets/chat_notifications.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QDebug>
#include <QJsonObject>
#include <QJsonValue>

using namespace Qt::StringLiterals;

const QMargins ChatHeader::keyFailureMargins{10, 0, 10, 90};

namespace {

bool isPlaceholder(const QString &value)
{
    const QString lower = value.toLower();
    return lower == u"unknown"_s || lower == u"uncnown"_s || value == u"null"_s;
}

struct Presence
{
    bool online = false;
    std::optional<QDateTime> lastOnline;
};

// "online" must be a boolean when present; "last_online" a text, null or absent. A text that is
// no time counts as none; any other type makes the whole answer unusable.
Presence readPresence(const QJsonObject &user)
{
    Presence presence;
    const QJsonValue online = user.value(u"online"_s);
    if (online.isBool())
        presence.online = online.toBool();
    else if (!online.isUndefined())
        throw AppError(u"FormatException: \"online\" is no boolean"_s);
    const QJsonValue last = user.value(u"last_online"_s);
    if (last.isString()) {
        // The service's time is UTC: shown as the local time of that instant.
        if (const auto parsed = IsoTime::parseUtc(last.toString()))
            presence.lastOnline = parsed->toLocalTime();
    } else if (!last.isNull() && !last.isUndefined()) {
        throw AppError(u"FormatException: \"last_online\" is no time"_s);
    }
    return presence;
}

} // namespace

ChatHeader::ChatHeader(QObject *parent) : QObject(parent), m_apiService(std::make_shared<ApiService>())
{
    connect(&m_onlineTimer, &QTimer::timeout, this, [this] { loadOnlineStatus(); });
}

ChatHeader::~ChatHeader() = default;

void ChatHeader::setApiService(std::shared_ptr<ApiService> apiService)
{
    if (apiService)
        m_apiService = std::move(apiService);
}

void ChatHeader::open(const Contact &contact)
{
    m_isOpen = true;
    ++m_epoch;
    watchProvider();
    watchSocket();
    setHostContact(contact);
}

// Presence comes over the own socket: while it is cut the header cannot know it, and once it is
// back the service is asked again, as frames of the meantime were missed.
void ChatHeader::watchSocket()
{
    disconnect(m_socketEnded);
    disconnect(m_socketOpened);
    SocketService &socket = SocketService::instance();
    m_presenceStale = socket.isCut();
    m_socketEnded = connect(&socket, &SocketService::channelEnded, this, [this] {
        if (m_presenceStale || !SocketService::instance().isCut())
            return;
        m_presenceStale = true;
        emit changed();
    });
    m_socketOpened = connect(&socket, &SocketService::channelOpened, this, [this] {
        if (m_presenceStale)
            loadOnlineStatus();
    });
}

void ChatHeader::setContact(const Contact &contact)
{
    if (contact.id() == m_currentContact.id())
        return;
    ++m_epoch;
    m_isContactOnline = false;
    m_contactLastOnline.reset();
    setHostContact(contact);
}

void ChatHeader::close()
{
    m_isOpen = false;
    ++m_epoch;
    m_onlineTimer.stop();
    disconnect(m_providerConnection);
    disconnect(m_socketEnded);
    disconnect(m_socketOpened);
    m_provider.clear();
}

void ChatHeader::setHostContact(const Contact &contact)
{
    m_hostContact = contact;
    m_currentContact = contact;
    m_entry.reset();
    refreshEntry();
    emit currentContactChanged();
    emit changed();
}

void ChatHeader::watchProvider()
{
    disconnect(m_providerConnection);
    const auto &hook = ScreenEnvironment::current().contactProvider;
    m_provider = hook ? hook() : nullptr;
    if (m_provider)
        m_providerConnection = connect(m_provider, &ContactProvider::changed, this, [this] {
            const std::optional<Contact> before = m_entry;
            refreshEntry();
            followNewKey(before);
            // The list changes with every preview: only what the header shows of the entry counts.
            const auto shown = [](const std::optional<Contact> &e) {
                return e ? std::optional(std::pair(e->isOnline(), e->avatarUrl())) : std::nullopt;
            };
            if (shown(before) != shown(m_entry))
                emit changed();
        });
}

// The contact made new keys and the list learnt them: what is sent from now on, and what the
// contact sends, is under the new chat key. Only a change of the entry counts, so an entry older
// than the record the header fetched never takes the fetched key back.
void ChatHeader::followNewKey(const std::optional<Contact> &before)
{
    if (!before || !m_entry)
        return;
    const std::optional<QString> key = m_entry->publicKey();
    if (!key || key->isEmpty() || key == before->publicKey() || key == m_currentContact.publicKey())
        return;
    adoptKey(*key);
}

void ChatHeader::adoptKey(const QString &key)
{
    m_currentContact.setPublicKey(key);
    m_hostContact.setPublicKey(key);
    emit currentContactChanged();
}

// The contact's record names a public key the chat does not know: they made new keys, and no
// frame said so (a fresh start deletes the chats the service would tell). The chat takes the
// new key at once; the list's entry, and the chat keys cached for it, follow.
void ChatHeader::takeNewKey(const QJsonValue &value)
{
    if (!value.isString() || value.toString().isEmpty() || value.toString() == m_currentContact.publicKey())
        return;
    adoptKey(value.toString());
    if (m_provider && m_entry)
        m_provider->updateContact(m_currentContact.id());
}

void ChatHeader::refreshEntry()
{
    m_entry.reset();
    if (!m_provider)
        return;
    for (const Contact &c : m_provider->contacts()) {
        if (c.id() == m_hostContact.id()) {
            m_entry = c;
            return;
        }
    }
}

std::shared_ptr<ContactRepository> ChatHeader::contactRepository()
{
    if (!m_contactRepository) {
        const auto &factory = ScreenEnvironment::current().makeRepository;
        m_contactRepository = factory ? std::shared_ptr<ContactRepository>(factory())
                                      : std::make_shared<ContactRepository>();
    }
    return m_contactRepository;
}

// --- loads ---

QCoro::Task<> ChatHeader::loadLocalName()
{
    if (!m_isOpen)
        co_return;
    std::shared_ptr<Preferences> preferences;
    try {
        preferences = Preferences::instance();
    } catch (const std::exception &e) {
        qInfo().noquote() << u"Не удалось прочитать локальное имя контакта: "_s + failureText(e);
        co_return;
    }
    if (!applyLocalName(*preferences))
        co_return;
    emit currentContactChanged();
    emit changed();
}

bool ChatHeader::applyLocalName(const Preferences &preferences)
{
    const QString id = QString::number(m_currentContact.id());
    const auto first = preferences.getString(u"firstname_"_s + id);
    const auto last = preferences.getString(u"lastname_"_s + id);
    if (!first && !last)
        return false;
    m_currentContact.setName(first.value_or(QString()));
    m_currentContact.setSurname(last.value_or(QString()));
    return true;
}

void ChatHeader::reloadLocalName()
{
    if (!m_isOpen)
        return;
    m_currentContact.setName(m_hostContact.name());
    m_currentContact.setSurname(m_hostContact.surname());
    emit currentContactChanged();
    emit changed();
    loadLocalName();
}

QCoro::Task<> ChatHeader::loadContactKey()
{
    if (!m_isOpen)
        co_return;
    emit changed();
    const Ticket started = ticket();
    const qint64 userId = m_currentContact.id();
    // The frame keeps the repository alive should the header go while the request runs.
    const std::shared_ptr<ContactRepository> repository = contactRepository();
    std::optional<QString> failure;
    try {
        Contact fetched = co_await repository->fetchContactById(userId);
        if (!started.valid())
            co_return;
        if (fetched.id() != userId)
            throw AppError(u"The service answered another user"_s);
        m_currentContact = fetched;
        // The service's record carries its own names; the ones the user gave stay over them.
        try {
            applyLocalName(*Preferences::instance());
        } catch (const std::exception &e) {
            qInfo().noquote() << u"Не удалось прочитать локальное имя контакта: "_s + failureText(e);
        }
        const bool hasKey = fetched.publicKey() && !fetched.publicKey()->isEmpty();
        qInfo().noquote() << u"🔑 Публичный ключ собеседника: "_s + fetched.publicKey().value_or(u"null"_s);
        emit currentContactChanged();
        emit changed();
        if (hasKey)
            emit contactKeyLoaded();
        co_return;
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!started.valid())
        co_return;
    qInfo().noquote() << u"Не удалось получить данные собеседника: "_s + *failure;
    emit changed();
    SnackBarQueue::instance()->showFloating(u"Не удалось получить ключ шифрования собеседника"_s,
                                            keyFailureDisplayMs, keyFailureMargins);
}

QCoro::Task<> ChatHeader::loadOnlineStatus()
{
    const auto &activeHook = ScreenEnvironment::current().activeChatId;
    const std::optional<qint64> activeChatId = activeHook ? activeHook() : std::nullopt;
    if (!activeChatId || !m_isOpen)
        co_return;

    try {
        ChatNotifications::cancelFor(*activeChatId);
    } catch (const std::exception &e) {
        qInfo().noquote() << u"Delete notifications for this chat wasnt succesful: "_s + failureText(e);
    }

    const Ticket started = ticket();
    const qint64 userId = m_currentContact.id();
    qInfo().noquote() << u"🔍 Загружаем онлайн статус для контакта "_s + m_currentContact.name() +
                             u" (ID: "_s + QString::number(userId) + u")"_s;
    const std::shared_ptr<ApiService> api = m_apiService;
    try {
        const QJsonObject user = co_await api->getUserById(userId);
        if (!started.valid())
            co_return;
        const Presence presence = readPresence(user);
        qInfo().noquote() << u"✅ Получен онлайн статус: "_s + (presence.online ? u"true"_s : u"false"_s) +
                                 u", last_online: "_s +
                                 (presence.lastOnline ? IsoTime::text(*presence.lastOnline) : u"null"_s);
        setPresence(presence.online, presence.lastOnline);
        takeNewKey(user.value(u"public_key"_s));
    } catch (const std::exception &e) {
        qInfo().noquote() << u"❌ Ошибка загрузки онлайн статуса: "_s + failureText(e);
    }
}

QCoro::Task<bool> ChatHeader::refreshPublicKey()
{
    if (!m_isOpen || !m_apiService)
        co_return false;
    const Ticket started = ticket();
    const qint64 userId = m_currentContact.id();
    const std::shared_ptr<ApiService> api = m_apiService;
    try {
        const QJsonObject user = co_await api->getUserById(userId);
        if (!started.valid())
            co_return false;
        const std::optional<QString> before = m_currentContact.publicKey();
        takeNewKey(user.value(u"public_key"_s));
        co_return m_currentContact.publicKey() != before;
    } catch (const std::exception &e) {
        qInfo().noquote() << u"Не удалось получить ключ шифрования собеседника: "_s + failureText(e);
    }
    co_return false;
}

void ChatHeader::startOnlineUpdates()
{
    m_onlineTimer.start(onlineInterval);
}

void ChatHeader::setPresence(bool online, std::optional<QDateTime> lastOnline)
{
    m_isContactOnline = online;
    m_contactLastOnline = std::move(lastOnline);
    // Known again only with the socket back: an answer while it is cut may be overtaken by frames
    // this device does not get.
    if (!SocketService::instance().isCut())
        m_presenceStale = false;
    emit changed();
}

// --- what the title shows ---

QString ChatHeader::titleFor(const Contact &contact)
{
    const QString first = isPlaceholder(contact.name()) ? u"Без имени"_s : contact.name();
    const QString last = isPlaceholder(contact.surname()) ? QString() : contact.surname();
    return ChatListTexts::oneLine(first + u' ' + last).trimmed();
}

QString ChatHeader::title() const
{
    return titleFor(m_currentContact);
}

QString ChatHeader::initials() const
{
    return ChatListTexts::initials(title());
}

bool ChatHeader::isOnline() const
{
    if (m_presenceStale)
        return false;
    const Contact &entry = m_entry ? *m_entry : m_hostContact;
    return entry.isOnline() || m_isContactOnline;
}

QString ChatHeader::avatarUrl() const
{
    // Resolved as the chat list resolves it: the service often names the picture by a file id or
    // a path of its own.
    const Contact &entry = m_entry ? *m_entry : m_hostContact;
    return entry.effectiveAvatarUrl().value_or(QString());
}

QString ChatHeader::presenceText() const
{
    if (isSystemChat())
        return u"Системные уведомления"_s;
    if (m_presenceStale)
        return connectingText();
    if (isOnline())
        return u"в сети"_s;
    if (!m_contactLastOnline)
        return u"был(а) недавно"_s;
    return u"был(а) "_s + formatLastOnline(*m_contactLastOnline, clock());
}

QString ChatHeader::connectingText()
{
    return u"Соединение..."_s;
}

QString ChatHeader::formatLastOnline(const QDateTime &time, const QDateTime &now)
{
    const qint64 seconds = time.secsTo(now);
    if (seconds < 60)
        return u"только что"_s;
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return RelativeTime::russianCount(minutes, u"минуту"_s, u"минуты"_s, u"минут"_s) + u" назад"_s;
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return RelativeTime::russianCount(hours, u"час"_s, u"часа"_s, u"часов"_s) + u" назад"_s;
    const qint64 days = hours / 24;
    if (days < 7)
        return RelativeTime::russianCount(days, u"день"_s, u"дня"_s, u"дней"_s) + u" назад"_s;
    if (days < 30)
        return RelativeTime::russianCount(days / 7, u"неделю"_s, u"недели"_s, u"недель"_s) + u" назад"_s;
    return u"давно"_s;
}
