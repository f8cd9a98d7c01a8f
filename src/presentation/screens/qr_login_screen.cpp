/*
 * Runs sign-in from a phone that scans a QR code. startSession makes a random room id and a
 * temporary key pair, fetches the device name, then opens the room's WebSocket, and qrText packs
 * the room, the public key and the device name into the text the view draws. Frames from the
 * current socket go to handleFrame: on "qr_authorized" it decrypts the account's private key with
 * the phone's temporary public key, signs the provider in and asks for the route change. m_channel
 * is the one live socket, and callbacks from any other socket are ignored. A lost socket is
 * dropped and opened again after reconnectDelay by a single-shot timer.
 */
#include "presentation/screens/qr_login_screen.h"

#include "core/app_error.h"
#include "core/service_url.h"
#include "domain/services/api_service.h"
#include "presentation/screens/screen_text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>
#include <QWebSocket>

using namespace Qt::StringLiterals;

namespace {

// encodeURIComponent: everything but ASCII letters, digits and - _ . ! ~ * ' ( ) is escaped.
QString uriComponent(const QString &text)
{
    // toPercentEncoding keeps letters, digits and - . _ ~ as they are, and the second argument
    // adds ! * ' ( ); so "a+b/c=" becomes "a%2Bb%2Fc%3D", which matters because base64 keys
    // contain + / =.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()"));
}

// A missing, null or non-string field throws AppError, so handleFrame reports the frame through
// its catch instead of signing in with partial data.
QString requiredText(const QJsonObject &frame, const QString &key)
{
    const QJsonValue value = frame.value(key);
    if (!value.isString())
        throw AppError(u"Поле "_s + key + u" отсутствует или не является текстом"_s);
    return value.toString();
}

} // namespace

QrLoginScreenState::QrLoginScreenState(QObject *parent) : QObject(parent)
{
    // Fires once per loss. It reopens only if the room is still the one that was lost, no sign-in
    // runs and no socket exists, so a restart in between, which makes its own room and socket, is
    // not doubled.
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, [this] {
        if (m_roomId && *m_roomId == m_reconnectRoom && !m_authorizing && !m_channel)
            openChannel();
    });
}

QrLoginScreenState::~QrLoginScreenState()
{
    // Stops a pending reconnect and hands the socket off so it can finish closing after this
    // object is gone.
    closeChannel();
}

void QrLoginScreenState::setAuthProvider(AuthProvider *authProvider)
{
    if (m_authProvider == authProvider)
        return;
    m_authProvider = authProvider;
    emit authProviderChanged();
}

QVariant QrLoginScreenState::errorMessageValue() const
{
    // An invalid QVariant when unset, so the view can tell "no error" from an empty text.
    return m_errorMessage ? QVariant(*m_errorMessage) : QVariant();
}

QVariant QrLoginScreenState::roomIdValue() const
{
    return m_roomId ? QVariant(*m_roomId) : QVariant();
}

QString QrLoginScreenState::newRoomId()
{
    // Qt::Uninitialized skips zero-filling because every byte is overwritten; 16 bytes give 32 hex
    // digits, which need no URL escaping.
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

QString QrLoginScreenState::qrTextFor(const QString &roomId, const std::optional<QString> &publicKeyBase64,
                                      const std::optional<QString> &deviceName)
{
    // With no device name the default name is used and percent-encoded as UTF-8; with no public
    // key the parameter is present but empty.
    return u"zanthorvale:qr_login?room_id="_s + roomId + u"&public_key="_s
        + uriComponent(publicKeyBase64.value_or(QString())) + u"&device_name="_s
        + uriComponent(deviceName.value_or(u"Новое устройство"_s));
}

QString QrLoginScreenState::qrText() const
{
    return qrTextFor(m_roomId.value_or(QString()), m_tempPublicKeyBase64, m_deviceName);
}

void QrLoginScreenState::start()
{
    startSession();
}

QCoro::Task<void> QrLoginScreenState::startSession()
{
    // The coroutine resumes after each await, and the object may have been destroyed by then; the
    // QPointer turns null in that case.
    QPointer<QrLoginScreenState> self(this);
    m_isLoading = true;
    m_errorMessage.reset();
    emit changed();
    try {
        const QString roomId = newRoomId();
        CryptoService crypto;
        // Locals are assigned after their co_await: g++ 12 destroys a local whose initialiser
        // throws across one.
        X25519KeyPair pair;
        pair = co_await crypto.generateTempKeyPair();
        ApiService api;
        QString deviceName;
        deviceName = co_await api.getDeviceName();
        // The awaits that can throw come before this point, so a failed retry leaves the previous
        // room and socket as they were.
        if (!self)
            co_return;
        // Drops the old socket's callbacks and any pending reconnect before the new room takes
        // over.
        closeChannel();
        m_roomId = roomId;
        m_tempKeyPair = pair;
        m_tempPublicKeyBase64 = pair.publicKeyBase64();
        m_deviceName = deviceName;
        m_isLoading = false;
        emit changed();
        // Opened after changed, so the view already shows the QR code for this room.
        openChannel();
    } catch (const std::exception &error) {
        if (self) {
            m_isLoading = false;
            setError(u"Ошибка инициализации: "_s + errorTextForm(error));
        }
    }
}

void QrLoginScreenState::setError(const QString &text)
{
    m_errorMessage = text;
    emit changed();
}

void QrLoginScreenState::openChannel()
{
    // Invalid URL: an error is shown and no socket or reconnect follows.
    const QUrl url(ServiceUrl::socketUrl() + u"/ws/qr?room_id="_s + m_roomId.value_or(QString()));
    if (!url.isValid()) {
        setError(u"Ошибка WebSocket: "_s + AppError(url.errorString()).text());
        return;
    }
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Set before any signal can fire. Each lambda captures its own socket so the handlers can
    // compare it with m_channel.
    m_channel = socket;
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &text) { onFrame(socket, text); });
    // A binary frame is passed on as a null string, which handleFrame rejects as "not text".
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray &) { onFrame(socket, QString()); });
    // error and disconnected can both fire for one failure; the second channelLost call finds
    // m_channel already null and returns.
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) { channelLost(socket, socket->errorString()); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        qInfo().noquote() << u"QR WS соединение закрыто"_s;
        // A closed room socket can deliver nothing more: it is opened again like a failed one.
        channelLost(socket, u"Соединение закрыто"_s);
    });
    socket->open(url);
}

void QrLoginScreenState::channelLost(QWebSocket *socket, const QString &reason)
{
    // A socket that has already been replaced or closed is ignored.
    if (socket != m_channel)
        return;
    m_channel = nullptr;
    socket->disconnect(this);
    // deleteLater, because this may run inside the socket's own signal.
    socket->deleteLater();
    // During a sign-in the room is no longer needed: there is no error and no reconnect.
    if (m_authorizing)
        return;
    setError(u"Сбой подключения: "_s + AppError(reason).text() + u". Переподключение..."_s);
    // Remembered so the timer can tell whether the room changed in the meantime.
    m_reconnectRoom = m_roomId.value_or(QString());
    m_reconnectTimer.start(reconnectDelay);
}

void QrLoginScreenState::closeChannel()
{
    m_reconnectTimer.stop();
    QWebSocket *socket = std::exchange(m_channel, nullptr);
    if (!socket)
        return;
    socket->disconnect(this);
    // The socket outlives the screen until its close is through.
    socket->setParent(nullptr);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(std::chrono::seconds(5), socket, &QObject::deleteLater);
    socket->close();
}

void QrLoginScreenState::onFrame(QWebSocket *socket, const QString &text)
{
    // A frame still queued from a socket that has since been replaced is dropped.
    if (socket == m_channel)
        handleFrame(text);
}

// Takes the text by value, since the coroutine outlives the caller's argument.
QCoro::Task<void> QrLoginScreenState::handleFrame(QString text)
{
    QPointer<QrLoginScreenState> self(this);
    try {
        if (text.isNull())
            throw AppError(u"Кадр не является текстом"_s);
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        if (!document.isObject())
            throw AppError(u"Кадр не является объектом JSON"_s);
        const QJsonObject frame = document.object();
        if (frame.value(u"type"_s).toString() != u"qr_authorized"_s)
            co_return;
        // One sign-in per screen: a repeated frame while one runs, or after it, is ignored.
        if (m_authorizing)
            co_return;
        // All required fields are read before m_authorizing is set, so a malformed frame throws
        // without blocking a later valid one.
        const QString accessToken = requiredText(frame, u"access_token"_s);
        const QString refreshToken = requiredText(frame, u"refresh_token"_s);
        const QJsonValue userIdValue = frame.value(u"user_id"_s);
        // A number or a string id becomes text (42 → "42"); a null or absent id becomes "null".
        const QString userId = userIdValue.isNull() || userIdValue.isUndefined()
            ? u"null"_s : userIdValue.toVariant().toString();
        const QString phoneTempPub = requiredText(frame, u"phone_temp_pub"_s);
        const QString payload = requiredText(frame, u"enc_private_key_payload"_s);
        // There is no pair before startSession finishes, and there may be no provider: such a
        // frame is dropped silently.
        if (!m_tempKeyPair || !m_authProvider)
            co_return;
        // Set before the first await, so a second frame that arrives during decryption returns at
        // the check above.
        m_authorizing = true;
        // Copies are taken so the awaits do not read members that a restart may replace; the
        // provider is rechecked through its QPointer after each await.
        const X25519KeyPair pair = *m_tempKeyPair;
        QPointer<AuthProvider> auth = m_authProvider;
        CryptoService crypto;
        QString privateKey;
        privateKey = co_await crypto.decryptPrivateKeyWithEcdh(payload, pair, phoneTempPub);
        if (!self || !auth)
            co_return;
        co_await auth->loginWithQrData(accessToken, refreshToken, userId, privateKey);
        // The user left the screen while the sign-in ran: it is undone, not kept behind the
        // sign-in screen, where the next start would have signed this account in.
        if (!self) {
            if (auth)
                auth->logout();
            co_return;
        }
        if (!auth)
            co_return;
        co_await auth->initRealtime();
        if (!self) {
            if (auth)
                auth->logout();
            co_return;
        }
        // The room socket is closed before the route change, so it does not outlive the sign-in.
        closeChannel();
        emit replaceAllRequested(u"/contacts"_s);
    } catch (const std::exception &error) {
        if (self) {
            // Cleared so a later frame can try again. If the socket dropped during the sign-in,
            // channelLost scheduled no reconnect, so one is scheduled here for the current room.
            m_authorizing = false;
            if (!m_channel && !m_reconnectTimer.isActive() && m_roomId) {
                m_reconnectRoom = *m_roomId;
                m_reconnectTimer.start(reconnectDelay);
            }
            setError(u"Не удалось завершить авторизацию: "_s + errorTextForm(error));
        }
    }
}
