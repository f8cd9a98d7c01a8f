#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Secret handling of the stand-in service: random material, password hashes, HS256 tokens, TOTP.
namespace devservice {

QByteArray randomBytes(int count);
QString randomHex(int bytes);
QByteArray base64Url(const QByteArray &data);
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);
QByteArray sha256(const QByteArray &data);

// "pbkdf2-sha256$iterations$salt$hash", salt and hash in Base64.
QString hashPassword(const QString &password, int iterations);
bool verifyPassword(const QString &password, const QString &stored);

QString signJwt(const QJsonObject &claims, const QByteArray &key);
// The claims of a well-formed token with a valid signature; "exp" is not looked at here.
std::optional<QJsonObject> verifyJwt(const QString &token, const QByteArray &key);

QString base32Encode(const QByteArray &data);
std::optional<QByteArray> base32Decode(const QString &text);
// RFC 6238: 30-second steps, 6 digits, HMAC-SHA-1.
QString totpCode(const QByteArray &secret, qint64 unixSeconds);
// Accepts the current step and one on either side for clock drift.
bool totpMatches(const QByteArray &secret, const QString &code, qint64 unixSeconds);

} // namespace devservice
