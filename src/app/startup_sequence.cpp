/*
 * Readies the process before its window is built: relative-time texts, the database folder and
 * service, preferences with stale launch data dropped, desktop notifications and the launch
 * payload they report, and last the start of opening the sealed storage. The steps run in this
 * order within run(). openProtectedStorage completes that last step, and it answers true only
 * after run() has installed a SealedFileStorage as the ProtectedStorage instance.
 */
#include "app/startup_sequence.h"

#include "app/app_globals.h"
#include "app/notification_launch.h"
#include "core/notification_payload.h"
#include "core/storage_keys.h"
#include "data/datasources/local_db_service.h"
#include "platform/known_folders.h"
#include "platform/preferences.h"
#include "platform/protected_storage.h"
#include "platform/relative_time.h"
#include "platform/sealed_file_storage.h"

#include <QDebug>
#include <QDir>

using namespace Qt::StringLiterals;

QString StartupSequence::databaseFolder()
{
    return QDir(KnownFolders::applicationSupport()).filePath(u"databases"_s);
}

NotificationIdentity StartupSequence::notificationIdentity()
{
    return {u"Zanthorvale"_s, u"ru.Velquorath.Zanthorvale"_s, u"6c0af055-e0b5-4f10-9aed-c12dc078f949"_s, QString()};
}

void StartupSequence::run(const QStringList &arguments)
{
    RelativeTime::registerRussian();

    const QString folder = databaseFolder();
    // mkpath also succeeds when the folder already exists, so every start can call it.
    QDir().mkpath(folder);
    LocalDbService::setDatabaseFolder(folder);
    qInfo().noquote() << u"Database folder: "_s + folder;

    try {
        qInfo().noquote() << u"Initializing LocalDbService in main..."_s;
        // A failing service throws, and the catch below only logs the message, so startup goes on
        // without a database.
        const std::shared_ptr<LocalDbService> database = LocalDbService::instance();
        qInfo().noquote() << u"LocalDbService database path: "_s + database->path();
        qInfo().noquote() << u"LocalDbService initialized successfully."_s;
    } catch (const std::exception &e) {
        qInfo().noquote() << u"LocalDbService init failed in main: "_s + QString::fromUtf8(e.what());
    }

    Preferences::setInstance(std::make_shared<Preferences>(Preferences::defaultFilePath()));
    // The stored launch data is cleared before notifications are initialised below, so data left
    // by an earlier run does not carry into this one.
    Preferences::instance()->remove(NotificationPayload::launchDataKey);

    // The process arguments go in so that a start caused by a clicked notification can hand its
    // payload to launchPayload() on the next line.
    localNotifications()->initialize(notificationIdentity(), NotificationLaunch::onSelectNotification, arguments);
    NotificationLaunch::handleLaunchPayload(localNotifications()->launchPayload());

    const auto storage = std::make_shared<SealedFileStorage>(SealedFileStorage::defaultFilePath());
    // The start's first step refreshes the session, which saves the stored map again before it
    // spends its refresh token: that save is made here too, while the window is built.
    storage->beginOpening(StorageKeys::refreshToken);
    ProtectedStorage::setInstance(storage);
}

bool StartupSequence::openProtectedStorage(std::chrono::milliseconds limit)
{
    const auto storage = std::dynamic_pointer_cast<SealedFileStorage>(ProtectedStorage::instance());
    // The cast gives null when the installed storage is not a SealedFileStorage, or when none is
    // installed; this then answers false without waiting.
    return storage && storage->finishOpening(limit);
}
