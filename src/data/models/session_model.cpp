/*
 * Gives Session its JSON reading and writing, value equality, a hash that agrees with that
 * equality, and a text form for logs. The helpers in the anonymous namespace keep these rules in
 * one place. sameTime adds a UTC check to the time comparison, and hashTime hashes those same two
 * parts, so sessions that compare equal hash alike.
 */
#include "data/models/session_model.h"

#include "core/iso_time.h"
#include "data/models/json_reader.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace {

bool sameTime(const QDateTime &a, const QDateTime &b)
{
    // QDateTime equality compares only the instant. Adding the UTC flag keeps 12:00 UTC apart from
    // the same instant held as local time.
    return a == b && IsoTime::isUtc(a) == IsoTime::isUtc(b);
}

size_t hashTime(const QDateTime &t, size_t seed)
{
    // Every invalid time hashes as 0 milliseconds, so invalid times all hash alike.
    return qHashMulti(seed, t.isValid() ? t.toMSecsSinceEpoch() : 0, IsoTime::isUtc(t));
}

template <typename T> size_t hashOptional(const std::optional<T> &v, size_t seed)
{
    // The leading flag separates none from a present value, for example none from a present empty
    // string.
    return v ? qHashMulti(seed, true, *v) : qHash(false, seed);
}

template <typename T> QString textOf(const std::optional<T> &v)
{
    if (!v)
        return u"null"_s;
    if constexpr (std::is_same_v<T, QString>)
        return *v;
    else
        return QString::number(*v);
}

QString textOf(bool b)
{
    return b ? u"true"_s : u"false"_s;
}

} // namespace

Session Session::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "Session"_L1);
    Fields f;
    // A fractional id is cut towards zero, so 7.9 reads as 7; an absent id throws.
    f.id = r.truncated("id"_L1);
    f.userId = r.optionalTruncated("user_id"_L1);
    f.sessionToken = r.optionalString("session_token"_L1);
    // Required strings throw AppError when absent or null, as well as when they hold another type.
    f.deviceName = r.requiredString("device_name"_L1);
    f.ipAddress = r.requiredString("ip_address"_L1);
    f.appName = r.optionalString("app_name"_L1);
    f.appVersion = r.optionalString("app_version"_L1);
    f.platform = r.optionalString("platform"_L1);
    f.createdAt = r.requiredTime("created_at"_L1);
    f.lastActive = r.requiredTime("last_active"_L1);
    f.isCurrent = r.requiredBoolean("is_current"_L1);
    return Session(std::move(f));
}

QJsonObject Session::toJson() const
{
    return QJsonObject{
        {u"id"_s, m_f.id},
        {u"user_id"_s, jsonOrNull(m_f.userId)},
        {u"session_token"_s, jsonOrNull(m_f.sessionToken)},
        {u"device_name"_s, m_f.deviceName},
        {u"ip_address"_s, m_f.ipAddress},
        {u"app_name"_s, jsonOrNull(m_f.appName)},
        {u"app_version"_s, jsonOrNull(m_f.appVersion)},
        {u"platform"_s, jsonOrNull(m_f.platform)},
        {u"created_at"_s, IsoTime::write(m_f.createdAt)},
        {u"last_active"_s, IsoTime::write(m_f.lastActive)},
        {u"is_current"_s, m_f.isCurrent},
    };
}

bool Session::operator==(const Session &o) const
{
    const Fields &a = m_f;
    const Fields &b = o.m_f;
    return a.id == b.id && a.userId == b.userId && a.sessionToken == b.sessionToken &&
           a.deviceName == b.deviceName && a.ipAddress == b.ipAddress && a.appName == b.appName &&
           a.appVersion == b.appVersion && a.platform == b.platform && sameTime(a.createdAt, b.createdAt) &&
           sameTime(a.lastActive, b.lastActive) && a.isCurrent == b.isCurrent;
}

size_t qHash(const Session &s, size_t seed) noexcept
{
    seed = qHashMulti(seed, s.id());
    seed = hashOptional(s.userId(), seed);
    seed = hashOptional(s.sessionToken(), seed);
    seed = qHashMulti(seed, s.deviceName(), s.ipAddress());
    seed = hashOptional(s.appName(), seed);
    seed = hashOptional(s.appVersion(), seed);
    seed = hashOptional(s.platform(), seed);
    seed = hashTime(s.createdAt(), seed);
    seed = hashTime(s.lastActive(), seed);
    // Fields are folded with the same parts that operator== compares, each time hashed as its
    // instant and its UTC flag.
    return qHash(s.isCurrent(), seed);
}

QString Session::toString() const
{
    // The session token is left out of the text, and absent optionals print as null.
    return u"Session(id: "_s + QString::number(m_f.id) + u", userId: "_s + textOf(m_f.userId) +
           u", deviceName: "_s + m_f.deviceName + u", ipAddress: "_s + m_f.ipAddress + u", appName: "_s +
           textOf(m_f.appName) + u", appVersion: "_s + textOf(m_f.appVersion) + u", platform: "_s +
           textOf(m_f.platform) + u", createdAt: "_s + IsoTime::text(m_f.createdAt) + u", lastActive: "_s +
           IsoTime::text(m_f.lastActive) + u", isCurrent: "_s + textOf(m_f.isCurrent) + u")"_s;
}
