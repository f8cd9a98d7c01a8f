import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zanthorvale

// A modal question with a cancel and a confirm button: accepted() or rejected().
Dialog {
    id: dialog

    property string text
    property string confirmText: "OK"
    property string cancelText: "Отмена"
    // The confirm button in the error colour, for deleting and signing out.
    property bool destructive: false

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 48 : 420)
    modal: true
    padding: 24
    topPadding: 8
    Material.foreground: Theme.onSurface

    // Raised surfaces are tinted with the primary colour, as the tonal scheme does for elevation.
    background: Rectangle {
        radius: 16
        color: Qt.tint(Theme.surface, Qt.rgba(Theme.surfaceTint.r, Theme.surfaceTint.g, Theme.surfaceTint.b, 0.11))
    }
    header: Label {
        text: dialog.title
        textFormat: Text.PlainText
        visible: dialog.title !== ""
        padding: 24
        bottomPadding: 0
        elide: Label.ElideRight
        font.pixelSize: 20
        font.bold: true
        color: Theme.onSurface
    }
    Overlay.modal: Rectangle {
        color: Qt.rgba(Theme.scrim.r, Theme.scrim.g, Theme.scrim.b, 0.5)
    }

    contentItem: Label {
        text: dialog.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.onSurfaceVariant
        font.pixelSize: Theme.bodyMedium
    }

    footer: DialogButtonBox {
        background: Item {}
        Button {
            text: dialog.cancelText
            flat: true
            Material.foreground: Theme.primary
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "confirmButton"
            text: dialog.confirmText
            flat: true
            Material.foreground: dialog.destructive ? Theme.error : Theme.primary
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}
