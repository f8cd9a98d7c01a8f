#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The pure rules of the REST client, kept apart so that they can be checked without a service.
namespace ApiSupport {

// The "exp" of a JWT's payload as a UTC time. Anything that is not three dot-separated parts
// with a Base64url payload decoding to a JSON object with a numeric "exp" throws AppError
// ("Invalid token").
QDateTime tokenExpiry(const QString &jwt);

// A token is refreshed when it has expired, when less than 120 seconds remain, or when forced.
bool tokenNeedsRefresh(const QString &jwt, const QDateTime &now, bool forceRefresh);

// One percent-encoded path segment: every byte outside the unreserved set is encoded, so "/",
// "?", "#" and "%" cannot change the path. "." and ".." cannot be one segment (every HTTP
// client folds them into the path), so they throw AppError instead of being sent.
QByteArray pathSegment(const QString &value);

// The file name of a "content-disposition" header: the percent-decoded rest of the header after
// the first filename*=UTF-8'' (case-sensitive); "media.enc" without one.
QString fileNameFromContentDisposition(const QByteArray &header);

} // namespace ApiSupport
