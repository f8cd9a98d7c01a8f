import QtQuick

// Says something on the console and breaks a binding: the harness must notice both.
Item {
    property int broken: missingObject.width

    Component.onCompleted: console.log("a message from QML")
}
