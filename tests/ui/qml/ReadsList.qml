import QtQuick
import Zanthorvale

// A plain list over a conversation's messages, 100 pixels a row in a 135-pixel viewport, that
// reports what it shows as the conversation's list does.
Item {
    id: root

    property ChatScreenState chat
    // Off until the test has placed the list: at its first layout the newest end is in view, which
    // reads the whole chat.
    property bool reporting: false

    ListView {
        id: list
        objectName: "readsList"
        width: parent.width
        height: 135
        clip: true
        model: root.chat ? root.chat.messages : null
        delegate: Rectangle {
            required property int index
            width: ListView.view.width
            height: 100
            color: index % 2 ? "#dddddd" : "#bbbbbb"
        }
        onContentYChanged: if (root.chat && root.reporting) root.chat.reportPositions(list)
    }
}
