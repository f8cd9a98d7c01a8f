import QtQuick
import QtQuick.Layouts

// A line icon drawn from a small SVG of our own, in any colour.
Image {
    id: icon

    property string name
    property color color: "black"
    property real size: 24
    property bool filled: false

    readonly property var shapes: ({
        "chat": "<path d='M4 5h16v11H9l-5 4z' %S/>",
        "settings": "<circle cx='12' cy='12' r='3.2' %S/><path d='M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1' %L/><circle cx='12' cy='12' r='6.5' %L/>",
        "person": "<circle cx='12' cy='8' r='4' %S/><path d='M4 21c0-4.4 3.6-7 8-7s8 2.6 8 7z' %S/>",
        "chevronRight": "<path d='M9 6l6 6-6 6' %L/>",
        "admin": "<path d='M12 3l8 3v6c0 4.5-3.4 8.3-8 9-4.6-.7-8-4.5-8-9V6z' %L/><path d='M8.5 12l2.5 2.5 4.5-5' %L/>",
        "logout": "<path d='M10 4H5v16h5' %L/><path d='M14 8l4 4-4 4M18 12H9' %L/>",
        "camera": "<path d='M4 8h3l2-3h6l2 3h3v11H4z' %L/><circle cx='12' cy='13' r='3.5' %L/>",
        "palette": "<path d='M12 3a9 9 0 1 0 0 18c1.1 0 1.6-.8 1.6-1.6 0-1-.8-1.4-.8-2.4 0-1.1.9-2 2-2H17a4 4 0 0 0 4-4c0-4.4-4-8-9-8z' %L/><circle cx='7.5' cy='11.5' r='.6' %L/><circle cx='10' cy='7.5' r='.6' %L/><circle cx='14.5' cy='7.5' r='.6' %L/>",
        "darkMode": "<path d='M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z' %S/>",
        "wallpaper": "<rect x='3' y='4' width='18' height='16' rx='2' %L/><circle cx='8.5' cy='9.5' r='1.5' %L/><path d='M21 16l-5-5-8 8' %L/>",
        "delete": "<path d='M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13' %L/>",
        "devices": "<rect x='2.5' y='5' width='13' height='10' rx='1.5' %L/><path d='M1.5 18.5h15' %L/><rect x='18' y='9' width='4' height='10' rx='1' %L/>",
        "at": "<circle cx='12' cy='12' r='4' %L/><path d='M16 8v5a3 3 0 0 0 6 0v-1a10 10 0 1 0-4 8' %L/>",
        "visibility": "<path d='M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z' %L/><circle cx='12' cy='12' r='3' %L/>",
        "search": "<circle cx='10.5' cy='10.5' r='6' %L/><path d='M15 15l5.5 5.5' %L/>",
        "menu": "<path d='M3 6h18M3 12h18M3 18h18' %L/>",
        "menuOpen": "<path d='M3 6h13M3 12h10M3 18h13M21 8l-4 4 4 4' %L/>",
        "edit": "<path d='M4 20h4L19 9l-4-4L4 16z' %L/><path d='M13.5 6.5l4 4' %L/>",
        "badge": "<rect x='3' y='6' width='18' height='13' rx='2' %L/><circle cx='9' cy='12' r='2' %L/><path d='M6 16.5c.6-1.3 1.7-2 3-2s2.4.7 3 2M14 11h4M14 14h3' %L/>",
        "info": "<circle cx='12' cy='12' r='9' %L/><path d='M12 11v5.5M12 7.5v.1' %L/>",
        "phone": "<path d='M5 4h3.5l1.5 4-2 1.3a11 11 0 0 0 6.7 6.7L16 14l4 1.5V19a1 1 0 0 1-1 1A16 16 0 0 1 4 5a1 1 0 0 1 1-1z' %L/>",
        "email": "<rect x='3' y='5' width='18' height='14' rx='2' %L/><path d='M3.5 6.5l8.5 6.5 8.5-6.5' %L/>",
        "key": "<circle cx='8' cy='14' r='4' %L/><path d='M11 11l9-9M16 6l3 3M14 8l2 2' %L/>",
        "callEnd": "<path d='M2.5 14.5c5.5-5 13.5-5 19 0l-2.5 3-3.5-1.5v-3a12 12 0 0 0-7 0v3L5 17.5z' %S/>",
        "close": "<path d='M6 6l12 12M18 6L6 18' %L/>",
        "arrowBack": "<path d='M20 12H5M11 5l-7 7 7 7' %L/>",
        "arrowDown": "<path d='M12 4v15M5 12l7 7 7-7' %L/>",
        "attach": "<path d='M16.5 7.5l-7.8 7.8a2 2 0 0 0 2.8 2.8l8-8a4 4 0 0 0-5.7-5.7l-8 8a6 6 0 0 0 8.5 8.5l6.3-6.3' %L/>",
        "send": "<path d='M3 20l18-8L3 4l2.5 8z' %S/><path d='M5.5 12H12' %L/>",
        "mic": "<rect x='9' y='3' width='6' height='11' rx='3' %S/><path d='M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21' %L/>",
        "videocam": "<rect x='3' y='6.5' width='12.5' height='11' rx='2' %S/><path d='M15.5 10.5l5-3v9l-5-3z' %S/>",
        "image": "<rect x='3' y='4' width='18' height='16' rx='2' %L/><circle cx='8.5' cy='9.5' r='1.8' %S/><path d='M3 17l5-5 4 4 3-3 6 6' %L/>",
        "document": "<path d='M6 3h8l5 5v13H6z' %L/><path d='M14 3v5h5M9 13h7M9 17h7' %L/>",
        "lockOpen": "<rect x='5' y='11' width='14' height='10' rx='2' %L/><path d='M8 11V7a4 4 0 0 1 7.7-1.5' %L/>",
        "cameraSwitch": "<path d='M4 8h3l2-3h6l2 3h3v11H4z' %L/><path d='M9 13a3 3 0 0 1 5.2-2M15 13a3 3 0 0 1-5.2 2M14.5 9.5v1.8h-1.8M9.5 16.5v-1.8h1.8' %L/>",
        "flashOn": "<path d='M13 2L5 14h6l-1 8 8-12h-6z' %S/>",
        "flashOff": "<path d='M13 2L5 14h6l-1 8 8-12h-6z' %L/><path d='M3 3l18 18' %L/>",
        "personAdd": "<circle cx='9' cy='8' r='4' %L/><path d='M2 21c0-4.4 3.1-7 7-7s7 2.6 7 7M19 8v6M16 11h6' %L/>",
        "lock": "<rect x='5' y='11' width='14' height='10' rx='2' %L/><path d='M8 11V7a4 4 0 0 1 8 0v4' %L/>",
        "shield": "<path d='M12 3l8 3v6c0 4.5-3.4 8.3-8 9-4.6-.7-8-4.5-8-9V6z' %L/>",
        "qr": "<path d='M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4z' %L/><path d='M14 14h2v2h-2zM18 18h2v2h-2zM18 14h2M14 18v2' %L/>",
        "play": "<path d='M8 5.5v13l10.5-6.5z' %S/>",
        "playOff": "<path d='M8 5.5v13l10.5-6.5z' %L/><path d='M3.5 3.5l17 17' %L/>",
        "pause": "<path d='M8 5v14M16 5v14' %L/>",
        "openExternal": "<path d='M13 4h7v7M20 4l-9 9' %L/><path d='M18 14v6H4V6h6' %L/>",
        "screenRotation": "<rect x='7' y='2.5' width='10' height='19' rx='2' %L/><path d='M2.5 9a9 9 0 0 1 3-5M21.5 15a9 9 0 0 1-3 5' %L/>",
        "playCircle": "<circle cx='12' cy='12' r='9.5' %L/><path d='M10 8.3v7.4l5.8-3.7z' %S/>",
        "pauseCircle": "<circle cx='12' cy='12' r='9.5' %L/><path d='M9.6 8.6v6.8M14.4 8.6v6.8' %L/>",
        "restart": "<path d='M4 12a8 8 0 1 0 2.3-5.7' %L/><path d='M4 3v5h5' %L/>",
        "cloudDownload": "<path d='M7 18a5 5 0 0 1-.6-10A6 6 0 0 1 18 9a4.5 4.5 0 0 1-1 9' %L/><path d='M12 11v9M9 17l3 3 3-3' %L/>",
        "error": "<circle cx='12' cy='12' r='9' %L/><path d='M12 7.5v5.5M12 16.5v.1' %L/>",
        "schedule": "<circle cx='12' cy='12' r='9' %L/><path d='M12 7v5.2l3.2 2' %L/>",
        "check": "<path d='M4.5 12.5l4.5 4.5 10.5-10.5' %L/>",
        "doneAll": "<path d='M1.5 12.5l4.5 4.5 10-10M11 16.5l.5.5 10-10' %L/>",
        "reply": "<path d='M9 14L4 9l5-5' %L/><path d='M4 9h10a6 6 0 0 1 6 6v5' %L/>",
        "lockClock": "<rect x='3' y='10' width='12' height='10' rx='2' %L/><path d='M6 10V7a3 3 0 0 1 6 0v3' %L/><circle cx='18' cy='15' r='4' %L/><path d='M18 13v2l1.2 1' %L/>",
        "warning": "<path d='M12 3l10 18H2z' %L/><path d='M12 10v5M12 17.5v.1' %L/>",
        "copy": "<rect x='8' y='8' width='12' height='12' rx='2' %L/><path d='M16 8V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3' %L/>",
        "globe": "<circle cx='12' cy='12' r='9' %L/><path d='M3 12h18M12 3c2.5 2.5 3.5 5.5 3.5 9s-1 6.5-3.5 9c-2.5-2.5-3.5-5.5-3.5-9s1-6.5 3.5-9z' %L/>",
        "desktop": "<rect x='3' y='4' width='18' height='12' rx='1.5' %L/><path d='M9 20h6M12 16v4' %L/>",
        "smartphone": "<rect x='7' y='2.5' width='10' height='19' rx='2' %L/><path d='M11 18.5h2' %L/>",
        "device": "<rect x='4' y='4' width='16' height='16' rx='3' %L/><rect x='8.5' y='8.5' width='7' height='7' rx='1' %L/>",
        "eraseDevice": "<rect x='7' y='2.5' width='10' height='19' rx='2' %L/><path d='M9.5 9.5l5 5M14.5 9.5l-5 5' %L/>",
        "personLock": "<circle cx='9' cy='8' r='4' %L/><path d='M2 21c0-4 3-6.5 7-6.5 1 0 2 .2 2.8.5' %L/><rect x='14' y='15' width='8' height='6' rx='1' %L/><path d='M16 15v-1.5a2 2 0 0 1 4 0V15' %L/>",
        "people": "<circle cx='9' cy='8' r='3.5' %L/><path d='M2.5 20c0-3.6 2.9-6 6.5-6s6.5 2.4 6.5 6' %L/><circle cx='17' cy='9' r='2.5' %L/><path d='M17 14c2.5 0 4.5 1.8 4.5 4.5' %L/>",
        "broadcast": "<circle cx='12' cy='12' r='2' %L/><path d='M8 8a5.5 5.5 0 0 0 0 8M16 8a5.5 5.5 0 0 1 0 8M5 5a9.5 9.5 0 0 0 0 14M19 5a9.5 9.5 0 0 1 0 14' %L/>"
    })

    readonly property string svg: {
        const c = String(color)
        const stroke = "fill='none' stroke='" + c + "' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'"
        const solid = filled ? "fill='" + c + "' stroke='" + c + "' stroke-width='2' stroke-linejoin='round'" : stroke
        const body = (shapes[name] || "").replace(/%S/g, solid).replace(/%L/g, stroke)
        return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' width='48' height='48'>" + body + "</svg>"
    }

    width: size
    height: size
    // In a layout too: its implicit size would be the doubled source's.
    Layout.preferredWidth: size
    Layout.preferredHeight: size
    sourceSize: Qt.size(size * 2, size * 2)
    fillMode: Image.PreserveAspectFit
    smooth: true
    source: name === "" ? "" : "data:image/svg+xml;utf8," + encodeURIComponent(svg)
}
