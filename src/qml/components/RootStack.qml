import QtQuick
import QtQuick.Controls
import Zanthorvale

// The root StackView that Navigator drives; it attaches itself once loaded.
PageStack {
    id: stack

    property string initialRoute

    Component.onCompleted: {
        Navigator.attach(stack)
        if (initialRoute !== "")
            Navigator.push(initialRoute, {}, Navigator.Immediate)
    }
    Component.onDestruction: Navigator.detach(stack)

    // Escape is a back action on the page above the first; a modal dialog keeps it for itself.
    Shortcut {
        sequence: "Esc"
        enabled: stack.depth > 1
        onActivated: Navigator.backFrom(stack.currentItem)
    }
}
