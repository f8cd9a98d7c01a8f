/*
 * Keeps the main window's size, tab, rail state, pane widths and dialog height, and turns them
 * into pane geometry through ContactsLayout. Most setters compare first and emit changed() only on
 * a real change. The dialog-height setters always emit. widenCollapsedList and beginListDrag emit
 * nothing.
 */
#include "presentation/screens/main_window/main_window_layout.h"

namespace L = ContactsLayout;

void MainWindowLayout::setWindowSize(double width, double height)
{
    if (width == m_windowWidth && height == m_windowHeight)
        return;
    m_windowWidth = width;
    m_windowHeight = height;
    emit changed();
}

void MainWindowLayout::setSelectedTab(int tab)
{
    if (tab == m_selectedTab)
        return;
    m_selectedTab = tab;
    emit changed();
}

void MainWindowLayout::setRailExpanded(bool expanded)
{
    if (expanded == m_isRailExpanded)
        return;
    m_isRailExpanded = expanded;
    emit changed();
}

double MainWindowLayout::railWidth() const
{
    return m_isRailExpanded ? L::railExpandedWidth : L::railCollapsedWidth;
}

L::Panes MainWindowLayout::panes(bool profileWanted) const
{
    // The panes share only the width left after the rail. For example, a 1200-wide window with a
    // collapsed rail gives ContactsLayout 1200 minus railCollapsedWidth.
    return L::panes(m_windowWidth - railWidth(), profileWanted, m_listPaneWidth);
}

bool MainWindowLayout::compactMode() const
{
    // Both conditions must hold, so a window narrower than tabletMinWidth is never compact,
    // however narrow its list.
    return m_windowWidth >= L::tabletMinWidth && m_listPaneWidth <= L::collapsedListWidth;
}

void MainWindowLayout::widenCollapsedList()
{
    // A list wider than the collapsed width keeps its dragged width.
    if (m_listPaneWidth <= L::collapsedListWidth)
        m_listPaneWidth = L::defaultListWidth;
}

void MainWindowLayout::beginListDrag()
{
    // Drag positions are measured from this start width, so a drag must begin here; the field
    // starts at 0.
    m_dragStartListWidth = m_listPaneWidth;
}

void MainWindowLayout::dragListDivider(double x)
{
    // The new width comes from the start width, the current width and the pointer x. A result
    // equal to the current width emits nothing, so repeated events at the same place stay quiet.
    const double width = L::draggedListWidth(m_dragStartListWidth, m_listPaneWidth, x);
    if (width == m_listPaneWidth)
        return;
    m_listPaneWidth = width;
    emit changed();
}

void MainWindowLayout::dragProfileDivider(double x)
{
    const double width = L::draggedProfileWidth(m_windowWidth, x);
    if (width == m_profilePaneWidth)
        return;
    m_profilePaneWidth = width;
    emit changed();
}

void MainWindowLayout::openDialog(double firstHeight)
{
    m_dialogHeight = firstHeight;
    emit changed();
}

void MainWindowLayout::onHeightMeasured(double height)
{
    // The reported height is limited through ContactsLayout by the window height, and changed() is
    // emitted even when the value did not change.
    m_dialogHeight = L::dialogHeight(height, m_windowHeight);
    emit changed();
}
