/*
 * Reads, writes and removes the device-local name pair for a user id through the device
 * preferences, fetching them anew on each call. A save or reset then emits changed with that id on
 * the one shared instance.
 */
#include "logic/local_contact_names.h"

#include "platform/preferences.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace {

std::shared_ptr<Preferences> preferences()
{
    // Preferences::instance() may throw. The failure is logged and null returned, so read gives
    // none for both names, and save and reset return false.
    try {
        return Preferences::instance();
    } catch (const std::exception &e) {
        qInfo().noquote() << u"Настройки устройства недоступны: "_s + QString::fromUtf8(e.what());
        return nullptr;
    }
}

} // namespace

LocalContactNames *LocalContactNames::instance()
{
    // Created on the first call and never deleted, so connections to changed stay valid until the
    // process ends.
    static LocalContactNames *const names = new LocalContactNames();
    return names;
}

QString LocalContactNames::firstNameKey(qint64 userId)
{
    return u"firstname_"_s + QString::number(userId);
}

QString LocalContactNames::lastNameKey(qint64 userId)
{
    return u"lastname_"_s + QString::number(userId);
}

LocalContactNames::Names LocalContactNames::read(qint64 userId)
{
    const std::shared_ptr<Preferences> prefs = preferences();
    if (!prefs)
        return {};
    return {prefs->getString(firstNameKey(userId)), prefs->getString(lastNameKey(userId))};
}

bool LocalContactNames::save(qint64 userId, const QString &first, const QString &last)
{
    const std::shared_ptr<Preferences> prefs = preferences();
    // Short-circuits: the last name is written only after the first one was, and false comes back
    // at the first failure.
    const bool ok = prefs && prefs->setString(firstNameKey(userId), first.trimmed())
                    && prefs->setString(lastNameKey(userId), last.trimmed());
    // Emitted even when the write failed, so views re-read whatever is actually stored.
    emit changed(userId);
    return ok;
}

bool LocalContactNames::reset(qint64 userId)
{
    const std::shared_ptr<Preferences> prefs = preferences();
    const bool removedFirst = prefs && prefs->remove(firstNameKey(userId));
    // The last name is removed only if removing the first succeeded.
    const bool ok = removedFirst && prefs->remove(lastNameKey(userId));
    emit changed(userId);
    return ok;
}
