import QtQuick
import Zanthorvale

// Where an announced call opens; the call screen replaces this placeholder.
PlaceholderPage {
    property string callerName
    property string callId

    routeName: "CallScreen"
}
