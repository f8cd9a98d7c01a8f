#include "platform/sealed_file_storage.h"

#include "core/app_error.h"
#include "platform/atomic_file.h"
#include "platform/known_folders.h"
#include "platform/serial_queue.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QtConcurrent>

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

struct Loaded
{
    QMap<QString, QString> values;
    QString error;
};

QString unreadable(const QString &path, const QString &cause)
{
    return u"Файл защищённого хранилища "_s % path % u" не открывается и оставлен как есть: "_s % cause;
}

// Runs on a worker thread.
Loaded loadFile(const QString &path, const QByteArray &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, unreadable(path, file.errorString())};
    const QByteArray sealed = file.readAll();
    if (sealed.size() < kMagic.size() + kNonceSize + kTagSize || !sealed.startsWith(kMagic))
        return {{}, unreadable(path, u"это не файл хранилища или он обрезан"_s)};
    std::optional<QByteArray> plain = unseal(key, sealed);
    if (!plain)
        return {{}, unreadable(path, u"файл повреждён или запечатан другим ключом"_s)};
    const QJsonDocument document = QJsonDocument::fromJson(*plain);
    wipe(*plain);
    if (!document.isObject())
        return {{}, unreadable(path, u"содержимое повреждено"_s)};
    Loaded loaded;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it->isString())
            return {{}, unreadable(path, u"содержимое повреждено"_s)};
        loaded.values.insert(it.key(), it->toString());
    }
    return loaded;
}

// Runs on a worker thread. Answers an empty text on success.
QString saveFile(const QString &path, const QByteArray &key, const QMap<QString, QString> &values)
{
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it)
        object.insert(it.key(), it.value());
    QByteArray plain = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const std::optional<QByteArray> sealed = seal(key, plain);
    wipe(plain);
    if (!sealed)
        return u"Не удалось запечатать защищённое хранилище"_s;
    AtomicFileWrite options;
    options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QString error = writeFileAtomically(path, *sealed, options);
    if (!error.isEmpty())
        return u"Не удалось записать защищённое хранилище: "_s % error;
    return {};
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

// One order of operations per file, shared by every store on it in this process.
std::shared_ptr<SerialQueue> queueFor(const QString &path)
{
    static QMutex mutex;
    static QHash<QString, std::weak_ptr<SerialQueue>> queues;
    const QString id = QFileInfo(path).absoluteFilePath();
    QMutexLocker lock(&mutex);
    std::shared_ptr<SerialQueue> queue = queues.value(id).lock();
    if (!queue) {
        queue = std::make_shared<SerialQueue>();
        queues.insert(id, queue);
    }
    return queue;
}

} // namespace

SealedFileStorage::SealedFileStorage(QString filePath, QString keyService)
    : m_filePath(std::move(filePath)), m_keyService(std::move(keyService)), m_queue(queueFor(m_filePath))
{
}

SealedFileStorage::~SealedFileStorage()
{
    wipe(m_key);
}

QString SealedFileStorage::defaultFilePath()
{
    return KnownFolders::applicationSupport() + u"/protected_storage.sealed"_s;
}

QString SealedFileStorage::defaultKeyService()
{
    return u"Zanthorvale"_s;
}

QCoro::Task<QByteArray> SealedFileStorage::sealingKey(bool fileExists)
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
        throw AppError(unreadable(m_filePath, u"его ключа нет в Secret Service"_s));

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

QCoro::Task<QMap<QString, QString>> SealedFileStorage::load()
{
    const bool exists = QFileInfo::exists(m_filePath);
    const QByteArray key = co_await sealingKey(exists);
    if (!exists) {
        co_await save({});
        co_return {};
    }
    const Loaded loaded = co_await QtConcurrent::run(loadFile, m_filePath, key);
    if (!loaded.error.isEmpty())
        throw AppError(loaded.error);
    co_return loaded.values;
}

QCoro::Task<void> SealedFileStorage::save(const QMap<QString, QString> &values)
{
    const QString error = co_await QtConcurrent::run(saveFile, m_filePath, m_key, values);
    if (!error.isEmpty())
        throw AppError(error);
}

QCoro::Task<std::optional<QString>> SealedFileStorage::read(QString key)
{
    const auto queue = m_queue;
    const auto turn = co_await queue->acquire();
    const QMap<QString, QString> values = co_await load();
    const auto it = values.constFind(key);
    if (it == values.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> SealedFileStorage::write(QString key, QString value)
{
    const auto queue = m_queue;
    const auto turn = co_await queue->acquire();
    QMap<QString, QString> values = co_await load();
    values.insert(key, value);
    co_await save(values);
}

QCoro::Task<void> SealedFileStorage::remove(QString key)
{
    const auto queue = m_queue;
    const auto turn = co_await queue->acquire();
    QMap<QString, QString> values = co_await load();
    if (values.remove(key) > 0)
        co_await save(values);
}

QCoro::Task<QMap<QString, QString>> SealedFileStorage::readAll()
{
    const auto queue = m_queue;
    const auto turn = co_await queue->acquire();
    co_return co_await load();
}

QCoro::Task<void> SealedFileStorage::deleteAll()
{
    const auto queue = m_queue;
    const auto turn = co_await queue->acquire();
    const QMap<QString, QString> values = co_await load();
    if (!values.isEmpty())
        co_await save({});
}
