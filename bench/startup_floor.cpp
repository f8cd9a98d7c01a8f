// The floor of the start-up benchmark: a bare Qt Quick window in the Material style, as large as
// the client's, showing a list of 1,000 names. It writes the client's "names" frame mark at its
// first frame, which already shows the list. With ZV_FLOOR_QUIT_MS it ends that long after its
// first frame, so that a profiler it runs under can write what it gathered.

#include "app/frame_marks.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(u"Material"_s);
    QQmlApplicationEngine engine;
    engine.loadData(QByteArrayLiteral("import QtQuick\n"
                                      "import QtQuick.Controls\n"
                                      "ApplicationWindow {\n"
                                      "    width: 1100; height: 720; visible: true\n"
                                      "    ListView {\n"
                                      "        anchors.fill: parent\n"
                                      "        model: 1000\n"
                                      "        delegate: ItemDelegate {\n"
                                      "            width: ListView.view.width\n"
                                      "            text: \"Собеседник \" + index\n"
                                      "        }\n"
                                      "    }\n"
                                      "}\n"));
    auto *window =
        engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects()[0]);
    if (!window)
        return 1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [] { FrameMarks::write("names", 1); },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    if (const int quitMs = qEnvironmentVariableIntValue("ZV_FLOOR_QUIT_MS"); quitMs > 0) {
        QObject::connect(
            window, &QQuickWindow::frameSwapped, &app,
            [quitMs] { QTimer::singleShot(quitMs, qApp, &QCoreApplication::quit); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    return app.exec();
}
