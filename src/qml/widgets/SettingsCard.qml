import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Zanthorvale

// A rounded card of rows on a tint of the page; the rows go inside, top to bottom. What the rows
// draw (a pressed row's highlight, a picture) keeps to the rounded corners.
Rectangle {
    id: card

    default property alias rows: column.data

    implicitHeight: column.implicitHeight
    radius: 16
    color: Qt.tint(Theme.background, Qt.rgba(Theme.surfaceVariant.r, Theme.surfaceVariant.g,
                                              Theme.surfaceVariant.b, Theme.dark ? 0.35 : 0.45))

    layer.enabled: true
    layer.effect: OpacityMask {
        maskSource: Rectangle {
            width: card.width
            height: card.height
            radius: card.radius
        }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
    }
}
