/*
 * Drives the service under test from the test's own thread. TestHttp sends each request through
 * QNetworkAccessManager and spins a local event loop until the reply finishes, so the in-process
 * service can answer meanwhile; TestHttp::raw does the same over a bare TLS socket for hand-made
 * bytes. TestSocket opens a WebSocket and keeps every JSON object frame it receives in arrival
 * order. Tests take those frames by type or up to a barrier frame, polling with QTest::qWaitFor
 * instead of sleeping.
 */
#include "service_test_client.h"

#include <QEventLoop>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSslSocket>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

QJsonObject TestHttp::Result::json() const
{
    // A body that is not a JSON object, including an empty body, yields an empty object.
    return QJsonDocument::fromJson(body).object();
}

QJsonArray TestHttp::Result::array() const
{
    return QJsonDocument::fromJson(body).array();
}

QByteArray TestHttp::Result::header(const QByteArray &name) const
{
    // Header names match without regard to case, and the first matching pair wins; an absent
    // header gives an empty array.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

TestHttp::TestHttp(const QUrl &baseUrl)
    : m_base(baseUrl)
{
}

static TestHttp::Result finish(QNetworkReply *reply)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Caps the wait at 20 seconds, so a request that never finishes still returns instead of
    // holding the test.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    // The reply may already be finished, with its finished signal already past, and entering the
    // loop then would wait out the whole cap.
    if (!reply->isFinished())
        loop.exec();
    TestHttp::Result result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    result.error = reply->error();
    reply->deleteLater();
    return result;
}

TestHttp::Result TestHttp::send(const QByteArray &method, const QString &pathAndQuery, const QString &token,
                                const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    // Base and path are joined as text, so pathAndQuery is expected to start with '/'; strict
    // parsing makes a URL with invalid characters invalid instead of correcting it.
    QNetworkRequest request(QUrl(m_base.toString() + pathAndQuery, QUrl::StrictMode));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // The HEAD check compares the method bytes exactly, so only upper-case "HEAD" takes this
    // branch.
    if (method == "HEAD") // a custom HEAD would wait for the announced body
        return finish(m_nam.head(request));
    return finish(m_nam.sendCustomRequest(request, method, body));
}

TestHttp::Result TestHttp::get(const QString &path, const QString &token)
{
    return send("GET", path, token);
}

TestHttp::Result TestHttp::postJson(const QString &path, const QJsonObject &body, const QString &token)
{
    return send("POST", path, token, QJsonDocument(body).toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}});
}

TestHttp::Result TestHttp::putJson(const QString &path, const QJsonObject &body, const QString &token)
{
    return send("PUT", path, token, QJsonDocument(body).toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}});
}

TestHttp::Result TestHttp::del(const QString &path, const QString &token)
{
    return send("DELETE", path, token);
}

TestHttp::Result TestHttp::postMultipart(const QString &path, const QList<QPair<QString, QString>> &fields,
                                         const QString &token, const QString &fileName, const QByteArray &fileData)
{
    // The multipart body lives on the heap because the request streams it after post returns; it
    // is parented to the reply below so both are freed together.
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // The file part, when there is one, is appended before every field.
    if (!fileName.isEmpty()) {
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArray("form-data; name=\"file\"; filename=\"" + fileName.toUtf8() + "\""));
        file.setBody(fileData);
        multi->append(file);
    }
    for (const auto &[name, value] : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArray("form-data; name=\"" + name.toUtf8() + "\""));
        part.setBody(value.toUtf8());
        multi->append(part);
    }
    QNetworkRequest request(QUrl(m_base.toString() + path));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    QNetworkReply *reply = m_nam.post(request, multi);
    // Ties the body's lifetime to the reply, which finish schedules for deletion.
    multi->setParent(reply);
    return finish(reply);
}

// Number of complete responses (head plus Content-Length body) at the start of data.
static int completeResponses(const QByteArray &data)
{
    int count = 0;
    qsizetype pos = 0;
    while (true) {
        // Each round looks for the blank line ending a response head; a head not yet complete
        // stops the count.
        const qsizetype end = data.indexOf("\r\n\r\n", pos);
        if (end < 0)
            return count;
        qsizetype length = 0;
        // Only Content-Length sizes the body: a response without it counts as ending at its head,
        // and chunked bodies are not followed.
        for (const QByteArray &line : data.mid(pos, end - pos).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // For "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" the head ends at index 34, so 34
        // + 4 + 5 = 43 bytes are needed; with exactly 43 the count becomes 1 and the next search
        // finds no head.
        if (data.size() < end + 4 + length)
            return count;
        pos = end + 4 + length;
        ++count;
    }
}

QByteArray TestHttp::raw(const QByteArray &request, int responses)
{
    QSslSocket socket;
    socket.connectToHostEncrypted(m_base.host(), quint16(m_base.port()));
    // The service runs on this thread: wait by processing events, never by blocking.
    if (!QTest::qWaitFor([&] { return socket.isEncrypted(); }, 10000))
        return {};
    socket.write(request);
    QByteArray reply;
    (void)QTest::qWaitFor([&] {
        reply += socket.readAll();
        // Stops as soon as enough responses are complete or the connection is closed; on a
        // time-out whatever arrived is returned.
        return completeResponses(reply) >= responses || socket.state() != QAbstractSocket::ConnectedState;
    }, 10000);
    // Collects bytes that came in after the last poll, such as those read just before a close.
    reply += socket.readAll();
    return reply;
}

TestSocket::TestSocket(QObject *parent)
    : QObject(parent)
{
    // Frames that are not JSON objects are dropped, so take, takeUntil and received only ever see
    // objects.
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        if (doc.isObject())
            m_frames.append(doc.object());
    });
    connect(&m_socket, &QWebSocket::disconnected, this, [this] { m_closed = true; });
}

bool TestSocket::open(const QUrl &url, int timeoutMs)
{
    // Reset so a close from an earlier connection does not end this wait at once.
    m_closed = false;
    m_socket.open(url);
    // A refused handshake ends the wait early through the disconnected flag, and the final state
    // check then returns false.
    return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState || m_closed; }, timeoutMs)
        && m_socket.state() == QAbstractSocket::ConnectedState;
}

void TestSocket::send(const QJsonObject &frame)
{
    sendText(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void TestSocket::sendText(const QString &text)
{
    m_socket.sendTextMessage(text);
    m_socket.flush();
}

bool TestSocket::isOpen() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

std::optional<QJsonObject> TestSocket::take(const QString &type, int timeoutMs)
{
    std::optional<QJsonObject> found;
    (void)QTest::qWaitFor([&] {
        // Frames of other types stay queued in order for later calls; only the first match is
        // removed.
        for (qsizetype i = 0; i < m_frames.size(); ++i) {
            if (m_frames[i].value(u"type"_s).toString() == type) {
                found = m_frames.takeAt(i);
                return true;
            }
        }
        return false;
    }, timeoutMs);
    return found;
}

std::optional<QList<QJsonObject>> TestSocket::takeUntil(const QString &barrierType, int timeoutMs)
{
    std::optional<QList<QJsonObject>> before;
    (void)QTest::qWaitFor([&] {
        for (qsizetype i = 0; i < m_frames.size(); ++i) {
            if (m_frames[i].value(u"type"_s).toString() == barrierType) {
                // With queued types [a, b, done, c] and barrier done, answers [a, b] and leaves
                // [c]; when no barrier arrives in time it answers nullopt and removes nothing.
                before = m_frames.mid(0, i);
                m_frames.remove(0, i + 1);
                return true;
            }
        }
        return false;
    }, timeoutMs);
    return before;
}

bool TestSocket::waitClosed(int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_closed; }, timeoutMs);
}
