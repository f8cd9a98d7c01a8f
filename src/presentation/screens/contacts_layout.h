#pragma once

#include <QSizeF>

// The sizes and thresholds of the main window's two layouts, as pure functions of the window.
namespace ContactsLayout {

// The shorter side decides between the layouts; the width alone decides where a profile opens.
constexpr double wideMinShorterSide = 600;
constexpr double desktopMinWidth = 1000;
constexpr double tabletMinWidth = 700;

constexpr double railExpandedWidth = 220;
constexpr double railCollapsedWidth = 68;

constexpr double dividerWidth = 8;
constexpr double collapsedListWidth = 80;
constexpr double defaultListWidth = 290;
constexpr double maxListWidth = 500;
constexpr double minChatWidth = 320;
constexpr double profileReserve = 288;
constexpr double minProfileWidth = 280;
constexpr double defaultProfileWidth = 360;
constexpr double maxProfileWidth = 500;

// A drag of an expanded list's divider left of this collapses it; a collapsed one expands right of
// the other.
constexpr double collapseBelowX = 145;
constexpr double expandAboveX = 185;

constexpr double dialogWidth = 520;
constexpr double dialogMinHeight = 200;
constexpr double dialogScreenMargin = 32;
constexpr double settingsDialogHeight = 450;
constexpr double profileDialogHeight = 400;

enum class WidthClass
{
    mobile,
    tablet,
    desktop
};

inline bool isWide(QSizeF window)
{
    return qMin(window.width(), window.height()) >= wideMinShorterSide;
}

inline WidthClass widthClass(double windowWidth)
{
    if (windowWidth >= desktopMinWidth)
        return WidthClass::desktop;
    return windowWidth >= tabletMinWidth ? WidthClass::tablet : WidthClass::mobile;
}

struct Panes
{
    double maxListWidth = 0;
    double listWidth = 0;
    bool profileShown = false;
};

// The panes beside the rail, from the width W available there.
Panes panes(double availableWidth, bool profileWanted, double requestedListWidth);

// The requested list width after a move of its divider to window position x, given the width
// when the drag began.
double draggedListWidth(double dragStartListWidth, double currentListWidth, double x);

// The profile pane's width after a move of its divider to window position x.
double draggedProfileWidth(double windowWidth, double x);

// A height a dialog's page reported, kept inside the window.
double dialogHeight(double reported, double windowHeight);

} // namespace ContactsLayout
