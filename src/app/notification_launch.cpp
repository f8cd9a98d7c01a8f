/*
 * Handles notification payloads two ways: at start-up handleLaunchPayload stores the payload in
 * Preferences as launch data, and on a click selectNotification checks the payload and the
 * session, then stores the launch data when no root view is mounted or clears it when one is, and
 * opens the contacts screen on the sender. A last-handled key keeps the same payload from being
 * stored twice. Every failure is caught and logged, so nothing escapes to the caller.
 */
#include "app/notification_launch.h"

#include "app/app_globals.h"
#include "core/app_error.h"
#include "core/failure_text.h"
#include "core/notification_payload.h"
#include "core/ordered_json.h"
#include "core/session_generation.h"
#include "core/storage_keys.h"
#include "platform/preferences.h"
#include "platform/protected_storage.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace {

void log(const QString &line)
{
    qInfo().noquote() << line;
}

// The payload decoded and encoded again, as the launch data keeps it.
QString reencoded(const QString &payload)
{
    // A payload that is not JSON turns into an AppError, caught and logged by the callers' catch
    // blocks.
    const std::optional<QByteArray> text = OrderedJson::reencode(payload.toUtf8());
    if (!text)
        throw AppError(u"FormatException: the payload is not JSON"_s);
    return QString::fromUtf8(*text);
}

// A signed-in session: a stored access token and no sign-out running, before and after the read.
QCoro::Task<bool> hasSession()
{
    // The generation is taken before the read and checked after it, so a sign-out that starts
    // while storage is read yields false.
    const SessionGeneration session;
    if (!session.isCurrent())
        co_return false;
    std::optional<QString> token;
    try {
        token = co_await ProtectedStorage::instance()->read(StorageKeys::accessToken);
    } catch (const std::exception &e) {
        // A failed read counts as no session.
        log(u"Error reading the session for a notification: "_s + failureText(e));
        co_return false;
    }
    co_return token.has_value() && session.isCurrent();
}

} // namespace

void NotificationLaunch::handleLaunchPayload(const std::optional<QString> &payload)
{
    // No payload means the program was not started from a notification; an empty one is logged but
    // nothing is stored.
    if (!payload)
        return;
    log(u"App launched from local notification, payload: "_s + *payload);
    if (payload->isEmpty())
        return;
    try {
        const std::shared_ptr<Preferences> preferences = Preferences::instance();
        if (preferences->getString(NotificationPayload::lastHandledPayloadKey) == *payload) {
            log(u"Local notification payload already handled earlier, skipping"_s);
            return;
        }
        // reencoded runs before either key is written, so a payload that is not JSON is neither
        // stored nor marked handled.
        preferences->setString(NotificationPayload::launchDataKey, reencoded(*payload));
        preferences->setString(NotificationPayload::lastHandledPayloadKey, *payload);
    } catch (const std::exception &e) {
        log(u"Failed to save notification launch payload: "_s + failureText(e));
    }
}

void NotificationLaunch::onSelectNotification(const QString &payload)
{
    // The task is dropped: it runs until its first suspension and ends on a later turn of the
    // event loop.
    selectNotification(payload);
}

QCoro::Task<void> NotificationLaunch::selectNotification(QString payload)
{
    // A null payload means the notification carried none.
    if (payload.isNull())
        co_return;
    try {
        QString error;
        const std::optional<QJsonObject> decoded = NotificationPayload::decodeObject(payload, &error);
        if (!decoded)
            throw AppError(error);
        const NotificationPayload::SenderId sender = NotificationPayload::senderIdOf(*decoded);
        // A missing or invalid sender id is logged with its raw text and nothing opens.
        if (!sender.id) {
            log(u"Notification payload has invalid sender_id: "_s + sender.text);
            co_return;
        }
        log(u"Notification selected, payload sender_id="_s + QString::number(*sender.id));
        // Encoding before the session check makes a malformed payload fail and be logged before
        // storage is read.
        const QString encoded = reencoded(payload);
        // A notification of a signed-out account never opens the main window over the sign-in.
        const bool signedIn = co_await hasSession();
        if (!signedIn) {
            log(u"Notification selected without a signed-in session, nothing opens"_s);
            co_return;
        }
        const std::shared_ptr<Preferences> preferences = Preferences::instance();
        // With no root view yet the payload waits as launch data, unless it equals the last
        // handled one; with a view, older launch data is removed, since the chat opens now.
        if (!navigatorKey()->hasMountedElement()) {
            if (preferences->getString(NotificationPayload::lastHandledPayloadKey) != encoded) {
                preferences->setString(NotificationPayload::launchDataKey, encoded);
                preferences->setString(NotificationPayload::lastHandledPayloadKey, encoded);
                log(u"Notification payload saved as launch data"_s);
            }
        } else {
            preferences->remove(NotificationPayload::launchDataKey);
        }
        // Called in both cases; with no mounted view it only logs.
        navigateToChat(*sender.id);
    } catch (const std::exception &e) {
        log(u"Error parsing notification payload: "_s + failureText(e));
    }
}

void NotificationLaunch::navigateToChat(qint64 senderId)
{
    log(u"Navigating to chat with senderId: "_s + QString::number(senderId));
    Navigator *navigator = navigatorKey();
    if (!navigator->hasMountedElement()) {
        log(u"Navigator context is null"_s);
        return;
    }
    // The Page transition replaces replaceAll's default Fade.
    navigator->replaceAll(u"/contacts"_s, {{u"targetChatId"_s, senderId}}, Navigator::Page);
}
