import QtQuick
import Zanthorvale

// The edit dialog over a page, as the conversation shows it.
Item {
    id: root

    property MessageActions actions
    readonly property alias dialog: dialog

    function openDialog(text) { dialog.openWith(text) }

    EditMessageDialog {
        id: dialog
        actions: root.actions
    }
}
