/*
 * Turns AuthProvider's session list into the rows the sessions view draws, and drives its
 * refreshing. A timer started by start() calls fetchSessions(true) on each tick, while reload
 * calls fetchSessions() with no argument. The provider's changed signal is forwarded as this
 * object's changed, and every property is recomputed from the provider's list when read. compose
 * splits that list into the current device and the others, and rowOf builds each row's map.
 */
#include "presentation/screens/sessions_screen.h"

#include "core/iso_time.h"
#include "platform/relative_time.h"
#include "presentation/qml_id.h"
#include "presentation/widgets/chat_list_texts.h"


using namespace Qt::StringLiterals;

SessionsScreenState::SessionsScreenState(QObject *parent) : QObject(parent)
{
    // The default period is 5000 ms; setPollInterval changes it.
    m_pollTimer.setInterval(5000);
    connect(&m_pollTimer, &QTimer::timeout, this, &SessionsScreenState::tick);
}

void SessionsScreenState::setAuthProvider(AuthProvider *authProvider)
{
    if (m_authProvider == authProvider)
        return;
    // The old provider's changes must stop reaching this screen before the new one is connected.
    disconnect(m_authConnection);
    m_authProvider = authProvider;
    if (m_authProvider)
        m_authConnection = connect(m_authProvider, &AuthProvider::changed, this, &SessionsScreenState::changed);
    emit authProviderChanged();
    emit changed();
}

SessionsScreenState::Composition SessionsScreenState::compose(const QList<Session> &sessions)
{
    Composition composition;
    if (sessions.isEmpty())
        return composition;
    const auto marked = std::find_if(sessions.cbegin(), sessions.cend(), [](const Session &s) { return s.isCurrent(); });
    // Without any session marked current, the first session is drawn as the current one.
    composition.current = marked != sessions.cend() ? *marked : sessions.first();
    for (const Session &session : sessions) {
        // Compared by id, so any session sharing the current one's id is left out of the others
        // too.
        if (session.id() != composition.current->id())
            composition.others.append(session);
    }
    return composition;
}

QDateTime SessionsScreenState::lastActiveUtc(const Session &session)
{
    const QDateTime &time = session.lastActive();
    if (!time.isValid() || IsoTime::isUtc(time))
        return time;
    // The clock time is relabelled as UTC, not converted: a zoneless 12:00 becomes 12:00 UTC.
    return QDateTime(time.date(), time.time(), Qt::UTC);
}

bool SessionsScreenState::isOnline(const Session &session, bool drawnAsCurrent, const QDateTime &now)
{
    if (drawnAsCurrent)
        return true;
    const QDateTime last = lastActiveUtc(session);
    if (!last.isValid())
        return false;
    // Whole seconds: 89.9 seconds ago is still 89.
    return last.msecsTo(now) / 1000 < 90;
}

SessionsScreenState::Icon SessionsScreenState::iconFor(const QString &deviceName)
{
    // Matching is by substring, in order, on lowercased text: "Chrome on Windows" gives desktop
    // because the desktop words are tried first.
    const QString name = deviceName.toLower();
    const auto any = [&name](std::initializer_list<QLatin1StringView> words) {
        return std::any_of(words.begin(), words.end(), [&name](QLatin1StringView w) { return name.contains(w); });
    };
    if (any({"windows"_L1, "linux"_L1, "macos"_L1}))
        return Icon::desktop;
    if (any({"web"_L1, "chrome"_L1}))
        return Icon::globe;
    if (any({"android"_L1, "ios"_L1, "mobile"_L1}))
        return Icon::phone;
    return Icon::device;
}

QString SessionsScreenState::iconName(Icon icon)
{
    switch (icon) {
    case Icon::desktop:
        return u"desktop"_s;
    case Icon::globe:
        return u"globe"_s;
    case Icon::phone:
        return u"smartphone"_s;
    case Icon::device:
        // Falls through to the return below, so every Icon value gets a name.
        break;
    }
    return u"device"_s;
}

QVariantMap SessionsScreenState::rowOf(const Session &session, bool drawnAsCurrent, const QDateTime &now)
{
    // Worked out once, so the "online" flag and the activity text agree.
    const bool online = isOnline(session, drawnAsCurrent, now);
    return {
        {u"id"_s, QmlId::text(session.id())},
        // Named by the device itself: a line break or a direction control would pass for another.
        {u"deviceName"_s, ChatListTexts::oneLine(session.deviceName())},
        {u"ipAddress"_s, session.ipAddress()},
        {u"online"_s, online},
        {u"activity"_s, online ? u"В сети"_s
                               : u"Активность: "_s + RelativeTime::format(lastActiveUtc(session), u"ru"_s, now)},
        {u"icon"_s, iconName(iconFor(session.deviceName()))},
        {u"isCurrent"_s, drawnAsCurrent},
    };
}

QString SessionsScreenState::view() const
{
    if (!m_authProvider)
        return u"loading"_s;
    // "loading" shows only while no rows exist yet; a refresh over a filled list keeps the list on
    // screen.
    if (m_authProvider->isLoading() && m_authProvider->sessions().isEmpty())
        return u"loading"_s;
    // An error replaces the list even when rows exist.
    if (m_authProvider->errorMessage())
        return u"error"_s;
    return u"list"_s;
}

QString SessionsScreenState::errorText() const
{
    const std::optional<QString> error = m_authProvider ? m_authProvider->errorMessage() : std::nullopt;
    return error ? u"Ошибка: "_s + *error : QString();
}

QVariantMap SessionsScreenState::current() const
{
    if (!m_authProvider)
        return {};
    const Composition composition = compose(m_authProvider->sessions());
    // The current row is always drawn as current, and so always online.
    return composition.current ? rowOf(*composition.current, true, QDateTime::currentDateTimeUtc()) : QVariantMap();
}

QVariantList SessionsScreenState::others() const
{
    QVariantList rows;
    if (!m_authProvider)
        return rows;
    // One "now" for all rows, so their online state and times are compared against the same
    // moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const Session &session : compose(m_authProvider->sessions()).others)
        rows.append(rowOf(session, false, now));
    return rows;
}

bool SessionsScreenState::isEmpty() const
{
    // Without a provider this is false and the view shows "loading" instead.
    return m_authProvider && m_authProvider->sessions().isEmpty() && !m_authProvider->isLoading();
}

void SessionsScreenState::start()
{
    m_pollTimer.start();
    reload();
}

void SessionsScreenState::reload()
{
    if (m_authProvider)
        m_authProvider->fetchSessions();
}

void SessionsScreenState::tick()
{
    if (m_authProvider)
        m_authProvider->fetchSessions(true);
}

void SessionsScreenState::revoke(qint64 sessionId)
{
    if (m_authProvider)
        m_authProvider->revokeSession(sessionId);
}

void SessionsScreenState::revoke(const QString &sessionId)
{
    // Text that does not parse as a number revokes nothing.
    if (const std::optional<qint64> id = QmlId::parse(sessionId))
        revoke(*id);
}

void SessionsScreenState::revokeAllOthers()
{
    if (m_authProvider)
        m_authProvider->revokeAllOtherSessions();
}
