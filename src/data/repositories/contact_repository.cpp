/*
 * Loads users and messages from the service over HTTP and turns the JSON answers into contacts or
 * raw message objects. Each fetch takes a token from ApiService, sends a GET through get, checks
 * for status 200 and decodes the body. Contact lists are decoded on a worker thread through
 * contactsOnWorker. fetchChatContacts turns any failure caught after the token is fetched into one
 * generic network error, while the other fetches let their AppError through. The contact fetches
 * read the local UTC offset when they start and pass it down so that contact times are shifted by
 * it.
 */
#include "data/repositories/contact_repository.h"

#include "core/app_error.h"
#include "core/failure_text.h"
#include "core/iso_time.h"
#include "core/service_url.h"
#include "domain/services/api_service.h"
#include "domain/services/rest_network_access.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

// The default form owns its network access through m_ownNam and points m_nam at it.
ContactRepository::ContactRepository()
    : m_apiService(std::make_unique<ApiService>()), m_ownNam(std::make_unique<RestNetworkAccess>()),
      m_nam(m_ownNam.get())
{
}

// Here m_ownNam stays empty, so the given manager is used but not owned by this repository.
ContactRepository::ContactRepository(QNetworkAccessManager *network)
    : m_apiService(std::make_unique<ApiService>(network)), m_nam(network)
{
}

ContactRepository::~ContactRepository() = default;

QCoro::Task<ContactRepository::Answer> ContactRepository::get(QString pathAndQuery,
                                                              std::optional<QString> token)
{
    // pathAndQuery is appended to the base URL as given, so every caller passes it starting with a
    // slash.
    QNetworkRequest request(QUrl(ServiceUrl::baseUrl() + pathAndQuery));
    // Without a token the header still goes out; the service then refuses the request.
    request.setRawHeader("Authorization", "Bearer " + token.value_or(QString()).toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    // Waits for the whole reply, then keeps only the status and the body.
    RestNetworkAccess::Answer answer = co_await RestNetworkAccess::wholeAnswer(m_nam->get(request));
    co_return Answer{answer.status, std::move(answer.body)};
}

QJsonDocument ContactRepository::decode(const QByteArray &body)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Malformed JSON becomes an AppError carrying the parser's message.
    if (error.error != QJsonParseError::NoError)
        throw AppError(u"FormatException: "_s + error.errorString());
    return document;
}

QList<Contact> ContactRepository::contactsWithOffset(const QByteArray &body, int offsetSeconds)
{
    const QJsonDocument document = decode(body);
    if (!document.isArray())
        throw AppError(u"FormatException: a list of users was expected"_s);
    const QJsonArray items = document.array();
    QList<Contact> contacts;
    contacts.reserve(items.size());
    // Shifted as they are read, so that each entry is made and its sort key taken once.
    IsoTime::ShiftedTimes times(offsetSeconds);
    for (const QJsonValue &item : items) {
        if (!item.isObject())
            throw AppError(u"FormatException: a user was expected"_s);
        // Any entry that is not an object fails the whole list rather than being skipped.
        contacts.append(Contact::fromJson(item.toObject(), times));
    }
    return contacts;
}

QCoro::Task<QList<Contact>> ContactRepository::contactsOnWorker(QByteArray body, int offsetSeconds)
{
    // A thousand chats take the interface thread longer than a frame to read.
    struct Mapped
    {
        QList<Contact> contacts;
        std::optional<QString> error;
    };
    // body and offsetSeconds are captured by value, so the worker holds its own copies.
    QFuture<Mapped> mapping = QtConcurrent::run([body, offsetSeconds]() -> Mapped {
        try {
            return {contactsWithOffset(body, offsetSeconds), std::nullopt};
        } catch (const AppError &e) {
            // The AppError is caught on the worker, and its message is carried back in Mapped to
            // be thrown again on the awaiting side.
            return {{}, e.message()};
        }
    });
    const Mapped mapped = co_await mapping;
    if (mapped.error)
        throw AppError(*mapped.error);
    co_return mapped.contacts;
}

QCoro::Task<QList<Contact>> ContactRepository::fetchChatContacts()
{
    // Read before the first await, so the offset is the one in force when the fetch was asked for.
    const int offset = IsoTime::localUtcOffsetNow();
    // This call is outside the try, so a failure while getting the token propagates unchanged.
    const std::optional<QString> token = co_await m_apiService->getAccessToken();
    try {
        const QString path = u"/users/chats"_s;
        const Answer answer = co_await get(path, token);
        // A non-200 status is thrown here only to be caught below and replaced by the generic
        // error.
        if (answer.status != 200)
            throw AppError(u"HTTP status "_s + QString::number(answer.status));
        co_return co_await contactsOnWorker(answer.body, offset);
    } catch (const std::exception &e) {
        qInfo().noquote() << u"⚠️ Ошибка сети при загрузке контактов: "_s +
                                 failureText(e) + u"."_s;
    }
    // Reached only through the catch. The first failure is logged, and the caller sees a single
    // network message.
    throw AppError(u"Нет доступа к сети. Проверте подключение к интернету."_s);
}

QCoro::Task<QByteArray> ContactRepository::read(QString path, bool tokenRequired, QString failure)
{
    const std::optional<QString> token = co_await m_apiService->getAccessToken();
    // When tokenRequired is false, a missing token still sends the request, with an empty bearer
    // value.
    if (tokenRequired && !token)
        throw AppError(u"No access token"_s);
    const Answer answer = co_await get(path, token);
    // The status is not included: the caller's failure text is thrown as it stands.
    if (answer.status != 200)
        throw AppError(failure);
    co_return answer.body;
}

QCoro::Task<QList<Contact>> ContactRepository::fetchAllUsers()
{
    const int offset = IsoTime::localUtcOffsetNow();
    const QByteArray body = co_await read(u"/users/all"_s, true, u"Failed to load contacts"_s);
    co_return co_await contactsOnWorker(body, offset);
}

QCoro::Task<Contact> ContactRepository::fetchContactById(qint64 userId)
{
    const QString path = u"/users/"_s + QString::number(userId);
    // The request goes out even without a token.
    const QByteArray body = co_await read(path, false, u"Не удалось загрузить данные контакта"_s);
    const QJsonDocument document = decode(body);
    if (!document.isObject())
        throw AppError(u"FormatException: a user was expected"_s);
    co_return Contact::fromJson(document.object());
}

QCoro::Task<QList<QJsonObject>> ContactRepository::getLastMessagesForContact(qint64 contactId)
{
    // Asks for at most two recent messages of the contact.
    const QString path = u"/messages/last?contact_id="_s + QString::number(contactId) + u"&limit=2"_s;
    const QByteArray body = co_await read(path, true, u"Failed to load last messages"_s);
    const QJsonDocument document = decode(body);
    if (!document.isArray())
        throw AppError(u"FormatException: a list of messages was expected"_s);
    QList<QJsonObject> items;
    for (const QJsonValue &item : document.array()) {
        // One non-object item fails the whole list.
        if (!item.isObject())
            throw AppError(u"FormatException: a message was expected"_s);
        items.append(item.toObject());
    }
    co_return items;
}
