/*
 * Implements the ApiSupport rules: reading a JWT's expiry, deciding whether to refresh, encoding
 * one path segment, and taking a file name from a content-disposition header. The functions share
 * no state. tokenExpiry is the only one that parses a token, so tokenNeedsRefresh throws exactly
 * when tokenExpiry would.
 */
#include "domain/services/api_support.h"

#include "core/app_error.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <QtNumeric>

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void invalidToken()
{
    throw AppError(u"Invalid token"_s);
}

} // namespace

QDateTime ApiSupport::tokenExpiry(const QString &jwt)
{
    const QStringList parts = jwt.split(u'.');
    if (parts.size() != 3)
        invalidToken();
    const auto decoded = QByteArray::fromBase64Encoding(
        parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        invalidToken();
    QJsonParseError error;
    const QJsonDocument payload = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !payload.isObject())
        invalidToken();
    const QJsonValue exp = payload.object().value("exp"_L1);
    // Checked before the cast: converting a double outside the integer range is undefined.
    const double msecs = exp.isDouble() ? exp.toDouble() * 1000.0 : qQNaN();
    // A non-numeric or missing "exp" becomes NaN, which fails both comparisons, so one test
    // rejects it along with out-of-range values. For example, exp 1700000000 gives 1.7e12 ms, well
    // inside ±2^63.
    if (!(msecs >= -0x1p63 && msecs < 0x1p63))
        invalidToken();
    return QDateTime::fromMSecsSinceEpoch(qint64(msecs), Qt::UTC);
}

bool ApiSupport::tokenNeedsRefresh(const QString &jwt, const QDateTime &now, bool forceRefresh)
{
    // Parsed before the force check, so forcing a refresh of a malformed token still throws.
    const QDateTime expiry = tokenExpiry(jwt);
    if (forceRefresh)
        return true;
    // Negative once the token has expired, which also falls below the threshold. With 90 s left,
    // 90000 < 120000 gives true.
    return now.msecsTo(expiry) < 120 * 1000;
}

QByteArray ApiSupport::pathSegment(const QString &value)
{
    if (value == "."_L1 || value == ".."_L1)
        throw AppError(u"Недопустимое значение в адресе запроса"_s);
    return QUrl::toPercentEncoding(value);
}

QString ApiSupport::fileNameFromContentDisposition(const QByteArray &header)
{
    // The greedy .+ runs to the end of the header, so anything after the encoded name becomes part
    // of it.
    static const QRegularExpression pattern(u"filename\\*=UTF-8''(.+)"_s);
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(header));
    if (!match.hasMatch())
        return u"media.enc"_s;
    return QString::fromUtf8(QByteArray::fromPercentEncoding(match.captured(1).toUtf8()));
}
