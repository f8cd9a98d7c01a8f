#pragma once

#include "presentation/screens/contacts_layout.h"

#include <QObject>

// The main window's two layouts as the user set them: the window's size, the selected tab, the
// rail, the widths the panes were dragged to and the height of an open dialog; the rules they
// follow are ContactsLayout's. Each setter announces its change with changed(). The face drives
// it; the open chat and the search read it, and the search widens a collapsed list.
class MainWindowLayout : public QObject
{
    Q_OBJECT
public:
    static constexpr int chatsTab = 0;
    static constexpr int settingsTab = 1;
    static constexpr int profileTab = 2;

    double windowWidth() const { return m_windowWidth; }
    double windowHeight() const { return m_windowHeight; }
    void setWindowSize(double width, double height);

    bool isWide() const { return ContactsLayout::isWide({m_windowWidth, m_windowHeight}); }
    ContactsLayout::WidthClass widthClass() const { return ContactsLayout::widthClass(m_windowWidth); }
    bool isDesktopLayout() const { return widthClass() == ContactsLayout::WidthClass::desktop; }
    // The wide layout shows its panes, and so a conversation, on the chats tab only.
    bool conversationHidden() const
    {
        return isWide() && (m_selectedTab == settingsTab || m_selectedTab == profileTab);
    }

    int selectedTab() const { return m_selectedTab; }
    void setSelectedTab(int tab);
    bool isRailExpanded() const { return m_isRailExpanded; }
    void setRailExpanded(bool expanded);
    double railWidth() const;

    double listPaneWidth() const { return m_listPaneWidth; }
    double profilePaneWidth() const { return m_profilePaneWidth; }
    // The panes of the wide layout's chats tab, beside the rail.
    ContactsLayout::Panes panes(bool profileWanted) const;
    // Rows show only their avatars.
    bool compactMode() const;
    // A collapsed list grows to its default width; the caller announces the change.
    void widenCollapsedList();

    void beginListDrag();
    void dragListDivider(double x);
    void dragProfileDivider(double x);

    double dialogHeight() const { return m_dialogHeight; }
    // A dialog opens at its first height until its page reports its own.
    void openDialog(double firstHeight);
    void onHeightMeasured(double height);

signals:
    void changed();

private:
    double m_windowWidth = 0;
    double m_windowHeight = 0;
    int m_selectedTab = chatsTab;
    bool m_isRailExpanded = false;
    double m_listPaneWidth = ContactsLayout::defaultListWidth;
    double m_profilePaneWidth = ContactsLayout::defaultProfileWidth;
    double m_dragStartListWidth = 0;
    double m_dialogHeight = ContactsLayout::settingsDialogHeight;
};
