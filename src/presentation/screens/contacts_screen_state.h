#pragma once

#include "presentation/screens/main_window/chat_list.h"
#include "presentation/screens/main_window/chat_search.h"
#include "presentation/screens/main_window/launch_target.h"
#include "presentation/screens/main_window/main_window_context.h"
#include "presentation/screens/main_window/main_window_events.h"
#include "presentation/screens/main_window/main_window_layout.h"
#include "presentation/screens/main_window/selected_chat.h"
#include "presentation/screens/self_update.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

class ChatListRows;

// The main window's state as ContactsScreen.qml sees it: the properties it binds and the actions
// it forwards, and nothing more. The work is done by the parts under main_window/, which this
// class owns and wires: the layout, the open chat, the chat list with its loads, the launch
// target, the search and the live events. C++ reaches a part through its accessor.
class ContactsScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant targetChatId READ targetChatIdValue WRITE setTargetChatIdValue NOTIFY changed)
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY changed)
    Q_PROPERTY(double windowHeight READ windowHeight WRITE setWindowHeight NOTIFY changed)
    Q_PROPERTY(bool isWide READ isWide NOTIFY changed)
    Q_PROPERTY(bool isDesktopLayout READ isDesktopLayout NOTIFY changed)
    Q_PROPERTY(bool isTabletLayout READ isTabletLayout NOTIFY changed)
    Q_PROPERTY(bool isMobileLayout READ isMobileLayout NOTIFY changed)
    Q_PROPERTY(int selectedTab READ selectedTab WRITE setSelectedTab NOTIFY changed)
    Q_PROPERTY(bool isRailExpanded READ isRailExpanded WRITE setRailExpanded NOTIFY changed)
    Q_PROPERTY(double railWidth READ railWidth NOTIFY changed)
    Q_PROPERTY(double listPaneWidth READ listPaneWidth NOTIFY changed)
    Q_PROPERTY(double profilePaneWidth READ profilePaneWidth NOTIFY changed)
    Q_PROPERTY(double listWidth READ listWidth NOTIFY changed)
    Q_PROPERTY(double maxListWidth READ maxListWidth NOTIFY changed)
    Q_PROPERTY(bool profilePaneShown READ profilePaneShown NOTIFY changed)
    Q_PROPERTY(bool compactMode READ compactMode NOTIFY changed)
    Q_PROPERTY(bool narrowShowsChat READ narrowShowsChat NOTIFY changed)
    Q_PROPERTY(QVariant selectedContactId READ selectedContactIdValue NOTIFY changed)
    Q_PROPERTY(QVariantMap selectedContact READ selectedContactValue NOTIFY changed)
    // The open chat's Contact in a QVariant, for the conversation view; null without one.
    Q_PROPERTY(QVariant selectedChat READ selectedChatValue NOTIFY changed)
    Q_PROPERTY(QVariant profilePaneUserId READ profilePaneUserIdValue NOTIFY changed)
    Q_PROPERTY(QString listPageTitle READ listPageTitle NOTIFY changed)
    Q_PROPERTY(ListContent narrowContent READ narrowContent NOTIFY changed)
    Q_PROPERTY(bool isSearchMode READ isSearchMode NOTIFY changed)
    Q_PROPERTY(bool showSearchButton READ showSearchButton NOTIFY changed)
    Q_PROPERTY(double dialogHeight READ dialogHeight NOTIFY changed)
    Q_PROPERTY(double dialogWidth READ dialogWidth CONSTANT)
    Q_PROPERTY(QAbstractItemModel *chatRows READ chatRows CONSTANT)
    Q_PROPERTY(bool listLoading READ listLoading NOTIFY listChanged)
    Q_PROPERTY(QString listError READ listError NOTIFY listChanged)
    Q_PROPERTY(bool listEmpty READ listEmpty NOTIFY listChanged)
    Q_PROPERTY(bool listSettled READ listSettled NOTIFY changed)
    Q_PROPERTY(QString searchQuery READ searchQuery NOTIFY changed)
    Q_PROPERTY(SearchView searchView READ searchView NOTIFY changed)
    Q_PROPERTY(QString searchErrorText READ searchErrorText NOTIFY changed)
    Q_PROPERTY(QVariantList searchItems READ searchItems NOTIFY changed)
    Q_PROPERTY(SelfUpdate *selfUpdate READ selfUpdate CONSTANT)

public:
    enum class ListContent
    {
        ChatsContent,
        SettingsContent,
        ProfileContent
    };
    Q_ENUM(ListContent)
    enum class ProfilePlacement
    {
        Pane,
        Sheet,
        Page
    };
    Q_ENUM(ProfilePlacement)
    enum class DialogKind
    {
        SettingsDialog,
        ProfileDialog
    };
    Q_ENUM(DialogKind)
    // What the search results view shows, first matching case first.
    enum class SearchView
    {
        ErrorView,
        TooShortView,
        SearchingView,
        NothingView,
        ResultsView
    };
    Q_ENUM(SearchView)

    static constexpr int chatsTab = MainWindowLayout::chatsTab;
    static constexpr int settingsTab = MainWindowLayout::settingsTab;
    static constexpr int profileTab = MainWindowLayout::profileTab;

    explicit ContactsScreenState(QObject *parent = nullptr);

    // --- the parts ---

    SelectedChat &selection() { return m_selectedChat; }
    ChatList &chatList() { return m_list; }
    ChatSearch &search() { return m_search; }
    MainWindowEvents &events() { return m_events; }

    // --- shell and layout ---

    std::optional<qint64> targetChatId() const { return m_launch.targetChatId(); }
    void setTargetChatId(std::optional<qint64> id) { m_launch.setTargetChatId(id); }

    double windowWidth() const { return m_layout.windowWidth(); }
    double windowHeight() const { return m_layout.windowHeight(); }
    void setWindowWidth(double width) { m_layout.setWindowSize(width, m_layout.windowHeight()); }
    void setWindowHeight(double height) { m_layout.setWindowSize(m_layout.windowWidth(), height); }
    void setWindowSize(double width, double height) { m_layout.setWindowSize(width, height); }

    bool isWide() const { return m_layout.isWide(); }
    bool isDesktopLayout() const { return m_layout.isDesktopLayout(); }
    bool isTabletLayout() const { return m_layout.widthClass() == ContactsLayout::WidthClass::tablet; }
    bool isMobileLayout() const { return m_layout.widthClass() == ContactsLayout::WidthClass::mobile; }

    int selectedTab() const { return m_layout.selectedTab(); }
    void setSelectedTab(int tab) { m_layout.setSelectedTab(tab); }
    bool isRailExpanded() const { return m_layout.isRailExpanded(); }
    void setRailExpanded(bool expanded) { m_layout.setRailExpanded(expanded); }
    double railWidth() const { return m_layout.railWidth(); }
    Q_INVOKABLE void toggleRail() { setRailExpanded(!isRailExpanded()); }

    double listPaneWidth() const { return m_layout.listPaneWidth(); }
    double profilePaneWidth() const { return m_layout.profilePaneWidth(); }
    // The panes of the wide layout's chats tab, beside the rail.
    double listWidth() const { return panes().listWidth; }
    double maxListWidth() const { return panes().maxListWidth; }
    bool profilePaneShown() const { return panes().profileShown; }
    // Rows show only their avatars.
    bool compactMode() const { return m_layout.compactMode(); }
    Q_INVOKABLE void beginListDrag() { m_layout.beginListDrag(); }
    Q_INVOKABLE void dragListDivider(double x) { m_layout.dragListDivider(x); }
    Q_INVOKABLE void dragProfileDivider(double x) { m_layout.dragProfileDivider(x); }

    QString listPageTitle() const;
    ListContent narrowContent() const;
    bool showSearchButton() const;

    double dialogHeight() const { return m_layout.dialogHeight(); }
    double dialogWidth() const { return ContactsLayout::dialogWidth; }
    Q_INVOKABLE void showSettingsDialog();
    Q_INVOKABLE void showProfileDialog();
    Q_INVOKABLE void onHeightMeasured(double height) { m_layout.onHeightMeasured(height); }

    // A back request: false when it was taken to close the narrow layout's chat instead.
    Q_INVOKABLE bool handleBack();

    // --- the open chat and the profile ---

    bool narrowShowsChat() const { return m_selectedChat.narrowShowsChat(); }
    Q_INVOKABLE void clearSelectedContact() { m_selectedChat.clearSelectedContact(); }
    // Where the profile goes, by the window's width; a pane is opened here, the rest are asked for.
    ProfilePlacement openProfile(const Contact &contact);
    Q_INVOKABLE void openSelectedProfile();
    // The open chat's Contact in a QVariant when its id is this one, else null.
    Q_INVOKABLE QVariant chatOf(const QVariant &userId) const;
    Q_INVOKABLE void closeProfilePane() { m_selectedChat.closeProfilePane(); }
    // The wide chat pane read one incoming message; nextUnreadId is null when none is left.
    Q_INVOKABLE void messageRead(qint64 contactId, const QVariant &nextUnreadId);

    // --- the chat list ---

    // Start-up: the chat list's first load is scheduled once the window has drawn its first frame.
    Q_INVOKABLE void watchFirstFrame(QQuickWindow *window);
    // A route above the screen was popped.
    Q_INVOKABLE void refreshData() { m_list.refreshData(); }
    QAbstractItemModel *chatRows() const;
    bool listLoading() const { return m_list.listLoading(); }
    QString listError() const { return m_list.listError(); }
    bool listEmpty() const { return m_list.listEmpty(); }
    // The chat list's first load has ended, with its names and previews.
    bool listSettled() const { return m_list.contactsInitialized(); }
    // A row or a search result was tapped.
    void selectContactById(qint64 userId);
    void selectSearchResult(qint64 userId) { m_search.selectSearchResult(userId); }
    // The view's form: the id as the decimal text its rows carry.
    Q_INVOKABLE void selectContactById(const QString &userId);
    Q_INVOKABLE void selectSearchResult(const QString &userId);

    // --- search ---

    bool isSearchMode() const { return m_search.isSearchMode(); }
    Q_INVOKABLE void toggleSearchMode(bool on) { m_search.toggleSearchMode(on); }
    QString searchQuery() const { return m_search.searchQuery(); }
    SearchView searchView() const;
    QString searchErrorText() const { return m_search.searchErrorText(); }
    QVariantList searchItems() const { return m_search.searchItems(); }
    Q_INVOKABLE void onSearchQueryChanged(const QString &text) { m_search.onSearchQueryChanged(text); }
    Q_INVOKABLE void submitSearch() { m_search.submitSearch(); }

    // The update offer under the chat list.
    SelfUpdate *selfUpdate() const { return m_selfUpdate; }

signals:
    void changed();
    // The chat list itself changed: only what is read from it is re-evaluated, not the layout.
    void listChanged();
    void profileSheetRequested(qint64 userId);
    void profilePageRequested(qint64 userId);
    void dialogRequested(ContactsScreenState::DialogKind kind);

private:
    ContactsLayout::Panes panes() const { return m_layout.panes(m_selectedChat.profilePaneWanted()); }
    // Sign-out emptied the chat list: everything taken from it goes too.
    void forgetChatList();

    QVariant targetChatIdValue() const;
    void setTargetChatIdValue(const QVariant &id);
    QVariant selectedContactIdValue() const;
    QVariantMap selectedContactValue() const;
    QVariant selectedChatValue() const;
    QVariant profilePaneUserIdValue() const;

    // In the order they stand on each other: a part is made after, and goes before, those it uses.
    ChatListRows *m_rows;
    SelfUpdate *m_selfUpdate;
    MainWindowContext m_context;
    MainWindowLayout m_layout;
    SelectedChat m_selectedChat;
    LaunchTarget m_launch;
    ChatList m_list;
    ChatSearch m_search;
    MainWindowEvents m_events;
};
