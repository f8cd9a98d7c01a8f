/*
 * Holds the five privacy flags shown on the page. It reads them first from local preferences, then
 * from the service, and sends them back when the page is left. loadPreferences and
 * writePreferences index the fields table and PrivacyKeys::all by the same position, so the two
 * orders must agree. Saving is refused until the service's values arrive and while another save
 * runs. Each successful load or save writes the flags to preferences.
 */
#include "presentation/screens/privacy_settings_screen.h"

#include "core/app_error.h"
#include "core/failure_text.h"
#include "core/privacy_keys.h"
#include "platform/preferences.h"
#include "presentation/screens/screen_text.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QDebug>
#include <QPointer>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

using Flags = PrivacySettingsScreenState::Flags;

// Each flag with its preference and its key in the service's map, in the order they are written.
const std::array<std::pair<bool Flags::*, QLatin1StringView>, 5> fields{{
    {&Flags::showEmail, "show_email"_L1},
    {&Flags::showPhone, "show_phone"_L1},
    {&Flags::showAvatar, "show_avatar"_L1},
    {&Flags::showAbout, "show_about"_L1},
    {&Flags::showLastOnline, "show_last_online"_L1},
}};

} // namespace

PrivacySettingsScreenState::PrivacySettingsScreenState(QObject *parent) : QObject(parent) {}

void PrivacySettingsScreenState::setFlag(bool Flags::*flag, bool on)
{
    // An unchanged value emits nothing.
    if (m_flags.*flag == on)
        return;
    m_flags.*flag = on;
    emit changed();
}

void PrivacySettingsScreenState::start()
{
    // Stored preferences load synchronously first, so the switches show them until the service
    // answers. The server task starts without being awaited.
    loadPreferences();
    loadServerSettings();
}

void PrivacySettingsScreenState::loadPreferences()
{
    try {
        const std::shared_ptr<Preferences> preferences = Preferences::instance();
        for (qsizetype i = 0; i < qsizetype(fields.size()); ++i)
            m_flags.*fields[i].first = preferences->getBool(PrivacyKeys::all[i]).value_or(true);
    } catch (const std::exception &error) {
        qInfo().noquote() << u"Ошибка чтения настроек конфиденциальности: "_s + failureText(error);
    }
    // This is emitted even after a failed read, with whatever flags were set before the error.
    emit changed();
}

void PrivacySettingsScreenState::writePreferences(const Flags &flags)
{
    try {
        const std::shared_ptr<Preferences> preferences = Preferences::instance();
        for (qsizetype i = 0; i < qsizetype(fields.size()); ++i)
            preferences->setBool(PrivacyKeys::all[i], flags.*fields[i].first);
    } catch (const std::exception &error) {
        // A failed write is only logged; the flags on screen are unaffected.
        qInfo().noquote() << u"Ошибка записи настроек конфиденциальности: "_s + failureText(error);
    }
}

Flags PrivacySettingsScreenState::flagsFrom(const QJsonObject &map)
{
    Flags flags;
    for (const auto &[flag, key] : fields) {
        const QJsonValue value = map.value(key);
        // For example, {"show_email": false, "show_phone": null} gives showEmail false, showPhone
        // true and the other three true, while "show_avatar": "no" throws.
        if (value.isUndefined() || value.isNull())
            flags.*flag = true;
        else if (value.isBool())
            flags.*flag = value.toBool();
        else
            throw AppError(u"\""_s + key + u"\" is not a boolean"_s);
    }
    return flags;
}

QCoro::Task<void> PrivacySettingsScreenState::loadServerSettings()
{
    const QPointer<PrivacySettingsScreenState> self(this);
    try {
        ApiService api;
        const QJsonObject map = co_await api.getPrivacySettings();
        // A closed screen is turned into an error, so the catch logs it and the destroyed object
        // is not touched.
        if (!self)
            throw AppError(u"the screen was closed"_s);
        // A malformed map throws before m_flags changes, so the switches keep their values and
        // isLoaded stays false.
        const Flags flags = flagsFrom(map);
        m_flags = flags;
        m_isLoaded = true;
        emit changed();
        writePreferences(flags);
    } catch (const std::exception &error) {
        qInfo().noquote() << u"Ошибка загрузки настроек с сервера: "_s + failureText(error);
    }
}

QCoro::Task<void> PrivacySettingsScreenState::saveToServer()
{
    // Before the service's values are in, the switches show stored or default values: sending
    // them would overwrite what the user chose elsewhere, and could show hidden data to all.
    if (!m_isLoaded || m_isSaving)
        co_return;
    const QPointer<PrivacySettingsScreenState> self(this);
    // The flags are copied before the await, so switches moved during the request are not part of
    // it.
    const Flags flags = m_flags;
    m_isSaving = true;
    emit changed();
    try {
        ApiService api;
        // Preferences are updated only when the service accepts the flags; a false result shows an
        // error instead.
        if (co_await api.updatePrivacySettings(flags))
            writePreferences(flags);
        else
            SnackBarQueue::instance()->show(u"Ошибка: Не удалось сохранить настройки конфиденциальности"_s);
    } catch (const std::exception &error) {
        if (self)
            SnackBarQueue::instance()->show(u"Ошибка: "_s + strippedErrorText(error));
    }
    // The saving state is cleared only while the object exists.
    if (self) {
        m_isSaving = false;
        emit changed();
    }
}

QCoro::Task<bool> PrivacySettingsScreenState::mayLeave()
{
    // Leaving waits for the save but is never refused: a skipped or failed save still returns
    // true.
    co_await saveToServer();
    co_return true;
}
