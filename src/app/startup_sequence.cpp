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
#include <QEventLoop>
#include <QTimer>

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
    QDir().mkpath(folder);
    LocalDbService::setDatabaseFolder(folder);
    qInfo().noquote() << u"Database folder: "_s + folder;

    try {
        qInfo().noquote() << u"Initializing LocalDbService in main..."_s;
        const std::shared_ptr<LocalDbService> database = LocalDbService::instance();
        qInfo().noquote() << u"LocalDbService database path: "_s + database->path();
        qInfo().noquote() << u"LocalDbService initialized successfully."_s;
    } catch (const std::exception &e) {
        qInfo().noquote() << u"LocalDbService init failed in main: "_s + QString::fromUtf8(e.what());
    }

    Preferences::setInstance(std::make_shared<Preferences>(Preferences::defaultFilePath()));
    Preferences::instance()->remove(NotificationPayload::launchDataKey);

    localNotifications()->initialize(notificationIdentity(), NotificationLaunch::onSelectNotification, arguments);
    NotificationLaunch::handleLaunchPayload(localNotifications()->launchPayload());

    ProtectedStorage::setInstance(std::make_shared<SealedFileStorage>(SealedFileStorage::defaultFilePath()));
}

void StartupSequence::openProtectedStorage(std::chrono::milliseconds limit)
{
    const std::shared_ptr<ProtectedStorage> storage = ProtectedStorage::instance();
    if (!storage)
        return;
    struct Wait
    {
        bool done = false;
        QEventLoop *loop = nullptr;
    };
    const auto wait = std::make_shared<Wait>();
    const auto finish = [wait] {
        wait->done = true;
        if (wait->loop)
            wait->loop->quit();
    };
    // Only the opening matters here: the value is read again by its owner.
    storage->read(StorageKeys::accessToken).then([finish](const std::optional<QString> &) { finish(); },
                                                 [finish](const std::exception &) { finish(); });
    if (wait->done)
        return;
    QEventLoop loop;
    wait->loop = &loop;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    wait->loop = nullptr;
}
