/*
 * Keeps the state of one message bubble's media: inputs set from QML, whether the file is on disk,
 * a download under way or waiting for a manual start, the media's size and a video thumbnail.
 * Nothing runs until componentComplete() calls start(). After that, every input change schedules
 * one update() for the next event-loop turn; it compares a snapshot with the previous one and
 * re-resolves the size, rebuilds or checks the auto-download. Downloads are only requested through
 * signals and are ended by fetchFinished(), by progress going away or by the local file appearing.
 * Image sizes and video thumbnails are read off-thread and cached under messageKeyId(); a
 * generation counter, bumped by restart(), drops results that arrive after a restart.
 */
#include "presentation/screens/chat/bubble_media_state.h"

#include "core/failure_text.h"
#include "platform/process_runner.h"
#include "platform/system_opener.h"
#include "presentation/screens/chat/local_copies.h"
#include "presentation/screens/chat/media_cache_manager.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

bool fileExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

std::optional<QSize> readImageSize(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!size.isValid()) {
        // A format that tells no size before decoding: the first frame, as long as it is sane.
        reader.setAllocationLimit(256);
        const QImage image = reader.read();
        if (image.isNull())
            return std::nullopt;
        size = image.size();
    } else if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
        // With auto-transform on, a 90° orientation swaps the header's sides, so a 4000×3000 photo
        // stored rotated reports 3000×4000. An image decoded above already has the rotation
        // applied.
        size.transpose();
    }
    // A zero or negative side counts as unreadable, so callers never get a size that would divide
    // by zero.
    if (size.width() < 1 || size.height() < 1)
        return std::nullopt;
    return size;
}

} // namespace

BubbleMediaState::BubbleMediaState(QObject *parent) : QObject(parent) {}

BubbleMediaState::~BubbleMediaState() = default;

std::chrono::milliseconds &BubbleMediaState::thumbnailDelay()
{
    // A reference to a function-local static: a changed value applies to every bubble from then
    // on, including its next thumbnail timer.
    static std::chrono::milliseconds delay{200};
    return delay;
}

std::function<QString()> &BubbleMediaState::ffmpegProgram()
{
    // ffmpegProgram()() is called anew for every thumbnail, so a replaced function takes effect on
    // the next run.
    static std::function<QString()> program = [] { return ProcessRunner::besideExecutable(u"ffmpeg"_s); };
    return program;
}

void BubbleMediaState::componentComplete()
{
    // Starting here, after QML has set the initial properties, means start() sees them all
    // together instead of reacting to each one.
    start();
}

// --- inputs ---

#define ZV_SET_INPUT(member, value)                                                                                   \
    if (member == value)                                                                                              \
        return;                                                                                                       \
    member = value;                                                                                                   \
    emit inputChanged();                                                                                              \
    scheduleUpdate();

// Before start(), scheduleUpdate() does nothing, so these only store the value and start() reads
// it.
void BubbleMediaState::setMessageType(int type) { ZV_SET_INPUT(m_type, type) }
void BubbleMediaState::setMessageId(const QVariant &id) { ZV_SET_INPUT(m_id, id) }
void BubbleMediaState::setTempId(const QVariant &id) { ZV_SET_INPUT(m_tempId, id) }
void BubbleMediaState::setFileId(const QString &fileId) { ZV_SET_INPUT(m_fileId, fileId) }
void BubbleMediaState::setLocalFile(const QString &path) { ZV_SET_INPUT(m_localFile, path) }
void BubbleMediaState::setAutoDownload(bool autoDownload) { ZV_SET_INPUT(m_autoDownload, autoDownload) }
void BubbleMediaState::setStatus(int status) { ZV_SET_INPUT(m_status, status) }
void BubbleMediaState::setText(const QString &text) { ZV_SET_INPUT(m_text, text) }

#undef ZV_SET_INPUT

QVariant BubbleMediaState::fileSizeValue() const
{
    return m_fileSize ? QVariant(*m_fileSize) : QVariant::fromValue(nullptr);
}

void BubbleMediaState::setFileSizeValue(const QVariant &size)
{
    std::optional<qint64> value;
    if (size.isValid() && !size.isNull()) {
        bool ok = false;
        const double d = size.toDouble(&ok);
        // Only finite values within ±9e15 are kept; doubles hold every whole number exactly up to
        // about 9.007e15. The value is truncated, so 1234.9 becomes 1234, while "abc" or infinity
        // clears the size.
        if (ok && std::isfinite(d) && d >= -9.0e15 && d <= 9.0e15)
            value = qint64(d);
    }
    // Optional equality compares both presence and value, so going from none to 0 counts as a
    // change.
    if (value == m_fileSize)
        return;
    m_fileSize = value;
    emit inputChanged();
    scheduleUpdate();
}

QVariant BubbleMediaState::transferProgress() const
{
    return m_progress ? QVariant(*m_progress) : QVariant::fromValue(nullptr);
}

void BubbleMediaState::setTransferProgress(const QVariant &progress)
{
    std::optional<double> value;
    if (progress.isValid() && !progress.isNull()) {
        bool ok = false;
        const double d = progress.toDouble(&ok);
        // Out-of-range values are clamped, so 1.3 becomes 1.0 and -0.2 becomes 0.0; NaN and
        // non-numbers clear the progress.
        if (ok && std::isfinite(d))
            value = std::clamp(d, 0.0, 1.0);
    }
    if (value == m_progress)
        return;
    m_progress = value;
    emit progressChanged();
    // Progress skips the deferred update and is handled at once.
    onProgressUpdated();
}

// --- derived ---

bool BubbleMediaState::hasExistingLocalFile() const
{
    return fileExists(m_localFile);
}

bool BubbleMediaState::isDownloading() const
{
    if (hasExistingLocalFile())
        return false;
    // A progress value alone is enough, even when m_downloadActive is false.
    return m_downloadActive || m_progress.has_value();
}

QString BubbleMediaState::messageKeyId() const
{
    // The server id comes first and the temporary id second, so the same message keeps one key
    // across its versions only while it has the same kind of id.
    if (m_id.isValid() && !m_id.isNull())
        return QString::number(m_id.toLongLong());
    if (m_tempId.isValid() && !m_tempId.isNull())
        return QString::number(m_tempId.toLongLong());
    // Stable for this state while it lives; never the key of another message.
    return u"object_"_s + QString::number(quintptr(this), 16);
}

QString BubbleMediaState::thumbnailUrl() const
{
    const std::optional<QString> path = MediaCacheManager::instance().getThumbnailPath(messageKeyId());
    // An empty string means no thumbnail is cached for this key.
    return path ? QUrl::fromLocalFile(*path).toString() : QString();
}

// --- the start and the updates ---

BubbleMediaState::Snapshot BubbleMediaState::snapshot() const
{
    return {m_status, m_text, m_localFile, hasExistingLocalFile(), m_fileSize};
}

void BubbleMediaState::scheduleUpdate()
{
    if (!m_started || m_updateScheduled)
        return;
    // The list sets a new version's fields one by one: they are taken together.
    m_updateScheduled = true;
    // The captured generation makes a restart between scheduling and running drop this call.
    // restart() also clears m_updateScheduled so that the next change can schedule again.
    QTimer::singleShot(0, this, [this, generation = m_generation] {
        if (generation != m_generation)
            return;
        m_updateScheduled = false;
        update();
    });
}

void BubbleMediaState::computeNeedsManualDownload(std::optional<qint64> size)
{
    // A note never needs a manual download. With an unknown size, it needs one only when
    // auto-download is off. With a known size, it also needs one above maxAutoDownloadBytes, so
    // with auto-download on, a size one byte over the limit needs a manual start.
    if (isNote())
        m_needsManualDownload = false;
    else if (size.value_or(0) < 1)
        m_needsManualDownload = !m_autoDownload;
    else
        m_needsManualDownload = !(m_autoDownload && *size <= maxAutoDownloadBytes);
}

void BubbleMediaState::start()
{
    if (m_started)
        return;
    m_started = true;
    // The snapshot is taken before anything else, so the first update() compares against the
    // values start() worked from.
    m_last = snapshot();
    resolveFileSize();
    generateVideoThumbnail();
    if (m_type == 1 && hasExistingLocalFile())
        loadImageDimensionsFromFile(m_localFile);
    // Type 0 takes no download path at all. Any other type without a file asks for a local copy
    // and, unless a manual start is needed, checks the auto-download.
    if (m_type != 0) {
        computeNeedsManualDownload(m_resolvedFileSize);
        if (!hasExistingLocalFile())
            emit ensureLocalFileRequested();
        if (!m_needsManualDownload)
            checkAutoDownload();
    }
}

void BubbleMediaState::restart()
{
    if (!m_started)
        return;
    // The generation goes up before the reset, so pending timers and coroutines from the old run
    // find a stale number and discard their results.
    ++m_generation;
    m_started = false;
    m_updateScheduled = false;
    m_downloadActive = false;
    m_needsManualDownload = false;
    m_resolvedFileSize = 0;
    m_mediaWidth = 0;
    m_mediaHeight = 0;
    m_thumbnailRunning = false;
    rebuild();
    start();
}

void BubbleMediaState::update()
{
    const Snapshot old = std::exchange(m_last, snapshot());
    const Snapshot &now = m_last;
    // This is true only on the turn in which the file first appears on disk; staying present
    // afterwards does not repeat the work below.
    const bool becameAvailable = now.localExists && !old.localExists;
    if (now.localExists) {
        // Once the file exists, any wait for a manual start and any active download mark are
        // cleared.
        if (m_needsManualDownload || m_downloadActive || becameAvailable) {
            m_needsManualDownload = false;
            m_downloadActive = false;
            rebuild();
        }
        if (becameAvailable) {
            resolveFileSize();
            if (m_type == 1)
                loadImageDimensionsFromFile(m_localFile);
            else
                generateVideoThumbnail();
        }
        // While a local file exists, changes of status, text or size are not acted on.
        return;
    }
    if (now.status != old.status || now.text != old.text || now.localFile != old.localFile) {
        resolveFileSize();
        rebuild();
    }
    if (now.fileSize == old.fileSize)
        return;
    resolveFileSize();
    // Only the step from unknown to known size decides the manual download again, for example 0
    // becoming 5 MB; a change from one known size to another only re-resolves it.
    if (old.fileSize.value_or(0) < 1 && now.fileSize.value_or(0) >= 1) {
        computeNeedsManualDownload(now.fileSize);
        rebuild();
        if (!m_needsManualDownload || isNote())
            checkAutoDownload();
    }
}

void BubbleMediaState::resolveFileSize()
{
    qint64 size = 0;
    // The message's own size wins over the size on disk; the disk is asked only when the message
    // gives no size of 1 byte or more.
    if (m_fileSize && *m_fileSize >= 1)
        size = *m_fileSize;
    else if (hasExistingLocalFile())
        size = QFileInfo(m_localFile).size();
    if (size == m_resolvedFileSize)
        return;
    m_resolvedFileSize = size;
    rebuild();
}

// --- fetches ---

void BubbleMediaState::checkAutoDownload()
{
    if (hasExistingLocalFile())
        return;
    resolveFileSize();
    // The file is checked again after the request, because directly connected slots run before
    // emit returns and may have provided it.
    emit ensureLocalFileRequested();
    // An unknown size waits for update() to see the size arrive; a note downloads whatever its
    // size.
    if (m_resolvedFileSize < 1 && !isNote())
        return;
    if (!hasExistingLocalFile() && !m_fileId.isEmpty() && (isNote() || m_resolvedFileSize <= maxAutoDownloadBytes))
        startDownload();
}

QCoro::Task<void> BubbleMediaState::startDownload()
{
    // An already present file clears a stale active mark instead of requesting another download.
    if (hasExistingLocalFile()) {
        if (m_downloadActive) {
            m_downloadActive = false;
            rebuild();
        }
        co_return;
    }
    if (m_downloadActive)
        co_return;
    m_downloadActive = true;
    rebuild();
    emit downloadRequested();
}

void BubbleMediaState::handleDownload()
{
    // A copy the list knows of but that left the disk is fetched again: the disk is asked.
    if (hasExistingLocalFile() || m_downloadActive)
        return;
    // The mark is set and rebuilt before the signal, so the view shows the download as started
    // even if a slot reacts at once.
    m_downloadActive = true;
    rebuild();
    emit downloadRequested();
}

void BubbleMediaState::handleStopDownload()
{
    // Only a download of this bubble's own: an upload or another's fetch is not stopped here.
    if (!m_downloadActive)
        return;
    m_downloadActive = false;
    rebuild();
    emit stopDownloadRequested();
}

void BubbleMediaState::fetchFinished(const QString &fileId)
{
    // A finish for another file id, or one arriving when this bubble is not marked as downloading,
    // is ignored.
    if (fileId != m_fileId || !m_downloadActive)
        return;
    m_downloadActive = false;
    rebuild();
    if (m_type == 1 && hasExistingLocalFile())
        loadImageDimensionsFromFile(m_localFile);
}

void BubbleMediaState::onProgressUpdated()
{
    // Progress going back to none while this bubble's download is marked active ends that mark.
    if (!m_progress && m_downloadActive) {
        m_downloadActive = false;
        rebuild();
    }
}

// --- sizes and thumbnails ---

QCoro::Task<std::optional<QSize>> BubbleMediaState::getImageDimensions(QString path)
{
    // The header read, and the decode it may fall back to, run on the thread pool with a copy of
    // the path.
    QFuture<std::optional<QSize>> reading = QtConcurrent::run([path] { return readImageSize(path); });
    co_return co_await reading;
}

QCoro::Task<void> BubbleMediaState::loadImageDimensionsFromFile(QString path)
{
    if (!fileExists(path))
        co_return;
    const QString key = messageKeyId();
    // A cached size skips reading the file; cached sides are truncated to whole pixels.
    if (const std::optional<QSizeF> cached = MediaCacheManager::instance().getDimensions(key)) {
        m_mediaWidth = int(cached->width());
        m_mediaHeight = int(cached->height());
        rebuild();
        co_return;
    }
    const QPointer<BubbleMediaState> self(this);
    const quint64 generation = m_generation;
    const std::optional<QSize> size = co_await getImageDimensions(path);
    if (!size) {
        qInfo().noquote() << u"Ошибка чтения размеров картинки: "_s + u"не удалось прочитать изображение"_s;
        co_return;
    }
    // The size is cached before the self check, so a read that finishes after a restart or
    // deletion is still kept for the message's key.
    MediaCacheManager::instance().saveDimensions(key, size->width(), size->height());
    // If the bubble is gone or was restarted, its fields are left alone.
    if (!self || self->m_generation != generation)
        co_return;
    m_mediaWidth = size->width();
    m_mediaHeight = size->height();
    rebuild();
}

void BubbleMediaState::generateVideoThumbnail()
{
    if (m_type != 2)
        return;
    // The singleShot is tied to this object, so a bubble destroyed within the delay (200 ms by
    // default) runs nothing.
    QTimer::singleShot(thumbnailDelay(), this, [this] { makeThumbnail(); });
}

QCoro::Task<void> BubbleMediaState::makeThumbnail()
{
    const QString key = messageKeyId();
    const QString video = m_localFile;
    MediaCacheManager &cache = MediaCacheManager::instance();
    // No second run while one is going; nothing without a file on disk; nothing when both the size
    // and the thumbnail path are already cached.
    if (m_thumbnailRunning || !fileExists(video) || (cache.getDimensions(key) && cache.getThumbnailPath(key)))
        co_return;
    m_thumbnailRunning = true;
    const QPointer<BubbleMediaState> self(this);
    const quint64 generation = m_generation;
    // The guard runs on every exit from here on. It clears the running flag only for the same
    // generation, because restart() already cleared it and a newer run may own it, and it emits
    // thumbnailAttempted() on success and failure alike.
    auto attempted = qScopeGuard([self, generation] {
        if (self) {
            if (self->m_generation == generation)
                self->m_thumbnailRunning = false;
            emit self->thumbnailAttempted();
        }
    });
    // A folder of its own for each thumbnail, inside this process's private folder (a fixed
    // shared name could belong to another local user), so the program never meets an existing
    // output.
    QString parent;
    try {
        parent = LocalCopies::privateFolder(u"zv-thumbs-"_s, u"Ошибка генерации превью: "_s);
    } catch (const std::exception &e) {
        qInfo().noquote() << failureText(e);
        co_return;
    }
    // QTemporaryDir replaces the trailing XXXXXX with random characters; the time prefix only
    // orders the folders.
    QTemporaryDir folder(parent + u'/' + QString::number(QDateTime::currentMSecsSinceEpoch()) + u"-XXXXXX"_s);
    if (!folder.isValid()) {
        qInfo().noquote() << u"Ошибка генерации превью: "_s + folder.errorString();
        co_return;
    }
    // The folder is kept, because the thumbnail's path is stored in the cache and read later.
    folder.setAutoRemove(false);
    const QString output = folder.filePath(u"thumb.jpg"_s);
    const QString program = ffmpegProgram()();
    // This seeks to one second, takes one frame and scales it to 400 pixels wide, with -1 keeping
    // the aspect ratio for the height.
    const QStringList atOneSecond{u"-i"_s, video, u"-ss"_s, u"00:00:01"_s, u"-vframes"_s, u"1"_s,
                                  u"-vf"_s, u"scale=400:-1"_s, output};
    const std::chrono::milliseconds limit = ffmpegLimit;
    ProcessRunner::Result result = co_await ProcessRunner::run(program, atOneSecond, limit);
    // A clip shorter than a second has no frame there: its first one.
    if (result.succeeded() && !QFileInfo::exists(output)) {
        const QStringList first{u"-i"_s, video, u"-vframes"_s, u"1"_s, u"-vf"_s, u"scale=400:-1"_s, output};
        result = co_await ProcessRunner::run(program, first, limit);
    }
    if (!result.succeeded()) {
        // If the program started, the last 2000 bytes of its error output are logged; otherwise
        // the runner's own error text is logged.
        const QString why = result.started ? QString::fromUtf8(result.standardError.right(2000)) : result.errorText;
        qInfo().noquote() << u"Ошибка FFmpeg: "_s + why;
        co_return;
    }
    if (!QFileInfo::exists(output)) {
        qInfo().noquote() << u"Ошибка генерации превью: "_s + u"файл превью не создан"_s;
        co_return;
    }
    // The thumbnail's size, not the video's, is cached; mediaBox() needs only its aspect ratio,
    // which the scaling keeps.
    const std::optional<QSize> size = co_await getImageDimensions(output);
    if (!size) {
        qInfo().noquote() << u"Ошибка генерации превью: "_s + u"превью не читается"_s;
        co_return;
    }
    cache.saveDimensions(key, size->width(), size->height());
    cache.saveThumbnailPath(key, output);
    if (!self || self->m_generation != generation)
        co_return;
    m_mediaHeight = size->height();
    m_mediaWidth = size->width();
    rebuild();
}

// --- what the previews compute ---

QString BubbleMediaState::formatBytes(double bytes)
{
    // The negated test also sends NaN to "0 B".
    if (!(bytes >= 1))
        return u"0 B"_s;
    static const QStringList units{u"B"_s, u"KB"_s, u"MB"_s, u"GB"_s, u"TB"_s};
    // Past the last unit the count stays in it.
    const int index = std::min(int(std::floor(std::log(bytes) / std::log(1024.0))), int(units.size()) - 1);
    return QString::number(bytes / std::pow(1024.0, index), 'f', 1) + u' ' + units.at(index);
}

QSizeF BubbleMediaState::boxSize(double sourceWidth, double sourceHeight, bool isWide)
{
    const double maxWidth = isWide ? 320 : 260;
    const double maxHeight = isWide ? 250 : 200;
    // The ratio is kept between 1:2 and 2:1. In the narrow layout, 4000×3000 gives a ratio of
    // 1.333 and a height of 195, so 260×195; 1000×3000 is clamped to 0.5, the height of 520
    // exceeds 200, so 100×200; a height of 0 gives a ratio of 1, so 200×200.
    const double ratio = std::clamp(sourceHeight > 0 ? sourceWidth / sourceHeight : 1.0, 0.5, 2.0);
    const double height = maxWidth / ratio;
    if (height > maxHeight)
        return {maxHeight * ratio, maxHeight};
    return {maxWidth, height};
}

QSizeF BubbleMediaState::mediaBox(bool isWide) const
{
    // Videos take their size from the cached thumbnail, otherwise 240×160; other types use the
    // size read from the file, otherwise 240×180.
    if (m_type == 2) {
        const std::optional<QSizeF> cached = MediaCacheManager::instance().getDimensions(messageKeyId());
        if (cached && cached->width() > 0 && cached->height() > 0)
            return boxSize(cached->width(), cached->height(), isWide);
        return boxSize(240, 160, isWide);
    }
    if (m_mediaWidth >= 1 && m_mediaHeight >= 1)
        return boxSize(m_mediaWidth, m_mediaHeight, isWide);
    return boxSize(240, 180, isWide);
}

QString BubbleMediaState::transferredText(double total, double fraction)
{
    if (!(total >= 1))
        return u"Передача..."_s;
    // The sent byte count is truncated before formatting: 2048 at 0.5 gives "1.0 KB / 2.0 KB".
    return formatBytes(double(qint64(total * fraction))) + u" / "_s + formatBytes(total);
}

QString BubbleMediaState::percentText(double fraction)
{
    // The percentage is truncated, not rounded, so 0.999 shows "99%".
    return QString::number(int(std::clamp(fraction, 0.0, 1.0) * 100)) + u'%';
}

// --- opening ---

bool BubbleMediaState::mayRunAsProgram(const QString &path)
{
    const QFileInfo info(path);
    // Any execute bit, for the owner, the group or others, is enough.
    if (info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther))
        return true;
    static const QStringList runnable{
        u"application/x-executable"_s,      u"application/x-pie-executable"_s, u"application/x-sharedlib"_s,
        u"application/x-shellscript"_s,     u"application/x-desktop"_s,         u"application/x-ms-dos-executable"_s,
        u"application/x-msdownload"_s,      u"application/x-msi"_s,             u"application/x-ms-shortcut"_s,
        u"application/x-perl"_s,            u"text/x-python"_s,                 u"text/x-python3"_s,
        u"application/x-ruby"_s,            u"application/javascript"_s,        u"application/java-archive"_s,
        u"application/x-java-archive"_s,    u"application/x-appimage"_s,        u"application/x-csh"_s,
        u"application/vnd.microsoft.portable-executable"_s, u"application/x-bat"_s};
    const QMimeDatabase db;
    // By name and by content: an ELF program named photo.jpg counts too.
    for (const QMimeType &type : {db.mimeTypeForFile(info), db.mimeTypeForFile(info, QMimeDatabase::MatchContent),
                                  db.mimeTypeForFile(info, QMimeDatabase::MatchExtension)}) {
        for (const QString &name : runnable) {
            if (type.inherits(name))
                return true;
        }
    }
    return false;
}

QCoro::Task<bool> BubbleMediaState::openLocalFile(QString path)
{
    // Content sniffing reads the file, so both checks run on the thread pool.
    QFuture<std::pair<bool, bool>> checking = QtConcurrent::run([path] {
        const bool exists = fileExists(path);
        return std::pair{exists, exists && mayRunAsProgram(path)};
    });
    const auto [exists, runnable] = co_await checking;
    if (!exists)
        co_return false;
    // A file that might run as a program is refused and not opened at all.
    if (runnable) {
        qInfo().noquote() << u"Ошибка при открытии файла: "_s + u"файл может запуститься как программа, он не открыт"_s;
        co_return false;
    }
    qInfo().noquote() << u"Открываем файл напрямую: "_s + path;
    const bool opened = SystemOpener::instance()->openFile(path);
    qInfo().noquote() << u"Результат открытия файла: "_s + (opened ? u"открыт"_s : u"не открыт"_s);
    if (!opened)
        qInfo().noquote() << u"Ошибка при открытии файла: "_s + u"система не открыла файл"_s;
    co_return opened;
}

void BubbleMediaState::openFile()
{
    // An empty path opens nothing, and the task's result is dropped.
    if (!m_localFile.isEmpty())
        openLocalFile(m_localFile);
}
