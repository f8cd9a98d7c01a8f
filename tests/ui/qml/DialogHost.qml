import QtQuick
import Zanthorvale

// An empty page for dialogs that open over the window.
Rectangle {
    color: Theme.background
}
