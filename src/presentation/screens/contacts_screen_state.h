#pragma once

#include "data/models/contact_model.h"
#include "presentation/screens/contacts_layout.h"

#include <QHash>
#include <QObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <optional>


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
    Q_PROPERTY(QVariant profilePaneUserId READ profilePaneUserIdValue NOTIFY changed)
    Q_PROPERTY(QString listPageTitle READ listPageTitle NOTIFY changed)
    Q_PROPERTY(ListContent narrowContent READ narrowContent NOTIFY changed)
    Q_PROPERTY(bool isSearchMode READ isSearchMode NOTIFY changed)
    Q_PROPERTY(bool showSearchButton READ showSearchButton NOTIFY changed)
    Q_PROPERTY(double dialogHeight READ dialogHeight NOTIFY changed)
    Q_PROPERTY(double dialogWidth READ dialogWidth CONSTANT)

public:
    enum class ListContent { ChatsContent, SettingsContent, ProfileContent };
    Q_ENUM(ListContent)
    enum class ProfilePlacement { Pane, Sheet, Page };
    Q_ENUM(ProfilePlacement)
    enum class DialogKind { SettingsDialog, ProfileDialog };
    Q_ENUM(DialogKind)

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

    QString listPageTitle() const;
    ListContent narrowContent() const;
    bool isSearchMode() const { return m_isSearchMode; }
    // Entering widens a collapsed list; leaving clears the query, the chat results and the error.
    Q_INVOKABLE void toggleSearchMode(bool on);
    bool showSearchButton() const;

    double dialogHeight() const { return m_dialogHeight; }
    double dialogWidth() const { return ContactsLayout::dialogWidth; }

    // Opens a chat: drops its local unread counter, moves a desktop profile pane to it, and
    // makes it the process's open chat.
    void selectContact(const Contact &contact);
    Q_INVOKABLE void clearSelectedContact();
    // Where the profile goes, by the window's width; a pane is opened here, the rest are asked for.
    ProfilePlacement openProfile(const Contact &contact);
    Q_INVOKABLE void openSelectedProfile();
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

    // A route above the screen was popped.
    Q_INVOKABLE void refreshData();

signals:
    void changed();
    void profileSheetRequested(qint64 userId);
    void profilePageRequested(qint64 userId);
    void dialogRequested(ContactsScreenState::DialogKind kind);

private:
    ContactsLayout::WidthClass widthClass() const { return ContactsLayout::widthClass(m_windowWidth); }
    ContactsLayout::Panes panes() const;
    void setActiveChatId(std::optional<qint64> id);
    void startContactsLoadTimer();
    void initContacts();

    QVariant targetChatIdValue() const;
    void setTargetChatIdValue(const QVariant &id);
    QVariant selectedContactIdValue() const;
    QVariantMap selectedContactValue() const;
    QVariant profilePaneUserIdValue() const;

    std::optional<qint64> m_targetChatId;
    double m_windowWidth = 0;
    double m_windowHeight = 0;
    std::optional<Contact> m_selectedContact;
    std::optional<Contact> m_profilePaneContact;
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
};
