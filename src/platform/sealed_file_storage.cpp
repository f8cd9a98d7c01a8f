#include "platform/sealed_file_storage.h"

#include "core/app_error.h"
#include "platform/atomic_file.h"
#include "platform/known_folders.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPromise>
#include <QSemaphore>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <sys/stat.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <qt6keychain/keychain.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// Leads every sealed file and is bound into its tag, so a file of another kind never opens.
const QByteArray kMagic = QByteArrayLiteral("ZVS1");
const QString kKeyName = u"protected_storage_key"_s;

// --- the sealing itself --------------------------------------------------------------------

struct CipherContext
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

uchar *bytes(QByteArray &a)
{
    return reinterpret_cast<uchar *>(a.data());
}
const uchar *bytes(const QByteArray &a)
{
    return reinterpret_cast<const uchar *>(a.constData());
}

void wipe(QByteArray &a)
{
    if (!a.isEmpty())
        OPENSSL_cleanse(a.data(), size_t(a.size()));
}

// magic | nonce | ciphertext | tag
std::optional<QByteArray> seal(const QByteArray &key, const QByteArray &plain)
{
    QByteArray nonce(kNonceSize, Qt::Uninitialized);
    if (RAND_bytes(bytes(nonce), kNonceSize) != 1)
        return std::nullopt;
    CipherContext c;
    QByteArray cipher(plain.size() + kTagSize, Qt::Uninitialized);
    QByteArray tag(kTagSize, Qt::Uninitialized);
    int len = 0;
    int tail = 0;
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes(kMagic), int(kMagic.size())) != 1 ||
        EVP_EncryptUpdate(c.ctx, bytes(cipher), &len, bytes(plain), int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.ctx, bytes(cipher) + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) != 1)
        return std::nullopt;
    cipher.truncate(len + tail);
    return kMagic + nonce + cipher + tag;
}

// None when the tag does not match: damaged, or sealed under another key.
std::optional<QByteArray> unseal(const QByteArray &key, const QByteArray &sealed)
{
    const qsizetype head = kMagic.size() + kNonceSize;
    const QByteArray nonce = sealed.mid(kMagic.size(), kNonceSize);
    const QByteArray cipher = sealed.mid(head, sealed.size() - head - kTagSize);
    QByteArray tag = sealed.right(kTagSize);
    CipherContext c;
    QByteArray plain(cipher.size() + kTagSize, Qt::Uninitialized);
    int len = 0;
    int tail = 0;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes(kMagic), int(kMagic.size())) != 1 ||
        EVP_DecryptUpdate(c.ctx, bytes(plain), &len, bytes(cipher), int(cipher.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, bytes(plain) + len, &tail) != 1) {
        wipe(plain);
        return std::nullopt;
    }
    plain.truncate(len + tail);
    return plain;
}

// --- the file ------------------------------------------------------------------------------

// What tells one version of the file from another without reading it.
struct FileStamp
{
    bool exists = false;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 device = 0;
    quint64 inode = 0;

    bool operator==(const FileStamp &) const = default;

    static FileStamp of(const struct stat &st)
    {
        return {true, qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                quint64(st.st_dev), quint64(st.st_ino)};
    }
};

FileStamp stampOf(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return FileStamp::of(st);
}

struct Loaded
{
    QMap<QString, QString> values;
    FileStamp stamp;
    QString error;
    // Set when the bytes were read but do not open: no later attempt can do better.
    QString damage;
};

QString unreadable(const QString &path, const QString &cause)
{
    return u"Файл защищённого хранилища "_s % path % u" не открывается и оставлен как есть: "_s % cause;
}

// Runs on a worker thread.
Loaded loadFile(const QString &path, const QByteArray &key)
{
    Loaded loaded;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.error = unreadable(path, file.errorString());
        return loaded;
    }
    // The stamp of what is read, not of whatever lies at the path a moment later.
    struct stat st
    {
    };
    if (::fstat(file.handle(), &st) == 0)
        loaded.stamp = FileStamp::of(st);
    const QByteArray sealed = file.readAll();
    file.close();
    const auto fail = [&](const QString &cause) {
        loaded.values.clear();
        loaded.error = unreadable(path, cause);
        loaded.damage = cause;
        return loaded;
    };
    if (sealed.size() < kMagic.size() + kNonceSize + kTagSize || !sealed.startsWith(kMagic))
        return fail(u"это не файл хранилища или он обрезан"_s);
    std::optional<QByteArray> plain = unseal(key, sealed);
    if (!plain)
        return fail(u"файл повреждён или запечатан другим ключом"_s);
    const QJsonDocument document = QJsonDocument::fromJson(*plain);
    wipe(*plain);
    if (!document.isObject())
        return fail(u"содержимое повреждено"_s);
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it->isString())
            return fail(u"содержимое повреждено"_s);
        loaded.values.insert(it.key(), it->toString());
    }
    return loaded;
}

struct Saved
{
    FileStamp stamp;
    QString error;
};

// Runs on a worker thread.
Saved saveFile(const QString &path, const QByteArray &key, const QMap<QString, QString> &values,
               const std::function<bool()> &beforeCommit)
{
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it)
        object.insert(it.key(), it.value());
    QByteArray plain = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const std::optional<QByteArray> sealed = seal(key, plain);
    wipe(plain);
    if (!sealed)
        return {{}, u"Не удалось запечатать защищённое хранилище"_s};
    AtomicFileWrite options;
    options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    options.beforeCommit = beforeCommit;
    const QString error = writeFileAtomically(path, *sealed, options);
    if (!error.isEmpty())
        return {{}, u"Не удалось записать защищённое хранилище: "_s % error};
    return {stampOf(path), {}};
}

// The damaged copies set aside beside path.
QStringList damagedCopies(const QString &path)
{
    const QFileInfo file(path);
    const QDir folder = file.absoluteDir();
    QStringList paths;
    for (const QString &name : folder.entryList({file.fileName() + SealedFileStorage::damagedMark + u'*'},
                                                QDir::Files | QDir::Hidden | QDir::System))
        paths += folder.filePath(name);
    return paths;
}

// Moves a file that can never be opened out of the way, replacing copies set aside before, so
// that the user can sign in again on a new one. Empty on success, else why it stays.
QString setAside(const QString &path, const QString &cause)
{
    for (const QString &old : damagedCopies(path))
        QFile::remove(old);
    const QString aside =
        path + SealedFileStorage::damagedMark + QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    if (!QFile::rename(path, aside))
        return unreadable(path, cause);
    qInfo().noquote() << u"Файл защищённого хранилища не открывается ("_s % cause % u") и отложен как "_s %
                             QFileInfo(aside).fileName() % u", создан новый"_s;
    return {};
}

// --- the Secret Service --------------------------------------------------------------------

AppError noSecretService(const QString &cause)
{
    return AppError(u"Служба Secret Service недоступна, поэтому защищённое хранилище не работает: "_s %
                    cause);
}

// Every Secret Service job runs on one thread of its own, which does nothing else: its D-Bus turns
// never wait behind the interface thread's work (the window's set-up, its frames), and the
// keychain library, whose job queue is not thread-safe, is only ever used from there.
QObject *secretServiceContext()
{
    static QObject *const context = [] {
        auto *thread = new QThread();
        thread->setObjectName(u"secret-service"_s);
        auto *object = new QObject();
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    return context;
}

struct KeyAnswer
{
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QByteArray key;
};

// A locked collection whose unlock nobody answered (dismissed, or no prompt could be shown)
// answers a lookup as if the entry were missing. Only the service listing no such item, locked
// or not, shows that it is gone; a service that cannot be asked proves nothing.
bool keyEntryAbsent(const QString &service)
{
    static const bool registered = [] {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        return true;
    }();
    Q_UNUSED(registered);
    QDBusMessage search =
        QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
                                       u"org.freedesktop.Secret.Service"_s, u"SearchItems"_s);
    // The attributes the keychain library files its entries under.
    const QMap<QString, QString> attributes{{u"user"_s, kKeyName}, {u"server"_s, service}};
    search << QVariant::fromValue(attributes);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(search, QDBus::Block, 10'000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return false;
    for (const QVariant &found : reply.arguments()) {
        if (!qdbus_cast<QList<QDBusObjectPath>>(found).isEmpty())
            return false;
    }
    return true;
}

// Reads the key entry (no value to write) or writes `value` into it.
QFuture<KeyAnswer> keyJob(const QString &service, std::optional<QByteArray> value)
{
    auto promise = std::make_shared<QPromise<KeyAnswer>>();
    QFuture<KeyAnswer> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        secretServiceContext(),
        [promise, service, value]() mutable {
            QKeychain::Job *job = nullptr;
            if (value) {
                auto *writer = new QKeychain::WritePasswordJob(service);
                writer->setBinaryData(*value);
                wipe(*value);
                job = writer;
            } else {
                job = new QKeychain::ReadPasswordJob(service);
            }
            job->setAutoDelete(false);
            job->setInsecureFallback(false);
            job->setKey(kKeyName);
            QObject::connect(job, &QKeychain::Job::finished, job, [promise, job, service] {
                KeyAnswer answer{job->error(), job->errorString(), {}};
                if (auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(job))
                    answer.key = reader->binaryData();
                // Told as missing only when it is: a missing key sets the file aside.
                if (answer.error == QKeychain::EntryNotFound && !keyEntryAbsent(service)) {
                    answer.error = QKeychain::AccessDenied;
                    answer.errorString = u"хранилище ключей заблокировано"_s;
                }
                promise->addResult(std::move(answer));
                promise->finish();
                job->deleteLater();
            });
            job->start();
        },
        Qt::QueuedConnection);
    return future;
}

// What an opening ahead of the first operation found: the key, and the file unsealed with it.
struct Opened
{
    bool keyRead = false;
    QByteArray key;
    bool fileRead = false;
    Loaded loaded; // its stamp is the file's after the save below, when there was one
    bool savedAgain = false;
    std::chrono::steady_clock::time_point savedAt;
};

struct Opening
{
    QFuture<Opened> future;
    QSemaphore done;
};

// The key read on the Secret Service's thread and the file unsealed there, in one go; the map
// saved again when it holds `saveAgainWhenHolding`.
std::shared_ptr<Opening> openAhead(const QString &path, const QString &keyService, const QString &saveAgainWhenHolding,
                                   const std::function<bool()> &beforeCommit)
{
    auto opening = std::make_shared<Opening>();
    auto promise = std::make_shared<QPromise<Opened>>();
    opening->future = promise->future();
    promise->start();
    const std::weak_ptr<Opening> watcher = opening;
    keyJob(keyService, std::nullopt).then(secretServiceContext(), [=](KeyAnswer answer) {
        Opened opened;
        if (answer.error == QKeychain::NoError && answer.key.size() == kKeySize) {
            opened.keyRead = true;
            opened.key = answer.key;
            if (stampOf(path).exists) {
                opened.loaded = loadFile(path, answer.key);
                opened.fileRead = opened.loaded.error.isEmpty();
            }
            if (opened.fileRead && !saveAgainWhenHolding.isEmpty() &&
                opened.loaded.values.contains(saveAgainWhenHolding)) {
                const Saved saved = saveFile(path, answer.key, opened.loaded.values, beforeCommit);
                // A failed save leaves the file as it was read.
                if (saved.error.isEmpty()) {
                    opened.loaded.stamp = saved.stamp;
                    opened.savedAgain = true;
                    opened.savedAt = std::chrono::steady_clock::now();
                }
            }
        }
        wipe(answer.key);
        promise->addResult(std::move(opened));
        promise->finish();
        if (const std::shared_ptr<Opening> opening = watcher.lock())
            opening->done.release();
    });
    return opening;
}

} // namespace

// The file's map and its queue of operations, shared by every store on one file in this process.
// Interface thread only, except the loads and saves it hands to workers.
class SealedFile
{
public:
    struct Operation
    {
        enum Kind
        {
            read,
            readAll,
            write,
            remove,
            deleteAll
        };
        Kind kind;
        QString key;
        QString value;

        std::optional<QString> found;
        QMap<QString, QString> all;
        std::exception_ptr error;
        bool done = false;
        std::coroutine_handle<> waiter;

        bool changesMap() const { return kind == write || kind == remove || kind == deleteAll; }
    };

    SealedFile(QString path, QString keyService)
        : m_path(std::move(path)), m_keyService(std::move(keyService))
    {
    }
    ~SealedFile() { wipe(m_key); }

    // The one instance for a file and key entry, made on first use.
    static std::shared_ptr<SealedFile> forFile(const QString &path, const QString &keyService)
    {
        static QMutex mutex;
        static QHash<QString, std::weak_ptr<SealedFile>> files;
        const QString absolute = QFileInfo(path).absoluteFilePath();
        const QString id = absolute + u'\n' + keyService;
        QMutexLocker lock(&mutex);
        std::shared_ptr<SealedFile> file = files.value(id).lock();
        if (!file) {
            file = std::make_shared<SealedFile>(absolute, keyService);
            files.insert(id, file);
        }
        return file;
    }

    void beginOpening(const QString &saveAgainWhenHolding)
    {
        if (m_loaded || m_opening || !m_key.isEmpty())
            return;
        m_opening = openAhead(m_path, m_keyService, saveAgainWhenHolding, beforeCommit());
    }

    // Takes what the opening found once it is done, unless an operation is already under way.
    bool finishOpening(std::chrono::milliseconds limit)
    {
        if (!m_opening || m_draining)
            return m_loaded;
        if (!m_opening->done.tryAcquire(1, int(limit.count())))
            return false;
        adopt(std::exchange(m_opening, nullptr)->future.result());
        return m_loaded;
    }

    std::function<bool()> beforeCommit()
    {
        QMutexLocker lock(&m_hookMutex);
        return m_beforeCommit;
    }

    void setBeforeCommit(std::function<bool()> hook)
    {
        QMutexLocker lock(&m_hookMutex);
        m_beforeCommit = std::move(hook);
    }

    // Queues the operation behind every one asked before it and waits until it has been answered.
    static QCoro::Task<void> submit(std::shared_ptr<SealedFile> file, std::shared_ptr<Operation> op)
    {
        // A read with nothing before it, of a file unchanged on disk, is answered at once: the
        // caller's next step (often a request) need not wait for turns of a busy event loop.
        // So is a write that changes nothing right after the opening saved the same map.
        if (file->m_queue.empty() && !file->m_draining && file->holdsWhatLiesAt(stampOf(file->m_path))) {
            if (!op->changesMap()) {
                file->readNow(*op);
                op->done = true;
                co_return;
            }
            const auto it = file->m_values.constFind(op->key);
            const bool unchanged = op->kind == Operation::write && it != file->m_values.constEnd() && *it == op->value;
            if (unchanged && file->answeredBySaveAhead()) {
                op->done = true;
                co_return;
            }
        }
        file->m_queue.push_back(op);
        if (!file->m_draining) {
            // On a later turn of the event loop, so that writes asked in this one join one save.
            file->m_draining = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [file] { drain(file); }, Qt::QueuedConnection);
        }
        // Named: g++ 12 destroys a braced temporary inside a co_await expression twice.
        Answered answered{op};
        co_await answered;
        if (op->error)
            std::rethrow_exception(op->error);
    }

private:
    struct Answered
    {
        std::shared_ptr<Operation> op;
        bool await_ready() const noexcept { return op->done; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { op->waiter = waiter; }
        void await_resume() const noexcept {}
    };

    static void answer(const std::shared_ptr<Operation> &op, std::exception_ptr error)
    {
        op->error = std::move(error);
        op->done = true;
        // From the event loop, not from inside the queue's own frame.
        if (const std::coroutine_handle<> waiter = op->waiter)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    // The next operation alone, or the whole run of changes at the head of the queue.
    std::vector<std::shared_ptr<Operation>> takeTurn()
    {
        std::vector<std::shared_ptr<Operation>> turn{m_queue.front()};
        m_queue.pop_front();
        if (turn.front()->changesMap()) {
            while (!m_queue.empty() && m_queue.front()->changesMap()) {
                turn.push_back(m_queue.front());
                m_queue.pop_front();
            }
        }
        return turn;
    }

    // Holds the file until the queue is empty; operations asked meanwhile join the queue.
    static QCoro::Task<void> drain(std::shared_ptr<SealedFile> file)
    {
        while (!file->m_queue.empty()) {
            const std::vector<std::shared_ptr<Operation>> turn = file->takeTurn();
            std::exception_ptr error;
            try {
                co_await file->refresh();
                co_await file->apply(turn);
            } catch (...) {
                error = std::current_exception();
            }
            for (const std::shared_ptr<Operation> &op : turn)
                answer(op, error);
        }
        file->m_draining = false;
    }

    void readNow(Operation &op) const
    {
        if (op.kind == Operation::readAll) {
            op.all = m_values;
        } else {
            const auto it = m_values.constFind(op.key);
            if (it != m_values.constEnd())
                op.found = *it;
        }
    }

    QCoro::Task<void> apply(const std::vector<std::shared_ptr<Operation>> &turn)
    {
        Operation &first = *turn.front();
        if (!first.changesMap()) {
            readNow(first);
            co_return;
        }
        // Every write saves, even of an unchanged value (but for the one a save ahead answers); a
        // deletion saves only what it removed.
        QMap<QString, QString> next = m_values;
        bool save = false;
        for (const std::shared_ptr<Operation> &op : turn) {
            if (op->kind == Operation::write) {
                next.insert(op->key, op->value);
                save = true;
            } else if (op->kind == Operation::remove) {
                save = next.remove(op->key) > 0 || save;
            } else if (!next.isEmpty()) {
                next.clear();
                save = true;
            }
        }
        const bool erase = std::any_of(turn.begin(), turn.end(),
                                       [](const auto &op) { return op->kind == Operation::deleteAll; });
        if (save && !(answeredBySaveAhead() && next == m_values)) {
            std::exception_ptr failed;
            try {
                co_await this->save(next);
            } catch (...) {
                failed = std::current_exception();
            }
            if (failed) {
                // An erase that cannot write even the empty map (a full disk) removes the file: a
                // missing file is an empty store, and the tokens in it must not outlive a sign-out.
                if (!next.isEmpty() || !QFile::remove(m_path))
                    std::rethrow_exception(failed);
                m_stamp = stampOf(m_path);
            }
            m_values = next;
        }
        // A copy set aside may still hold what the erasure is for.
        if (erase) {
            for (const QString &copy : damagedCopies(m_path))
                QFile::remove(copy);
        }
    }

    // For a write that changes nothing: the same map, just saved by the opening and unchanged on
    // disk since, tells as much as another save would. Once only; a change asked ends it too.
    bool answeredBySaveAhead()
    {
        const std::optional<SavedAhead> ahead = std::exchange(m_savedAhead, std::nullopt);
        return ahead && ahead->stamp == m_stamp && std::chrono::steady_clock::now() - ahead->at < savedAheadLasts;
    }

    // The map in memory is what the file with this stamp holds.
    bool holdsWhatLiesAt(const FileStamp &stamp) const { return m_loaded && stamp == m_stamp; }

    // The key, and the map when the file is still the one that was read.
    void adopt(Opened opened)
    {
        if (opened.keyRead && m_key.isEmpty())
            m_key = opened.key;
        wipe(opened.key);
        if (opened.fileRead && !m_loaded && opened.loaded.stamp == stampOf(m_path)) {
            m_values = std::move(opened.loaded.values);
            m_stamp = opened.loaded.stamp;
            m_loaded = true;
            if (opened.savedAgain)
                m_savedAhead = SavedAhead{m_stamp, opened.savedAt};
        }
    }

    // Reads the file unless the map in memory is still what lies on disk.
    QCoro::Task<void> refresh()
    {
        if (m_opening) {
            const std::shared_ptr<Opening> opening = std::exchange(m_opening, nullptr);
            adopt(co_await opening->future);
        }
        const FileStamp stamp = stampOf(m_path);
        if (holdsWhatLiesAt(stamp))
            co_return;
        m_loaded = false;
        bool exists = stamp.exists;
        // Only a file that can be read is judged, and perhaps set aside; anything else stays.
        if (exists && !QFileInfo(m_path).isFile())
            throw AppError(unreadable(m_path, u"это не файл"_s));
        std::optional<QByteArray> key = co_await storedKey();
        // Without its key the file can never be opened again.
        if (!key && exists) {
            if (QFile file(m_path); !file.open(QIODevice::ReadOnly))
                throw AppError(unreadable(m_path, file.errorString()));
            const QString error = setAside(m_path, u"его ключа нет в Secret Service или ключ повреждён"_s);
            if (!error.isEmpty())
                throw AppError(error);
            exists = false;
        }
        if (!key)
            key = co_await newKey();
        if (exists) {
            const Loaded loaded = co_await QtConcurrent::run(loadFile, m_path, *key);
            if (!loaded.damage.isEmpty()) {
                const QString error = setAside(m_path, loaded.damage);
                if (!error.isEmpty())
                    throw AppError(error);
                exists = false;
            } else if (!loaded.error.isEmpty()) {
                throw AppError(loaded.error);
            } else {
                m_values = loaded.values;
                m_stamp = loaded.stamp;
                m_loaded = true;
            }
        }
        if (!exists) {
            const QMap<QString, QString> empty;
            co_await save(empty);
            m_values.clear();
            m_loaded = true;
        }
    }

    QCoro::Task<void> save(QMap<QString, QString> values)
    {
        const Saved saved = co_await QtConcurrent::run(saveFile, m_path, m_key, values, beforeCommit());
        if (!saved.error.isEmpty())
            throw AppError(saved.error);
        m_stamp = saved.stamp;
    }

    // The key kept in the Secret Service; none when it keeps none.
    QCoro::Task<std::optional<QByteArray>> storedKey();
    // A fresh key, kept in the Secret Service.
    QCoro::Task<QByteArray> newKey();

    const QString m_path;
    const QString m_keyService;
    QByteArray m_key;
    QMap<QString, QString> m_values; // as the file holds them, once m_loaded
    bool m_loaded = false;
    FileStamp m_stamp; // of the file last read or written
    std::deque<std::shared_ptr<Operation>> m_queue;
    bool m_draining = false;
    std::shared_ptr<Opening> m_opening; // begun ahead of the first operation
    struct SavedAhead
    {
        FileStamp stamp;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<SavedAhead> m_savedAhead;
    static constexpr std::chrono::seconds savedAheadLasts{10};
    QMutex m_hookMutex;
    std::function<bool()> m_beforeCommit;
};

QCoro::Task<std::optional<QByteArray>> SealedFile::storedKey()
{
    // A copy: QCoro moves from a returned lvalue, which would empty the member.
    if (!m_key.isEmpty())
        co_return QByteArray(m_key);

    KeyAnswer read = co_await keyJob(m_keyService, std::nullopt);
    if (read.error == QKeychain::NoError) {
        if (read.key.size() != kKeySize) {
            // Opens nothing, now or later: as good as none, and replaced like a missing one.
            wipe(read.key);
            qInfo().noquote() << u"Ключ защищённого хранилища в Secret Service повреждён"_s;
            co_return std::nullopt;
        }
        m_key = read.key;
        co_return read.key;
    }
    if (read.error != QKeychain::EntryNotFound)
        throw noSecretService(read.errorString);
    co_return std::nullopt;
}

QCoro::Task<QByteArray> SealedFile::newKey()
{
    QByteArray key(kKeySize, Qt::Uninitialized);
    if (RAND_bytes(bytes(key), kKeySize) != 1)
        throw AppError(u"Не удалось создать ключ защищённого хранилища"_s);
    const KeyAnswer written = co_await keyJob(m_keyService, key);
    if (written.error != QKeychain::NoError) {
        wipe(key);
        throw noSecretService(written.errorString);
    }
    m_key = key;
    co_return key;
}

SealedFileStorage::SealedFileStorage(QString filePath, QString keyService)
    : m_filePath(std::move(filePath)), m_file(SealedFile::forFile(m_filePath, keyService))
{
}

SealedFileStorage::~SealedFileStorage() = default;

QString SealedFileStorage::defaultFilePath()
{
    return KnownFolders::applicationSupport() + u"/protected_storage.sealed"_s;
}

QString SealedFileStorage::defaultKeyService()
{
    return u"Zanthorvale"_s;
}

void SealedFileStorage::setBeforeCommit(std::function<bool()> hook)
{
    m_file->setBeforeCommit(std::move(hook));
}

bool SealedFileStorage::writeKeyEntry(const QString &keyService, const QByteArray &bytes)
{
    QFuture<KeyAnswer> written = keyJob(keyService, bytes);
    written.waitForFinished();
    return written.result().error == QKeychain::NoError;
}

void SealedFileStorage::beginOpening(const QString &saveAgainWhenHolding)
{
    m_file->beginOpening(saveAgainWhenHolding);
}

bool SealedFileStorage::finishOpening(std::chrono::milliseconds limit)
{
    return m_file->finishOpening(limit);
}

namespace {
using Operation = SealedFile::Operation;

std::shared_ptr<Operation> operation(Operation::Kind kind, QString key = {}, QString value = {})
{
    auto op = std::make_shared<Operation>();
    op->kind = kind;
    op->key = std::move(key);
    op->value = std::move(value);
    return op;
}
} // namespace

QCoro::Task<std::optional<QString>> SealedFileStorage::read(QString key)
{
    const auto op = operation(Operation::read, std::move(key));
    co_await SealedFile::submit(m_file, op);
    co_return op->found;
}

QCoro::Task<void> SealedFileStorage::write(QString key, QString value)
{
    const auto op = operation(Operation::write, std::move(key), std::move(value));
    co_await SealedFile::submit(m_file, op);
}

QCoro::Task<void> SealedFileStorage::remove(QString key)
{
    const auto op = operation(Operation::remove, std::move(key));
    co_await SealedFile::submit(m_file, op);
}

QCoro::Task<QMap<QString, QString>> SealedFileStorage::readAll()
{
    const auto op = operation(Operation::readAll);
    co_await SealedFile::submit(m_file, op);
    co_return op->all;
}

QCoro::Task<void> SealedFileStorage::deleteAll()
{
    const auto op = operation(Operation::deleteAll);
    co_await SealedFile::submit(m_file, op);
}
