import QtQuick
import QtQuick.Controls
import Zanthorvale

// A call the service announced: who calls, and a button that hangs up and closes the page.
Page {
    id: page
    objectName: "callScreen"

    property string receiverName
    property string callId

    background: Rectangle { color: "black" }

    CallScreenState {
        id: call
        objectName: "callScreenState"
        receiverName: page.receiverName
        callId: page.callId
    }

    Label {
        objectName: "callerName"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 48)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        // A name from the service: however long, it stays clear of the button.
        maximumLineCount: 3
        elide: Text.ElideRight
        text: call.receiverName
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 24
    }

    AbstractButton {
        id: hangUp
        objectName: "hangUpButton"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 50
        width: 64
        height: 64
        padding: 13
        enabled: !call.hungUp
        onClicked: {
            call.hangUp()
            if (Navigator.canPop())
                Navigator.pop()
        }
        background: Rectangle {
            radius: width / 2
            color: hangUp.pressed ? "#C62828" : "#E53935"
        }
        contentItem: ZvIcon {
            name: "callEnd"
            filled: true
            color: "white"
        }
    }
}
