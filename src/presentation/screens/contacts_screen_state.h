#pragma once

#include "data/models/contact_model.h"
#include "presentation/screens/contacts_layout.h"
#include "presentation/screens/self_update.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QVariantList>

#include <QAbstractItemModel>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

class ChatListRows;
class ContactProvider;
class CryptoService;
class QTimer;

// The main window's state: which layout and panes the window gets, the open chat, the profile
// pane, tabs, rail, dialogs and the process-wide open-chat id. ContactsScreen.qml lays it out.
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

    static constexpr int chatsTab = 0;
    static constexpr int settingsTab = 1;
    static constexpr int profileTab = 2;

    explicit ContactsScreenState(QObject *parent = nullptr);
    ~ContactsScreenState() override;

    std::optional<qint64> targetChatId() const { return m_targetChatId; }
    void setTargetChatId(std::optional<qint64> id) { m_targetChatId = id; }

    double windowWidth() const { return m_windowWidth; }
    double windowHeight() const { return m_windowHeight; }
    void setWindowWidth(double width);
    void setWindowHeight(double height);
    void setWindowSize(double width, double height);

    bool isWide() const { return ContactsLayout::isWide({m_windowWidth, m_windowHeight}); }
    bool isDesktopLayout() const { return widthClass() == ContactsLayout::WidthClass::desktop; }
    bool isTabletLayout() const { return widthClass() == ContactsLayout::WidthClass::tablet; }
    bool isMobileLayout() const { return widthClass() == ContactsLayout::WidthClass::mobile; }

    int selectedTab() const { return m_selectedTab; }
    void setSelectedTab(int tab);
    bool isRailExpanded() const { return m_isRailExpanded; }
    void setRailExpanded(bool expanded);
    double railWidth() const;

    double listPaneWidth() const { return m_listPaneWidth; }
    double profilePaneWidth() const { return m_profilePaneWidth; }
    // The panes of the wide layout's chats tab, beside the rail.
    double listWidth() const { return panes().listWidth; }
    double maxListWidth() const { return panes().maxListWidth; }
    bool profilePaneWanted() const { return m_profilePaneContact.has_value() && isDesktopLayout(); }
    bool profilePaneShown() const { return panes().profileShown; }
    // Rows show only their avatars.
    bool compactMode() const;

    const std::optional<Contact> &selectedContact() const { return m_selectedContact; }
    const std::optional<Contact> &profilePaneContact() const { return m_profilePaneContact; }
    bool narrowShowsChat() const { return !isWide() && m_selectedContact.has_value(); }
    // The chat whose conversation view is on screen: the selected one, unless the layout shows
    // something else in its place (the wide layout's settings or profile tab). The process-wide
    // open-chat id follows it.
    std::optional<qint64> shownChatId() const;

    QString listPageTitle() const;
    ListContent narrowContent() const;
    bool isSearchMode() const { return m_isSearchMode; }
    // Entering widens a collapsed list; leaving clears the query, the chat results and the error.
    Q_INVOKABLE void toggleSearchMode(bool on);
    bool showSearchButton() const;

    double dialogHeight() const { return m_dialogHeight; }
    double dialogWidth() const { return ContactsLayout::dialogWidth; }

    // Opens a chat: drops its local unread counter, moves a desktop profile pane to it, and
    // makes it the process's open chat while its view is shown.
    void selectContact(const Contact &contact);
    Q_INVOKABLE void clearSelectedContact();
    // Where the profile goes, by the window's width; a pane is opened here, the rest are asked for.
    ProfilePlacement openProfile(const Contact &contact);
    Q_INVOKABLE void openSelectedProfile();
    // The open chat's Contact in a QVariant when its id is this one, else null.
    Q_INVOKABLE QVariant chatOf(const QVariant &userId) const;
    Q_INVOKABLE void closeProfilePane();

    Q_INVOKABLE void toggleRail() { setRailExpanded(!m_isRailExpanded); }
    Q_INVOKABLE void beginListDrag();
    Q_INVOKABLE void dragListDivider(double x);
    Q_INVOKABLE void dragProfileDivider(double x);

    Q_INVOKABLE void showSettingsDialog();
    Q_INVOKABLE void showProfileDialog();
    Q_INVOKABLE void onHeightMeasured(double height);

    // A back request: false when it was taken to close the narrow layout's chat instead.
    Q_INVOKABLE bool handleBack();

    // Start-up: onFirstFrame once the window has drawn the screen, then the delayed first load.
    Q_INVOKABLE void watchFirstFrame(QQuickWindow *window);
    void onFirstFrame();
    bool contactsInitialized() const { return m_contactsInitialized; }
    bool contactsLoadPending() const { return m_contactsLoadTimer != nullptr; }
    // The delay of the first load after the first frame; tests shorten it.
    std::chrono::milliseconds firstLoadDelay{std::chrono::seconds(2)};

    // A route above the screen was popped: the list and the local names again.
    Q_INVOKABLE void refreshData();

    // --- chat list ---

    QAbstractItemModel *chatRows() const;
    // The provider is loading, or the first load has not ended while nothing is listed yet.
    bool listLoading() const;
    // The provider's load failure without its "Exception: ".
    QString listError() const;
    bool listEmpty() const;
    const QHash<qint64, QString> &localNames() const { return m_localNames; }
    const QHash<qint64, qint64> &localUnreadCounts() const { return m_localUnreadCounts; }

    // Device-local names of every entry, from "firstname_" and "lastname_" + id.
    void loadLocalNames();
    // A row or a search result was tapped.
    void selectContactById(qint64 userId);
    void selectSearchResult(qint64 userId);
    // The view's form: the id as the decimal text its rows carry.
    Q_INVOKABLE void selectContactById(const QString &userId);
    Q_INVOKABLE void selectSearchResult(const QString &userId);
    // The wide chat pane read one incoming message; nextUnreadId is null when none is left.
    QCoro::Task<void> onMessageRead(qint64 contactId, std::optional<qint64> nextUnreadId);
    Q_INVOKABLE void messageRead(qint64 contactId, const QVariant &nextUnreadId);

    // --- search ---

    QString searchQuery() const { return m_searchQuery; }
    SearchView searchView() const;
    QString searchErrorText() const;
    QVariantList searchItems() const;
    const QList<Contact> &searchChatResults() const { return m_searchChatResults; }
    const QList<Contact> &searchUserResults() const { return m_searchUserResults; }
    bool isSearching() const { return m_isSearching; }
    const std::optional<QString> &searchError() const { return m_searchError; }
    // The text changed: search once it has rested this long. Tests shorten it.
    std::chrono::milliseconds searchDebounceDelay{250};
    Q_INVOKABLE void onSearchQueryChanged(const QString &text);
    // Submitting the field searches at once.
    Q_INVOKABLE void submitSearch();
    QCoro::Task<void> executeSearch(QString text);

    // The update offer under the chat list.
    SelfUpdate *selfUpdate() const { return m_selfUpdate; }

    // --- real-time events ---

    // One frame of the socket; returns when its work is done.
    QCoro::Task<void> handleIncomingMessage(QJsonObject frame);

signals:
    void changed();
    // The chat list itself changed: only what is read from it is re-evaluated, not the layout.
    void listChanged();
    void profileSheetRequested(qint64 userId);
    void profilePageRequested(qint64 userId);
    void dialogRequested(ContactsScreenState::DialogKind kind);
    // A fetch for a missing entry ended.
    void entryEnsured(qint64 userId);
    // A sender's incoming message has been handled.
    void senderHandled(qint64 userId);

private:
    ContactsLayout::WidthClass widthClass() const { return ContactsLayout::widthClass(m_windowWidth); }
    ContactsLayout::Panes panes() const;
    void setActiveChatId(std::optional<qint64> id);
    // The open-chat id follows shownChatId(); always written when forced.
    void syncActiveChat(bool force = false);
    // Sign-out emptied the chat list: everything taken from it goes too.
    void forgetChatList();
    void startContactsLoadTimer();
    QCoro::Task<void> initContacts();
    QCoro::Task<void> refreshInBackground();
    void onFrame(const QJsonObject &frame);
    void checkSavedNotificationTarget();
    void navigateToTargetChatWithId(qint64 id);
    ContactProvider *provider() const;
    std::optional<Contact> entry(qint64 userId) const;
    std::optional<qint64> signedInUserId() const;
    void setSelected(std::optional<Contact> contact);

    struct Decrypted;
    static QCoro::Task<Decrypted> decryptFor(std::shared_ptr<CryptoService> crypto, Contact peer,
                                             QString cipher);
    // The entry of a user, fetched and appended once when it is missing.
    QCoro::Task<std::optional<Contact>> ensureEntry(qint64 userId);
    QCoro::Task<void> onPrivateMessage(QJsonObject frame);
    QCoro::Task<void> onMessageSent(QJsonObject frame);
    QCoro::Task<void> onChatDeleted(qint64 contactId);
    QCoro::Task<void> onMessageEdited(QJsonObject frame);
    QCoro::Task<void> showLocalNotification(QString text, std::optional<qint64> id, qint64 senderId,
                                            QString timestamp, QString title);

    QVariant targetChatIdValue() const;
    void setTargetChatIdValue(const QVariant &id);
    QVariant selectedContactIdValue() const;
    QVariantMap selectedContactValue() const;
    QVariant selectedChatValue() const;
    QVariant profilePaneUserIdValue() const;

    std::optional<qint64> m_targetChatId;
    double m_windowWidth = 0;
    double m_windowHeight = 0;
    std::optional<Contact> m_selectedContact;
    std::optional<Contact> m_profilePaneContact;
    // The open-chat id this screen last set.
    std::optional<qint64> m_activeChat;
    double m_listPaneWidth = ContactsLayout::defaultListWidth;
    double m_profilePaneWidth = ContactsLayout::defaultProfileWidth;
    double m_dragStartListWidth = 0;
    int m_selectedTab = chatsTab;
    bool m_isRailExpanded = false;
    bool m_isSearchMode = false;
    double m_dialogHeight = ContactsLayout::settingsDialogHeight;
    QHash<qint64, qint64> m_localUnreadCounts;
    bool m_contactsInitialized = false;
    QTimer *m_contactsLoadTimer = nullptr;
    std::shared_ptr<CryptoService> m_crypto;
    ChatListRows *m_rows;
    QHash<qint64, QString> m_localNames;

    QString m_searchQuery;
    QList<Contact> m_searchChatResults;
    QList<Contact> m_searchUserResults;
    bool m_isSearching = false;
    std::optional<QString> m_searchError;
    QTimer *m_searchDebounce = nullptr;
    quint64 m_searchGeneration = 0;

    SelfUpdate *m_selfUpdate;

    // Users being fetched for a missing entry; a second frame waits for the first fetch.
    QSet<qint64> m_ensuring;
    // Senders whose incoming message is being handled; their next one waits for it.
    QSet<qint64> m_handlingSenders;
};
