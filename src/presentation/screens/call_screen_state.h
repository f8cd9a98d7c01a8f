#pragma once

#include <QJsonObject>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantMap>

#include <optional>

// The call screen: who is calling and the one action, hanging up, which sends {"type": "hangup",
// "call_id"} through the process's socket. A call sets up no audio or video of its own.
class CallScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString receiverName READ receiverName WRITE setReceiverName NOTIFY changed)
    Q_PROPERTY(QString callId READ callId WRITE setCallId NOTIFY changed)
    Q_PROPERTY(bool hungUp READ hungUp NOTIFY changed)

public:
    explicit CallScreenState(QObject *parent = nullptr);

    // The route the page is pushed under, with pageProperties() of the event.
    static const QString route;
    // The page's properties for a "call_created" frame: "call_id" must be text (else none: the
    // frame is dropped); "receiver_name" is the name when it is a text that is not empty, else
    // "Пользователь".
    static std::optional<QVariantMap> pageProperties(const QJsonObject &callCreated);

    QString receiverName() const { return m_receiverName; }
    // An empty name shows "Пользователь".
    void setReceiverName(const QString &name);
    QString callId() const { return m_callId; }
    void setCallId(const QString &callId);
    bool hungUp() const { return m_hungUp; }

    // Sends the "hangup" frame once; without a connection the socket retries it as every frame.
    Q_INVOKABLE void hangUp();

signals:
    void changed();

private:
    QString m_receiverName;
    QString m_callId;
    bool m_hungUp = false;
};
