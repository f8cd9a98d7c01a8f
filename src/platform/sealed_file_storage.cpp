#include "platform/sealed_file_storage.h"

#include "core/app_error.h"
#include "platform/atomic_file.h"
#include "platform/known_folders.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QtConcurrent>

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

// --- the Secret Service --------------------------------------------------------------------

AppError noSecretService(const QString &cause)
{
    return AppError(u"Служба Secret Service недоступна, поэтому защищённое хранилище не работает: "_s %
                    cause);
}

struct LaterDeleter
{
    void operator()(QObject *o) const { o->deleteLater(); }
};

template <typename JobType> std::unique_ptr<JobType, LaterDeleter> makeJob(const QString &service)
{
    std::unique_ptr<JobType, LaterDeleter> job(new JobType(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(kKeyName);
    return job;
}

QCoro::Task<void> run(QKeychain::Job *job)
{
    // Started from the event loop, so that a job finishing at once is still awaited here.
    QMetaObject::invokeMethod(job, &QKeychain::Job::start, Qt::QueuedConnection);
    co_await qCoro(job, &QKeychain::Job::finished);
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
        if (!op->changesMap() && file->m_queue.empty() && !file->m_draining &&
            file->holdsWhatLiesAt(stampOf(file->m_path))) {
            file->readNow(*op);
            op->done = true;
            co_return;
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
        // Every write saves, even of an unchanged value; a deletion saves only what it removed.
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
        if (!save)
            co_return;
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

    // The map in memory is what the file with this stamp holds.
    bool holdsWhatLiesAt(const FileStamp &stamp) const { return m_loaded && stamp == m_stamp; }

    // Reads the file unless the map in memory is still what lies on disk.
    QCoro::Task<void> refresh()
    {
        const FileStamp stamp = stampOf(m_path);
        if (holdsWhatLiesAt(stamp))
            co_return;
        m_loaded = false;
        const QByteArray key = co_await sealingKey(stamp.exists);
        if (!stamp.exists) {
            const QMap<QString, QString> empty;
            co_await save(empty);
            m_values.clear();
            m_loaded = true;
            co_return;
        }
        const Loaded loaded = co_await QtConcurrent::run(loadFile, m_path, key);
        if (!loaded.error.isEmpty())
            throw AppError(loaded.error);
        m_values = loaded.values;
        m_stamp = loaded.stamp;
        m_loaded = true;
    }

    QCoro::Task<void> save(QMap<QString, QString> values)
    {
        std::function<bool()> hook;
        {
            QMutexLocker lock(&m_hookMutex);
            hook = m_beforeCommit;
        }
        const Saved saved = co_await QtConcurrent::run(saveFile, m_path, m_key, values, hook);
        if (!saved.error.isEmpty())
            throw AppError(saved.error);
        m_stamp = saved.stamp;
    }

    QCoro::Task<QByteArray> sealingKey(bool fileExists);

    const QString m_path;
    const QString m_keyService;
    QByteArray m_key;
    QMap<QString, QString> m_values; // as the file holds them, once m_loaded
    bool m_loaded = false;
    FileStamp m_stamp; // of the file last read or written
    std::deque<std::shared_ptr<Operation>> m_queue;
    bool m_draining = false;
    QMutex m_hookMutex;
    std::function<bool()> m_beforeCommit;
};

QCoro::Task<QByteArray> SealedFile::sealingKey(bool fileExists)
{
    // A copy: QCoro moves from a returned lvalue, which would empty the member.
    if (!m_key.isEmpty())
        co_return QByteArray(m_key);

    auto reader = makeJob<QKeychain::ReadPasswordJob>(m_keyService);
    co_await run(reader.get());
    if (reader->error() == QKeychain::NoError) {
        QByteArray key = reader->binaryData();
        if (key.size() != kKeySize) {
            wipe(key);
            throw AppError(u"Ключ защищённого хранилища в Secret Service повреждён"_s);
        }
        m_key = key;
        co_return key;
    }
    if (reader->error() != QKeychain::EntryNotFound)
        throw noSecretService(reader->errorString());
    if (fileExists)
        throw AppError(unreadable(m_path, u"его ключа нет в Secret Service"_s));

    QByteArray key(kKeySize, Qt::Uninitialized);
    if (RAND_bytes(bytes(key), kKeySize) != 1)
        throw AppError(u"Не удалось создать ключ защищённого хранилища"_s);
    auto writer = makeJob<QKeychain::WritePasswordJob>(m_keyService);
    writer->setBinaryData(key);
    co_await run(writer.get());
    if (writer->error() != QKeychain::NoError) {
        wipe(key);
        throw noSecretService(writer->errorString());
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
