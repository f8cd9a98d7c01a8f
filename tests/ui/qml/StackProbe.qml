import QtQuick
import Zanthorvale

// The root navigator's stack with one page, as the window holds it.
RootStack {
    initialRoute: "/call"
}
