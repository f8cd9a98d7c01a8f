import QtQuick
import QtQuick.Controls
import Zanthorvale

// A page that counts how often the page above it was popped.
Page {
    id: page

    property string routeName
    property int uncoveredCount: 0
    readonly property string observedRoute: RouteObserver.routeName

    RouteObserver.onUncovered: uncoveredCount++

    Label {
        anchors.centerIn: parent
        text: page.routeName
    }
}
