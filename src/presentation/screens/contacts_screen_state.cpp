/*
 * Gives the QML screen its properties and actions by forwarding them to the owned parts. The
 * constructor folds every part's change signal into one changed signal, which also raises
 * listChanged and resyncs the open chat. Optional ids cross to QML as QVariants, where null stands
 * for none.
 */
#include "presentation/screens/contacts_screen_state.h"

#include "logic/contact_provider.h"
#include "presentation/qml_id.h"
#include "presentation/widgets/chat_list_rows.h"

using namespace Qt::StringLiterals;

namespace {

// An absent id becomes a QVariant holding nullptr, so QML sees null rather than 0.
QVariant optionalId(const std::optional<qint64> &id)
{
    return id ? QVariant(*id) : QVariant::fromValue(nullptr);
}

// Invalid, null or non-numeric values give none. A QVariant of the text "42" gives 42, one of
// "abc" gives none.
std::optional<qint64> idFromVariant(const QVariant &value)
{
    bool ok = false;
    const qint64 id = value.toLongLong(&ok);
    if (!value.isValid() || value.isNull() || !ok)
        return std::nullopt;
    return id;
}

} // namespace

// Members are built in declaration order, so m_rows and m_selfUpdate exist before the parts that
// take them.
ContactsScreenState::ContactsScreenState(QObject *parent)
    : QObject(parent), m_rows(new ChatListRows(this)), m_selfUpdate(new SelfUpdate(this)),
      m_context(*this, *m_rows), m_selectedChat(m_context, m_layout), m_launch(m_context, m_selectedChat),
      m_list(m_context, m_launch, *m_selfUpdate), m_search(m_context, m_list, m_selectedChat, m_layout),
      m_events(m_context, m_list, m_selectedChat)
{
    connect(&m_layout, &MainWindowLayout::changed, this, &ContactsScreenState::changed);
    connect(&m_selectedChat, &SelectedChat::changed, this, &ContactsScreenState::changed);
    connect(&m_list, &ChatList::changed, this, &ContactsScreenState::changed);
    connect(&m_search, &ChatSearch::changed, this, &ContactsScreenState::changed);
    // Without a provider the rows get no contacts model and sign-out never reaches forgetChatList.
    if (ContactProvider *contacts = m_context.provider()) {
        m_rows->setContacts(contacts->model());
        connect(contacts, &ContactProvider::changed, this, &ContactsScreenState::listChanged);
        connect(contacts, &ContactProvider::cleared, this, &ContactsScreenState::forgetChatList);
    }
    // Every change refreshes the list-bound properties too; a list change alone leaves the layout
    // properties alone.
    connect(this, &ContactsScreenState::changed, this, &ContactsScreenState::listChanged);
    // A layout or tab change that takes the conversation view away also ends the open chat.
    connect(this, &ContactsScreenState::changed, &m_selectedChat, [this] { m_selectedChat.syncActiveChat(); });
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

// The checks run in order: a wide window shows chats whatever tab is selected, and only a narrow
// one follows the tab.
ContactsScreenState::ListContent ContactsScreenState::narrowContent() const
{
    // The wide list pane always holds the chat list.
    if (isWide())
        return ListContent::ChatsContent;
    if (selectedTab() == settingsTab)
        return ListContent::SettingsContent;
    if (selectedTab() == profileTab)
        return ListContent::ProfileContent;
    return ListContent::ChatsContent;
}

bool ContactsScreenState::showSearchButton() const
{
    return narrowContent() == ListContent::ChatsContent && !isSearchMode();
}

void ContactsScreenState::showSettingsDialog()
{
    // The layout gets the dialog's starting height before the view is asked to open it.
    m_layout.openDialog(ContactsLayout::settingsDialogHeight);
    emit dialogRequested(DialogKind::SettingsDialog);
}

void ContactsScreenState::showProfileDialog()
{
    m_layout.openDialog(ContactsLayout::profileDialogHeight);
    emit dialogRequested(DialogKind::ProfileDialog);
}

bool ContactsScreenState::handleBack()
{
    // Back in the narrow layout's chat only closes the chat; true lets the caller handle back
    // itself.
    if (narrowShowsChat()) {
        clearSelectedContact();
        return false;
    }
    return true;
}

ContactsScreenState::ProfilePlacement ContactsScreenState::openProfile(const Contact &contact)
{
    // A desktop window opens the pane here; a tablet or mobile window only emits a request and
    // leaves the opening to the view.
    switch (m_layout.widthClass()) {
    case ContactsLayout::WidthClass::desktop:
        m_selectedChat.showProfilePane(contact);
        return ProfilePlacement::Pane;
    case ContactsLayout::WidthClass::tablet:
        emit profileSheetRequested(contact.id());
        return ProfilePlacement::Sheet;
    case ContactsLayout::WidthClass::mobile:
        break;
    }
    emit profilePageRequested(contact.id());
    return ProfilePlacement::Page;
}

void ContactsScreenState::openSelectedProfile()
{
    if (const auto &selected = m_selectedChat.selectedContact())
        openProfile(*selected);
}

QVariant ContactsScreenState::chatOf(const QVariant &userId) const
{
    const std::optional<qint64> id = idFromVariant(userId);
    // Both sides must hold a value, so a null or unreadable userId gives null even when no chat is
    // open.
    return id && id == m_selectedChat.selectedId() ? selectedChatValue() : QVariant::fromValue(nullptr);
}

void ContactsScreenState::messageRead(qint64 contactId, const QVariant &nextUnreadId)
{
    m_selectedChat.onMessageRead(contactId, idFromVariant(nextUnreadId));
}

void ContactsScreenState::watchFirstFrame(QQuickWindow *window)
{
    if (!window)
        return;
    // frameSwapped comes from the render thread; the list answers on its own.
    connect(window, &QQuickWindow::frameSwapped, &m_list, &ChatList::onFirstFrame,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}

QAbstractItemModel *ContactsScreenState::chatRows() const
{
    return m_rows;
}

void ContactsScreenState::selectContactById(qint64 userId)
{
    // An id with no entry is ignored.
    if (const auto found = m_context.entry(userId))
        m_selectedChat.selectContact(*found);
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

ContactsScreenState::SearchView ContactsScreenState::searchView() const
{
    // The first matching case wins: an error shows even when the query is also too short.
    if (m_search.searchError())
        return SearchView::ErrorView;
    if (m_search.queryTooShort())
        return SearchView::TooShortView;
    if (m_search.isSearching())
        return SearchView::SearchingView;
    if (!m_search.hasResults())
        return SearchView::NothingView;
    return SearchView::ResultsView;
}

void ContactsScreenState::forgetChatList()
{
    // Names, search state and selection are all dropped, then one changed refreshes every binding.
    m_list.forgetLocalNames();
    m_search.forget();
    m_selectedChat.forget();
    emit changed();
}

QVariant ContactsScreenState::targetChatIdValue() const
{
    return optionalId(targetChatId());
}

void ContactsScreenState::setTargetChatIdValue(const QVariant &id)
{
    // A value that does not read as a number clears the target.
    setTargetChatId(idFromVariant(id));
    emit changed();
}

QVariant ContactsScreenState::selectedContactIdValue() const
{
    return optionalId(m_selectedChat.selectedId());
}

QVariantMap ContactsScreenState::selectedContactValue() const
{
    const auto &selected = m_selectedChat.selectedContact();
    // With no open chat QML gets an empty map rather than null.
    if (!selected)
        return {};
    const Contact &c = *selected;
    return {{u"userId"_s, c.id()},
            {u"username"_s, c.username()},
            {u"name"_s, c.name()},
            {u"surname"_s, c.surname()},
            {u"isOnline"_s, c.isOnline()}};
}

QVariant ContactsScreenState::selectedChatValue() const
{
    const auto &selected = m_selectedChat.selectedContact();
    return selected ? QVariant::fromValue(*selected) : QVariant::fromValue(nullptr);
}

QVariant ContactsScreenState::profilePaneUserIdValue() const
{
    // Null whenever no profile pane contact is set.
    return optionalId(m_selectedChat.profilePaneContact() ? std::optional(m_selectedChat.profilePaneContact()->id())
                                                      : std::nullopt);
}
