#pragma once

#include "domain/services/crypto_service.h"
#include "logic/auth_provider.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <optional>

class QWebSocket;

// Sign-in by a phone that scans the QR code: a room on the service, a temporary key pair whose
// public half travels in the QR text, and the room's socket that delivers the tokens and the
// account's private key encrypted for that pair.
class QrLoginScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthProvider *authProvider READ authProvider WRITE setAuthProvider NOTIFY authProviderChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QVariant errorMessage READ errorMessageValue NOTIFY changed)
    Q_PROPERTY(QVariant roomId READ roomIdValue NOTIFY changed)
    Q_PROPERTY(QString qrText READ qrText NOTIFY changed)

public:
    explicit QrLoginScreenState(QObject *parent = nullptr);
    ~QrLoginScreenState() override;

    AuthProvider *authProvider() const { return m_authProvider; }
    void setAuthProvider(AuthProvider *authProvider);

    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const std::optional<QString> &roomId() const { return m_roomId; }
    const std::optional<X25519KeyPair> &tempKeyPair() const { return m_tempKeyPair; }
    const std::optional<QString> &deviceName() const { return m_deviceName; }
    // Whether the room's socket is there (connecting or open).
    bool hasChannel() const { return m_channel != nullptr; }

    QString qrText() const;
    static QString qrTextFor(const QString &roomId, const std::optional<QString> &publicKeyBase64,
                             const std::optional<QString> &deviceName);
    // 16 bytes of the secure random source as 32 lower-case hexadecimal digits.
    static QString newRoomId();

    // A new room, key pair and device name, then the room's socket. The view calls it when the
    // screen opens and from the retry button.
    Q_INVOKABLE void start();
    QCoro::Task<void> startSession();

    // The wait before a lost socket is opened again; tests shorten it.
    std::chrono::milliseconds reconnectDelay{3000};
    // A room socket not open by then counts as lost: a service that accepts the connection and
    // never answers would otherwise leave a code that can sign nobody in. Tests shorten it.
    std::chrono::milliseconds openLimit{10000};
    // An open room socket is pinged this often; one whose pong has not come within pongTimeout
    // counts as lost too, as over a path that died without a close.
    std::chrono::milliseconds pingInterval{15000};
    std::chrono::milliseconds pongTimeout{10000};

signals:
    void changed();
    void authProviderChanged();
    // Every route is to be replaced by this one.
    void replaceAllRequested(const QString &route);

private:
    QVariant errorMessageValue() const;
    QVariant roomIdValue() const;
    void openChannel();
    void channelLost(QWebSocket *socket, const QString &reason);
    void watchAnswers(QWebSocket *socket);
    void closeChannel();
    void onFrame(QWebSocket *socket, const QString &text);
    QCoro::Task<void> handleFrame(QString text);
    void setError(const QString &text);

    QPointer<AuthProvider> m_authProvider;
    std::optional<QString> m_roomId;
    std::optional<X25519KeyPair> m_tempKeyPair;
    std::optional<QString> m_tempPublicKeyBase64;
    std::optional<QString> m_deviceName;
    QWebSocket *m_channel = nullptr;
    bool m_isLoading = true;
    std::optional<QString> m_errorMessage;
    // A "qr_authorized" frame is being handled or has signed in: later ones are ignored.
    bool m_authorizing = false;
    QTimer m_reconnectTimer;
    QString m_reconnectRoom;
};
