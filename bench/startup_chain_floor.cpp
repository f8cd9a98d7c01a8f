// The same-chain floor of the start-up benchmark: a bare Qt Quick window in the Material style with
// a one-text splash, one network manager and one web socket, doing what the client does between
// its start and its chat list, in the same order and nothing more: refresh the token, open the
// socket, read "/users/me", replace the splash by a list and fill it from the chat-list request.
// It writes the client's "first_frame" and "names" frame marks. The refresh token comes in
// ZV_FLOOR_REFRESH_TOKEN, the service's address in ZV_SERVICE_URL, its CA in SSL_CERT_FILE.

#include "app/frame_marks.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringListModel>
#include <QWebSocket>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// Adds the certificates in the PEM file named by SSL_CERT_FILE to the process-wide default TLS
// configuration; an unset variable or a missing file leaves the defaults as they are. main calls
// it before the manager and socket exist.
void trustEnvironmentCa()
{
    const QString path = qEnvironmentVariable("SSL_CERT_FILE");
    if (path.isEmpty() || !QFile::exists(path))
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(path, QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

QNetworkRequest request(const QString &base, const char *path, const QString &token = {})
{
    QNetworkRequest r(QUrl(base + QString::fromLatin1(path)));
    r.setRawHeader("Content-Type", "application/json");
    if (!token.isEmpty())
        r.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    trustEnvironmentCa();
    // The Controls style has to be chosen before the engine loads any QML that imports
    // QtQuick.Controls.
    QQuickStyle::setStyle(u"Material"_s);
    const QString base = qEnvironmentVariable("ZV_SERVICE_URL");
    const QString refreshToken = qEnvironmentVariable("ZV_FLOOR_REFRESH_TOKEN");

    // Declared before the engine so it is destroyed after it, outliving the QML list that uses it
    // as its model.
    QStringListModel names;
    QQmlApplicationEngine engine;
    // Must come before loadData: the root's required property "names" has to be set when the
    // window is created.
    engine.setInitialProperties({{u"names"_s, QVariant::fromValue(&names)}});
    engine.loadData(QByteArrayLiteral("import QtQuick\n"
                                      "import QtQuick.Controls\n"
                                      "ApplicationWindow {\n"
                                      "    width: 1100; height: 720; visible: true\n"
                                      "    required property var names\n"
                                      "    function showList() { stack.replace(list) }\n"
                                      "    StackView {\n"
                                      "        id: stack\n"
                                      "        anchors.fill: parent\n"
                                      "        initialItem: Label {\n"
                                      "            horizontalAlignment: Text.AlignHCenter\n"
                                      "            verticalAlignment: Text.AlignVCenter\n"
                                      "            text: \"Подключение...\"\n"
                                      "        }\n"
                                      "    }\n"
                                      "    Component {\n"
                                      "        id: list\n"
                                      "        ListView {\n"
                                      "            model: names\n"
                                      "            delegate: ItemDelegate {\n"
                                      "                width: ListView.view.width\n"
                                      "                text: model.display\n"
                                      "            }\n"
                                      "        }\n"
                                      "    }\n"
                                      "}\n"));
    // A QML load failure leaves no root object, and the run ends with 1.
    auto *window =
        engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects()[0]);
    if (!window)
        return 1;

    // Set on the interface thread before the frame that shows the rows is polished; written by
    // the thread that swaps that frame.
    std::atomic<bool> filled = false;
    // inFlight copies filled when the interface thread starts a frame's animation step.
    // frameSwapped then marks "names" only on a frame begun after the rows were set, not on one
    // already under way when the reply came.
    std::atomic<bool> inFlight = false;
    std::atomic<int> written = 0;
    long frames = 0;
    QObject::connect(
        window, &QQuickWindow::afterAnimating, window, [&] { inFlight = filled.load(); }, Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            // Frames are counted from 1, so the first swap writes "first_frame" as 1.
            ++frames;
            if (written == 0) {
                FrameMarks::write("first_frame", frames);
                written = 1;
            }
            // written moves 0, 1, 2, so "names" never comes before "first_frame" and each mark is
            // written once; both can be written on the same swap.
            if (written == 1 && inFlight) {
                FrameMarks::write("names", frames);
                written = 2;
            }
        },
        Qt::DirectConnection);

    QNetworkAccessManager nam;
    QWebSocket socket;
    QString accessToken;

    const auto loadChats = [&] {
        QNetworkReply *reply = nam.get(request(base, "/users/chats", accessToken));
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
            // deleteLater defers deletion to the event loop, so readAll below still reads this
            // reply.
            reply->deleteLater();
            QStringList list;
            // A body that is not a JSON array reads as an empty array, which leaves filled false,
            // and "names" is then never written.
            for (const QJsonValue &chat : QJsonDocument::fromJson(reply->readAll()).array()) {
                const QJsonObject o = chat.toObject();
                // Missing fields read as empty strings: a chat with only last_name "B" gives " B".
                list.append(o.value("first_name"_L1).toString() + u' ' + o.value("last_name"_L1).toString());
            }
            names.setStringList(list);
            filled = !list.isEmpty();
            // Schedules a frame so the new rows are rendered even if nothing else asks for one.
            window->update();
        });
    };
    const auto readMe = [&] {
        QNetworkReply *reply = nam.get(request(base, "/users/me", accessToken));
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
            reply->deleteLater();
            // The list replaces the splash whatever the "/users/me" reply held, before the chat
            // list is even requested.
            QMetaObject::invokeMethod(window, "showList");
            loadChats();
        });
    };
    // readMe runs on each connected signal, after the refresh reply has set accessToken.
    QObject::connect(&socket, &QWebSocket::connected, &app, readMe);

    QNetworkReply *refresh = nam.post(request(base, "/auth/refresh"),
                                      QJsonDocument(QJsonObject{{u"refresh_token"_s, refreshToken}}).toJson());
    QObject::connect(refresh, &QNetworkReply::finished, refresh, [&, refresh] {
        refresh->deleteLater();
        // A failed refresh leaves accessToken empty, so the socket URL ends in "?token=" and later
        // requests carry no Authorization header.
        accessToken = QJsonDocument::fromJson(refresh->readAll()).object().value("access_token"_L1).toString();
        QString socketBase = base;
        socketBase.replace(u"https://"_s, u"wss://"_s);
        socket.open(QUrl(socketBase + u"/ws?token="_s + accessToken));
    });
    return app.exec();
}
