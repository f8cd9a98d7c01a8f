#pragma once

#include "domain/services/api_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

// A plain-text message from the administrator to every user or to chosen ones. Broadcasts are not
// end-to-end encrypted.
class AdminBroadcastScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString message MEMBER m_message NOTIFY changed)
    Q_PROPERTY(bool isSending READ isSending NOTIFY changed)
    Q_PROPERTY(bool sendToAll READ sendToAll WRITE setSendToAll NOTIFY changed)
    Q_PROPERTY(bool isLoadingUsers READ isLoadingUsers NOTIFY changed)
    // Each offered user as {"id" (decimal text), "username", "name", "checked"}.
    Q_PROPERTY(QVariantList users READ users NOTIFY changed)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY changed)

public:
    struct User
    {
        qint64 id = 0;
        QString username;
        QString name; // "Неизвестный" when the service gives none
    };

    explicit AdminBroadcastScreenState(QObject *parent = nullptr);

    bool isSending() const { return m_isSending; }
    bool sendToAll() const { return m_sendToAll; }
    // All users empties the choice; chosen users keeps it.
    void setSendToAll(bool all);
    bool isLoadingUsers() const { return m_isLoadingUsers; }
    QVariantList users() const;
    const QList<qint64> &selectedUserIds() const { return m_selectedUserIds; }
    int selectedCount() const { return int(m_selectedUserIds.size()); }
    void setMessage(const QString &text);

    // The offered users of GET "/users/all": items without a 64-bit integer "id" cannot be chosen.
    static QList<User> usersOf(const QJsonArray &list);

    Q_INVOKABLE void start() { loadUsers(); }
    void setChecked(qint64 userId, bool checked);
    // The view's form: the id as its decimal text.
    Q_INVOKABLE void setChecked(const QString &userId, bool checked);
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void submit() { send(); }

    QCoro::Task<void> loadUsers();
    QCoro::Task<void> send();

signals:
    void changed();
    void errorDialog(const QString &text);
    void successDialog(const QString &text);

private:
    ApiService m_api;
    QString m_message;
    bool m_isSending = false;
    bool m_sendToAll = true;
    QList<qint64> m_selectedUserIds; // in the order they were checked
    QList<User> m_users;
    bool m_isLoadingUsers = false;
};
