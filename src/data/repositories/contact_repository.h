#pragma once

#include "data/models/contact_model.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class ApiService;
class QJsonDocument;
class QNetworkAccessManager;

// The four REST reads behind the chat list and the user search. Every request is a GET with the
// bearer token of ApiService::getAccessToken; only status 200 counts. A failure of the token
// read itself reaches the caller unchanged. Virtual so that state tests can stand in for it.
class ContactRepository
{
public:
    ContactRepository();
    // Sends through a manager it does not own, which must outlive it.
    explicit ContactRepository(QNetworkAccessManager *network);
    virtual ~ContactRepository();

    ContactRepository(const ContactRepository &) = delete;
    ContactRepository &operator=(const ContactRepository &) = delete;

    // "/users/chats", times shifted by the local offset. Any failure, a status other than 200
    // included, throws "Нет доступа к сети. Проверте подключение к интернету.".
    virtual QCoro::Task<QList<Contact>> fetchChatContacts();
    // "/users/all", times shifted. "No access token" (nothing sent), "Failed to load contacts";
    // transport errors pass unchanged.
    virtual QCoro::Task<QList<Contact>> fetchAllUsers();
    // "/users/<id>", no offset. "Не удалось загрузить данные контакта"; transport errors pass.
    virtual QCoro::Task<Contact> fetchContactById(qint64 userId);
    // "/messages/last", up to two newest items as sent. "No access token" (nothing sent),
    // "Failed to load last messages"; transport errors pass.
    virtual QCoro::Task<QList<QJsonObject>> getLastMessagesForContact(qint64 contactId);

    // A list answer's body as contacts, each lastMessageTime shifted by offsetSeconds. Throws
    // AppError on a body that is no list of objects or an entry Contact::fromJson refuses.
    static QList<Contact> contactsWithOffset(const QByteArray &body, int offsetSeconds);

private:
    struct Answer
    {
        int status = 0;
        QByteArray body;
    };

    // Sends one GET and waits for the whole answer; no HTTP answer at all throws NetworkError.
    QCoro::Task<Answer> get(QString pathAndQuery, std::optional<QString> token);
    // The body of a GET answered with 200, else AppError(failure). With tokenRequired, no token
    // throws "No access token" before anything is sent.
    QCoro::Task<QByteArray> read(QString path, bool tokenRequired, QString failure);
    static QJsonDocument decode(const QByteArray &body);
    static QCoro::Task<QList<Contact>> contactsOnWorker(QByteArray body, int offsetSeconds);

    std::unique_ptr<ApiService> m_apiService;
    std::unique_ptr<QNetworkAccessManager> m_ownNam;
    QNetworkAccessManager *m_nam;
};
