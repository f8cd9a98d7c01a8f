#include "presentation/screens/contacts_screen_state.h"

#include "presentation/screen_environment.h"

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

ContactsScreenState::ContactsScreenState(QObject *parent) : QObject(parent) {}

ContactsScreenState::~ContactsScreenState() = default;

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
    emit changed();
}

void ContactsScreenState::selectContact(const Contact &contact)
{
    m_selectedContact = contact;
    m_localUnreadCounts.remove(contact.id());
    if (m_profilePaneContact && isDesktopLayout())
        m_profilePaneContact = contact;
    setActiveChatId(contact.id());
    emit changed();
}

void ContactsScreenState::clearSelectedContact()
{
    m_selectedContact.reset();
    if (m_windowWidth < L::desktopMinWidth)
        m_profilePaneContact.reset();
    setActiveChatId(std::nullopt);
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
    return {{u"userId"_s, c.id()},       {u"username"_s, c.username()}, {u"name"_s, c.name()},
            {u"surname"_s, c.surname()}, {u"isOnline"_s, c.isOnline()}};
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
    startContactsLoadTimer();
}

void ContactsScreenState::startContactsLoadTimer()
{
    if (m_contactsLoadTimer || m_contactsInitialized)
        return;
    // Owned by the state: a screen closed before it fires never loads.
    m_contactsLoadTimer = new QTimer(this);
    m_contactsLoadTimer->setSingleShot(true);
    connect(m_contactsLoadTimer, &QTimer::timeout, this, &ContactsScreenState::initContacts);
    m_contactsLoadTimer->start(firstLoadDelay);
}

void ContactsScreenState::initContacts()
{
    if (m_contactsInitialized)
        return;
    if (m_contactsLoadTimer) {
        m_contactsLoadTimer->deleteLater();
        m_contactsLoadTimer = nullptr;
    }
    m_contactsInitialized = true;
}

void ContactsScreenState::refreshData() {}
