import QtQuick
import Qt5Compat.GraphicalEffects
import Zanthorvale

// A translucent panel over a blurred copy of what lies behind it, with rounded corners. The
// backdrop is the item the panel floats over; it must not contain the panel.
Item {
    id: panel

    property Item backdrop: null
    property real radius: 18
    property color tint: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, Theme.dark ? 0.62 : 0.7)
    property color borderColor: Qt.rgba(Theme.outlineVariant.r, Theme.outlineVariant.g, Theme.outlineVariant.b, 0.55)
    default property alias content: holder.data

    ShaderEffectSource {
        id: behind
        anchors.fill: parent
        visible: false
        live: true
        sourceItem: panel.backdrop
        // Read again whenever the panel, or what holds it, moves or resizes.
        sourceRect: {
            panel.x; panel.y; panel.width; panel.height
            const p = panel.parent
            if (p) {
                p.x; p.y
                if (p.parent) {
                    p.parent.x; p.parent.y
                }
            }
            const b = panel.backdrop
            return b ? panel.mapToItem(b, 0, 0, panel.width, panel.height) : Qt.rect(0, 0, 0, 0)
        }
    }
    FastBlur {
        id: blurred
        anchors.fill: parent
        visible: false
        source: behind
        radius: 40
        transparentBorder: false
    }
    Rectangle {
        id: mask
        anchors.fill: parent
        radius: panel.radius
        visible: false
    }
    OpacityMask {
        anchors.fill: parent
        visible: panel.backdrop !== null
        source: blurred
        maskSource: mask
    }
    Rectangle {
        anchors.fill: parent
        radius: panel.radius
        color: panel.tint
        border.width: 1
        border.color: panel.borderColor
    }
    Item {
        id: holder
        anchors.fill: parent
    }
}
