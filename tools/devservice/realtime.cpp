/*
 * Runs the WebSocket side of the service: it accepts sockets, tracks which ones are open, frozen
 * or online, and turns client frames into stored messages and pushed frames. Each accepted socket
 * becomes a Connection in m_connections, which every send, count and presence query scans; forget
 * is where connections are removed and deleted. Incoming text goes through onFrame, which records
 * it, and then handleFrame, which changes stored messages and fans out frames through sendTo.
 * announceMessage and deliverPending split delivery between the moment of sending and the
 * receiver's next connect. QR-login sockets join a room by id and only listen until qrApprove
 * pushes tokens to them.
 */
#include "dev_service_p.h"

#include "http_front.h"

#include <QJsonDocument>
#include <QWebSocketServer>

#include <algorithm>

#include <cmath>

using namespace Qt::StringLiterals;

namespace devservice {
namespace {

// Ids in frames must pass wholeNumber within this bound. Anything it rejects gives nullopt, and
// callers then drop the frame.
std::optional<qint64> idValue(const QJsonValue &value)
{
    // Below 2^63: the largest double that still fits a qint64.
    return wholeNumber(value, 0x1p63 - 1024);
}

// Optional text keys of a frame: absent and null count as none, any other type spoils the frame.
bool optionalText(const QJsonObject &frame, const QString &key, QString *out)
{
    // *out is left untouched when the key is absent or null, so callers pre-load it with their
    // default, as handleFrame does with message_type set to text.
    const QJsonValue v = frame.value(key);
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    *out = v.toString();
    return true;
}

} // namespace

// Serialises one session for the sessions listing; the entry whose id equals the caller's session
// id is marked is_current.
QJsonObject DevService::sessionJson(const Session &s, qint64 currentSessionId) const
{
    return QJsonObject{
        {u"id"_s, s.id},
        {u"user_id"_s, s.userId},
        // Tokens never leave the service in a listing.
        {u"session_token"_s, QJsonValue::Null},
        {u"device_name"_s, s.deviceName},
        {u"ip_address"_s, s.ipAddress},
        {u"app_name"_s, textOrNull(s.appName)},
        {u"app_version"_s, textOrNull(s.appVersion)},
        {u"platform"_s, textOrNull(s.platform)},
        {u"created_at"_s, isoTime(s.createdAt)},
        {u"last_active"_s, isoTime(s.lastActive)},
        {u"is_current"_s, s.id == currentSessionId},
    };
}

void DevService::onWebSocket()
{
    // Takes every pending socket rather than just one, so none is left waiting after this slot
    // returns.
    QWebSocketServer *server = m_front->webSocketServer();
    while (server->hasPendingConnections()) {
        QWebSocket *socket = server->nextPendingConnection();
        // 4 << 20 is 4 MiB; QWebSocket refuses incoming messages larger than that.
        socket->setMaxAllowedIncomingMessageSize(4 << 20); // frames are small JSON objects
        const QUrl url = socket->requestUrl();
        const QUrlQuery query(url);
        auto *connection = new Connection;
        connection->socket = socket;
        // QR sockets get no userId here, so the presence, pending-delivery and socketOpened steps
        // below skip them.
        if (url.path() == u"/ws/qr") {
            connection->qrRoom = query.queryItemValue(u"room_id"_s, QUrl::FullyDecoded);
            // Rooms are created on first join: operator[] inserts an empty pointer, which is
            // filled right below.
            auto &room = m_qrRooms[connection->qrRoom];
            if (!room)
                room = std::make_shared<QrRoom>();
            room->waiting.append(connection);
        } else {
            // The token was checked before the upgrade; check again, it may have ended meanwhile.
            const auto auth = authenticateToken(query.queryItemValue(u"token"_s, QUrl::FullyDecoded));
            if (!auth) {
                // This Connection is deleted before it is ever added to m_connections, so forget
                // never sees it. The socket is closed with a policy code and freed later through
                // deleteLater.
                delete connection;
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated, u"unauthorized"_s);
                socket->deleteLater();
                continue;
            }
            connection->userId = auth->userId;
            connection->sessionId = auth->sessionId;
        }
        // Asked before this connection counts: its user's first socket makes them online.
        const bool wasOnline = connection->userId && isOnline(connection->userId);
        m_connections.append(connection);
        connect(socket, &QWebSocket::textMessageReceived, this, [this, connection](const QString &text) {
            onFrame(connection, text);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, connection] { forget(connection); });
        // Only user sockets announce presence, flush messages queued while the user was away, and
        // emit socketOpened.
        if (connection->userId) {
            if (!wasOnline)
                setPresence(connection->userId, true);
            // Runs after the connection has joined m_connections, so the sendTo calls inside
            // deliverPending reach this new socket too.
            deliverPending(connection->userId);
            Q_EMIT socketOpened(connection->userId);
        }
    }
}

void DevService::forget(Connection *connection)
{
    // removeOne fails for a connection that was already forgotten, so a repeated disconnected
    // signal does nothing instead of deleting twice.
    if (!m_connections.removeOne(connection))
        return;
    if (connection->socket)
        connection->socket->deleteLater();
    // A room is dropped once its last waiting socket leaves, unless it was authorized. An
    // authorized room stays in m_qrRooms, so a socket that joins that id later finds it already
    // approved.
    if (!connection->qrRoom.isEmpty()) {
        const auto room = m_qrRooms.value(connection->qrRoom);
        if (room) {
            room->waiting.removeOne(connection);
            if (room->waiting.isEmpty() && !room->authorized)
                m_qrRooms.remove(connection->qrRoom);
        }
    }
    // userId and the online flag are copied before the delete. Presence is then checked against
    // the remaining connections, so the user goes offline only when no other open socket of theirs
    // is still marked online.
    const int userId = connection->userId;
    const bool wasOnline = connection->online;
    delete connection;
    if (userId) {
        if (wasOnline && !isOnline(userId))
            setPresence(userId, false);
        Q_EMIT socketClosed(userId);
    }
}

// Only starts a normal close; the Connection is removed later, when the socket's disconnected
// signal reaches forget.
void DevService::closeConnection(Connection *connection, const QString &reason)
{
    if (connection->socket)
        connection->socket->close(QWebSocketProtocol::CloseCodeNormal, reason);
}

void DevService::dropSockets(int userId)
{
    // Iterates a copy because abort can emit disconnected, and forget would then remove entries
    // from m_connections in the middle of the loop.
    const QList<Connection *> connections = m_connections;
    for (Connection *connection : connections) {
        if (connection->userId == userId && connection->socket)
            connection->socket->abort();
    }
}

void DevService::freeze(Connection *connection)
{
    // sendTo also skips frozen connections, so a frozen socket neither reads nor receives user
    // frames. It still counts in openSocketCount and isOnline.
    connection->frozen = true;
    // The WebSocket reads its transport on readyRead: without it nothing is read, pings included.
    if (QAbstractSocket *transport = m_front->transportOf(connection->socket))
        QObject::disconnect(transport, &QIODevice::readyRead, nullptr, nullptr);
}

void DevService::freezeSockets(int userId)
{
    // No copy of the list is needed here: freezing only disconnects a signal and never removes a
    // connection.
    for (Connection *connection : std::as_const(m_connections)) {
        if (connection->userId == userId && connection->socket)
            freeze(connection);
    }
}

void DevService::freezeQrSockets(const QString &roomId)
{
    for (Connection *connection : std::as_const(m_connections)) {
        if (connection->qrRoom == roomId && connection->socket)
            freeze(connection);
    }
}

int DevService::openSocketCount(int userId) const
{
    int count = 0;
    for (const Connection *connection : m_connections)
        count += connection->userId == userId && connection->socket ? 1 : 0;
    return count;
}

int DevService::qrSocketCount(const QString &roomId) const
{
    int count = 0;
    for (const Connection *connection : m_connections)
        count += connection->qrRoom == roomId && connection->socket ? 1 : 0;
    return count;
}

void DevService::dropQrSockets(const QString &roomId)
{
    const QList<Connection *> connections = m_connections;
    for (Connection *connection : connections) {
        if (connection->qrRoom == roomId && connection->socket)
            connection->socket->abort();
    }
}

// Unlike sendTo, this also writes to frozen sockets of the room.
void DevService::sendQrFrame(const QString &roomId, const QString &text)
{
    for (const Connection *connection : std::as_const(m_connections)) {
        if (connection->qrRoom == roomId && connection->socket)
            connection->socket->sendTextMessage(text);
    }
}

bool DevService::isOnline(int userId) const
{
    // Online means an open socket whose online flag was set by a set_online frame; frozen sockets
    // still count.
    for (const Connection *connection : m_connections) {
        if (connection->userId == userId && connection->online && connection->socket)
            return true;
    }
    return false;
}

void DevService::setPresence(int userId, bool online)
{
    // Only the offline edge stamps m_lastOnline, which publicUserJson reports as last_online.
    if (!online)
        m_lastOnline.insert(userId, now());
    const QJsonObject frame{{u"type"_s, online ? u"user_online"_s : u"user_offline"_s}, {u"user_id"_s, userId}};
    // Only chat partners hear of the change, and through sendTo, so partners with only frozen
    // sockets miss it.
    for (int partner : chatPartners(userId))
        sendTo(partner, frame);
}

void DevService::sendTo(int userId, const QJsonObject &frame)
{
    // Serialised once and written to every open, unfrozen socket of the user. A user with no such
    // socket gets nothing, and the frame is not kept.
    const QString text = QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
    for (Connection *connection : std::as_const(m_connections)) {
        if (connection->userId == userId && connection->socket && !connection->frozen)
            connection->socket->sendTextMessage(text);
    }
}

void DevService::pushFrame(int userId, const QJsonObject &frame)
{
    sendTo(userId, frame);
}

// Handles a frame as if userId had sent it, with no socket behind it: set_online then changes no
// connection flag, and unknown users are ignored.
void DevService::postFrameAs(int userId, const QJsonObject &frame)
{
    if (accountExists(userId))
        handleFrame(userId, nullptr, frame);
}

void DevService::onFrame(Connection *connection, const QString &text)
{
    if (!connection->userId)
        return; // the QR socket only listens
    // Every frame from a user socket is recorded, including text that is not a JSON object
    // (record.frame then stays empty), before the checks below decide whether it is acted on.
    RecordedFrame record;
    record.userId = connection->userId;
    record.sessionId = connection->sessionId;
    record.text = text;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (doc.isObject())
        record.frame = doc.object();
    m_frames.append(record);
    Q_EMIT frameRecorded(record);
    // A session may have ended while this frame was on its way.
    if (!m_sessions.contains(connection->sessionId) || record.frame.isEmpty())
        return;
    qInfo().noquote() << "devservice: frame" << record.frame.value(u"type"_s).toString() << "from" << connection->userId;
    handleFrame(connection->userId, connection, record.frame);
}

// unread_count is computed when the frame is built, for the receiver's chat with this sender.
QJsonObject DevService::incomingFrame(const StoredMessage &m) const
{
    return QJsonObject{
        {u"type"_s, u"private_message"_s},
        {u"id"_s, m.id},
        {u"sender_id"_s, m.senderId},
        {u"receiver_id"_s, m.receiverId},
        {u"content"_s, m.content},
        {u"content50"_s, textOrNull(m.content50)},
        {u"timestamp"_s, isoTime(m.timestamp)},
        {u"message_type"_s, m.messageType},
        {u"file_id"_s, textOrNull(m.fileId)},
        {u"encrypted_key"_s, textOrNull(m.encryptedKey)},
        {u"file_name"_s, textOrNull(m.fileName)},
        {u"reply_to_id"_s, m.replyToId ? QJsonValue(m.replyToId) : QJsonValue(QJsonValue::Null)},
        {u"reply_to_text"_s, textOrNull(m.replyToText)},
        {u"unread_count"_s, unreadCount(m.receiverId, m.senderId)},
    };
}

void DevService::announceMessage(const StoredMessage &m, const QJsonValue &tempId)
{
    const auto time = isoTime(m.timestamp);
    // Adds the reply fields to the confirmation with the same null rule that incomingFrame uses.
    const auto reply = [&](QJsonObject &frame) {
        frame.insert(u"reply_to_id"_s, m.replyToId ? QJsonValue(m.replyToId) : QJsonValue(QJsonValue::Null));
        frame.insert(u"reply_to_text"_s, textOrNull(m.replyToText));
    };
    // Each pending lost confirmation swallows one message_sent frame for this sender; the message
    // is still stored and delivered. Sender 0 marks a broadcast, which gets no confirmations at
    // all.
    int &lost = m_lostConfirmations[m.senderId];
    if (m.senderId != 0 && lost > 0) {
        --lost;
    } else if (m.senderId != 0) {
        QJsonObject sent{
            {u"type"_s, u"message_sent"_s},
            {u"temp_id"_s, tempId.isUndefined() ? QJsonValue(QJsonValue::Null) : tempId},
            {u"server_id"_s, m.id},
            {u"receiver_id"_s, m.receiverId},
            {u"timestamp"_s, time},
            {u"message_type"_s, m.messageType},
            {u"content"_s, m.content},
            {u"file_id"_s, textOrNull(m.fileId)},
            {u"encrypted_key"_s, textOrNull(m.encryptedKey)},
        };
        reply(sent);
        sendTo(m.senderId, sent);
    }
    // Reachable means at least one unfrozen socket. A frozen or absent receiver leaves deliveredAt
    // invalid, which is the mark deliverPending looks for.
    const bool reachable = std::any_of(m_connections.cbegin(), m_connections.cend(), [&](const Connection *c) {
        return c->userId == m.receiverId && c->socket && !c->frozen;
    });
    if (!reachable)
        return; // delivered when the receiver connects
    sendTo(m.receiverId, incomingFrame(m));
    // Set only after the push. It supplies the message_delivered time sent back to the sender.
    m_messages[m.id].deliveredAt = now();
    if (m.senderId != 0) {
        sendTo(m.senderId, QJsonObject{{u"type"_s, u"message_delivered"_s},
                                       {u"temp_id"_s, tempId.isUndefined() ? QJsonValue(QJsonValue::Null) : tempId},
                                       {u"server_id"_s, m.id},
                                       {u"message_id"_s, m.id},
                                       {u"timestamp"_s, isoTime(m_messages[m.id].deliveredAt)}});
    }
}

void DevService::deliverPending(int userId)
{
    // Ids are gathered first so that the loop over m_messages stays read-only; deliveredAt is
    // written in the second pass.
    QList<qint64> pending;
    for (const StoredMessage &m : std::as_const(m_messages)) {
        if (m.receiverId == userId && !m.deliveredAt.isValid())
            pending.append(m.id);
    }
    for (qint64 id : pending) {
        const StoredMessage &m = m_messages[id];
        sendTo(userId, incomingFrame(m));
        m_messages[id].deliveredAt = now();
        // Late delivery carries no temp_id: the sender's view then marks the message delivered.
        if (m.senderId != 0)
            sendTo(m.senderId, QJsonObject{{u"type"_s, u"message_delivered"_s},
                                           {u"server_id"_s, m.id},
                                           {u"message_id"_s, m.id},
                                           {u"timestamp"_s, isoTime(m.deliveredAt)}});
    }
}

void DevService::handleFrame(int userId, Connection *connection, const QJsonObject &f)
{
    const QString type = f.value(u"type"_s).toString();
    // Resolves an id field to a pointer into m_messages, or nullptr for a bad id or an unknown
    // message. Each branch uses the pointer before anything is inserted; delete_message copies
    // what it needs before removing.
    const auto messageOf = [&](const QString &key) -> StoredMessage * {
        const auto id = idValue(f.value(key));
        if (!id)
            return nullptr;
        const auto it = m_messages.find(*id);
        return it == m_messages.end() ? nullptr : &*it;
    };

    if (type == u"private_message") {
        // Each pending ignore drops one whole private_message frame, which is neither stored nor
        // answered.
        if (int &ignored = m_ignoredPrivateMessages[userId]; ignored > 0) {
            --ignored;
            return;
        }
        const auto receiver = idValue(f.value(u"receiver_id"_s));
        // A receiver that exists and text content are required; a frame failing any check is
        // dropped without telling the sender.
        if (!receiver || !accountExists(int(*receiver)) || !f.value(u"content"_s).isString())
            return;
        StoredMessage m;
        m.senderId = userId;
        m.receiverId = int(*receiver);
        m.content = f.value(u"content"_s).toString();
        QString messageType = u"text"_s;
        // Any optional field that is present, not null and not text spoils the whole frame.
        if (!optionalText(f, u"content50"_s, &m.content50) || !optionalText(f, u"message_type"_s, &messageType)
            || !optionalText(f, u"file_id"_s, &m.fileId) || !optionalText(f, u"encrypted_key"_s, &m.encryptedKey)
            || !optionalText(f, u"file_name"_s, &m.fileName) || !optionalText(f, u"reply_to_text"_s, &m.replyToText))
            return;
        // An explicitly empty message_type also falls back to text.
        m.messageType = messageType.isEmpty() ? u"text"_s : messageType;
        const QJsonValue replyTo = f.value(u"reply_to_id"_s);
        if (!replyTo.isUndefined() && !replyTo.isNull()) {
            const auto id = idValue(replyTo);
            if (!id)
                return;
            m.replyToId = *id;
        }
        // The message is refused when the sender cannot read the file. When it is accepted, the
        // receiver becomes a reader, file_size comes from the stored data, and a missing file_name
        // is taken from the upload.
        if (!m.fileId.isEmpty()) {
            // Only a file the sender may read can be handed on, and then the receiver may read it too.
            const auto media = m_media.value(m.fileId);
            if (!media || !canReadMedia(userId, *media))
                return;
            media->readers.insert(m.receiverId);
            m.fileSize = media->data.size();
            if (m.fileName.isEmpty())
                m.fileName = media->fileName;
        }
        m.tempId = f.value(u"temp_id"_s);
        // insertMessage assigns the id; announceMessage then gets the copy held in m_messages, so
        // it carries that id.
        m.id = insertMessage(m);
        announceMessage(m_messages.value(m.id), f.value(u"temp_id"_s));
    } else if (type == u"read_receipt") {
        StoredMessage *m = messageOf(u"message_id"_s);
        // Only the receiver can mark a message read, and only once; a second receipt is ignored.
        if (!m || m->receiverId != userId || m->readAt.isValid())
            return;
        m->readAt = now();
        // A message read before it was ever pushed counts as delivered at the same moment.
        if (!m->deliveredAt.isValid())
            m->deliveredAt = m->readAt;
        const QJsonObject frame{{u"type"_s, u"message_read"_s},
                                {u"message_id"_s, m->id},
                                {u"sender_id"_s, m->senderId},
                                {u"receiver_id"_s, m->receiverId},
                                {u"timestamp"_s, isoTime(m->readAt)},
                                {u"unread_count"_s, unreadCount(userId, m->senderId)}};
        // Both parties get the same frame, so the reader's other sockets update as well.
        sendTo(m->senderId, frame);
        sendTo(m->receiverId, frame);
    } else if (type == u"read_all_chat") {
        const auto contact = idValue(f.value(u"contact_id"_s));
        if (!contact || !m_accounts.contains(int(*contact)))
            return;
        const QDateTime at = now();
        // Every unread message from the contact to this user gets one shared time. The
        // all_chat_read frame goes out even when nothing was unread.
        for (StoredMessage &m : m_messages) {
            if (m.senderId == int(*contact) && m.receiverId == userId && !m.readAt.isValid()) {
                m.readAt = at;
                if (!m.deliveredAt.isValid())
                    m.deliveredAt = at;
            }
        }
        const QJsonObject frame{{u"type"_s, u"all_chat_read"_s},
                                {u"sender_id"_s, int(*contact)},
                                {u"reader_id"_s, userId},
                                {u"timestamp"_s, isoTime(at)}};
        sendTo(int(*contact), frame);
        sendTo(userId, frame);
    } else if (type == u"edit_message") {
        StoredMessage *m = messageOf(u"message_id"_s);
        QString content50;
        // Only the sender may edit. content50 starts empty, so a frame without it clears the
        // stored preview.
        if (!m || m->senderId != userId || !f.value(u"content"_s).isString() || !optionalText(f, u"content50"_s, &content50))
            return;
        m->content = f.value(u"content"_s).toString();
        m->content50 = content50;
        m->editedAt = now();
        const QJsonObject frame{{u"type"_s, u"message_edited"_s},
                                {u"message_id"_s, m->id},
                                {u"sender_id"_s, m->senderId},
                                {u"receiver_id"_s, m->receiverId},
                                {u"edited_at"_s, isoTime(m->editedAt)},
                                {u"content"_s, m->content}};
        sendTo(m->senderId, frame);
        sendTo(m->receiverId, frame);
    } else if (type == u"delete_message") {
        StoredMessage *m = messageOf(u"message_id"_s);
        // Either party may delete, and the message is removed for both of them.
        if (!m || (m->senderId != userId && m->receiverId != userId))
            return;
        // Ids are copied and the frame is built before remove, which leaves m dangling.
        const int sender = m->senderId, receiver = m->receiverId;
        const QJsonObject frame{{u"type"_s, u"message_deleted"_s}, {u"message_id"_s, m->id}};
        m_messages.remove(m->id);
        sendTo(sender, frame);
        // A message to oneself gets one frame, not two.
        if (receiver != sender)
            sendTo(receiver, frame);
    } else if (type == u"typing" || type == u"stop_typing") {
        const auto receiver = idValue(f.value(u"receiver_id"_s));
        if (!receiver || !accountExists(int(*receiver)))
            return;
        // Typing frames are relayed with the sender filled in; nothing is stored.
        sendTo(int(*receiver), QJsonObject{{u"type"_s, type}, {u"sender_id"_s, userId}});
    } else if (type == u"set_online" || type == u"set_offline") {
        // A frame posted through postFrameAs has no connection, so only the presence broadcast
        // happens.
        if (connection)
            connection->online = type == u"set_online";
        setPresence(userId, type == u"set_online");
    } else if (type == u"hangup") {
        // Hangups are only logged and kept in m_hangups; a call_id that is not text is ignored.
        if (f.value(u"call_id"_s).isString()) {
            m_hangups.append(f.value(u"call_id"_s).toString());
            qInfo().noquote() << "devservice: call" << f.value(u"call_id"_s).toString() << "hung up by user" << userId;
        }
    }
}

// Answers the approving phone: the request must name a room that has waiting sockets. On success
// it opens a new session for the approving user and sends its tokens to every unfrozen socket in
// the room.
HttpResponse DevService::qrApprove(const HttpRequest &r, const AuthContext &auth)
{
    const QJsonDocument doc = QJsonDocument::fromJson(r.body);
    if (!doc.isObject())
        return HttpResponse::detail(400, u"Тело запроса должно быть объектом JSON"_s);
    const QJsonObject body = doc.object();
    // All three fields must be non-empty text. They are checked in this order, and the 422 names
    // the first that fails.
    for (const QString &key : {u"room_id"_s, u"phone_temp_pub"_s, u"enc_private_key_payload"_s}) {
        if (!body.value(key).isString() || body.value(key).toString().isEmpty())
            return HttpResponse::detail(422, u"Неверное или отсутствующее поле: "_s + key);
    }
    const auto room = m_qrRooms.value(body.value(u"room_id"_s).toString());
    // A room with no waiting socket is answered as not found, even if m_qrRooms still holds it.
    if (!room || room->waiting.isEmpty())
        return HttpResponse::detail(404, u"Комната не найдена"_s);
    if (room->authorized)
        return HttpResponse::detail(409, u"Комната уже подтверждена"_s);
    QString device = body.value(u"device_name"_s).toString();
    if (device.isEmpty())
        device = u"Вход по QR-коду"_s;
    const IssuedSession issued = openSession(auth.userId, &r, device);
    // Marked before sending, so a second approval gets 409, and forget keeps the room when its
    // sockets leave.
    room->authorized = true;
    const QJsonObject frame{
        {u"type"_s, u"qr_authorized"_s},
        {u"access_token"_s, issued.accessToken},
        {u"refresh_token"_s, issued.refreshToken},
        {u"user_id"_s, auth.userId},
        {u"phone_temp_pub"_s, body.value(u"phone_temp_pub"_s)},
        {u"enc_private_key_payload"_s, body.value(u"enc_private_key_payload"_s)},
    };
    const QString text = QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
    for (Connection *connection : std::as_const(room->waiting)) {
        if (connection->socket && !connection->frozen)
            connection->socket->sendTextMessage(text);
    }
    return HttpResponse::json(200, QJsonObject{{u"message"_s, u"Устройство подключено"_s}, {u"session_id"_s, issued.sessionId}});
}

} // namespace devservice
