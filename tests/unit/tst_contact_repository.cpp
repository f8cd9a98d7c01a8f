#include "core/app_error.h"
#include "core/iso_time.h"
#include "data/repositories/contact_repository.h"
#include "platform/protected_storage.h"
#include "task_errors.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// A plain HTTP/1.1 responder on a free loopback port: one canned answer for every request.
class StubHttp : public QObject
{
public:
    int status = 200;
    QByteArray body = "[]";
    QList<QByteArray> requests; // request line and headers, as received

    bool start()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_buffers[socket] += socket->readAll();
                    if (!m_buffers[socket].contains("\r\n\r\n"))
                        return;
                    requests.append(m_buffers.take(socket));
                    socket->write("HTTP/1.1 " + QByteArray::number(status) +
                                  " X\r\nContent-Type: application/json\r\n"
                                  "Connection: close\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return u"http://127.0.0.1:%1"_s.arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// A loopback address where nothing listens.
QString refusingUrl()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return u"http://127.0.0.1:%1"_s.arg(port);
}

// A JWT that stays valid for a day; the service stub does not check it. Made once: a second one
// made a moment later can carry another expiry.
QString accessToken()
{
    static const QString token = [] {
        const auto part = [](const QByteArray &json) {
            return json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        };
        const qint64 exp = QDateTime::currentSecsSinceEpoch() + 86400;
        return QString::fromLatin1(part(R"({"alg":"HS256","typ":"JWT"})") + '.' +
                                   part(R"({"sub":"2","exp":)" + QByteArray::number(exp) + "}") +
                                   ".c2lnbmF0dXJl");
    }();
    return token;
}

using zvtest::Outcome;

template <typename T> Outcome<T> run(QCoro::Task<T> task)
{
    return zvtest::outcomeOf(std::move(task));
}

const QString networkMessage = u"Нет доступа к сети. Проверте подключение к интернету."_s;

} // namespace

// The repository's requests and failure texts, against a plain HTTP stub on loopback.
class TestContactRepository : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<MemoryProtectedStorage> m_storage;
    StubHttp m_stub;

    void serve(int status, const QByteArray &body)
    {
        m_stub.status = status;
        m_stub.body = body;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Five hours east of UTC, so that an added offset shows.
        qputenv("TZ", "XYZ-5");
        tzset();
        QCOMPARE(IsoTime::localUtcOffsetNow(), 5 * 3600);
        m_storage = std::make_shared<MemoryProtectedStorage>();
        ProtectedStorage::setInstance(m_storage);
        QVERIFY(m_stub.start());
    }

    void init()
    {
        m_storage->values.clear();
        m_storage->values.insert(u"access_token"_s, accessToken());
        m_stub.requests.clear();
        qputenv("ZV_SERVICE_URL", m_stub.url().toUtf8());
    }

    void chatFailuresReadAsNoNetwork_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("refused");
        QTest::newRow("status 500") << 500 << QByteArray(R"({"detail":"x"})") << false;
        QTest::newRow("status 401") << 401 << QByteArray("{}") << false;
        QTest::newRow("no JSON list") << 200 << QByteArray("<html>") << false;
        QTest::newRow("refused") << 0 << QByteArray() << true;
    }

    void chatFailuresReadAsNoNetwork()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, refused);
        serve(status, body);
        if (refused)
            qputenv("ZV_SERVICE_URL", refusingUrl().toUtf8());
        QTest::ignoreMessage(
            QtInfoMsg,
            QRegularExpression(
                u"^⚠️ Ошибка сети при загрузке контактов: .+\\.$"_s));
        ContactRepository repository;
        const auto outcome = run(repository.fetchChatContacts());
        QCOMPARE(outcome.error, std::optional(networkMessage));
        QCOMPARE(outcome.transport, false);
        QCOMPARE(AppError(*outcome.error).text(), u"Exception: "_s + networkMessage);
    }

    void withoutTokenNothingIsSent()
    {
        m_storage->values.clear();
        ContactRepository repository;
        const auto users = run(repository.fetchAllUsers());
        QCOMPARE(users.error, std::optional(u"No access token"_s));
        const auto last = run(repository.getLastMessagesForContact(4));
        QCOMPARE(last.error, std::optional(u"No access token"_s));
        QCOMPARE(m_stub.requests.size(), 0);
    }

    void fixedFailureTexts_data()
    {
        QTest::addColumn<int>("read");
        QTest::addColumn<QString>("message");
        QTest::newRow("all users") << 0 << u"Failed to load contacts"_s;
        QTest::newRow("one user") << 1 << u"Не удалось загрузить данные контакта"_s;
        QTest::newRow("last messages") << 2 << u"Failed to load last messages"_s;
    }

    void fixedFailureTexts()
    {
        QFETCH(int, read);
        QFETCH(QString, message);
        ContactRepository repository;
        const auto call = [&]() -> Outcome<bool> {
            const auto done = [](auto outcome) {
                return Outcome<bool>{outcome.value.has_value(), outcome.error, outcome.transport};
            };
            switch (read) {
            case 0:
                return done(run(repository.fetchAllUsers()));
            case 1:
                return done(run(repository.fetchContactById(4)));
            default:
                return done(run(repository.getLastMessagesForContact(4)));
            }
        };
        serve(404, R"({"detail":"Пользователь не найден"})");
        const auto outcome = call();
        QCOMPARE(outcome.error, std::optional(message));
        QCOMPARE(outcome.transport, false);

        // No answer at all: the transport's error reaches the caller as it is.
        qputenv("ZV_SERVICE_URL", refusingUrl().toUtf8());
        const auto refused = call();
        QVERIFY(refused.error);
        QCOMPARE(refused.transport, true);
    }

    void requestsCarryTheToken()
    {
        serve(200, R"([{"id":4,"last_message_time":"2026-03-01T10:00:00"},{"id":5}])");
        ContactRepository repository;
        QVERIFY(run(repository.fetchChatContacts()).value);
        QCOMPARE(m_stub.requests.size(), 1);
        const QByteArray request = m_stub.requests.first();
        QVERIFY(request.startsWith("GET /users/chats HTTP/1.1\r\n"));
        const QByteArray authorization =
            "\r\nauthorization: bearer " + accessToken().toLatin1().toLower() + "\r\n";
        QVERIFY(request.toLower().contains(authorization));
        QVERIFY(request.toLower().contains(QByteArray("\r\ncontent-type: application/json\r\n")));

        serve(200, "[]");
        QVERIFY(run(repository.getLastMessagesForContact(17)).value);
        QVERIFY(m_stub.requests.last().startsWith("GET /messages/last?contact_id=17&limit=2 HTTP/1.1\r\n"));
    }

    void localOffsetIsAddedToLists_data()
    {
        QTest::addColumn<bool>("allUsers");
        QTest::newRow("chats") << false;
        QTest::newRow("all users") << true;
    }

    void localOffsetIsAddedToLists()
    {
        QFETCH(bool, allUsers);
        serve(200, R"([{"id":4,"last_message_time":"2026-03-01T10:00:00"},{"id":5}])");
        ContactRepository repository;
        const auto outcome = run(allUsers ? repository.fetchAllUsers() : repository.fetchChatContacts());
        QVERIFY(outcome.value);
        const QList<Contact> &list = *outcome.value;
        QCOMPARE(list.size(), 2);
        // 10:00 UTC is 15:00 here.
        QCOMPARE(list[0].lastMessageTime()->time(), QTime(15, 0));
        QCOMPARE(list[0].lastMessageTime()->toUTC(), QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
        QVERIFY(!list[1].lastMessageTime());
    }

    void oneUserKeepsTheTimeAsSent()
    {
        serve(200, R"({"id":4,"first_name":"Ира","last_message_time":"2026-03-01T10:00:00"})");
        ContactRepository repository;
        const auto outcome = run(repository.fetchContactById(4));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->name(), u"Ира"_s);
        QCOMPARE(outcome.value->lastMessageTime()->time(), QTime(10, 0));
        QVERIFY(m_stub.requests.last().startsWith("GET /users/4 HTTP/1.1\r\n"));
    }

    void lastMessagesComeAsSent()
    {
        serve(200, R"([{"id":9,"content":"abc","content50":null},{"id":"8"}])");
        ContactRepository repository;
        const auto outcome = run(repository.getLastMessagesForContact(4));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->size(), 2);
        QCOMPARE(outcome.value->at(0).value(u"content"_s).toString(), u"abc"_s);
        QVERIFY(outcome.value->at(0).value(u"content50"_s).isNull());
        QCOMPARE(outcome.value->at(1).value(u"id"_s).toString(), u"8"_s);
    }
};

QTEST_GUILESS_MAIN(TestContactRepository)
#include "tst_contact_repository.moc"
