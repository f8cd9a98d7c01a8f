/*
 * Pure layout arithmetic on the ContactsLayout constants: pane widths for the width beside the
 * rail, the list and profile widths a divider drag asks for, and a dialog height kept inside the
 * window. Nothing is stored; callers keep the requested widths and pass them back in.
 */
#include "presentation/screens/contacts_layout.h"

#include <algorithm>

namespace ContactsLayout {

Panes panes(double availableWidth, bool profileWanted, double requestedListWidth)
{
    Panes result;
    const double reserve = profileWanted ? profileReserve : 0;
    // The list may grow only as far as still leaves the chat and the divider their room, and the
    // profile its reserve when one is wanted. Example: W 1200 with a profile gives 1200-288-320-8
    // = 584, clamped to 500.
    result.maxListWidth =
        std::clamp(availableWidth - reserve - minChatWidth - dividerWidth, collapsedListWidth, maxListWidth);
    result.listWidth = std::clamp(requestedListWidth, collapsedListWidth, result.maxListWidth);
    // The profile shows only when the chosen list, divider, chat and profile minimums all fit:
    // with a list of 290, W must exceed 898.
    result.profileShown =
        profileWanted && availableWidth > result.listWidth + dividerWidth + minChatWidth + minProfileWidth;
    return result;
}

double draggedListWidth(double dragStartListWidth, double currentListWidth, double x)
{
    // The gap between collapseBelowX and expandAboveX keeps a drag near one threshold from
    // flipping the list back and forth.
    if (dragStartListWidth > collapsedListWidth)
        return x < collapseBelowX ? collapsedListWidth : std::clamp(x, defaultListWidth, maxListWidth);
    // A collapsed list stays as it is until the drag passes expandAboveX.
    return x > expandAboveX ? std::clamp(x, defaultListWidth, maxListWidth) : currentListWidth;
}

double draggedProfileWidth(double windowWidth, double x)
{
    return std::clamp(windowWidth - x, minProfileWidth, maxProfileWidth);
}

double dialogHeight(double reported, double windowHeight)
{
    // A window too low for the minimum keeps the minimum rather than an inverted range.
    return std::clamp(reported, dialogMinHeight,
                      std::max(dialogMinHeight, windowHeight - dialogScreenMargin));
}

} // namespace ContactsLayout
