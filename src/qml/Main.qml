import QtQuick
import QtQuick.Controls.Material

ApplicationWindow {
    id: window
    width: 1100
    height: 720
    visible: true
    title: "Zanthorvale"
}
