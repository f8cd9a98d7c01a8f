#include "presentation/screens/contacts_screen_state.h"

#include "core/failure_text.h"
#include "core/iso_time.h"
#include "core/notification_payload.h"
#include "core/session_generation.h"
#include "core/system_chat.h"
#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "data/models/frame_reader.h"
#include "data/repositories/contact_repository.h"
#include "domain/services/crypto_service.h"
#include "logic/contact_provider.h"
#include "logic/local_contact_names.h"
#include "platform/preferences.h"
#include "presentation/qml_id.h"
#include "presentation/screen_environment.h"
#include "presentation/widgets/chat_list_rows.h"
#include "presentation/widgets/chat_list_texts.h"
#include "presentation/widgets/chat_notifications.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QScopeGuard>
#include <QSet>

#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

using namespace Qt::StringLiterals;
namespace L = ContactsLayout;

namespace {

QVariant optionalId(const std::optional<qint64> &id)
{
    return id ? QVariant(*id) : QVariant::fromValue(nullptr);
}

std::optional<qint64> idFromVariant(const QVariant &value)
{
    bool ok = false;
    const qint64 id = value.toLongLong(&ok);
    if (!value.isValid() || value.isNull() || !ok)
        return std::nullopt;
    return id;
}

} // namespace

ContactsScreenState::ContactsScreenState(QObject *parent)
    : QObject(parent), m_crypto(std::make_shared<CryptoService>()), m_rows(new ChatListRows(this)),
      m_selfUpdate(new SelfUpdate(this))
{
    // A local name given on a profile shows in the list at once.
    connect(LocalContactNames::instance(), &LocalContactNames::changed, this, [this] { loadLocalNames(); });
    // Ends with the screen: no frame is handled once it has closed.
    connect(&SocketService::instance(), &SocketService::messages, this, &ContactsScreenState::onFrame);
    if (ContactProvider *contacts = provider()) {
        m_rows->setContacts(contacts->model());
        connect(contacts, &ContactProvider::changed, this, &ContactsScreenState::listChanged);
        connect(contacts, &ContactProvider::cleared, this, &ContactsScreenState::forgetChatList);
    }
    connect(this, &ContactsScreenState::changed, this, &ContactsScreenState::listChanged);
    // A message forwarded to another chat opens that chat here, as if chosen from the list.
    ScreenEnvironment::current().openChat = [self = QPointer(this)](const Contact &contact) {
        if (!self)
            return;
        const std::optional<Contact> listed = self->entry(contact.id());
        self->selectContact(listed ? *listed : contact);
    };
    // A layout or tab change that takes the conversation view away also ends the open chat.
    connect(this, &ContactsScreenState::changed, this, [this] { syncActiveChat(); });
}

ContactsScreenState::~ContactsScreenState()
{
    // The view goes with the window; a newer window may have opened a chat of its own meanwhile.
    const auto &active = ScreenEnvironment::current().activeChatId;
    if (m_activeChat && active && active() == m_activeChat)
        setActiveChatId(std::nullopt);
}

void ContactsScreenState::setWindowWidth(double width)
{
    setWindowSize(width, m_windowHeight);
}

void ContactsScreenState::setWindowHeight(double height)
{
    setWindowSize(m_windowWidth, height);
}

void ContactsScreenState::setWindowSize(double width, double height)
{
    if (width == m_windowWidth && height == m_windowHeight)
        return;
    m_windowWidth = width;
    m_windowHeight = height;
    emit changed();
}

void ContactsScreenState::setSelectedTab(int tab)
{
    if (tab == m_selectedTab)
        return;
    m_selectedTab = tab;
    emit changed();
}

void ContactsScreenState::setRailExpanded(bool expanded)
{
    if (expanded == m_isRailExpanded)
        return;
    m_isRailExpanded = expanded;
    emit changed();
}

double ContactsScreenState::railWidth() const
{
    return m_isRailExpanded ? L::railExpandedWidth : L::railCollapsedWidth;
}

L::Panes ContactsScreenState::panes() const
{
    return L::panes(m_windowWidth - railWidth(), profilePaneWanted(), m_listPaneWidth);
}

bool ContactsScreenState::compactMode() const
{
    return m_windowWidth >= L::tabletMinWidth && m_listPaneWidth <= L::collapsedListWidth;
}

QString ContactsScreenState::listPageTitle() const
{
    switch (narrowContent()) {
    case ListContent::SettingsContent:
        return u"Настройки"_s;
    case ListContent::ProfileContent:
        return u"Профиль"_s;
    case ListContent::ChatsContent:
        break;
    }
    return u"Zanthorvale"_s;
}

ContactsScreenState::ListContent ContactsScreenState::narrowContent() const
{
    // The wide list pane always holds the chat list.
    if (isWide())
        return ListContent::ChatsContent;
    if (m_selectedTab == settingsTab)
        return ListContent::SettingsContent;
    if (m_selectedTab == profileTab)
        return ListContent::ProfileContent;
    return ListContent::ChatsContent;
}

bool ContactsScreenState::showSearchButton() const
{
    return narrowContent() == ListContent::ChatsContent && !m_isSearchMode;
}

void ContactsScreenState::toggleSearchMode(bool on)
{
    m_isSearchMode = on;
    if (on && m_listPaneWidth <= L::collapsedListWidth)
        m_listPaneWidth = L::defaultListWidth;
    if (!on) {
        m_searchQuery.clear();
        if (m_searchDebounce)
            m_searchDebounce->stop();
        m_searchChatResults.clear();
        m_searchError.reset();
        m_isSearching = false;
    }
    emit changed();
}

void ContactsScreenState::selectContact(const Contact &contact)
{
    m_selectedContact = contact;
    m_rows->setSelectedId(contact.id());
    m_localUnreadCounts.remove(contact.id());
    if (m_profilePaneContact && isDesktopLayout())
        m_profilePaneContact = contact;
    syncActiveChat(true);
    ChatNotifications::cancelFor(contact.id());
    emit changed();
}

void ContactsScreenState::clearSelectedContact()
{
    m_selectedContact.reset();
    m_rows->setSelectedId(std::nullopt);
    if (m_windowWidth < L::desktopMinWidth)
        m_profilePaneContact.reset();
    syncActiveChat(true);
    emit changed();
}

std::optional<qint64> ContactsScreenState::shownChatId() const
{
    if (!m_selectedContact)
        return std::nullopt;
    // The narrow layout shows an open chat over any tab; the wide one shows its panes on tab 0 only.
    if (isWide() && (m_selectedTab == settingsTab || m_selectedTab == profileTab))
        return std::nullopt;
    return m_selectedContact->id();
}

void ContactsScreenState::syncActiveChat(bool force)
{
    const std::optional<qint64> shown = shownChatId();
    if (!force && shown == m_activeChat)
        return;
    m_activeChat = shown;
    setActiveChatId(shown);
}

void ContactsScreenState::forgetChatList()
{
    m_selectedContact.reset();
    m_profilePaneContact.reset();
    m_rows->setSelectedId(std::nullopt);
    m_localNames.clear();
    m_rows->setLocalNames(m_localNames);
    m_localUnreadCounts.clear();
    ++m_searchGeneration;
    m_searchQuery.clear();
    if (m_searchDebounce)
        m_searchDebounce->stop();
    m_searchChatResults.clear();
    m_searchUserResults.clear();
    m_searchError.reset();
    m_isSearching = false;
    syncActiveChat(true);
    emit changed();
}

ContactsScreenState::ProfilePlacement ContactsScreenState::openProfile(const Contact &contact)
{
    switch (widthClass()) {
    case L::WidthClass::desktop:
        m_profilePaneContact = contact;
        emit changed();
        return ProfilePlacement::Pane;
    case L::WidthClass::tablet:
        emit profileSheetRequested(contact.id());
        return ProfilePlacement::Sheet;
    case L::WidthClass::mobile:
        break;
    }
    emit profilePageRequested(contact.id());
    return ProfilePlacement::Page;
}

void ContactsScreenState::openSelectedProfile()
{
    if (m_selectedContact)
        openProfile(*m_selectedContact);
}

void ContactsScreenState::closeProfilePane()
{
    m_profilePaneContact.reset();
    emit changed();
}

void ContactsScreenState::beginListDrag()
{
    m_dragStartListWidth = m_listPaneWidth;
}

void ContactsScreenState::dragListDivider(double x)
{
    const double width = L::draggedListWidth(m_dragStartListWidth, m_listPaneWidth, x);
    if (width == m_listPaneWidth)
        return;
    m_listPaneWidth = width;
    emit changed();
}

void ContactsScreenState::dragProfileDivider(double x)
{
    const double width = L::draggedProfileWidth(m_windowWidth, x);
    if (width == m_profilePaneWidth)
        return;
    m_profilePaneWidth = width;
    emit changed();
}

void ContactsScreenState::showSettingsDialog()
{
    m_dialogHeight = L::settingsDialogHeight;
    emit changed();
    emit dialogRequested(DialogKind::SettingsDialog);
}

void ContactsScreenState::showProfileDialog()
{
    m_dialogHeight = L::profileDialogHeight;
    emit changed();
    emit dialogRequested(DialogKind::ProfileDialog);
}

void ContactsScreenState::onHeightMeasured(double height)
{
    m_dialogHeight = L::dialogHeight(height, m_windowHeight);
    emit changed();
}

bool ContactsScreenState::handleBack()
{
    if (narrowShowsChat()) {
        clearSelectedContact();
        return false;
    }
    return true;
}

void ContactsScreenState::setActiveChatId(std::optional<qint64> id)
{
    if (const auto &set = ScreenEnvironment::current().setActiveChatId)
        set(id);
}

QVariant ContactsScreenState::targetChatIdValue() const
{
    return optionalId(m_targetChatId);
}

void ContactsScreenState::setTargetChatIdValue(const QVariant &id)
{
    m_targetChatId = idFromVariant(id);
    emit changed();
}

QVariant ContactsScreenState::selectedContactIdValue() const
{
    return optionalId(m_selectedContact ? std::optional(m_selectedContact->id()) : std::nullopt);
}

QVariantMap ContactsScreenState::selectedContactValue() const
{
    if (!m_selectedContact)
        return {};
    const Contact &c = *m_selectedContact;
    return {{u"userId"_s, c.id()},
            {u"username"_s, c.username()},
            {u"name"_s, c.name()},
            {u"surname"_s, c.surname()},
            {u"isOnline"_s, c.isOnline()}};
}

QVariant ContactsScreenState::selectedChatValue() const
{
    return m_selectedContact ? QVariant::fromValue(*m_selectedContact) : QVariant::fromValue(nullptr);
}

QVariant ContactsScreenState::chatOf(const QVariant &userId) const
{
    const std::optional<qint64> id = idFromVariant(userId);
    return m_selectedContact && id == m_selectedContact->id() ? selectedChatValue() : QVariant::fromValue(nullptr);
}

QVariant ContactsScreenState::profilePaneUserIdValue() const
{
    return optionalId(m_profilePaneContact ? std::optional(m_profilePaneContact->id()) : std::nullopt);
}

void ContactsScreenState::watchFirstFrame(QQuickWindow *window)
{
    if (!window)
        return;
    // frameSwapped comes from the render thread; the state answers on its own.
    connect(window, &QQuickWindow::frameSwapped, this, &ContactsScreenState::onFirstFrame,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}

void ContactsScreenState::onFirstFrame()
{
    if (ContactProvider *contacts = provider())
        contacts->setCurrentUserId(signedInUserId());
    startContactsLoadTimer();
}

void ContactsScreenState::startContactsLoadTimer()
{
    if (m_contactsLoadTimer || m_contactsInitialized)
        return;
    // Owned by the state: a screen closed before it fires never loads.
    m_contactsLoadTimer = new QTimer(this);
    m_contactsLoadTimer->setSingleShot(true);
    connect(m_contactsLoadTimer, &QTimer::timeout, this, [this] { initContacts(); });
    m_contactsLoadTimer->start(firstLoadDelay);
}

// --- start-up and refresh ---

ContactProvider *ContactsScreenState::provider() const
{
    const auto &hook = ScreenEnvironment::current().contactProvider;
    return hook ? hook() : nullptr;
}

std::optional<qint64> ContactsScreenState::signedInUserId() const
{
    const auto &hook = ScreenEnvironment::current().signedInUserId;
    return hook ? hook() : std::nullopt;
}

std::optional<Contact> ContactsScreenState::entry(qint64 userId) const
{
    if (ContactProvider *contacts = provider()) {
        for (const Contact &c : contacts->contacts()) {
            if (c.id() == userId)
                return c;
        }
    }
    return std::nullopt;
}

QCoro::Task<void> ContactsScreenState::initContacts()
{
    if (m_contactsInitialized)
        co_return;
    QPointer<ContactsScreenState> guard(this);
    const SessionGeneration session;
    if (ContactProvider *contacts = provider())
        co_await contacts->loadContacts(true);
    if (!guard || !session.isCurrent())
        co_return;
    loadLocalNames();
    // After the list's frame, not waited for.
    QTimer::singleShot(0, m_selfUpdate, [update = m_selfUpdate] { update->checkAppUpdate(); });
    if (!m_targetChatId)
        checkSavedNotificationTarget();
    else
        navigateToTargetChatWithId(*m_targetChatId);
    if (m_contactsLoadTimer) {
        m_contactsLoadTimer->deleteLater();
        m_contactsLoadTimer = nullptr;
    }
    m_contactsInitialized = true;
    emit changed();
}

void ContactsScreenState::navigateToTargetChatWithId(qint64 id)
{
    if (const auto found = entry(id))
        selectContact(*found);
}

void ContactsScreenState::checkSavedNotificationTarget()
{
    std::shared_ptr<Preferences> prefs;
    try {
        prefs = Preferences::instance();
    } catch (const std::exception &) {
        return;
    }
    const auto saved = prefs->getString(NotificationPayload::launchDataKey);
    if (!saved)
        return;
    prefs->remove(NotificationPayload::launchDataKey);
    const auto payload = NotificationPayload::decodeObject(*saved);
    if (!payload)
        return;
    const auto sender = NotificationPayload::senderIdOf(*payload);
    const QJsonValue type = payload->value(u"type"_s);
    const bool typeOk = type.isUndefined() || type.toString() == u"enc_message"_s;
    if (sender.id && typeOk)
        navigateToTargetChatWithId(*sender.id);
}

void ContactsScreenState::refreshData()
{
    refreshInBackground();
}

// --- chat list ---

QAbstractItemModel *ContactsScreenState::chatRows() const
{
    return m_rows;
}

bool ContactsScreenState::listLoading() const
{
    ContactProvider *contacts = provider();
    if (!contacts)
        return false;
    // Before the delayed first load has ended, an empty list only means it has not come yet.
    const bool awaitingFirstLoad =
        !m_contactsInitialized && contacts->contacts().isEmpty() && contacts->errorMessage().isNull();
    return contacts->isLoading() || awaitingFirstLoad;
}

QString ContactsScreenState::listError() const
{
    ContactProvider *contacts = provider();
    if (!contacts || contacts->errorMessage().isNull())
        return QString();
    return QString(contacts->errorMessage()).remove(u"Exception: "_s);
}

bool ContactsScreenState::listEmpty() const
{
    ContactProvider *contacts = provider();
    return !contacts || contacts->contacts().isEmpty();
}

void ContactsScreenState::loadLocalNames()
{
    ContactProvider *contacts = provider();
    std::shared_ptr<Preferences> prefs;
    try {
        prefs = Preferences::instance();
    } catch (const std::exception &) {
        return;
    }
    QHash<qint64, QString> names;
    if (contacts) {
        for (const Contact &c : contacts->contacts()) {
            const QString id = QString::number(c.id());
            const auto first = prefs->getString(u"firstname_"_s + id);
            const auto last = prefs->getString(u"lastname_"_s + id);
            if (first || last)
                names.insert(c.id(),
                             QString(first.value_or(QString()) + u' ' + last.value_or(QString())).trimmed());
        }
    }
    m_localNames = names;
    m_rows->setLocalNames(m_localNames);
    emit changed();
}

void ContactsScreenState::selectContactById(qint64 userId)
{
    if (const auto found = entry(userId))
        selectContact(*found);
}

void ContactsScreenState::selectContactById(const QString &userId)
{
    if (const std::optional<qint64> id = QmlId::parse(userId))
        selectContactById(*id);
}

void ContactsScreenState::selectSearchResult(const QString &userId)
{
    if (const std::optional<qint64> id = QmlId::parse(userId))
        selectSearchResult(*id);
}

void ContactsScreenState::selectSearchResult(qint64 userId)
{
    for (const QList<Contact> *list : {&m_searchChatResults, &m_searchUserResults}) {
        for (const Contact &c : *list) {
            if (c.id() == userId) {
                // A copy: leaving search mode replaces the lists.
                const Contact picked = c;
                selectContact(picked);
                toggleSearchMode(false);
                return;
            }
        }
    }
}

QCoro::Task<void> ContactsScreenState::onMessageRead(qint64 contactId, std::optional<qint64> nextUnreadId)
{
    std::optional<Contact> found = entry(contactId);
    if (!found && m_selectedContact && m_selectedContact->id() == contactId)
        found = m_selectedContact;
    qint64 n = 0;
    if (m_localUnreadCounts.contains(contactId))
        n = m_localUnreadCounts.value(contactId);
    else if (found)
        n = found->unreadCount();
    else
        co_return;
    if (n <= 0)
        co_return;
    m_localUnreadCounts.insert(contactId, n - 1);
    if (ContactProvider *contacts = provider())
        co_await contacts->updateContact(
            contactId, ContactUpdate{.unreadCount = n - 1, .firstUnreadMessageId = nextUnreadId});
}

void ContactsScreenState::messageRead(qint64 contactId, const QVariant &nextUnreadId)
{
    onMessageRead(contactId, idFromVariant(nextUnreadId));
}

// --- search ---

void ContactsScreenState::onSearchQueryChanged(const QString &text)
{
    m_searchQuery = text;
    if (!m_searchDebounce) {
        m_searchDebounce = new QTimer(this);
        m_searchDebounce->setSingleShot(true);
        connect(m_searchDebounce, &QTimer::timeout, this, [this] { executeSearch(m_searchQuery); });
    }
    m_searchDebounce->start(searchDebounceDelay);
    emit changed();
}

void ContactsScreenState::submitSearch()
{
    if (m_searchDebounce)
        m_searchDebounce->stop();
    executeSearch(m_searchQuery);
}

QCoro::Task<void> ContactsScreenState::executeSearch(QString text)
{
    const quint64 generation = ++m_searchGeneration;
    const QString query = text.trimmed().toLower();
    if (query.isEmpty()) {
        m_searchChatResults.clear();
        m_searchError.reset();
        m_isSearching = false;
        emit changed();
        co_return;
    }
    m_isSearching = true;
    m_searchError.reset();
    emit changed();

    QPointer<ContactsScreenState> guard(this);
    const SessionGeneration session;
    const auto &factory = ScreenEnvironment::current().makeRepository;
    std::unique_ptr<ContactRepository> repository =
        factory ? factory() : std::make_unique<ContactRepository>();
    QList<Contact> chats;
    QList<Contact> users;
    std::optional<QString> failure;
    try {
        chats = co_await repository->fetchChatContacts();
        if (guard && generation == m_searchGeneration)
            users = co_await repository->fetchAllUsers();
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    // A newer search owns the results now; none survives a sign-out.
    if (!guard || generation != m_searchGeneration || !session.isCurrent())
        co_return;
    if (failure) {
        m_searchError = failure;
        m_searchChatResults.clear();
        m_searchUserResults.clear();
        m_isSearching = false;
        emit changed();
        co_return;
    }
    const std::optional<qint64> me = signedInUserId();
    QList<Contact> chatResults;
    QSet<qint64> chatIds;
    for (const Contact &c : std::as_const(chats)) {
        if (ChatListTexts::matchesContact(c, m_localNames.value(c.id()), query)) {
            chatResults.append(c);
            chatIds.insert(c.id());
        }
    }
    QList<Contact> userResults;
    for (const Contact &c : std::as_const(users)) {
        if (chatIds.contains(c.id()) || c.id() == me)
            continue;
        if (ChatListTexts::matchesContact(c, m_localNames.value(c.id()), query))
            userResults.append(c);
    }
    m_searchChatResults = chatResults;
    m_searchUserResults = userResults;
    m_searchError.reset();
    m_isSearching = false;
    emit changed();
}

ContactsScreenState::SearchView ContactsScreenState::searchView() const
{
    if (m_searchError)
        return SearchView::ErrorView;
    if (m_searchQuery.trimmed().size() < 2)
        return SearchView::TooShortView;
    if (m_isSearching)
        return SearchView::SearchingView;
    if (m_searchChatResults.isEmpty() && m_searchUserResults.isEmpty())
        return SearchView::NothingView;
    return SearchView::ResultsView;
}

QString ContactsScreenState::searchErrorText() const
{
    return m_searchError ? u"Ошибка поиска: "_s + *m_searchError : QString();
}

QVariantList ContactsScreenState::searchItems() const
{
    QVariantList items;
    const std::optional<qint64> open =
        m_selectedContact ? std::optional(m_selectedContact->id()) : std::nullopt;
    const auto add = [&](const QString &heading, const QList<Contact> &list, bool isUser) {
        if (list.isEmpty())
            return;
        items.append(QVariantMap{{u"kind"_s, u"header"_s}, {u"title"_s, heading}});
        for (const Contact &c : list) {
            const QString title = ChatListTexts::resultTitle(c, m_localNames.value(c.id()));
            items.append(QVariantMap{{u"kind"_s, isUser ? u"user"_s : u"chat"_s},
                                     {u"userId"_s, QmlId::text(c.id())},
                                     {u"title"_s, title},
                                     {u"subtitle"_s, ChatListTexts::resultSubtitle(c)},
                                     {u"initials"_s, ChatListTexts::initials(title)},
                                     {u"avatarUrl"_s, c.effectiveAvatarUrl().value_or(QString())},
                                     {u"isOnline"_s, c.isOnline()},
                                     {u"isSelected"_s, open == c.id()}});
        }
    };
    add(u"Активные чаты"_s, m_searchChatResults, false);
    add(u"Пользователи"_s, m_searchUserResults, true);
    return items;
}

QCoro::Task<void> ContactsScreenState::refreshInBackground()
{
    QPointer<ContactsScreenState> guard(this);
    const SessionGeneration session;
    if (ContactProvider *contacts = provider())
        co_await contacts->loadContacts(true);
    if (guard && session.isCurrent())
        loadLocalNames();
}

// --- real-time events ---

namespace {

std::optional<qint64> idOf(const QJsonValue &value)
{
    return FrameReader::idOf(value);
}

std::optional<QDateTime> serviceTime(const QJsonValue &value)
{
    return FrameReader::serviceTimeOf(value);
}

// A notification id when the message has none: the clock, below 1000000000.
qint64 clockNotificationId()
{
    const qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
    return ((micros % 1000000000) + 1000000000) % 1000000000;
}

} // namespace

struct ContactsScreenState::Decrypted
{
    enum class Kind
    {
        ok,
        missingKey,
        failed
    };
    Kind kind = Kind::failed;
    QString text;
};

QCoro::Task<ContactsScreenState::Decrypted>
ContactsScreenState::decryptFor(std::shared_ptr<CryptoService> crypto, Contact peer, QString cipher)
{
    Decrypted result;
    if (SystemChat::textsArePlain(peer.id())) {
        result.text = cipher;
        result.kind = Decrypted::Kind::ok;
        co_return result;
    }
    try {
        const std::optional<QString> privateKey = co_await crypto->getPrivateKey();
        if (!privateKey || !peer.publicKey() || peer.publicKey()->isEmpty()) {
            result.kind = Decrypted::Kind::missingKey;
        } else {
            const QByteArray key =
                co_await crypto->deriveSharedSecret(*privateKey, *peer.publicKey(), peer.id());
            result.text = co_await crypto->decryptMessage(cipher, key);
            result.kind = Decrypted::Kind::ok;
        }
    } catch (const std::exception &) {
        result.kind = Decrypted::Kind::failed;
    }
    co_return result;
}

QCoro::Task<std::optional<Contact>> ContactsScreenState::ensureEntry(qint64 userId)
{
    QPointer<ContactsScreenState> guard(this);
    if (auto found = entry(userId))
        co_return found;
    ContactProvider *contacts = provider();
    if (!contacts)
        co_return std::nullopt;
    if (m_ensuring.contains(userId)) {
        // Another frame is fetching this user: wait for its fetch instead of a second one.
        while (guard && m_ensuring.contains(userId))
            co_await qCoro(this, &ContactsScreenState::entryEnsured);
    } else {
        m_ensuring.insert(userId);
        co_await contacts->updateContact(userId);
        if (!guard)
            co_return std::nullopt;
        m_ensuring.remove(userId);
        emit entryEnsured(userId);
    }
    if (!guard)
        co_return std::nullopt;
    auto found = entry(userId);
    co_return found;
}

void ContactsScreenState::onFrame(const QJsonObject &frame)
{
    handleIncomingMessage(frame);
}

QCoro::Task<void> ContactsScreenState::handleIncomingMessage(QJsonObject frame)
{
    QPointer<ContactsScreenState> guard(this);
    ContactProvider *contacts = provider();
    // A frame that arrives while a sign-out runs belongs to the account that is going.
    if (!contacts || SessionGeneration::signOutUnderWay())
        co_return;
    const QString type = frame.value(u"type"_s).toString();

    if (type == u"private_message"_s) {
        co_await onPrivateMessage(frame);
    } else if (type == u"message_read"_s || type == u"all_chat_read"_s) {
        const bool all = type == u"all_chat_read"_s;
        const auto sender = idOf(frame.value(u"sender_id"_s));
        const auto reader = idOf(frame.value(all ? u"reader_id"_s : u"receiver_id"_s));
        const auto me = signedInUserId();
        if (!sender || !reader || reader != me)
            co_return;
        const auto found = entry(*sender);
        if (!found || found->unreadCount() <= 0)
            co_return;
        qint64 count = 0;
        const QJsonValue given = frame.value(u"unread_count"_s);
        if (all) {
            count = 0;
        } else if (given.isUndefined() || given.isNull()) {
            // A null count is no count, as a null time is no time.
            count = found->unreadCount() - 1;
        } else {
            const auto parsed = given.isDouble() ? idOf(given) : std::nullopt;
            if (!parsed)
                co_return;
            count = *parsed;
        }
        co_await contacts->updateContact(*sender, ContactUpdate{.unreadCount = count});
    } else if (type == u"message_sent"_s) {
        co_await onMessageSent(frame);
    } else if (type == u"message_deleted"_s) {
        const auto messageId = idOf(frame.value(u"message_id"_s));
        if (!messageId)
            co_return;
        for (const Contact &c : contacts->contacts()) {
            if (c.lastMessageId() == messageId) {
                const qint64 id = c.id();
                co_await contacts->refreshContactLastMessage(id);
                break;
            }
        }
    } else if (type == u"chat_deleted"_s) {
        const auto contactId = idOf(frame.value(u"contact_id"_s));
        if (contactId && signedInUserId())
            co_await onChatDeleted(*contactId);
    } else if (type == u"user_updated"_s) {
        const auto userId = idOf(frame.value(u"user_id"_s));
        if (!userId)
            co_return;
        const SessionGeneration session;
        co_await contacts->updateContact(*userId);
        if (guard && session.isCurrent())
            loadLocalNames();
    } else if (type == u"user_online"_s || type == u"user_offline"_s) {
        const auto userId = idOf(frame.value(u"user_id"_s));
        if (!userId)
            co_return;
        contacts->updateContactOnlineStatus(*userId, type == u"user_online"_s);
        if (m_selectedContact && m_selectedContact->id() == *userId) {
            if (auto fresh = entry(*userId))
                m_selectedContact = fresh;
            emit changed();
        }
    } else if (type == u"message_edited"_s) {
        co_await onMessageEdited(frame);
    }
}

QCoro::Task<void> ContactsScreenState::onPrivateMessage(QJsonObject frame)
{
    QPointer<ContactsScreenState> guard(this);
    // The decrypted text must not reach a notification or the list after a sign-out.
    const SessionGeneration session;
    const auto sender = idOf(frame.value(u"sender_id"_s));
    if (!sender)
        co_return;
    // One message of a sender at a time: each counts its unread from the entry the one before
    // left, else two close messages both count from the same entry and the first unread is lost.
    while (guard && m_handlingSenders.contains(*sender))
        co_await qCoro(this, &ContactsScreenState::senderHandled);
    if (!guard || !session.isCurrent())
        co_return;
    m_handlingSenders.insert(*sender);
    const qint64 senderId = *sender;
    const auto release = qScopeGuard([guard, senderId] {
        if (guard) {
            guard->m_handlingSenders.remove(senderId);
            emit guard->senderHandled(senderId);
        }
    });
    const auto &active = ScreenEnvironment::current().activeChatId;
    if (active && active() == sender)
        co_return;
    const std::optional<Contact> found = co_await ensureEntry(*sender);
    if (!guard || !found || !session.isCurrent())
        co_return;
    const qint64 n = found->unreadCount();
    const std::optional<qint64> firstUnread = found->firstUnreadMessageId();
    const std::optional<qint64> messageId = idOf(frame.value(u"id"_s));

    const Decrypted decrypted = co_await decryptFor(m_crypto, *found, frame.value(u"content"_s).toString());
    if (!guard || !session.isCurrent())
        co_return;
    const bool ok = decrypted.kind == Decrypted::Kind::ok;
    const QString text = ok ? decrypted.text : u"Новое сообщение"_s;

    const QJsonValue timestamp = frame.value(u"timestamp"_s);
    if (!timestamp.isUndefined() && !timestamp.isNull() && !timestamp.isString())
        co_return;
    co_await showLocalNotification(text, messageId, *sender, timestamp.toString(),
                                   ChatListTexts::senderDisplayName(*found));
    if (!guard || !session.isCurrent())
        co_return;

    qint64 unread = n + 1;
    const QJsonValue given = frame.value(u"unread_count"_s);
    if (!given.isUndefined() && !given.isNull()) {
        const auto parsed = given.isDouble() ? idOf(given) : std::nullopt;
        if (!parsed)
            co_return;
        unread = *parsed;
    }
    ContactUpdate update;
    update.lastMessage = text;
    update.lastMessageTime = serviceTime(timestamp);
    update.isLastMsgDecrypted = ok;
    update.unreadCount = unread;
    update.firstUnreadMessageId = n != 0 ? firstUnread : messageId;
    // This message is now the newest: a later deletion or edit of it must find it in the entry.
    update.lastMessageId = messageId;
    if (ContactProvider *contacts = provider())
        co_await contacts->updateContact(*sender, update);
}

QCoro::Task<void> ContactsScreenState::showLocalNotification(QString text, std::optional<qint64> id,
                                                             qint64 senderId, QString timestamp,
                                                             QString title)
{
    const qint64 notificationId = id ? *id : clockNotificationId();
    const QString time = timestamp.isEmpty() ? IsoTime::write(QDateTime::currentDateTime()) : timestamp;
    const QString payload = NotificationPayload::encode(senderId, time);
    // A notification that fails is only logged: the list update of its frame goes on.
    co_await ChatNotifications::show(senderId, notificationId, title, text, payload);
}

QCoro::Task<void> ContactsScreenState::onMessageSent(QJsonObject frame)
{
    QPointer<ContactsScreenState> guard(this);
    const SessionGeneration session;
    const auto receiver = idOf(frame.value(u"receiver_id"_s));
    if (!receiver)
        co_return;
    const std::optional<Contact> found = co_await ensureEntry(*receiver);
    if (!guard || !found)
        co_return;
    const QString placeholder = ChatListTexts::typePlaceholder(
        MessageModel::parseMessageType(frame.value(u"message_type"_s).toString()));
    QString preview = placeholder;
    bool decryptedFlag = false;
    const QString content = frame.value(u"content"_s).toString();
    if (!content.isEmpty()) {
        const Decrypted decrypted = co_await decryptFor(m_crypto, *found, content);
        if (!guard || !session.isCurrent())
            co_return;
        if (decrypted.kind == Decrypted::Kind::ok) {
            preview = decrypted.text.trimmed().isEmpty() ? placeholder : decrypted.text;
            decryptedFlag = true;
        } else if (decrypted.kind == Decrypted::Kind::failed) {
            // The list shows its decrypting state for it, never the ciphertext.
            preview = content;
        }
    }
    const std::optional<qint64> serverId = idOf(frame.value(u"server_id"_s));
    const QJsonValue timestamp = frame.value(u"timestamp"_s);
    if (!timestamp.isUndefined() && !timestamp.isNull() && !timestamp.isString())
        co_return;
    const std::optional<QDateTime> time = serviceTime(timestamp);
    const std::optional<QString> text = preview.isEmpty() ? std::nullopt : std::optional(preview);
    // Nothing to show would remove the entry: a confirmation never deletes a chat.
    if (!text && !serverId && !time)
        co_return;
    if (ContactProvider *contacts = provider())
        co_await contacts->updateContactLastMessage(*receiver, text, serverId, time, false, decryptedFlag);
    if (!guard)
        co_return;
    if (m_selectedContact && m_selectedContact->id() == *receiver) {
        Contact::Changes changes;
        changes.lastMessage = text;
        changes.lastMessageTime = time;
        changes.lastMessageId = serverId;
        if (decryptedFlag)
            changes.isLastMsgDecrypted = true;
        m_selectedContact = m_selectedContact->copyWith(changes);
    }
}

QCoro::Task<void> ContactsScreenState::onChatDeleted(qint64 contactId)
{
    QPointer<ContactsScreenState> guard(this);
    const std::optional<qint64> me = signedInUserId();
    const auto &dbHook = ScreenEnvironment::current().localDb;
    if (const std::shared_ptr<LocalDbService> db = dbHook ? dbHook() : nullptr) {
        try {
            co_await db->deleteChatHistory(contactId, *me);
        } catch (const std::exception &e) {
            qInfo().noquote() << u"Не удалось удалить локальную историю чата: "_s + failureText(e);
        }
        if (!guard)
            co_return;
    }
    // Only a listed chat is removed: for an absent one the provider would fetch and add the user.
    ContactProvider *contacts = provider();
    if (contacts && entry(contactId))
        co_await contacts->updateContactLastMessage(contactId, std::nullopt, std::nullopt, std::nullopt);
    if (!guard)
        co_return;
    if (m_selectedContact && m_selectedContact->id() == contactId) {
        m_selectedContact.reset();
        m_rows->setSelectedId(std::nullopt);
        syncActiveChat(true);
        emit changed();
    }
}

QCoro::Task<void> ContactsScreenState::onMessageEdited(QJsonObject frame)
{
    QPointer<ContactsScreenState> guard(this);
    const SessionGeneration session;
    const auto messageId = idOf(frame.value(u"message_id"_s));
    const auto sender = idOf(frame.value(u"sender_id"_s));
    if (!messageId || !sender)
        co_return;
    // The service tells both parties: the chat is with the other one.
    const std::optional<qint64> party =
        sender == signedInUserId() ? idOf(frame.value(u"receiver_id"_s)) : sender;
    if (!party)
        co_return;
    const std::optional<Contact> found = co_await ensureEntry(*party);
    if (!guard || !found || found->lastMessageId() != messageId)
        co_return;
    const std::optional<QDateTime> editedAt = serviceTime(frame.value(u"edited_at"_s));
    const Decrypted decrypted = co_await decryptFor(m_crypto, *found, frame.value(u"content"_s).toString());
    if (!guard || !session.isCurrent())
        co_return;
    // A newer message may have come while decrypting: the edit must not bring the old one back.
    const std::optional<Contact> current = entry(*party);
    if (!current || current->lastMessageId() != messageId)
        co_return;
    const bool ok = decrypted.kind == Decrypted::Kind::ok;
    const QString text = ok ? decrypted.text : current->lastMessage().value_or(QString());
    if (ContactProvider *contacts = provider())
        co_await contacts->updateContactLastMessage(*party, text, messageId, editedAt, true, ok);
}
