import QtQuick
import QtQuick.Controls
import Zanthorvale

// A StackView that a navigator drives: the root one (RootStack) or a dialog's own. Pages find
// the nearest one through Navigator.pushFrom and Navigator.backFrom.
StackView {
    id: stack

    // Navigator.closeStack found that every page on it may go.
    signal closeAllowed()

    function operation(transition, animated) {
        const fade = transition === Navigator.Fade
        pushEnter = fade ? fadeIn : slideIn
        pushExit = fade ? fadeOut : slideAway
        popEnter = fade ? fadeIn : slideBack
        popExit = fade ? fadeOut : slideOut
        replaceEnter = pushEnter
        replaceExit = pushExit
        return transition === Navigator.Immediate ? StackView.Immediate : animated
    }
    function navigatorPush(url, properties, transition) {
        return push(url, properties, operation(transition, StackView.PushTransition))
    }
    function navigatorReplace(url, properties, transition) {
        return replace(currentItem, url, properties, operation(transition, StackView.ReplaceTransition))
    }
    function navigatorReplaceAll(url, properties, transition) {
        return replace(null, url, properties, operation(transition, StackView.ReplaceTransition))
    }
    function navigatorPop(transition) {
        return pop(operation(transition, StackView.PopTransition)) !== null
    }

    Transition {
        id: fadeIn
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.InOutQuad }
    }
    Transition {
        id: fadeOut
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 300; easing.type: Easing.InOutQuad }
    }
    Transition {
        id: slideIn
        NumberAnimation { property: "x"; from: stack.width; to: 0; duration: 250; easing.type: Easing.OutCubic }
    }
    Transition {
        id: slideAway
        NumberAnimation { property: "x"; from: 0; to: -stack.width / 3; duration: 250; easing.type: Easing.OutCubic }
    }
    Transition {
        id: slideBack
        NumberAnimation { property: "x"; from: -stack.width / 3; to: 0; duration: 250; easing.type: Easing.OutCubic }
    }
    Transition {
        id: slideOut
        NumberAnimation { property: "x"; from: 0; to: stack.width; duration: 250; easing.type: Easing.OutCubic }
    }
}
