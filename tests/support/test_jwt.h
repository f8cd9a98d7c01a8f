#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// An unsigned-looking JWT with the given payload: the client reads only the payload.
inline QString testJwt(const QJsonObject &payload)
{
    const auto part = [](const QByteArray &bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const QByteArray header = part(R"({"alg":"HS256","typ":"JWT"})");
    return QString::fromLatin1(header + '.' + part(QJsonDocument(payload).toJson(QJsonDocument::Compact)) +
                               ".c2ln");
}

// A JWT whose "exp" is the given number of seconds after now.
inline QString testJwtExpiringIn(qint64 seconds, const QDateTime &now = QDateTime::currentDateTimeUtc())
{
    return testJwt(QJsonObject{{QStringLiteral("sub"), QStringLiteral("test")},
                               {QStringLiteral("exp"), double(now.toSecsSinceEpoch() + seconds)}});
}
