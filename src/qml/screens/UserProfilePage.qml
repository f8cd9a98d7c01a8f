import QtQuick
import Zanthorvale

// Where another user's profile opens as a page; the profile screen replaces this placeholder.
PlaceholderPage {
    property var userId: null

    routeName: "UserProfileScreen"
}
