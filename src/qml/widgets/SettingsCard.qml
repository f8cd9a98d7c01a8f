import QtQuick
import QtQuick.Layouts
import Zanthorvale

// A rounded card of rows on a tint of the page; the rows go inside, top to bottom.
Rectangle {
    id: card

    default property alias rows: column.data

    implicitHeight: column.implicitHeight
    radius: 16
    color: Qt.tint(Theme.background, Qt.rgba(Theme.surfaceVariant.r, Theme.surfaceVariant.g,
                                              Theme.surfaceVariant.b, Theme.dark ? 0.35 : 0.45))
    clip: true

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
    }
}
