import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A scrollable column centred in its parent, at most maxWidth wide, with 24 pixels of padding.
Flickable {
    id: scroller

    property real maxWidth: 520
    property real spacing: 16
    default property alias content: column.data

    contentWidth: width
    contentHeight: Math.max(height, column.implicitHeight + 48)
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: column
        width: Math.min(scroller.width - 48, scroller.maxWidth)
        x: (scroller.width - width) / 2
        y: Math.max(24, (scroller.height - implicitHeight) / 2)
        spacing: scroller.spacing
    }
}
