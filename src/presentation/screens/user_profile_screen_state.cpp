/*
 * Holds the state of one other user's profile pane. The user id arrives through QML and is used
 * once, and open waits until the component is complete. open starts a load, the periodic reload
 * timer and the socket subscription, and close stops all three. Each load fetches the record
 * through ApiService, takes a generation number and drops its answer if a newer load has started
 * or the pane has closed. Presence frames edit the stored record in place and "user_updated"
 * triggers a reload; every getter derives its text from that record and the local names saved with
 * it.
 */
#include "presentation/screens/user_profile_screen_state.h"

#include "core/app_error.h"
#include "core/iso_time.h"
#include "core/service_url.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "platform/relative_time.h"
#include "presentation/widgets/chat_list_texts.h"

#include <QDebug>
#include <QPointer>
#include <QUrl>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A failed connection: refused, closed, unknown host, or timed out.
bool isConnectionFailure(const NetworkError &error)
{
    // Only these four reply codes count as a broken connection. Any other code, such as a content
    // error, falls through to the exception's own message.
    switch (error.code()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
        return true;
    default:
        return false;
    }
}

// The phrase around the count comes from RelativeTime::russianCount, given the three word forms.
QString ago(qint64 n, const QString &one, const QString &few, const QString &many)
{
    return u"Был(а) "_s + RelativeTime::russianCount(n, one, few, many) + u" назад"_s;
}

} // namespace

UserProfileScreenState::UserProfileScreenState(QObject *parent)
    : QObject(parent), m_timeZoneOffset(IsoTime::localUtcOffsetNow())
{
    // Each timeout starts a new load, even while an earlier one is still waiting. The generation
    // check in loadUserData settles which answer is applied.
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { loadUserData(); });
}

UserProfileScreenState::~UserProfileScreenState()
{
    // Stops the timer and cuts the socket connection before the members go.
    close();
}

void UserProfileScreenState::componentComplete()
{
    // An id set during construction waits for this point, so open runs once, with that id.
    m_componentComplete = true;
    if (m_userIdGiven)
        open(m_userId);
}

QVariant UserProfileScreenState::userIdValue() const
{
    return m_userIdGiven ? QVariant(m_userId) : QVariant::fromValue(nullptr);
}

void UserProfileScreenState::setUserIdValue(const QVariant &value)
{
    // One state shows one user: the id is taken once, before the pane opens.
    bool ok = false;
    // A string such as "12" converts with ok set; "abc", null or an invalid variant is ignored.
    const qint64 id = value.toLongLong(&ok);
    // Once open, the id is fixed: later writes are dropped without a signal.
    if (m_isOpen || !value.isValid() || value.isNull() || !ok)
        return;
    m_userId = id;
    m_userIdGiven = true;
    emit changed();
    if (m_componentComplete)
        open(id);
}

void UserProfileScreenState::open(qint64 userId)
{
    // A second open is ignored, even with another id.
    if (m_isOpen)
        return;
    m_userId = userId;
    m_userIdGiven = true;
    m_isOpen = true;
    loadUserData();
    m_refreshTimer.start(refreshInterval);
    m_messageSubscription = connect(&SocketService::instance(), &SocketService::messages, this,
                                    &UserProfileScreenState::handleIncomingMessage);
}

void UserProfileScreenState::close()
{
    // With this false, loads still waiting drop their answer at the check after the await, without
    // emitting loadEnded.
    m_isOpen = false;
    m_refreshTimer.stop();
    disconnect(m_messageSubscription);
}

QCoro::Task<void> UserProfileScreenState::loadUserData()
{
    if (!m_isOpen)
        co_return;
    QPointer<UserProfileScreenState> guard(this);
    // Taken before the await; every later load raises the counter, so a mismatch afterwards means
    // this answer is stale.
    const quint64 load = ++m_loadGeneration;
    const qint64 userId = m_userId;
    const auto api = std::make_shared<ApiService>();
    std::optional<QJsonObject> user;
    std::optional<QString> failure;
    try {
        user = co_await api->getUserById(userId);
    } catch (const std::exception &e) {
        failure = failureMessage(e);
    }
    // A null guard means the object was destroyed during the request, so no member may be touched.
    if (!guard || !m_isOpen)
        co_return;
    // A newer load has started since: its answer is the one to show.
    if (load != m_loadGeneration) {
        emit loadEnded(false);
        co_return;
    }
    // Local names are re-read only on success. A failure keeps the old record and names but sets
    // m_error, and content checks the error first.
    if (user) {
        const LocalContactNames::Names names = LocalContactNames::read(userId);
        m_userData = std::move(*user);
        m_localFirstName = names.first;
        m_localLastName = names.last;
        m_error.reset();
    } else {
        qInfo().noquote() << u"Не удалось загрузить профиль пользователя: "_s + *failure;
        m_error = *failure;
    }
    // Goes from true to false only once: later reloads keep the old profile on screen instead of
    // the loading state.
    m_isLoading = false;
    emit changed();
    emit loadEnded(true);
}

QString UserProfileScreenState::failureMessage(const std::exception &error)
{
    if (const auto *network = dynamic_cast<const NetworkError *>(&error); network && isConnectionFailure(*network))
        return u"Соединение разорвано"_s;
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return appError->message();
    // Any other exception gives its what() text with every "Exception: " removed.
    return QString::fromUtf8(error.what()).remove(u"Exception: "_s);
}

void UserProfileScreenState::handleIncomingMessage(const QJsonObject &frame)
{
    const QJsonValue id = frame.value(u"user_id"_s);
    // Only frames whose user_id is a JSON number equal to this user's id count. A string id,
    // another user or a closed pane is ignored.
    if (!m_isOpen || !id.isDouble() || id.toDouble() != double(m_userId))
        return;
    const QString type = frame.value(u"type"_s).toString();
    if (type == u"user_updated"_s) {
        // Reloads even before the first answer, so the newest record wins.
        loadUserData();
        return;
    }
    // Presence changes the profile on screen; before the first answer there is none to change.
    if (!m_userData)
        return;
    if (type == u"user_online"_s) {
        m_userData->insert(u"online"_s, true);
        emit changed();
    } else if (type == u"user_offline"_s) {
        m_userData->insert(u"online"_s, false);
        // The service's form: universal time without a zone.
        m_userData->insert(u"last_online"_s, IsoTime::write(QDateTime::currentDateTimeUtc()).chopped(1));
        emit changed();
    }
}

// --- what the pane shows ---

UserProfileScreenState::Content UserProfileScreenState::content() const
{
    // The order decides overlapping cases: loading until the first answer, then an error hides any
    // record already loaded.
    if (m_isLoading)
        return Content::LoadingContent;
    if (m_error)
        return Content::ErrorContent;
    if (!m_userData)
        return Content::EmptyContent;
    return Content::ProfileContent;
}

QString UserProfileScreenState::textOf(const QString &key) const
{
    if (!m_userData)
        return QString();
    const QJsonValue value = m_userData->value(key);
    return value.isString() ? value.toString() : QString();
}

QString UserProfileScreenState::shownFirstNameOf(const QJsonObject &user, const LocalContactNames::Names &local)
{
    const QJsonValue value = user.value(u"first_name"_s);
    // A stored local name wins even when empty; otherwise the service's string is used, and a
    // non-string gives "".
    return local.first ? *local.first : value.isString() ? value.toString() : QString();
}

QString UserProfileScreenState::shownLastNameOf(const QJsonObject &user, const LocalContactNames::Names &local)
{
    const QJsonValue value = user.value(u"last_name"_s);
    return local.last ? *local.last : value.isString() ? value.toString() : QString();
}

QString UserProfileScreenState::displayNameOf(const QJsonObject &user, const LocalContactNames::Names &local)
{
    // Example: first "Anna" and an empty last name give "Anna ", trimmed to "Anna"; two empty
    // names give "".
    return ChatListTexts::oneLine(shownFirstNameOf(user, local) + u' ' + shownLastNameOf(user, local)).trimmed();
}

QString UserProfileScreenState::shownFirstName() const
{
    // Uses the local names saved by the last successful load, not a fresh read.
    return shownFirstNameOf(m_userData.value_or(QJsonObject()), localNames());
}

QString UserProfileScreenState::shownLastName() const
{
    return shownLastNameOf(m_userData.value_or(QJsonObject()), localNames());
}

QString UserProfileScreenState::displayName() const
{
    return displayNameOf(m_userData.value_or(QJsonObject()), localNames());
}

QString UserProfileScreenState::shownName() const
{
    const QString name = displayName();
    return name.isEmpty() ? u"Без имени"_s : name;
}

QString UserProfileScreenState::initial() const
{
    const QString name = displayName();
    const QString first = ChatListTexts::firstGrapheme(name);
    return first.isEmpty() ? u"?"_s : first.toUpper();
}

QString UserProfileScreenState::usernameLine() const
{
    const QString username = textOf(u"username"_s);
    return username.isEmpty() ? QString() : u"@"_s + username;
}

QString UserProfileScreenState::avatarAddress() const
{
    const QString address = textOf(u"avatar_url"_s);
    // A path such as "/a.png" gets the service's base URL in front; full addresses pass unchanged.
    if (address.startsWith(u'/'))
        return ServiceUrl::baseUrl() + address;
    return address;
}

bool UserProfileScreenState::showsAvatarImage() const
{
    // Only a JSON true counts: 1 or "true" leave the initial shown.
    if (!m_userData || m_userData->value(u"show_avatar"_s) != QJsonValue(true))
        return false;
    // Only pictures from the web: any other scheme shows the initial.
    const QUrl url(avatarAddress(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http"_s || scheme == u"https"_s);
}

bool UserProfileScreenState::isOnline() const
{
    return m_userData && m_userData->value(u"online"_s) == QJsonValue(true);
}

QString UserProfileScreenState::statusText() const
{
    if (!m_userData)
        return QString();
    if (isOnline())
        return u"В сети"_s;
    const QJsonValue id = m_userData->value(u"id"_s);
    // The account with id 0 gets a fixed label instead of a last-seen time.
    if (id.isDouble() && id.toDouble() == 0)
        return u"Системные уведомления"_s;
    return formatLastSeen(m_userData->value(u"last_online"_s), clock(), m_timeZoneOffset);
}

QString UserProfileScreenState::formatLastSeen(const QJsonValue &lastOnline, const QDateTime &now, int offsetSeconds)
{
    const std::optional<QDateTime> utc =
        lastOnline.isString() ? IsoTime::parseUtc(lastOnline.toString()) : std::nullopt;
    if (!utc)
        return u"Был(а) недавно"_s;
    // Both as local wall-clock times: the service's time moved by the offset, and the clock's.
    const QDateTime seen = QDateTime(utc->date(), utc->time(), Qt::UTC).addSecs(offsetSeconds);
    const QDateTime local = now.toLocalTime();
    const qint64 seconds = seen.secsTo(QDateTime(local.date(), local.time(), Qt::UTC));
    // Negative differences, from a time ahead of the clock, also read as "just now".
    if (seconds < 60)
        return u"Был(а) только что"_s;
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return ago(minutes, u"минуту"_s, u"минуты"_s, u"минут"_s);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return ago(hours, u"час"_s, u"часа"_s, u"часов"_s);
    const qint64 days = hours / 24;
    if (days < 7)
        return ago(days, u"день"_s, u"дня"_s, u"дней"_s);
    // From 7 to 29 days, whole weeks are counted: 20 days give 2.
    if (days < 30)
        return ago(days / 7, u"неделю"_s, u"недели"_s, u"недель"_s);
    return u"Был(а) давно"_s;
}

QVariantList UserProfileScreenState::infoRows() const
{
    QVariantList rows;
    if (!m_userData)
        return rows;
    const auto row = [&](const QString &icon, const QString &value, const QString &label, int maxLines) {
        rows.append(QVariantMap{{u"icon"_s, icon}, {u"value"_s, value}, {u"label"_s, label}, {u"maxLines"_s, maxLines}});
    };
    const QJsonValue id = m_userData->value(u"id"_s);
    // The ID row is always present, with an empty value when "id" is not a number.
    row(u"badge"_s, id.isDouble() ? QString::number(qint64(id.toDouble())) : QString(), u"ID пользователя"_s, 1);
    // Optional rows are added only for non-empty string fields, in this order.
    for (const auto &[key, icon, label, lines] :
         {std::tuple{u"about"_s, u"info"_s, u"О себе"_s, 3}, std::tuple{u"phone"_s, u"phone"_s, u"Номер телефона"_s, 1},
          std::tuple{u"email"_s, u"email"_s, u"Электронная почта"_s, 1}}) {
        const QString value = textOf(key);
        if (!value.isEmpty())
            row(icon, value, label, lines);
    }
    const QString key = textOf(u"public_key"_s);
    // The key row is always shown, with a placeholder when the key is missing.
    row(u"key"_s, key.isEmpty() ? u"Отсутствует"_s : key, u"Публичный E2EE ключ"_s, 2);
    return rows;
}

// --- actions ---

void UserProfileScreenState::toggleAvatar()
{
    // Toggling only works while an image is shown.
    if (!showsAvatarImage())
        return;
    m_isAvatarExpanded = !m_isAvatarExpanded;
    emit changed();
}

void UserProfileScreenState::saveLocalName(const QString &first, const QString &last)
{
    LocalContactNames::instance()->save(m_userId, first, last);
    // The reload re-reads the local names, so the new names appear together with the service's
    // record.
    loadUserData();
}

void UserProfileScreenState::resetLocalName()
{
    LocalContactNames::instance()->reset(m_userId);
    loadUserData();
}

void UserProfileScreenState::dismissLocalNameDialog()
{
    loadUserData();
}
