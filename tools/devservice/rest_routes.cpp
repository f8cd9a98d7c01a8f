/*
 * Turns parsed HTTP requests into responses for the REST part of the service: sign-in and
 * sessions, profiles and privacy, chat history, media upload and download, admin actions, and the
 * /devservice test endpoints. checkUpgrade decides WebSocket upgrades before the realtime code
 * takes the socket. route sends every other request, by its first path segment, to authRoutes,
 * userRoutes, messageRoutes, mediaRoutes or adminRoutes, most of which need an AuthContext
 * resolved beforehand. The handlers read and change the same in-memory accounts, sessions,
 * messages and media as the WebSocket code, and call notifyUserUpdated or announceMessage so
 * connected clients see changes. Errors are JSON detail bodies with fixed status codes.
 */
#include "dev_service_p.h"

#include "secrets.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <qrencode.h>

#include <cmath>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace devservice {
namespace {

// A 401 with a Bearer challenge, used wherever a route needs a token it did not get.
HttpResponse unauthorized()
{
    return HttpResponse::detail(401, u"Not authenticated"_s).withHeader("WWW-Authenticate", "Bearer");
}

HttpResponse notFound()
{
    return HttpResponse::detail(404, u"Не найдено"_s);
}

HttpResponse badJson()
{
    return HttpResponse::detail(400, u"Тело запроса должно быть объектом JSON"_s);
}

HttpResponse invalid(const QString &field)
{
    return HttpResponse::detail(422, u"Неверное или отсутствующее поле: "_s + field);
}

HttpResponse ok(const QString &message = u"OK"_s)
{
    return HttpResponse::json(200, QJsonObject{{u"message"_s, message}});
}

// Gives nullopt both for invalid JSON and for valid JSON that is not an object, such as an array;
// callers answer with badJson.
std::optional<QJsonObject> jsonBody(const HttpRequest &r)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// A decimal id as a whole path segment or query value: no sign, blanks or other text around it.
std::optional<qint64> parseId(const QString &text)
{
    // At most 15 digits, so every match fits a qint64. "007" is accepted as 7, while "-1" and " 5"
    // are refused.
    static const QRegularExpression digits(u"^[0-9]{1,15}$"_s);
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

std::optional<int> intValue(const QJsonValue &value)
{
    // Used for admin-given ids and user_ids entries, where a value wholeNumber rejects makes the
    // request invalid.
    const std::optional<qint64> n = wholeNumber(value, 2147483647.0);
    return n ? std::optional<int>(int(*n)) : std::nullopt;
}

// Optional string field: absent keeps, null clears, text sets; any other type fails.
bool applyText(const QJsonObject &body, const QString &key, QString *target, bool trim = false)
{
    // An absent key returns true without touching target, so callers pre-fill targets with the
    // current values.
    if (!body.contains(key))
        return true;
    const QJsonValue v = body.value(key);
    if (v.isNull()) {
        target->clear();
        return true;
    }
    if (!v.isString())
        return false;
    *target = trim ? v.toString().trimmed() : v.toString();
    return true;
}

QString totpQrDataUrl(const QString &uri)
{
    // Version 0 lets libqrencode pick the smallest symbol that fits, with medium error correction,
    // 8-bit mode and case kept.
    QRcode *code = QRcode_encodeString(uri.toUtf8().constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code)
        return {};
    const int scale = 6, border = 4;
    // Each module becomes a 6 by 6 pixel square inside a 4-module white border: a 25-module code
    // gives (25 + 8) * 6 = 198 pixels a side.
    const int size = (code->width + 2 * border) * scale;
    QImage image(size, size, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of a module byte set means a dark module; the other bits are ignored.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                uchar *line = image.scanLine((y + border) * scale + dy);
                std::fill_n(line + (x + border) * scale, scale, uchar(0));
            }
        }
    }
    QRcode_free(code);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Returned as a data URL the client can show directly; if encoding fails, an empty string is
    // returned instead.
    return u"data:image/png;base64,"_s + QString::fromLatin1(png.toBase64());
}

} // namespace

// Decides a WebSocket upgrade before it happens: nullopt lets it go ahead, and a response refuses
// it.
std::optional<HttpResponse> DevService::checkUpgrade(const HttpRequest &request)
{
    // With this switch on, both socket paths get a kNoAnswer response, so the client hears nothing
    // back, and each such request is counted.
    if (m_unansweredUpgrades && (request.path == u"/ws" || request.path == u"/ws/qr")) {
        ++m_unansweredUpgradeCount;
        HttpResponse silence;
        silence.status = HttpResponse::kNoAnswer;
        return silence;
    }
    if (request.path == u"/ws") {
        // /ws needs a live token in the query; onWebSocket checks it once more after the upgrade.
        if (!authenticateToken(request.query.queryItemValue(u"token"_s, QUrl::FullyDecoded)))
            return unauthorized();
        return std::nullopt;
    }
    if (request.path == u"/ws/qr") {
        // A room id must be exactly 32 lowercase hex characters; anything else gets 400 and no
        // socket.
        static const QRegularExpression room(u"^[0-9a-f]{32}$"_s);
        if (!room.match(request.query.queryItemValue(u"room_id"_s, QUrl::FullyDecoded)).hasMatch())
            return HttpResponse::detail(400, u"Неверный room_id"_s);
        return std::nullopt;
    }
    // Any other path is refused with 404 instead of being upgraded.
    return notFound();
}

HttpResponse DevService::route(const HttpRequest &r, const std::optional<AuthContext> &auth)
{
    // Dispatch is by the first decoded segment; the fixed /check-update and /devservice paths are
    // matched after the prefixed groups.
    const QString top = r.segments.value(0);
    if (top == u"auth")
        return authRoutes(r, auth);
    if (top == u"users") {
        // Lookup by name needs no token. An anonymous caller is passed as viewer 0, so the privacy
        // flags apply.
        if (r.segments.size() == 3 && r.segments[1] == u"by-username" && r.method == "GET") {
            const int id = userIdByName(r.segments[2]);
            return id ? HttpResponse::json(200, publicUserJson(*m_accounts.value(id), auth ? auth->userId : 0))
                      : HttpResponse::detail(404, u"Пользователь не найден"_s);
        }
        return auth ? userRoutes(r, *auth) : unauthorized();
    }
    if (top == u"messages")
        return auth ? messageRoutes(r, *auth) : unauthorized();
    if (top == u"media")
        return mediaRoutes(r, auth);
    if (top == u"admin") {
        if (!auth)
            return unauthorized();
        // Account 1 is the only admin, matching is_admin in profileJson.
        if (auth->userId != 1)
            return HttpResponse::detail(403, u"Недостаточно прав"_s);
        return adminRoutes(r, *auth);
    }
    if (r.path == u"/check-update" && r.method == "GET") {
        // platform must be present, but its value is not used.
        if (r.query.queryItemValue(u"platform"_s).isEmpty())
            return invalid(u"platform"_s);
        // A configured raw body replaces the JSON answer byte for byte, with the default status
        // 200.
        if (m_settings.checkUpdateBody) {
            HttpResponse raw;
            raw.body = *m_settings.checkUpdateBody;
            raw.withHeader("Content-Type", "application/json");
            return raw;
        }
        return HttpResponse::json(200, QJsonObject{
            {u"latest_version"_s, m_settings.latestVersion},
            {u"download_url"_s, textOrNull(m_settings.downloadUrl)},
            {u"apk_url"_s, textOrNull(m_settings.apkUrl)},
            {u"apk_zip_url"_s, textOrNull(m_settings.apkZipUrl)},
        });
    }
    // Published downloads are served from memory by name, each with its own DownloadOptions.
    if (r.segments.size() == 3 && r.segments[0] == u"devservice" && r.segments[1] == u"downloads"
        && (r.method == "GET" || r.method == "HEAD")) {
        const auto it = m_downloads.constFind(r.segments[2]);
        if (it == m_downloads.cend())
            return notFound();
        HttpResponse response;
        response.body = it->data;
        response.withHeader("Content-Type", "application/octet-stream");
        if (r.method == "HEAD") {
            // For HEAD the options choose between an automatic Content-Length, none, or a given
            // text. Example: headLengthText "999" turns the automatic header off and sends
            // content-length: 999 whatever the data size.
            response.sendContentLength = it->options.headContentLength && it->options.headLengthText.isEmpty();
            if (!it->options.headLengthText.isEmpty())
                response.withHeader("content-length", it->options.headLengthText);
        } else {
            // GET has its own length switch and the throttle; main sets 128 KiB every 100 ms for
            // the demo installer.
            response.sendContentLength = it->options.contentLength;
            response.chunkBytes = it->options.chunkBytes;
            response.chunkIntervalMs = it->options.chunkIntervalMs;
        }
        return response;
    }
    if (r.path == u"/devservice/calls" && r.method == "POST") {
        // The local run's way to ring a user: {"to": user name, "receiver_name": optional text}.
        const auto body = jsonBody(r);
        if (!body)
            return badJson();
        const QJsonValue to = body->value(u"to"_s);
        const QJsonValue name = body->value(u"receiver_name"_s);
        if (!to.isString())
            return invalid(u"to"_s);
        if (!name.isUndefined() && !name.isNull() && !name.isString())
            return invalid(u"receiver_name"_s);
        const int userId = userIdByName(to.toString());
        if (!userId)
            return HttpResponse::detail(404, u"Пользователь не найден"_s);
        // The reply reports the call id and how many of the user's sockets were open, frozen ones
        // included, so a test can tell whether the ring could reach anyone.
        const QString callId = announceCall(userId, name.toString());
        return HttpResponse::json(200, QJsonObject{{u"call_id"_s, callId}, {u"sockets"_s, openSocketCount(userId)}});
    }
    if (r.path == u"/devservice/qr/approve" && r.method == "POST")
        return auth ? qrApprove(r, *auth) : unauthorized();
    return notFound();
}

// ---- /auth ----

HttpResponse DevService::login(const HttpRequest &r)
{
    // Checks run in a fixed order: body shape, then wrong name or password (one shared 401), then
    // block, then TOTP. A blocked user who gives a wrong password therefore sees 401, not 403.
    const auto body = jsonBody(r);
    if (!body)
        return badJson();
    if (!body->value(u"username"_s).isString())
        return invalid(u"username"_s);
    if (!body->value(u"password"_s).isString())
        return invalid(u"password"_s);
    const QJsonValue code = body->value(u"totp_code"_s);
    if (!code.isUndefined() && !code.isNull() && !code.isString())
        return invalid(u"totp_code"_s);
    const auto account = m_accounts.value(userIdByName(body->value(u"username"_s).toString()));
    if (!account || !verifyPassword(body->value(u"password"_s).toString(), account->passwordHash))
        return HttpResponse::detail(401, u"Неверное имя пользователя или пароль"_s);
    if (account->blocked)
        return HttpResponse::detail(403, u"Пользователь заблокирован"_s);
    if (!account->totpSecret.isEmpty()) {
        // With TOTP on, a missing or blank code gets its own message before any code is checked,
        // so the client knows to ask for one.
        if (code.toString().trimmed().isEmpty())
            return HttpResponse::detail(401, u"TOTP код требуется"_s);
        if (!totpMatches(account->totpSecret, code.toString(), now().toSecsSinceEpoch()))
            return HttpResponse::detail(401, u"Неверный TOTP код"_s);
    }
    // Device name precedence: the X-Device-Name header, then the body's device_name, then a fixed
    // default.
    QString device = QString::fromUtf8(r.header("X-Device-Name"));
    if (device.isEmpty())
        device = body->value(u"device_name"_s).toString();
    if (device.isEmpty())
        device = u"Неизвестное устройство"_s;
    const IssuedSession issued = openSession(account->id, &r, device);
    return HttpResponse::json(200, QJsonObject{
        {u"access_token"_s, issued.accessToken},
        {u"refresh_token"_s, issued.refreshToken},
        {u"token_type"_s, u"bearer"_s},
        {u"user_id"_s, account->id},
    });
}

HttpResponse DevService::refresh(const HttpRequest &r)
{
    const auto body = jsonBody(r);
    if (!body)
        return badJson();
    if (!body->value(u"refresh_token"_s).isString())
        return HttpResponse::detail(401, u"Неверный refresh token"_s);
    // Only the SHA-256 of a refresh token is kept. The index maps it to a session id, and the
    // fallback -1 finds no session.
    const QByteArray hash = sha256(body->value(u"refresh_token"_s).toString().toLatin1());
    const auto session = m_sessions.value(m_refreshIndex.value(hash, -1));
    const auto account = session ? m_accounts.value(session->userId) : nullptr;
    if (!session || !account || account->blocked)
        return HttpResponse::detail(401, u"Неверный refresh token"_s);
    // Rotate: the token just used is dead from now on.
    m_refreshIndex.remove(hash);
    // A fresh 32-byte random token, base64url-encoded; only its hash is stored, so this reply is
    // the only place the token itself appears.
    const QString refreshToken = QString::fromLatin1(base64Url(randomBytes(32)));
    session->refreshHash = sha256(refreshToken.toLatin1());
    m_refreshIndex.insert(session->refreshHash, session->id);
    session->lastActive = now();
    return HttpResponse::json(200, QJsonObject{
        {u"access_token"_s, mintAccessToken(*session)},
        {u"refresh_token"_s, refreshToken},
        {u"token_type"_s, u"bearer"_s},
        {u"user_id"_s, session->userId},
    });
}

HttpResponse DevService::authRoutes(const HttpRequest &r, const std::optional<AuthContext> &auth)
{
    // The path after /auth, joined back with slashes: /auth/totp/enable gives totp/enable.
    const QString sub = r.segments.mid(1).join(u'/');
    if (sub == u"login" && r.method == "POST")
        return login(r);
    if (sub == u"refresh" && r.method == "POST")
        return refresh(r);
    // Every route below login and refresh needs a valid token.
    if (!auth)
        return unauthorized();
    Account &me = *auth->account;

    if (sub == u"logout" && r.method == "POST") {
        endSession(auth->sessionId, false);
        return ok();
    }
    if (sub == u"setup-account" && r.method == "POST") {
        const auto body = jsonBody(r);
        if (!body)
            return badJson();
        const QJsonValue key = body->value(u"public_key"_s);
        const QJsonValue backup = body->value(u"encrypted_private_key"_s);
        if (!key.isString() || key.toString().isEmpty())
            return invalid(u"public_key"_s);
        if (!backup.isString() || backup.toString().isEmpty())
            return invalid(u"encrypted_private_key"_s);
        // Names are staged in locals and written, together with the keys, only after every field
        // has passed, so a rejected request changes nothing.
        QString first = me.firstName, last = me.lastName;
        if (!applyText(*body, u"first_name"_s, &first))
            return invalid(u"first_name"_s);
        if (!applyText(*body, u"last_name"_s, &last))
            return invalid(u"last_name"_s);
        me.firstName = first;
        me.lastName = last;
        me.publicKey = key.toString();
        me.encryptedPrivateKey = backup.toString();
        notifyUserUpdated(me.id);
        return HttpResponse::json(200, profileJson(me));
    }
    if (sub == u"totp/enable" && r.method == "POST") {
        if (!me.totpSecret.isEmpty())
            return HttpResponse::detail(400, u"TOTP уже включен"_s);
        // A new pending secret replaces any earlier one. The active secret stays empty until
        // totp/verify confirms a code, so login is unaffected meanwhile.
        me.pendingTotpSecret = randomBytes(20);
        const QString secret = base32Encode(me.pendingTotpSecret);
        // The user name is percent-encoded inside the otpauth label, so spaces or colons in it do
        // not break the URI.
        const QString uri = u"otpauth://totp/Zanthorvale:%1?secret=%2&issuer=Zanthorvale&algorithm=SHA1&digits=6&period=30"_s
                                .arg(QString::fromLatin1(QUrl::toPercentEncoding(me.username)), secret);
        return HttpResponse::json(200, QJsonObject{{u"secret"_s, secret}, {u"qr_code"_s, totpQrDataUrl(uri)}});
    }
    if (sub == u"totp/verify" && r.method == "POST") {
        const auto body = jsonBody(r);
        if (!body)
            return badJson();
        if (!body->value(u"code"_s).isString())
            return invalid(u"code"_s);
        if (me.pendingTotpSecret.isEmpty())
            return HttpResponse::detail(400, u"TOTP не настраивается"_s);
        // The code is checked against the pending secret at the current time; only a match makes
        // it the active one.
        if (!totpMatches(me.pendingTotpSecret, body->value(u"code"_s).toString(), now().toSecsSinceEpoch()))
            return HttpResponse::detail(400, u"Неверный TOTP код"_s);
        me.totpSecret = me.pendingTotpSecret;
        me.pendingTotpSecret.clear();
        return ok(u"TOTP включен"_s);
    }
    if (sub == u"totp/disable" && r.method == "POST") {
        if (me.totpSecret.isEmpty())
            return HttpResponse::detail(400, u"TOTP не включен"_s);
        // Turning TOTP off drops both secrets, so an unfinished setup is discarded too.
        me.totpSecret.clear();
        me.pendingTotpSecret.clear();
        return ok(u"TOTP отключен"_s);
    }
    if (sub == u"sessions" && r.method == "GET") {
        QJsonArray list;
        // Only the caller's own sessions are listed; sessionJson marks the one this request came
        // from.
        for (const auto &session : std::as_const(m_sessions)) {
            if (session->userId == me.id)
                list.append(sessionJson(*session, auth->sessionId));
        }
        return HttpResponse::json(200, list);
    }
    if (sub == u"sessions/clear-others" && r.method == "DELETE") {
        int ended = 0;
        // The caller's own session survives; ended counts the others.
        for (qint64 id : sessionIds(me.id)) {
            if (id != auth->sessionId) {
                endSession(id, true);
                ++ended;
            }
        }
        return HttpResponse::json(200, QJsonObject{{u"message"_s, u"Другие сессии завершены"_s}, {u"ended"_s, ended}});
    }
    if (r.segments.size() == 3 && r.segments[1] == u"sessions" && r.method == "DELETE") {
        const auto id = parseId(r.segments[2]);
        const auto session = id ? m_sessions.value(*id) : nullptr;
        // Another user's session id is answered like an unknown one, with 404.
        if (!session || session->userId != me.id)
            return HttpResponse::detail(404, u"Сессия не найдена"_s);
        endSession(*id, true);
        return ok(u"Сессия завершена"_s);
    }
    return notFound();
}

// ---- /users ----

QJsonObject DevService::profileJson(const Account &a) const
{
    // The owner's full view: it includes the encrypted private key backup and the TOTP state, but
    // no password hash. It is returned only to the account itself or to the admin.
    return QJsonObject{
        {u"id"_s, a.id},
        {u"username"_s, a.username},
        {u"first_name"_s, a.firstName},
        {u"last_name"_s, a.lastName},
        {u"phone"_s, textOrNull(a.phone)},
        {u"email"_s, textOrNull(a.email)},
        {u"about"_s, textOrNull(a.about)},
        {u"public_key"_s, textOrNull(a.publicKey)},
        {u"encrypted_private_key"_s, textOrNull(a.encryptedPrivateKey)},
        {u"avatar_file_id"_s, textOrNull(a.avatarFileId)},
        {u"avatar_url"_s, a.avatarFileId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(u"/media/"_s + a.avatarFileId)},
        {u"totp_enabled"_s, !a.totpSecret.isEmpty()},
        {u"is_admin"_s, a.id == 1},
        {u"is_blocked"_s, a.blocked ? 1 : 0},
        {u"created_at"_s, isoTime(a.createdAt)},
    };
}

// Another user's view: avatar, last_online, about, phone and email each appear only when the owner
// allows it or is the viewer, while show_avatar itself is always sent. online is computed live
// from the open sockets.
QJsonObject DevService::publicUserJson(const Account &a, int viewerId) const
{
    const bool self = viewerId == a.id;
    const bool avatar = (self || a.showAvatar) && !a.avatarFileId.isEmpty();
    const bool online = isOnline(a.id);
    const QDateTime last = m_lastOnline.value(a.id);
    return QJsonObject{
        {u"id"_s, a.id},
        {u"username"_s, a.username},
        {u"first_name"_s, a.firstName},
        {u"last_name"_s, a.lastName},
        {u"name"_s, a.firstName},
        {u"surname"_s, a.lastName},
        {u"avatar_file_id"_s, avatar ? QJsonValue(a.avatarFileId) : QJsonValue(QJsonValue::Null)},
        {u"avatar_url"_s, avatar ? QJsonValue(u"/media/"_s + a.avatarFileId) : QJsonValue(QJsonValue::Null)},
        {u"public_key"_s, textOrNull(a.publicKey)},
        {u"online"_s, online},
        {u"last_online"_s, (self || a.showLastOnline) && last.isValid() ? QJsonValue(isoTime(last)) : QJsonValue(QJsonValue::Null)},
        {u"about"_s, self || a.showAbout ? textOrNull(a.about) : QJsonValue(QJsonValue::Null)},
        {u"phone"_s, self || a.showPhone ? textOrNull(a.phone) : QJsonValue(QJsonValue::Null)},
        {u"email"_s, self || a.showEmail ? textOrNull(a.email) : QJsonValue(QJsonValue::Null)},
        {u"show_avatar"_s, a.showAvatar},
    };
}

HttpResponse DevService::userRoutes(const HttpRequest &r, const AuthContext &auth)
{
    Account &me = *auth.account;
    const QString sub = r.segments.mid(1).join(u'/');

    if (sub == u"me" && r.method == "GET")
        return HttpResponse::json(200, profileJson(me));
    if (sub == u"me" && r.method == "PUT") {
        const auto body = jsonBody(r);
        if (!body)
            return badJson();
        // Edits go to a copy, which is committed only after every field and the user name check
        // have passed.
        Account edited = me;
        QString username = me.username;
        for (const auto &[key, target] : {std::pair{u"first_name"_s, &edited.firstName}, {u"last_name"_s, &edited.lastName},
                                          {u"phone"_s, &edited.phone}, {u"email"_s, &edited.email}, {u"about"_s, &edited.about},
                                          {u"username"_s, &username}}) {
            // Names are kept as sent; phone, email, about and username are trimmed.
            if (!applyText(*body, key, target, key != u"first_name" && key != u"last_name"))
                return invalid(key);
        }
        // An empty user name leaves the current one: setup sends "" when it does not know it.
        if (!username.isEmpty() && username != me.username) {
            // A non-zero id from userIdByName means the new name already belongs to another
            // account.
            if (userIdByName(username) != 0)
                return HttpResponse::detail(400, u"Имя пользователя уже занято"_s);
            edited.username = username;
        }
        me = edited;
        notifyUserUpdated(me.id);
        return HttpResponse::json(200, profileJson(me));
    }
    if (sub == u"me/privacy") {
        // One table of five flags drives validation, update and the reply alike.
        const std::pair<QString, bool *> flags[] = {{u"show_email"_s, &me.showEmail}, {u"show_phone"_s, &me.showPhone},
                                                    {u"show_avatar"_s, &me.showAvatar}, {u"show_about"_s, &me.showAbout},
                                                    {u"show_last_online"_s, &me.showLastOnline}};
        if (r.method == "PUT") {
            const auto body = jsonBody(r);
            if (!body)
                return badJson();
            // All flags are type-checked before any is set, so one non-boolean rejects the whole
            // update.
            for (const auto &[key, flag] : flags) {
                if (body->contains(key) && !body->value(key).isBool())
                    return invalid(key);
            }
            for (const auto &[key, flag] : flags) {
                if (body->contains(key))
                    *flag = body->value(key).toBool();
            }
            notifyUserUpdated(me.id);
        } else if (r.method != "GET") {
            return notFound();
        }
        QJsonObject out;
        for (const auto &[key, flag] : flags)
            out.insert(key, *flag);
        return HttpResponse::json(200, out);
    }
    if (sub == u"me/password" && r.method == "PUT") {
        const auto body = jsonBody(r);
        if (!body)
            return badJson();
        if (!body->value(u"current_password"_s).isString())
            return invalid(u"current_password"_s);
        const QString next = body->value(u"new_password"_s).toString();
        if (!body->value(u"new_password"_s).isString() || next.isEmpty())
            return invalid(u"new_password"_s);
        // The new password's shape is checked before the current one is verified. Open sessions
        // stay open after the change.
        if (!verifyPassword(body->value(u"current_password"_s).toString(), me.passwordHash))
            return HttpResponse::detail(400, u"Неверный текущий пароль"_s);
        me.passwordHash = hashPassword(next, m_settings.passwordIterations);
        return ok(u"Пароль изменен"_s);
    }
    if (sub == u"me/encryption-key" && r.method == "PUT") {
        const auto body = jsonBody(r);
        if (!body)
            return badJson();
        const QJsonValue backup = body->value(u"encrypted_private_key"_s);
        if (!backup.isString() || backup.toString().isEmpty())
            return invalid(u"encrypted_private_key"_s);
        me.encryptedPrivateKey = backup.toString();
        return ok(u"Ключ сохранен"_s);
    }
    if (sub == u"me/avatar" && r.method == "PUT") {
        const auto body = jsonBody(r);
        if (!body)
            return badJson();
        const QJsonValue fileId = body->value(u"avatar_file_id"_s);
        if (fileId.isNull()) {
            me.avatarFileId.clear();
        } else {
            // A value that is neither text nor null finds nothing and gets the same 404 as an
            // unreadable file.
            const auto media = fileId.isString() ? m_media.value(fileId.toString()) : nullptr;
            if (!media || !canReadMedia(me.id, *media))
                return HttpResponse::detail(404, u"Файл не найден"_s);
            media->purpose = u"avatar"_s; // avatars are fetched without a token
            me.avatarFileId = media->id;
        }
        notifyUserUpdated(me.id);
        return HttpResponse::json(200, profileJson(me));
    }
    if (sub == u"chats" && r.method == "GET") {
        struct Entry { int partner; const StoredMessage *last; };
        // One pass over the messages for every chat's newest message and unread ones, so that a
        // user with many chats is answered as fast as a real service would.
        struct Unread { int count = 0; qint64 firstId = 0; };
        QHash<int, const StoredMessage *> newest;
        QHash<int, Unread> unread;
        for (const StoredMessage &m : m_messages) {
            if (m.senderId != me.id && m.receiverId != me.id)
                continue;
            // The partner is the other side; notes to oneself are skipped and never show up as a
            // chat.
            const int partner = m.senderId == me.id ? m.receiverId : m.senderId;
            if (partner == me.id)
                continue;
            newest.insert(partner, &m); // messages iterate in id order, so the last one wins
            if (m.receiverId == me.id && !m.readAt.isValid()) {
                Unread &u = unread[partner];
                // The first unread message met in the loop becomes first_unread_message_id.
                if (u.count++ == 0)
                    u.firstId = m.id;
            }
        }
        QList<Entry> entries;
        for (auto it = newest.cbegin(); it != newest.cend(); ++it)
            entries.append({it.key(), it.value()});
        // Newest first by the time of the last message: seeded messages carry times of their own.
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
            // Equal times fall back to the higher id, so the order is total and the same between
            // calls.
            if (a.last->timestamp != b.last->timestamp)
                return a.last->timestamp > b.last->timestamp;
            return a.last->id > b.last->id;
        });
        QJsonArray list;
        for (const Entry &e : entries) {
            const auto account = m_accounts.value(e.partner);
            // Partners without an account are left out of the list.
            if (!account)
                continue;
            QJsonObject item = publicUserJson(*account, me.id);
            // The preview prefers content50 and falls back to the full content.
            item.insert(u"last_message"_s, e.last->content50.isEmpty() ? e.last->content : e.last->content50);
            item.insert(u"last_message_id"_s, e.last->id);
            item.insert(u"last_message_type"_s, e.last->messageType);
            item.insert(u"last_message_time"_s, isoTime(e.last->timestamp));
            const Unread u = unread.value(e.partner);
            item.insert(u"unread_count"_s, u.count);
            // 0 when nothing is unread.
            item.insert(u"first_unread_message_id"_s, u.firstId);
            list.append(item);
        }
        return HttpResponse::json(200, list);
    }
    if (sub == u"all" && r.method == "GET") {
        QJsonArray list;
        for (const auto &account : std::as_const(m_accounts)) {
            // Everyone except account 0 and the caller.
            if (account->id != 0 && account->id != me.id)
                list.append(publicUserJson(*account, me.id));
        }
        return HttpResponse::json(200, list);
    }
    // GET /users/{id}: an id that does not parse or has no account gets 404.
    if (r.segments.size() == 2 && r.method == "GET") {
        const auto id = parseId(r.segments[1]);
        const auto account = id ? m_accounts.value(int(*id)) : nullptr;
        if (!account)
            return HttpResponse::detail(404, u"Пользователь не найден"_s);
        return HttpResponse::json(200, publicUserJson(*account, me.id));
    }
    return notFound();
}

// ---- /messages ----

QJsonObject DevService::historyItem(const StoredMessage &m) const
{
    // Unset times are sent as null rather than as an invalid date string, and a negative file size
    // is likewise sent as null.
    const auto time = [](const QDateTime &t) { return t.isValid() ? QJsonValue(isoTime(t)) : QJsonValue(QJsonValue::Null); };
    return QJsonObject{
        {u"id"_s, m.id},
        {u"sender_id"_s, m.senderId},
        {u"receiver_id"_s, m.receiverId},
        {u"content"_s, m.content},
        {u"content50"_s, textOrNull(m.content50)},
        {u"message_type"_s, m.messageType},
        {u"timestamp"_s, isoTime(m.timestamp)},
        {u"edited_at"_s, time(m.editedAt)},
        {u"delivered_at"_s, time(m.deliveredAt)},
        {u"read_at"_s, time(m.readAt)},
        {u"file_id"_s, textOrNull(m.fileId)},
        {u"file_name"_s, textOrNull(m.fileName)},
        {u"encrypted_key"_s, textOrNull(m.encryptedKey)},
        {u"file_size"_s, m.fileSize >= 0 ? QJsonValue(m.fileSize) : QJsonValue(QJsonValue::Null)},
        {u"reply_to_id"_s, m.replyToId ? QJsonValue(m.replyToId) : QJsonValue(QJsonValue::Null)},
        {u"reply_to_text"_s, textOrNull(m.replyToText)},
    };
}

HttpResponse DevService::messageRoutes(const HttpRequest &r, const AuthContext &auth)
{
    const int me = auth.userId;
    // A missing or non-numeric value takes the fallback, and any number is capped at 500. 0 is
    // allowed and returns nothing on that side.
    const auto limit = [&](const QString &key, int fallback) {
        const QString text = r.query.queryItemValue(key);
        const auto value = parseId(text);
        return value ? int(std::min<qint64>(*value, 500)) : fallback;
    };
    if (r.segments.size() == 3 && r.segments[1] == u"history" && r.method == "GET") {
        const auto contact = parseId(r.segments[2]);
        if (!contact || !m_accounts.contains(int(*contact)))
            return HttpResponse::detail(404, u"Пользователь не найден"_s);
        const QList<StoredMessage> chat = messagesBetween(me, int(*contact));
        const int before = limit(u"limit_before"_s, 20);
        const int after = limit(u"limit_after"_s, 20);
        qint64 anchorId = 0; // 0: no anchor, the newest end
        if (r.query.hasQueryItem(u"anchor_id"_s)) {
            const auto given = parseId(r.query.queryItemValue(u"anchor_id"_s));
            if (!given)
                return invalid(u"anchor_id"_s);
            anchorId = *given;
        }
        QJsonArray items;
        QJsonValue anchorOut = QJsonValue::Null;
        // No anchor: the newest `before` messages, oldest first. Example: 50 messages and
        // limit_before 20 give indices 30 to 49.
        if (anchorId == 0) {
            for (qsizetype i = std::max<qsizetype>(0, chat.size() - before); i < chat.size(); ++i)
                items.append(historyItem(chat[i]));
        } else {
            // Messages are in id order: up to `before` below the anchor, the anchor, up to `after` above it.
            const auto split = std::lower_bound(chat.cbegin(), chat.cend(), anchorId,
                                                [](const StoredMessage &m, qint64 id) { return m.id < id; });
            // Example with ids 10, 20, 30, 40, 50 and before = after = 1: anchor 30 gives at = 2
            // and returns 20, 30, 40 with anchor_id 30. Anchor 35 gives at = 3 and returns 30, 40
            // with anchor_id null.
            const qsizetype at = split - chat.cbegin();
            const bool found = at < chat.size() && chat[at].id == anchorId;
            if (found)
                anchorOut = anchorId;
            for (qsizetype i = std::max<qsizetype>(0, at - before); i < at; ++i)
                items.append(historyItem(chat[i]));
            qsizetype next = at;
            if (found)
                items.append(historyItem(chat[next++]));
            for (qsizetype i = next; i < chat.size() && i < next + after; ++i)
                items.append(historyItem(chat[i]));
        }
        return HttpResponse::json(200, QJsonObject{{u"messages"_s, items}, {u"anchor_id"_s, anchorOut}});
    }
    if (r.path == u"/messages/last" && r.method == "GET") {
        const auto contact = parseId(r.query.queryItemValue(u"contact_id"_s));
        if (!contact)
            return invalid(u"contact_id"_s);
        const QList<StoredMessage> chat = messagesBetween(me, int(*contact));
        const int count = limit(u"limit"_s, 2);
        QJsonArray items;
        // Newest first here, unlike history. A contact with no messages, or with no account, gives
        // an empty list.
        for (qsizetype i = chat.size() - 1; i >= 0 && items.size() < count; --i)
            items.append(historyItem(chat[i]));
        return HttpResponse::json(200, items);
    }
    if (r.path == u"/messages/all" && r.method == "DELETE") {
        // Removes every message the caller sent or received, so the partners lose them too; no
        // frames are pushed about it.
        const qsizetype removed = m_messages.removeIf([me](const auto &it) {
            return it.value().senderId == me || it.value().receiverId == me;
        });
        return HttpResponse::json(200, QJsonObject{{u"message"_s, u"Сообщения удалены"_s}, {u"deleted"_s, qint64(removed)}});
    }
    return notFound();
}

// ---- /media ----

HttpResponse DevService::mediaRoutes(const HttpRequest &r, const std::optional<AuthContext> &auth)
{
    // Needs a token and a multipart part named file that has a filename. A purpose part sets the
    // stored purpose, and an empty one means file.
    if (r.path == u"/media/v2/upload" && r.method == "POST") {
        if (!auth)
            return unauthorized();
        const auto parts = parseMultipart(r.header("Content-Type"), r.body);
        if (!parts)
            return HttpResponse::detail(400, u"Ожидается multipart/form-data"_s);
        const MultipartPart *file = nullptr;
        QString purpose = u"file"_s;
        // When a part name repeats, the last one wins.
        for (const MultipartPart &part : *parts) {
            if (part.name == u"file" && part.fileName)
                file = &part;
            else if (part.name == u"purpose")
                purpose = QString::fromUtf8(part.data).trimmed();
        }
        if (!file)
            return invalid(u"file"_s);
        // Only the last path component is kept, whichever slash is used: C:\docs\a.txt becomes
        // a.txt, and a name ending in a slash falls back to file.
        QString name = file->fileName->section(u'/', -1).section(u'\\', -1);
        if (name.isEmpty())
            name = u"file"_s;
        const QString id = storeMedia(auth->userId, file->data, name, purpose.isEmpty() ? u"file"_s : purpose);
        return HttpResponse::json(200, QJsonObject{{u"file_id"_s, id}, {u"file_name"_s, name},
                                                   {u"size"_s, qint64(file->data.size())}, {u"purpose"_s, purpose}});
    }
    // Stores a new media entry with the same data, owned by the caller and readable by the
    // receiver; the source entry is left as it is.
    if (r.path == u"/media/copy" && r.method == "POST") {
        if (!auth)
            return unauthorized();
        const auto parts = parseMultipart(r.header("Content-Type"), r.body);
        if (!parts)
            return HttpResponse::detail(400, u"Ожидается multipart/form-data"_s);
        QString fileId, receiverText;
        for (const MultipartPart &part : *parts) {
            if (part.name == u"file_id")
                fileId = QString::fromUtf8(part.data);
            else if (part.name == u"receiver_id")
                receiverText = QString::fromUtf8(part.data).trimmed();
        }
        const auto receiver = parseId(receiverText);
        if (!receiver || !accountExists(int(*receiver)))
            return invalid(u"receiver_id"_s);
        const auto source = m_media.value(fileId);
        // An unreadable source is answered like a missing one.
        if (!source || !canReadMedia(auth->userId, *source))
            return HttpResponse::detail(404, u"Файл не найден"_s);
        const QString id = storeMedia(auth->userId, source->data, source->fileName, source->purpose);
        m_media.value(id)->readers.insert(int(*receiver));
        return HttpResponse::json(200, QJsonObject{{u"new_file_id"_s, id}});
    }
    const bool sizeRequest = r.segments.size() == 3 && r.segments[1] == u"size";
    // GET or HEAD /media/{id} returns the data; /media/size/{id} returns the size and the encoded
    // name as JSON.
    if ((r.segments.size() == 2 || sizeRequest) && (r.method == "GET" || r.method == "HEAD")) {
        const auto media = m_media.value(r.segments.last());
        if (!media)
            return HttpResponse::detail(404, u"Файл не найден"_s);
        // Avatars are served without a token, but their size request still needs one, along with
        // read access.
        if (media->purpose != u"avatar" || sizeRequest) {
            if (!auth)
                return unauthorized();
            if (!canReadMedia(auth->userId, *media))
                return HttpResponse::detail(404, u"Файл не найден"_s);
        }
        const QByteArray encodedName = QUrl::toPercentEncoding(media->fileName);
        if (sizeRequest)
            return HttpResponse::json(200, QJsonObject{{u"size"_s, qint64(media->data.size())},
                                                       {u"file_name"_s, QString::fromLatin1(encodedName)}});
        // Per-file serving settings for tests; files without an entry get default-constructed
        // settings.
        const MediaServing serving = m_mediaServing.value(media->id);
        HttpResponse response;
        // A non-negative cutAt truncates a plain body to that many bytes; with chunked coding, the
        // cut is applied to the coded stream instead.
        response.body = serving.cutAt >= 0 && !serving.chunkedCoding ? media->data.left(serving.cutAt) : media->data;
        response.withHeader("Content-Type", "application/octet-stream");
        if (serving.chunkedCoding) {
            // Pieces of odd sizes, so that size lines and data fall anywhere in a read.
            QByteArray coded;
            // Piece sizes run 1, 8, 57, 400, 2801, 19608 and so on (times 7 mod 40009, plus 1).
            // Sizes divisible by 3, such as 57, get a ;x=y chunk extension. The last piece may be
            // shorter, and its size line gives its real length in hex.
            for (qsizetype at = 0, piece = 1; at < response.body.size(); at += piece, piece = piece * 7 % 40009 + 1) {
                const QByteArray part = response.body.mid(at, piece);
                coded += QByteArray::number(part.size(), 16) + (piece % 3 ? "\r\n" : ";x=y\r\n") + part + "\r\n";
            }
            // The zero-size chunk ends the body; a cut can remove it, so the stream stops partway
            // through.
            coded += "0\r\n\r\n";
            response.body = serving.cutAt >= 0 ? coded.left(serving.cutAt) : coded;
            // No Content-Length with chunked coding: the receiver must rely on the chunk sizes.
            response.sendContentLength = false;
            response.withHeader("Transfer-Encoding", "chunked");
        }
        // The client takes everything after filename*=UTF-8'' to the end, so it stays last.
        if (serving.contentDisposition)
            response.withHeader("Content-Disposition", "attachment; filename*=UTF-8''" + encodedName);
        // The throttle applies to whichever body was built, coded or plain.
        response.chunkBytes = serving.chunkBytes;
        response.chunkIntervalMs = serving.chunkIntervalMs;
        return response;
    }
    return notFound();
}

// ---- /admin ----

HttpResponse DevService::adminRoutes(const HttpRequest &r, const AuthContext &auth)
{
    const QString sub = r.segments.mid(1).join(u'/');
    // All accounts except account 0, in full profile form.
    if (sub == u"users" && r.method == "GET") {
        QJsonArray list;
        for (const auto &account : std::as_const(m_accounts)) {
            if (account->id != 0)
                list.append(profileJson(*account));
        }
        return HttpResponse::json(200, list);
    }
    if (sub == u"users" && r.method == "POST") {
        const auto body = jsonBody(r);
        if (!body)
            return badJson();
        AccountSpec accountSpec;
        // The name is trimmed and must not be blank; the password must be non-empty and is used
        // untrimmed.
        if (!body->value(u"username"_s).isString() || body->value(u"username"_s).toString().trimmed().isEmpty())
            return invalid(u"username"_s);
        if (!body->value(u"password"_s).isString() || body->value(u"password"_s).toString().isEmpty())
            return invalid(u"password"_s);
        accountSpec.username = body->value(u"username"_s).toString().trimmed();
        accountSpec.password = body->value(u"password"_s).toString();
        accountSpec.firstName = body->value(u"first_name"_s).toString();
        accountSpec.lastName = body->value(u"last_name"_s).toString();
        // An explicit id must be a whole number from 1 up; without one, the id is left to
        // createAccount.
        if (body->contains(u"id"_s)) {
            const auto id = intValue(body->value(u"id"_s));
            if (!id || *id < 1)
                return invalid(u"id"_s);
            accountSpec.id = *id;
        }
        const int id = createAccount(accountSpec);
        // 0 from createAccount means no account was created.
        if (!id)
            return HttpResponse::detail(400, u"Пользователь с таким именем или ID уже существует"_s);
        return HttpResponse::json(200, profileJson(*m_accounts.value(id)));
    }
    if (r.segments.size() == 4 && r.segments[1] == u"users") {
        const auto id = parseId(r.segments[2]);
        // Account 0 can never be reached through these paths.
        const auto account = id && *id != 0 ? m_accounts.value(int(*id)) : nullptr;
        if (!account)
            return HttpResponse::detail(404, u"Пользователь не найден"_s);
        const QString action = r.segments[3];
        if (action == u"profile" && r.method == "PUT") {
            const auto body = jsonBody(r);
            if (!body)
                return badJson();
            Account edited = *account;
            for (const auto &[key, target] : {std::pair{u"first_name"_s, &edited.firstName}, {u"last_name"_s, &edited.lastName},
                                              {u"about"_s, &edited.about}, {u"phone"_s, &edited.phone}, {u"email"_s, &edited.email}}) {
                // Unlike the user's own edit, nothing is trimmed here and the user name cannot
                // change.
                if (!applyText(*body, key, target))
                    return invalid(key);
            }
            *account = edited;
            notifyUserUpdated(account->id);
            return HttpResponse::json(200, profileJson(*account));
        }
        if ((action == u"block" || action == u"unblock") && r.method == "POST") {
            // The admin cannot block their own account.
            if (account->id == auth.userId)
                return HttpResponse::detail(400, u"Нельзя заблокировать самого себя"_s);
            account->blocked = action == u"block";
            // Blocking ends every session of the account, and login and refresh both refuse
            // blocked accounts. Unblocking restores no session.
            if (account->blocked) {
                for (qint64 session : sessionIds(account->id))
                    endSession(session, true);
            }
            return ok(account->blocked ? u"Пользователь заблокирован"_s : u"Пользователь разблокирован"_s);
        }
        if (action == u"avatar" && r.method == "PUT") {
            const auto body = jsonBody(r);
            if (!body)
                return badJson();
            const auto media = m_media.value(body->value(u"avatar_file_id"_s).toString());
            // The admin must be able to read the file, which is then marked as an avatar so it is
            // served without a token.
            if (!media || !canReadMedia(auth.userId, *media))
                return HttpResponse::detail(404, u"Файл не найден"_s);
            media->purpose = u"avatar"_s;
            account->avatarFileId = media->id;
            notifyUserUpdated(account->id);
            return HttpResponse::json(200, profileJson(*account));
        }
    }
    // Stores one message from account 0 to each recipient and announces it.
    if (sub == u"broadcast" && r.method == "POST") {
        const auto body = jsonBody(r);
        if (!body)
            return badJson();
        const QString content = body->value(u"content"_s).toString().trimmed();
        if (!body->value(u"content"_s).isString() || content.isEmpty())
            return HttpResponse::detail(400, u"Текст рассылки пуст"_s);
        QList<int> recipients;
        if (body->contains(u"user_ids"_s)) {
            if (!body->value(u"user_ids"_s).isArray())
                return invalid(u"user_ids"_s);
            // Any entry that is not a valid int fails the whole request, while unknown ids are
            // skipped and repeats are kept once. Example: [2, 2, 99] with no account 99 reaches
            // only user 2.
            for (const QJsonValue &v : body->value(u"user_ids"_s).toArray()) {
                const auto id = intValue(v);
                if (!id)
                    return invalid(u"user_ids"_s);
                if (accountExists(*id) && !recipients.contains(*id))
                    recipients.append(*id);
            }
            if (recipients.isEmpty())
                return HttpResponse::detail(400, u"Нет получателей"_s);
        } else {
            // Without user_ids: every account except 0 and the sending admin.
            for (const auto &account : std::as_const(m_accounts)) {
                if (account->id != 0 && account->id != auth.userId)
                    recipients.append(account->id);
            }
        }
        for (int to : std::as_const(recipients)) {
            StoredMessage m;
            m.senderId = 0;
            m.receiverId = to;
            m.content = content; // broadcasts are plain text by design
            // content50 holds the first 500 characters.
            m.content50 = content.left(500);
            m.id = insertMessage(m);
            // With sender 0, announceMessage sends no confirmation or delivered frames. Receivers
            // with no unfrozen socket get the message on their next connect.
            announceMessage(m_messages.value(m.id), QJsonValue());
        }
        return ok(u"Рассылка отправлена: %1"_s.arg(recipients.size()));
    }
    return notFound();
}

} // namespace devservice
