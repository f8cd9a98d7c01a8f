import QtQuick
import Zanthorvale

// Another user's profile as a page of its own: its close button pops it.
UserProfileScreen {
    objectName: "userProfilePage"
}
