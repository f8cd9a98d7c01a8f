#include "presentation/screens/chat/media_transfers.h"

#include "core/failure_text.h"
#include "data/datasources/local_db_service.h"
#include "domain/services/api_service.h"
#include "domain/services/crypto_service.h"
#include "domain/services/file_cipher.h"
#include "domain/services/media_stream.h"
#include "platform/atomic_file.h"
#include "platform/file_marks.h"
#include "platform/preferences.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/chat/decrypted_files.h"
#include "presentation/screens/chat/local_copies.h"
#include "presentation/screens/chat/message_list_model.h"
#include "presentation/screens/chat/open_chat.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QCoreApplication>
#include <QCoro/QCoroDBusPendingReply>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <coroutine>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using DecryptedFiles::createUniqueFile;
using DecryptedFiles::isSafeFileId;
using DecryptedFiles::mediaDirectory;
using DecryptedFiles::safeBaseName;
using DecryptedFiles::workPath;

namespace {

std::optional<QString> preferenceString(const QString &key)
{
    try {
        return Preferences::instance()->getString(key);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<qint64> preferenceInt(const QString &key)
{
    try {
        return Preferences::instance()->getInt(key);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void setPreferenceString(const QString &key, const QString &value)
{
    try {
        Preferences::instance()->setString(key, value);
    } catch (const std::exception &) {
    }
}

void removePreference(const QString &key)
{
    try {
        Preferences::instance()->remove(key);
    } catch (const std::exception &) {
    }
}

void deleteFile(const QString &path, const QString &failureLine)
{
    QFile file(path);
    if (file.exists() && !file.remove())
        qInfo().noquote() << failureLine + file.errorString();
}

// Removes what an earlier run left at the work path; false when something other than a plain
// file stands there (a link, a folder), which is never touched.
bool clearWorkPath(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    return info.isFile() && !info.isSymLink() && QFile::remove(path);
}

// Ours: marked for this file id, or, where the file system keeps no marks, still the empty
// reservation.
bool isOwnFile(const QString &path, const QString &fileId)
{
    if (FileMarks::ownerOf(path) == fileId)
        return true;
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() && info.size() == 0 && !FileMarks::kept(path);
}

// Wakes a download once its stream has ended or is gone. The resumption is queued, so that an
// abort from inside the conversation never runs the rest of the download under its caller.
struct StreamEnd
{
    QPointer<MediaStream> stream;
    std::shared_ptr<bool> fired = std::make_shared<bool>(false);
    std::shared_ptr<QList<QMetaObject::Connection>> connections = std::make_shared<QList<QMetaObject::Connection>>();

    bool await_ready() const { return !stream || stream->isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        auto wake = [fired = fired, awaiting, connections = connections] {
            if (*fired)
                return;
            *fired = true;
            for (const auto &c : *connections)
                QObject::disconnect(c);
            QMetaObject::invokeMethod(qApp, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
        };
        connections->append(QObject::connect(stream, &MediaStream::finished, qApp, wake));
        connections->append(QObject::connect(stream, &QObject::destroyed, qApp, wake));
    }
    void await_resume() const {}
};

struct ProgressPost
{
    // A bar moves no more often than the screen draws: a fast download would otherwise wake the
    // interface thread for every 64 KiB record.
    static constexpr std::chrono::milliseconds interval{16};

    std::atomic<qint64> done = 0;
    std::atomic<qint64> all = -1;
    std::atomic<bool> posted = false;
    std::atomic<std::chrono::steady_clock::rep> lastPost = 0;

    // Whether these figures go to the interface thread now; the latest wait here either way.
    bool due(qint64 doneNow, qint64 allNow)
    {
        done = doneNow;
        all = allNow;
        // Without a total nothing is shown.
        if (allNow <= 0)
            return false;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        if (doneNow < allNow && now - lastPost.load() < std::chrono::steady_clock::duration(interval).count())
            return false;
        if (posted.exchange(true))
            return false;
        lastPost = now;
        return true;
    }
};

QCoro::Task<std::optional<QString>> showItemsOnBus(QString path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
                                                       u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    QDBusPendingReply<> reply = QDBusConnection::sessionBus().asyncCall(call, 5000);
    co_await reply;
    if (reply.isError())
        co_return reply.error().message();
    co_return std::nullopt;
}

} // namespace

struct MediaTransfers::Active
{
    QString target;
    QPointer<MediaStream> stream;
    bool cancelled = false;
};

MediaTransfers::MediaTransfers(OpenChat &chat, QObject *parent) : QObject(parent), m_chat(chat)
{
    openViewer = [](const QString &path, bool isVideo) {
        if (const auto &pushRoute = ScreenEnvironment::current().pushRoute)
            pushRoute(u"/media-viewer"_s,
                      {{u"items"_s, QVariantList{QVariantMap{{u"path"_s, path}, {u"isVideo"_s, isVideo}}}},
                       {u"initialIndex"_s, 0}});
    };
    revealInFileManager = &showItemsOnBus;
}

MediaTransfers::~MediaTransfers()
{
    cancelAll();
}

QCoro::Task<std::optional<QString>> MediaTransfers::getOriginalFileName(QString fileId, std::optional<QString> fileName)
{
    if (fileName && !fileName->isEmpty())
        co_return fileName;
    std::shared_ptr<LocalDbService> db = m_chat.localDb();
    if (!db || fileId.isEmpty())
        co_return std::nullopt;
    try {
        std::optional<QString> mapped = co_await db->getOriginalFileNameForFileId(fileId);
        if (!mapped || mapped->isEmpty())
            co_return std::nullopt;
        // An own file's entry is its full local path; only its name counts here.
        if (mapped->startsWith(u'/'))
            co_return QFileInfo(*mapped).fileName();
        co_return mapped;
    } catch (const std::exception &e) {
        qInfo().noquote() << u"Ошибка чтения имени файла из БД: "_s + failureText(e);
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> MediaTransfers::getCachedDecryptedFile(QString fileId, std::optional<QString> fileName)
{
    if (!isSafeFileId(fileId)) {
        qInfo().noquote() << u"Идентификатор файла не является именем файла, загрузка пропущена"_s;
        co_return std::nullopt;
    }
    const QString key = DecryptedFiles::cachedPathKey(fileId);
    if (const std::optional<QString> recorded = preferenceString(key);
        recorded && !recorded->isEmpty() && QFileInfo(*recorded).isAbsolute())
        co_return QDir::cleanPath(*recorded);
    const QPointer<MediaTransfers> self(this);
    const std::optional<QString> original = co_await getOriginalFileName(fileId, fileName);
    if (!self)
        co_return std::nullopt;
    // Another call may have chosen one meanwhile.
    if (const std::optional<QString> recorded = preferenceString(key); recorded && !recorded->isEmpty())
        co_return QDir::cleanPath(*recorded);
    const std::optional<QString> created = createUniqueFile(mediaDirectory(), safeBaseName(original, fileId), fileId);
    if (created)
        setPreferenceString(key, *created);
    co_return created;
}

QCoro::Task<std::optional<QString>> MediaTransfers::findExistingCachedDecryptedFile(std::optional<QString> fileId,
                                                                                    bool ownFile)
{
    std::shared_ptr<LocalDbService> db = m_chat.localDb();
    co_return co_await DecryptedFiles::findExisting(db, fileId, ownFile);
}

int MediaTransfers::findMessageIndex(const MessageModel &message) const
{
    const MessageListModel &model = *m_chat.model();
    std::optional<qsizetype> at;
    if (message.id())
        at = model.positionOfId(*message.id());
    else if (message.tempId())
        at = model.positionOfTempId(*message.tempId());
    else if (message.fileId()) {
        for (qsizetype p = 0; p < model.count(); ++p) {
            if (model.at(p).fileId() == message.fileId()) {
                at = p;
                break;
            }
        }
    }
    return at ? int(*at) : -1;
}

void MediaTransfers::updateItem(const MessageModel &message, const MessageModel::Changes &changes)
{
    const int at = findMessageIndex(message);
    if (at >= 0)
        m_chat.model()->replace(at, m_chat.model()->at(at).copyWith(changes));
}

void MediaTransfers::setProgress(const QString &fileId, qint64 done, qint64 total)
{
    if (total == -1 || total == 0)
        return;
    MessageListModel &model = *m_chat.model();
    if (!model.transferProgress(fileId))
        return;
    model.setTransferProgress(fileId, std::min(1.0, double(done) / double(total)));
}

// --- download ---

QCoro::Task<void> MediaTransfers::ensureFileDecrypted(MessageModel message, bool dontLoad)
{
    // A fetch a bubble asked for always tells its end, also when it did nothing.
    struct Ended
    {
        QPointer<MediaTransfers> self;
        QString fileId;
        bool tell;
        ~Ended()
        {
            if (tell && self)
                emit self->fetchFinished(fileId);
        }
    } ended{this, message.fileId().value_or(QString()), !dontLoad};
    const std::optional<QString> id = message.fileId();
    if (!id || id->isEmpty() || m_chat.chatKey().isEmpty() || m_active.contains(*id))
        co_return;
    const QString fileId = *id;
    std::shared_ptr<Active> active;
    if (!dontLoad) {
        // Taken at once: a second request for the id while this one looks returns at once.
        active = std::make_shared<Active>();
        m_active.insert(fileId, active);
    }
    const QPointer<MediaTransfers> self(this);
    const OpenChat::Guard guard = m_chat.guard();
    std::optional<QString> target;
    try {
        const std::optional<QString> name = message.fileName();
        target = co_await getCachedDecryptedFile(fileId, name);
    } catch (...) {
    }
    if (!self || !guard.current() || (active && active->cancelled))
        co_return;
    if (!target) {
        finishActive(fileId, active);
        co_return;
    }
    // A check without a download of its own never touches a file a download writes.
    if (!active && m_active.contains(fileId))
        co_return;
    if (active)
        active->target = *target;

    const QString validKey = LocalCopies::validSizeKey(fileId);
    const QFileInfo info(*target);
    const std::optional<qint64> valid = preferenceInt(validKey);
    if (info.isFile() && valid && *valid > 0 && info.size() == *valid) {
        updateItem(message, {.localFile = *target});
        finishActive(fileId, active);
        co_return;
    }
    if (isOwnFile(*target, fileId)) {
        // The reservation stays held: emptied, it waits for the download that fills it.
        if (info.size() > 0 || valid) {
            qInfo().noquote() << u"Размер файла "_s + fileId + u" не совпадает с сохранённым, файл очищен"_s;
            QFile partial(*target);
            if (!partial.resize(0))
                qInfo().noquote() << u"Удаление неопознанного файла: "_s + partial.errorString();
            removePreference(validKey);
        }
    } else {
        // Gone, or a file this client did not write for the id (the user's own, another id's):
        // it stays as it is, and the id reserves another name.
        if (info.exists())
            qInfo().noquote() << u"Файл на месте "_s + fileId + u" не из этой загрузки, выбрано другое имя"_s;
        removePreference(DecryptedFiles::cachedPathKey(fileId));
        removePreference(validKey);
        try {
            const std::optional<QString> name = message.fileName();
            target = co_await getCachedDecryptedFile(fileId, name);
        } catch (...) {
            target.reset();
        }
        if (!self || !guard.current() || (active && active->cancelled))
            co_return;
        if (!target) {
            finishActive(fileId, active);
            co_return;
        }
        if (!active && m_active.contains(fileId))
            co_return;
        if (active)
            active->target = *target;
    }
    if (dontLoad)
        co_return;
    co_await download(message, active);
}

QCoro::Task<void> MediaTransfers::learnSize(MessageModel message)
{
    const std::optional<QString> fileId = message.fileId();
    if (!fileId || !isSafeFileId(*fileId) || m_sizesAsked.contains(*fileId))
        co_return;
    m_sizesAsked.insert(*fileId);
    const QPointer<MediaTransfers> self(this);
    const OpenChat::Guard guard = m_chat.guard();
    const std::optional<MessageModel::Changes> changes = co_await remoteSize(*fileId);
    if (!self || !guard.current() || !changes)
        co_return;
    updateItem(message, *changes);
}

QCoro::Task<std::optional<MessageModel::Changes>> MediaTransfers::remoteSize(QString fileId)
{
    std::shared_ptr<ApiService> api = m_chat.apiShared();
    const auto [size, name] = co_await api->getRemoteFileSizeAndName(fileId);
    // The service measures the encrypted body; the conversation shows and checks the plain file.
    const std::optional<qint64> plain = size ? FileEncryptor::plainSize(*size) : std::nullopt;
    if (!plain || *plain <= 0)
        co_return std::nullopt;
    MessageModel::Changes changes{.fileSize = *plain};
    if (name && !name->isEmpty())
        changes.fileName = *name;
    co_return changes;
}

// A file key is wrapped under the chat key of the moment it was sent: after the contact made new
// keys, what came since opens with the contact's current key, what came before with the key the
// chat opened with.
QCoro::Task<QByteArray> MediaTransfers::chatKeyOfFile(QString wrappedKey)
{
    const QByteArray opened = m_chat.chatKey();
    const QPointer<MediaTransfers> self(this);
    std::optional<QByteArray> current;
    try {
        current = co_await m_chat.chatKeyOfCurrentContact();
    } catch (const std::exception &e) {
        qInfo().noquote() << u"Ключ чата для файла не получен: "_s + failureText(e);
    }
    if (!self || !current || *current == opened || wrappedKey.isEmpty())
        co_return opened;
    const std::optional<QByteArray> fileKey = co_await m_chat.crypto().decryptAesKey(wrappedKey, *current);
    co_return fileKey ? *current : opened;
}

QCoro::Task<void> MediaTransfers::download(MessageModel message, std::shared_ptr<Active> active)
{
    const QString fileId = *message.fileId();
    const QPointer<MediaTransfers> self(this);
    const OpenChat::Guard guard = m_chat.guard();
    MessageListModel &model = *m_chat.model();
    model.setTransferProgress(fileId, 0.0);
    qInfo().noquote() << u"Загрузка файла "_s + fileId + u", ключ чата готов: "_s +
                             (m_chat.chatKey().isEmpty() ? u"нет"_s : u"да"_s);

    // Every way out that is not a success: the partial file and its reservation go, and the
    // bubble can retry.
    auto fail = [&](const QString &line) {
        if (!self || active->cancelled)
            return;
        if (!line.isEmpty())
            qInfo().noquote() << line;
        withdraw(fileId, active->target);
        finishActive(fileId, active);
    };

    std::optional<qint64> total = message.fileSize() && *message.fileSize() > 0 ? message.fileSize() : std::nullopt;
    std::shared_ptr<ApiService> api = m_chat.apiShared();
    if (!total) {
        const std::optional<MessageModel::Changes> changes = co_await remoteSize(fileId);
        if (!self || active->cancelled)
            co_return;
        if (!guard.current())
            co_return fail({});
        if (changes) {
            total = changes->fileSize;
            updateItem(message, *changes);
            message = message.copyWith(*changes);
        }
    }

    ApiService::Download body;
    try {
        body = co_await api->downloadFileAsStream(fileId);
    } catch (...) {
        if (self && !active->cancelled)
            fail(u"Ошибка запроса файла "_s + fileId);
        throw;
    }
    if (!self || active->cancelled)
        co_return;
    if (!guard.current())
        co_return fail({});
    active->stream = body.body();
    bool claimed = false; // the target was created for this download just now

    if (!body.fileName().isEmpty()) {
        if (std::shared_ptr<LocalDbService> db = m_chat.localDb()) {
            try {
                // A name, never a path: the mapping's full paths are the user's own files.
                const QString serviceName = safeBaseName(body.fileName(), fileId);
                co_await db->saveOriginalFileNameForFileId(fileId, serviceName);
            } catch (const std::exception &e) {
                qInfo().noquote() << u"Ошибка сохранения имени файла: "_s + failureText(e);
            }
            if (!self || active->cancelled)
                co_return;
        }
        if (QFileInfo(active->target).fileName() == u"file_"_s + fileId) {
            const QFileInfo old(active->target);
            if (old.isFile() && old.size() == 0 && isOwnFile(active->target, fileId))
                QFile::remove(active->target);
            const std::optional<QString> renamed =
                createUniqueFile(mediaDirectory(), safeBaseName(body.fileName(), fileId), fileId);
            if (!renamed)
                co_return fail(u"Не удалось создать файл для "_s + fileId);
            active->target = *renamed;
            claimed = true;
            setPreferenceString(DecryptedFiles::cachedPathKey(fileId), *renamed);
            qInfo().noquote() << u"Новый путь файла: "_s + *renamed;
        }
    }

    // The download fills its own reservation; a name gone free meanwhile is taken again,
    // exclusively; a file someone else put there is left alone for a new name.
    // Unbuffered: a write the disk refuses fails at once. A buffered tail is written only when the
    // file closes, where a full disk goes unseen and a cut file would count as the whole one.
    QFile reservation(active->target);
    constexpr QIODevice::OpenMode writing = QIODevice::WriteOnly | QIODevice::Unbuffered;
    bool opened = false;
    if (claimed || isOwnFile(active->target, fileId)) {
        opened = reservation.open(writing | QIODevice::ExistingOnly | QIODevice::Truncate);
    } else if (reservation.open(writing | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        FileMarks::mark(active->target, fileId);
        opened = true;
    }
    if (!opened) {
        const std::optional<QString> other =
            createUniqueFile(mediaDirectory(), safeBaseName(QFileInfo(active->target).fileName(), fileId), fileId);
        if (!other)
            co_return fail(u"Не удалось открыть файл для записи: "_s + fileId);
        active->target = *other;
        setPreferenceString(DecryptedFiles::cachedPathKey(fileId), *other);
        reservation.setFileName(*other);
        if (!reservation.open(writing | QIODevice::Truncate))
            co_return fail(u"Не удалось открыть файл для записи: "_s + fileId);
    }
    reservation.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    reservation.close(); // stays empty until the whole file replaces it

    // Marked like the reservation, so that the file which takes its place is known as ours.
    const QString work = workPath(active->target);
    QFile out(work);
    if (!clearWorkPath(work) ||
        !out.open(writing | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        co_return fail(u"Не удалось открыть файл для записи: "_s + fileId);
    FileMarks::mark(work, fileId);
    // Held while this download lives, so that the start of another run never sweeps it away.
    const int held = DecryptedFiles::holdWorkFile(work);
    const auto release = qScopeGuard([held] {
        if (held >= 0)
            ::close(held);
    });

    std::unique_ptr<DecryptingFileWriter> writer;
    // Progress comes from the stream's thread: the latest figures wait here, one post at a time.
    auto progressed = std::make_shared<ProgressPost>();
    try {
        MediaTransfers *transfers = this;
        const std::weak_ptr<Active> running = active;
        ProgressCallback progress = [transfers, progressed, fileId, running](qint64 done, qint64 all) {
            if (!progressed->due(done, all))
                return;
            // Safe from the stream's thread: the stream is stopped, and its sink ended, before
            // this object goes, and a post that waits then goes with it.
            QMetaObject::invokeMethod(
                transfers,
                [transfers, progressed, fileId, running] {
                    progressed->posted = false;
                    const std::shared_ptr<Active> still = running.lock();
                    if (still && transfers->m_active.value(fileId) == still)
                        transfers->setProgress(fileId, progressed->done, progressed->all);
                },
                Qt::QueuedConnection);
        };
        const QString wrapped = message.encryptedKey().value_or(QString());
        const QByteArray chatKey = co_await chatKeyOfFile(wrapped);
        if (!self || active->cancelled)
            co_return;
        // Progress counts encrypted bytes.
        const std::optional<qint64> encryptedTotal =
            total ? std::optional<qint64>(FileEncryptor::encryptedSize(*total)) : std::nullopt;
        writer = co_await m_chat.crypto().decryptFileDevice(&out, chatKey, wrapped, std::move(progress), encryptedTotal);
    } catch (const std::exception &e) {
        out.close();
        fail(u"Ошибка внутри криптострима: "_s + failureText(e));
        throw;
    }
    if (!self || active->cancelled)
        co_return;

    // Decrypted and written on the stream's own thread, in the pieces it reads; nothing here
    // touches the writer or the file until the stream has ended or been stopped.
    QString streamError;
    QPointer<MediaStream> stream = active->stream;
    if (stream) {
        // The disk starts on what is written while the rest comes, so that the sync before the
        // rename finds little left to write.
        stream->setSink([writer = writer.get(), fd = out.handle(), flushed = qint64(0)](const char *data,
                                                                                     qint64 size) mutable {
            if (writer->write(data, size) != size)
                return false;
            constexpr qint64 writeBack = qint64(8) << 20;
            const off_t written = ::lseek(fd, 0, SEEK_CUR);
            if (written - flushed >= writeBack) {
                ::sync_file_range(fd, flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
                flushed = written;
            }
            return true;
        });
        while (stream && !stream->isFinished()) {
            // Named: a temporary awaiter in a loop is destroyed twice by this compiler.
            StreamEnd ending{stream.data()};
            co_await ending;
            if (!self || active->cancelled)
                co_return;
        }
    }
    if (!stream) {
        streamError = u"соединение закрыто"_s;
    } else if (stream->sinkFailed()) {
        streamError = writer->errorString();
    } else if (stream->error() != QNetworkReply::NoError) {
        streamError = stream->errorString();
    } else if (!writer->finish()) {
        streamError = writer->errorString();
    }
    const qint64 received = stream ? stream->bytesReceived() : 0;
    if (!guard.current()) {
        out.close();
        co_return fail({});
    }
    out.close();
    if (!streamError.isEmpty())
        co_return fail(u"Ошибка внутри криптострима: "_s + streamError);

    const qint64 length = QFileInfo(work).size();
    qInfo().noquote() << u"Файл "_s + fileId + u" расшифрован, размер: "_s + QString::number(length);
    // An empty body decrypts to nothing: no file to show.
    if (length <= 0)
        co_return fail(u"Ошибка внутри криптострима: пустой файл"_s);
    // Whole records only prove what came, not that all came: the announced size decides.
    if (total && (length != *total || received != FileEncryptor::encryptedSize(*total)))
        co_return fail(u"Ошибка внутри криптострима: получено "_s + QString::number(length) + u" байт из "_s +
                       QString::number(*total));
    // In one step: the name holds the empty reservation or the whole file, never a part of it.
    // On disk first, so that a power cut cannot leave the name with a file not yet written.
    // Off the interface thread: a sync of a large file waits for the disk.
    QFuture<void> syncing = QtConcurrent::run([name = QFile::encodeName(work)] {
        if (const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    });
    co_await syncing;
    if (!self || active->cancelled)
        co_return;
    if (!guard.current())
        co_return fail({});
    if (::rename(QFile::encodeName(work).constData(), QFile::encodeName(active->target).constData()) != 0)
        co_return fail(u"Не удалось сохранить файл "_s + fileId + u": "_s +
                       QString::fromLocal8Bit(std::strerror(errno)));
    LocalCopies::rememberSize(fileId, length);
    updateItem(message, {.localFile = active->target, .fileName = QFileInfo(active->target).fileName()});
    finishActive(fileId, active);
}

void MediaTransfers::withdraw(const QString &fileId, const QString &target)
{
    if (target.isEmpty())
        return;
    deleteFile(target, u"Ошибка при физическом удалении файла с диска: "_s);
    clearWorkPath(workPath(target));
    const QString key = DecryptedFiles::cachedPathKey(fileId);
    if (preferenceString(key) == target)
        removePreference(key);
}

void MediaTransfers::finishActive(const QString &fileId, const std::shared_ptr<Active> &active)
{
    if (!active)
        return;
    if (m_active.value(fileId) == active) {
        m_active.remove(fileId);
        m_chat.model()->setTransferProgress(fileId, std::nullopt);
        emit downloadEnded(fileId);
    }
}

void MediaTransfers::stopFileLoading(const MessageModel &message)
{
    const std::optional<QString> fileId = message.fileId();
    if (!fileId || fileId->isEmpty())
        return;
    if (const std::shared_ptr<Active> active = m_active.take(*fileId)) {
        qInfo().noquote() << u"Загрузка файла "_s + *fileId + u" отменена пользователем."_s;
        active->cancelled = true;
        // First the stream: its writing ends before the file goes.
        if (active->stream)
            active->stream->abort();
        withdraw(*fileId, active->target);
        m_chat.model()->setTransferProgress(*fileId, std::nullopt);
        emit downloadEnded(*fileId);
        return;
    }
    m_chat.model()->setTransferProgress(*fileId, std::nullopt);
}

void MediaTransfers::cancelAll()
{
    const auto running = std::exchange(m_active, {});
    for (auto it = running.cbegin(); it != running.cend(); ++it) {
        it.value()->cancelled = true;
        if (it.value()->stream)
            it.value()->stream->abort();
        withdraw(it.key(), it.value()->target);
        emit downloadEnded(it.key());
    }
    closeLoadingDialog();
}

// --- the viewer, the copy and the file manager ---

void MediaTransfers::showLoadingDialog()
{
    if (m_loadingDialog)
        return;
    m_loadingDialog = true;
    emit loadingDialogChanged();
}

void MediaTransfers::closeLoadingDialog()
{
    if (!m_loadingDialog)
        return;
    m_loadingDialog = false;
    emit loadingDialogChanged();
}

QCoro::Task<void> MediaTransfers::openFullScreenMedia(MessageModel message)
{
    const std::optional<QString> fileId = message.fileId();
    if (!fileId || fileId->isEmpty())
        co_return;
    const QPointer<MediaTransfers> self(this);
    const OpenChat::Guard guard = m_chat.guard();
    const bool isVideo = message.messageType() == MessageType::video;
    auto open = [self, isVideo, guard](const QString &path) {
        self->closeLoadingDialog();
        self->m_chat.afterNextFrame([self, path, isVideo, guard] {
            if (self && guard.current() && self->openViewer)
                self->openViewer(path, isVideo);
        });
    };
    // Complete: its length is the one a finished download recorded, or it is an own file.
    auto complete = [fileId](const std::optional<QString> &path) {
        if (!path)
            return false;
        const QFileInfo info(*path);
        if (!info.isFile() || info.size() <= 0)
            return false;
        const std::optional<qint64> valid = preferenceInt(LocalCopies::validSizeKey(*fileId));
        return valid && *valid == info.size();
    };

    showLoadingDialog();
    if (message.localFile() && QFileInfo(*message.localFile()).isFile() && QFileInfo(*message.localFile()).size() > 0 &&
        !m_active.contains(*fileId)) {
        open(*message.localFile());
        co_return;
    }
    const std::optional<QString> messageName = message.fileName();
    std::optional<QString> target = co_await getCachedDecryptedFile(*fileId, messageName);
    if (!self || !guard.current())
        co_return;
    if (!m_active.contains(*fileId) && complete(target)) {
        open(*target);
        co_return;
    }
    if (!m_active.contains(*fileId) && (m_chat.chatKey().isEmpty() || !message.encryptedKey() ||
                                        message.encryptedKey()->isEmpty())) {
        closeLoadingDialog();
        SnackBarQueue::instance()->show(u"Ошибка: Ключи шифрования недоступны"_s, snackBarMs);
        co_return;
    }
    try {
        if (const std::shared_ptr<Active> running = m_active.value(*fileId)) {
            // A running download: wait for its end.
            while (self && m_active.value(*fileId) == running)
            {
                auto ended = qCoro(this, &MediaTransfers::downloadEnded);
                co_await ended;
            }
        } else {
            co_await ensureFileDecrypted(message);
        }
        if (!self || !guard.current())
            co_return;
        target = preferenceString(DecryptedFiles::cachedPathKey(*fileId));
        if (complete(target)) {
            open(*target);
            co_return;
        }
    } catch (const std::exception &e) {
        qInfo().noquote() << u"Ошибка при обработке и дешифрации файла: "_s + failureText(e);
    }
    if (!self || !guard.current())
        co_return;
    closeLoadingDialog();
    SnackBarQueue::instance()->show(u"Не удалось загрузить или расшифровать файл"_s, snackBarMs);
}

QCoro::Task<std::optional<QString>> MediaTransfers::localFileOf(MessageModel message)
{
    if (message.localFile() && QFileInfo(*message.localFile()).isFile())
        co_return message.localFile();
    const std::optional<QString> fileId = message.fileId();
    co_return co_await findExistingCachedDecryptedFile(fileId, message.isMe());
}

QCoro::Task<void> MediaTransfers::saveFileToDownloads(MessageModel message)
{
    const QPointer<MediaTransfers> self(this);
    const std::optional<QString> source = co_await localFileOf(message);
    if (!self || !source)
        co_return;
    const QString fileId = message.fileId().value_or(QString());
    const std::optional<QString> messageName = message.fileName();
    std::optional<QString> name = co_await getOriginalFileName(fileId, messageName);
    if (!self)
        co_return;
    if (!name)
        name = QFileInfo(*source).fileName();
    const QString safeName = safeBaseName(name, isSafeFileId(fileId) ? fileId : u"download"_s);
    const QString folder = mediaDirectory();
    auto copy = [source = *source, folder, safeName]() -> std::pair<QString, QString> {
        const std::optional<QString> target = createUniqueFile(folder, safeName);
        if (!target)
            return {QString(), u"не удалось создать файл в "_s + folder};
        QFile in(source);
        QFile out(*target);
        // Unbuffered: a buffered tail is written only at the close, where a full disk goes unseen
        // and a cut copy would be reported as saved.
        if (!in.open(QIODevice::ReadOnly) ||
            !out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            QFile::remove(*target);
            return {QString(), in.isOpen() ? out.errorString() : in.errorString()};
        }
        if (const QString error = copyWhole(in, out); !error.isEmpty()) {
            out.close();
            QFile::remove(*target);
            return {QString(), error};
        }
        return {*target, QString()};
    };
    QFuture<std::pair<QString, QString>> copying = QtConcurrent::run(copy);
    const auto [target, error] = co_await copying;
    if (!self)
        co_return;
    if (target.isEmpty()) {
        qInfo().noquote() << u"Ошибка сохранения в загрузки: "_s + error;
        SnackBarQueue::instance()->show(u"Не удалось сохранить файл: "_s + error);
        co_return;
    }
    SnackBarQueue::instance()->show(u"Файл сохранён в: "_s + target, snackBarMs);
}

QCoro::Task<void> MediaTransfers::showInExplorer(MessageModel message)
{
    const QPointer<MediaTransfers> self(this);
    const std::optional<QString> path = co_await localFileOf(message);
    if (!self || !path || !revealInFileManager)
        co_return;
    const QString shown = *path;
    QCoro::Task<std::optional<QString>> asking = revealInFileManager(shown);
    const std::optional<QString> error = co_await std::move(asking);
    if (error)
        qInfo().noquote() << u"Не удалось открыть проводник: "_s + *error;
}
