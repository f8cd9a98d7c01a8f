/*
 * Checks for a newer version, probes the installer's size for the banner and, on the button,
 * downloads the signed installer into a fresh temporary folder, verifies it, launches it and
 * quits. checkAppUpdate fills the offer's addresses and size. pressButton builds an Attempt with
 * its own cancel handle, makes it m_current, and then starts startDownload without awaiting it.
 * After each suspension the download checks that the object still lives and the attempt is still
 * m_current; a stale or failed attempt throws, removes its folder and emits attemptEnded instead
 * of touching the banner. m_last keeps a cancelled attempt so that the next download removes its
 * folder.
 */
#include "presentation/screens/self_update.h"

#include "core/app_error.h"
#include "core/failure_text.h"
#include "domain/services/update_client.h"
#include "platform/app_version.h"
#include "platform/update_platform.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>

using namespace Qt::StringLiterals;

const QStringList SelfUpdate::installerArguments{u"/update"_s, u"/VERYSILENT"_s};

namespace {

// File names inside each attempt's folder: the file as downloaded, and the path handed to
// verification and then launched.
const QString signedName = u"zanthorvale_setup.cms"_s;
const QString programName = u"zanthorvale_setup"_s;
// At or below this list width the wide layout hides the banner; see shownIn.
constexpr double collapsedListWidth = 80;

} // namespace

// cancel is the same handle as m_updateCancel while the attempt is current; folder stays null
// until startDownload creates it.
struct SelfUpdate::Attempt
{
    std::shared_ptr<DownloadCancel> cancel;
    std::unique_ptr<QTemporaryDir> folder;

    // Does nothing before startDownload has created the folder, for example when the address was
    // missing.
    void removeFolder()
    {
        if (folder)
            folder->remove();
    }
};

SelfUpdate::SelfUpdate(QObject *parent)
    : QObject(parent),
      platform(std::make_shared<UpdatePlatform>()),
      publisherFingerprint(UpdatePlatform::pinnedPublisherFingerprint()),
      m_updateCancel(std::make_shared<DownloadCancel>()),
      m_client(std::make_shared<UpdateClient>())
{
}

SelfUpdate::~SelfUpdate()
{
    // Only a running attempt is cancelled, and it gets a reason; its coroutine later finds the
    // guard gone.
    if (m_current)
        m_current->cancel->cancel(u"Окно закрыто"_s);
}

QString SelfUpdate::attemptFolder() const
{
    // Prefers the running attempt, so a cancelled attempt's folder shows only until a new one
    // starts.
    const Attempt *attempt = m_current ? m_current.get() : m_last.get();
    return attempt && attempt->folder ? attempt->folder->path() : QString();
}

QString SelfUpdate::formatBytes(qint64 bytes)
{
    // Zero and negative counts both read "0 B". For example, 1536 becomes "1.5 KB" and 1048576
    // becomes "1.0 MB".
    if (bytes <= 0)
        return u"0 B"_s;
    if (bytes < 1024)
        return QString::number(bytes) + u" B"_s;
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024, 'f', 1) + u" KB"_s;
    return QString::number(double(bytes) / 1048576, 'f', 1) + u" MB"_s;
}

QString SelfUpdate::keepSizesWhole(QString text)
{
    // A digit, a space, then B, KB or MB not followed by a letter. "1.5 KB из 3.0 MB" gets both
    // spaces before units replaced, while the space around "из" stays.
    static const QRegularExpression sizes(u"(\\d) (K?B|MB)(?![A-Za-z])"_s);
    return text.replace(sizes, u"\\1\u00A0\\2"_s);
}

QString SelfUpdate::bannerTitle(bool downloading, double progress, qint64 size)
{
    // std::lround rounds to the nearest percent: a progress of 0.456 shows "Скачивание 46%".
    if (downloading)
        return u"Скачивание "_s + QString::number(std::lround(progress * 100)) + u"%"_s;
    // A size under 1 means the probe gave nothing usable, so the title shows no size.
    if (size < 1)
        return u"Доступно новое обновление!"_s;
    return u"Доступно новое обновление: "_s + formatBytes(size);
}

QString SelfUpdate::title() const
{
    return bannerTitle(m_isDownloadingUpdate, m_updateProgress, m_updateSize);
}

QString SelfUpdate::buttonText() const
{
    return m_isDownloadingUpdate ? u"Отмена"_s : u"Обновить"_s;
}

QString SelfUpdate::bytesText() const
{
    return formatBytes(m_updateReceivedBytes) + u" из "_s + formatBytes(m_updateTotalBytes);
}

bool SelfUpdate::shownIn(bool narrowLayout, double listWidth)
{
    // With the default threshold, a wide layout with a list 81 wide shows the banner and one 80
    // wide hides it.
    return narrowLayout || listWidth > collapsedListWidth;
}

void SelfUpdate::setSize(qint64 size)
{
    m_updateSize = size;
    emit changed();
}

QCoro::Task<qint64> SelfUpdate::fetchApkSize(QString address)
{
    // The shared_ptr copy keeps the client alive across the suspension even if this object is
    // destroyed meanwhile.
    const std::shared_ptr<UpdateClient> client = m_client;
    const qint64 size = co_await client->fetchSize(address);
    co_return size;
}

QCoro::Task<void> SelfUpdate::checkAppUpdate()
{
    // The object may be destroyed while suspended, so every member access after a co_await is
    // checked against the guard first.
    QPointer<SelfUpdate> guard(this);
    qInfo().noquote() << u"Проверка обновлений..."_s;
    const QString running = UpdatePlatform::runningVersion();
    const std::shared_ptr<UpdateClient> client = m_client;
    try {
        std::optional<UpdateClient::Offer> offer;
        offer = co_await client->checkUpdate(UpdatePlatform::platformName());
        // Only a newer version is an offer: an equal, older or unreadable one would take the
        // program back to an installer the publisher once signed.
        const std::optional<int> order = offer ? AppVersion::compare(offer->latestVersion, running) : std::nullopt;
        // No offer, an unreadable comparison, or a version that is not newer: the banner stays
        // hidden.
        if (!guard || !order || *order <= 0)
            co_return;
        m_isUpdateAvailable = true;
        // The direct download address is preferred over the apk one.
        m_updateUrl = offer->downloadUrl ? offer->downloadUrl : offer->apkUrl;
        m_updateZipUrl = offer->apkZipUrl;
        emit changed();
        // Without a zip address, only the direct address is probed for the size.
        if (!m_updateZipUrl) {
            if (m_updateUrl) {
                const qint64 size = co_await fetchApkSize(*m_updateUrl);
                if (guard)
                    setSize(size);
            }
            co_return;
        }
        const qint64 zipSize = co_await fetchApkSize(*m_updateZipUrl);
        if (!guard)
            co_return;
        // The zip's size wins. If its probe gives under 1, the direct address is probed instead.
        if (zipSize >= 1) {
            setSize(zipSize);
        } else if (m_updateUrl) {
            const qint64 size = co_await fetchApkSize(*m_updateUrl);
            if (guard)
                setSize(size);
        }
    } catch (const std::exception &e) {
        // Failures only reach the log; whatever the banner already shows stays.
        qInfo().noquote() << u"Ошибка проверки обновлений: "_s + failureText(e);
    }
}

void SelfUpdate::pressButton()
{
    if (m_isDownloadingUpdate) {
        // The attempt stops being the current one first: whatever it does later changes nothing.
        if (m_current) {
            m_last = std::move(m_current);
            m_current.reset();
        }
        // This cancels the handle the old attempt holds, so its awaiting download ends with this
        // reason.
        m_updateCancel->cancel(u"Пользователь отменил загрузку"_s);
        m_isDownloadingUpdate = false;
        m_updateProgress = 0;
        emit changed();
        return;
    }
    m_isDownloadingUpdate = true;
    // A fresh handle for each attempt: the cancelled one stays cancelled and cannot stop the new
    // download.
    m_updateCancel = std::make_shared<DownloadCancel>();
    auto attempt = std::make_shared<Attempt>();
    attempt->cancel = m_updateCancel;
    m_current = attempt;
    emit changed();
    // Not awaited: the coroutine runs until its first suspension and then continues on its own.
    startDownload(std::move(attempt));
}

QCoro::Task<void> SelfUpdate::startDownload(std::shared_ptr<Attempt> attempt)
{
    QPointer<SelfUpdate> guard(this);
    // True only while this object lives and no cancel or newer attempt has replaced this attempt.
    const auto isCurrent = [&] { return guard && m_current == attempt; };
    const std::shared_ptr<UpdateClient> client = m_client;
    const std::shared_ptr<UpdatePlatform> launcher = platform;
    // Copied before the first suspension, so later changes to platform or publisherFingerprint
    // leave this attempt as it began.
    const QByteArray publisher = publisherFingerprint;
    try {
        if (!m_updateUrl)
            throw AppError(u"Сервис не назвал адрес установщика"_s);
        const QString address = *m_updateUrl;
        m_isDownloadingUpdate = true;
        emit changed();

        // A private folder for each attempt; the one before goes with everything in it.
        if (m_last) {
            // The folder of the attempt before goes only now, when a new download begins.
            m_last->removeFolder();
            m_last.reset();
        }
        // QTemporaryDir replaces the trailing XXXXXX with unique characters.
        attempt->folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/zanthorvale-update-XXXXXX"_s);
        if (!attempt->folder->isValid())
            throw AppError(u"Не удалось создать папку для загрузки: "_s + attempt->folder->errorString());
        const QString signedPath = attempt->folder->filePath(signedName);
        const QString programPath = attempt->folder->filePath(programName);

        m_updateProgress = 0;
        m_updateReceivedBytes = 0;
        m_updateTotalBytes = 0;
        emit changed();

        // NewOnly makes the open fail if the file already exists; the permissions give access to
        // the owner only.
        QFile file(signedPath);
        // Unbuffered: a tail refused by a full disk at the close would go unseen, and the cut file
        // would fail its check with a word about the signature instead of the disk.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw AppError(u"Не удалось создать файл загрузки: "_s + file.errorString());
        // Named before the co_await: a lambda converted inside it would be destroyed twice.
        const UpdateClient::Progress onProgress = [this, guard, attempt](qint64 received, qint64 total) {
            // Reports from a stale attempt change nothing on the banner.
            if (!guard || m_current != attempt)
                return;
            // An unknown total of 0 keeps progress at 0. For example, 512 of 2048 bytes gives
            // 0.25.
            m_updateProgress = total >= 1 ? double(received) / double(total) : 0;
            m_updateReceivedBytes = received;
            m_updateTotalBytes = total;
            emit changed();
        };
        const std::shared_ptr<DownloadCancel> cancel = attempt->cancel;
        co_await client->download(address, &file, onProgress, cancel);
        file.close();
        // The reason names the user's cancel, or else a newer attempt that took over.
        if (!isCurrent())
            throw AppError(attempt->cancel->isCancelled() ? attempt->cancel->reason() : u"Загрузка устарела"_s);

        // The installer is checked against the pinned publisher and the running version before
        // anything runs.
        co_await UpdatePlatform::verifyInstallerInBackground(signedPath, programPath, publisher,
                                                             UpdatePlatform::runningVersion());
        // Cancelled while the check ran: the user said no, so nothing starts.
        if (!isCurrent())
            throw AppError(attempt->cancel->isCancelled() ? attempt->cancel->reason() : u"Загрузка устарела"_s);
        if (!launcher->launch(programPath, installerArguments))
            throw AppError(u"Не удалось запустить установщик"_s);
        // The installer runs from the folder: it stays.
        attempt->folder->setAutoRemove(false);
        // Quits with exit code 0 so the installer can replace the program.
        launcher->quit(0);
    } catch (const std::exception &e) {
        qInfo().noquote() << u"Ошибка при обновлении: "_s + failureText(e);
        // Every failure, stale or not, removes its own folder.
        attempt->removeFolder();
        // Only the current attempt resets the banner; a stale one leaves a newer download alone.
        if (isCurrent()) {
            m_current.reset();
            m_isDownloadingUpdate = false;
            emit changed();
        }
        if (guard)
            emit attemptEnded();
    }
}
