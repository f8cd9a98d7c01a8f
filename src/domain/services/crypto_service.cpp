/*
 * Builds the app's end-to-end encryption on CryptoPrimitives. The account's X25519 private key is
 * kept in protected storage and backed up under a password-derived key. Per-contact chat keys come
 * from X25519 and are cached process-wide. Messages are sealed with AES-GCM. Files are encrypted
 * under a random file key, itself wrapped with the chat key. Heavy work (password derivation, bulk
 * preview decryption) runs on the thread pool through onWorker, which rethrows the worker's
 * exception in the awaiting coroutine. The mutex-guarded cache records each contact's new public
 * key, so a chat key derived from an older one is not stored.
 */
#include "domain/services/crypto_service.h"

#include "core/app_error.h"
#include "core/system_chat.h"
#include "domain/services/crypto_primitives.h"
#include "platform/protected_storage.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QException>
#include <QMutex>
#include <QtConcurrent/QtConcurrentRun>

#include <cstring>

using namespace Qt::StringLiterals;
using namespace CryptoPrimitives;

namespace {

const QString privateKeyStorageKey = u"private_key"_s;
// The count for new backups. decryptPrivateKey also tries legacyBackupIterations, so backups made
// with either count open.
constexpr int backupIterations = 600000;
constexpr int legacyBackupIterations = 10000;
// 28 bytes: a 12-byte nonce plus a 16-byte tag. Any sealed value shorter than this is rejected as
// too short.
constexpr qsizetype sealedOverhead = nonceSize + tagSize;

QString masterPasswordErrorText()
{
    return u"Неверный мастер-пароль или поврежденные данные"_s;
}

// Runs fn on a pool thread and hands its result, or its exception, back to the awaiting side.
template <typename F> QCoro::Task<std::invoke_result_t<F>> onWorker(F fn)
{
    try {
        // QtConcurrent wraps an exception that is not a QException in QUnhandledException.
        // Unwrapping it here lets awaiting callers catch AppError directly.
        co_return co_await QtConcurrent::run(std::move(fn));
    } catch (const QUnhandledException &e) {
        if (e.exception())
            std::rethrow_exception(e.exception());
        // With no inner exception stored, the wrapper itself propagates.
        throw;
    }
}

// Text layout: nonce, tag, ciphertext.
QByteArray sealText(QByteArrayView plain, QByteArrayView key)
{
    // A fresh random nonce for each call; for example, a 5-byte text becomes 12 + 16 + 5 = 33
    // bytes.
    AesGcm gcm(key);
    QByteArray out(sealedOverhead + plain.size(), Qt::Uninitialized);
    fillRandom(out.data(), nonceSize);
    gcm.encrypt(QByteArrayView(out.constData(), nonceSize), plain, out.data() + sealedOverhead,
                out.data() + nonceSize);
    return out;
}

QByteArray openText(QByteArrayView sealed, AesGcm &gcm)
{
    if (sealed.size() < sealedOverhead)
        throw AppError(tooShortText());
    // An input of exactly 28 bytes is an empty ciphertext and opens to an empty text once its tag
    // checks.
    QByteArray plain(sealed.size() - sealedOverhead, Qt::Uninitialized);
    // Plain bytes are written before the tag is checked; on a mismatch they are dropped together
    // with the throw.
    if (!gcm.decrypt(sealed.first(nonceSize), sealed.sliced(sealedOverhead),
                     sealed.sliced(nonceSize, tagSize), plain.data()))
        throw AppError(authFailedText());
    return plain;
}

QByteArray openText(QByteArrayView sealed, QByteArrayView key)
{
    // A one-off cipher. The AesGcm& overload lets a loop reuse one context while switching keys.
    AesGcm gcm(key);
    return openText(sealed, gcm);
}

// Wrapped-key layout: nonce, ciphertext, tag.
QByteArray wrapKey(QByteArrayView fileKey, QByteArrayView chatKey)
{
    // Fixed size: a wrapped key is always 12 + 32 + 16 = 60 bytes, in nonce, ciphertext, tag
    // order.
    if (fileKey.size() != keySize)
        throw AppError(badKeyText());
    AesGcm gcm(chatKey);
    QByteArray out(sealedOverhead + keySize, Qt::Uninitialized);
    fillRandom(out.data(), nonceSize);
    gcm.encrypt(QByteArrayView(out.constData(), nonceSize), fileKey, out.data() + nonceSize,
                out.data() + nonceSize + keySize);
    return out;
}

QByteArray unwrapKey(QStringView encryptedKey, QByteArrayView chatKey)
{
    const QByteArray wrapped = decodeBase64(encryptedKey);
    if (wrapped.size() < sealedOverhead)
        throw AppError(tooShortText());
    AesGcm gcm(chatKey);
    const qsizetype cipherSize = wrapped.size() - sealedOverhead;
    QByteArray fileKey(cipherSize, Qt::Uninitialized);
    // Any length is decrypted first. The size test below applies only once the tag has proven the
    // data authentic.
    if (!gcm.decrypt(QByteArrayView(wrapped).first(nonceSize),
                     QByteArrayView(wrapped).sliced(nonceSize, cipherSize),
                     QByteArrayView(wrapped).last(tagSize), fileKey.data()))
        throw AppError(authFailedText());
    if (fileKey.size() != keySize)
        throw AppError(badKeyText());
    return fileKey;
}

QList<Contact> decryptPreviews(const BulkDecryptArgs &args)
{
    // The own private key is set up once for the whole batch. A bad private key throws out of the
    // entire call, not per contact.
    X25519Agreement own(decodeKey(args.privKey));
    AesGcm gcm;
    QList<Contact> out;
    out.reserve(args.contacts.size());
    for (const Contact &contact : args.contacts) {
        // When SystemChat::textsArePlain holds for the contact, its last message keeps its text
        // unchanged and is only marked decrypted.
        if (contact.lastMessage() && SystemChat::textsArePlain(contact.id())) {
            out.append(contact.copyWith({.isLastMsgDecrypted = true}));
            continue;
        }
        const bool keyless = !contact.publicKey() || contact.publicKey()->isEmpty();
        // Passed through unchanged: contacts without a last message, and keyless contacts already
        // settled by an earlier pass.
        if (!contact.lastMessage() || (keyless && contact.isLastMsgDecrypted())) {
            out.append(contact);
            continue;
        }
        // Nothing would decrypt it later: settled as not decrypted, never left decrypting.
        if (keyless) {
            const QString text = CryptoService::undecryptableText(CryptoService::noPublicKey().text());
            out.append(contact.copyWith({.lastMessage = text, .isLastMsgDecrypted = true}));
            continue;
        }
        Contact::Changes changes;
        changes.isLastMsgDecrypted = true;
        try {
            // A key for this contact in args.cache spares the X25519 derivation. This is the
            // snapshot handed in, not the process-wide cache.
            const auto cached = args.cache.constFind(contact.id());
            gcm.setKey(cached != args.cache.constEnd() ? *cached
                                                       : own.sharedSecret(decodeKey(*contact.publicKey())));
            changes.lastMessage = decodeUtf8(openText(decodeBase64(*contact.lastMessage()), gcm));
        } catch (const AppError &e) {
            // Any AppError (bad Base64, bad key, too short, tag mismatch, bad UTF-8) becomes a
            // placeholder text for this contact alone, and the loop goes on.
            changes.lastMessage = CryptoService::undecryptableText(e.text());
        }
        out.append(contact.copyWith(changes));
    }
    return out;
}

// An authentic backup or transfer holds a private key only when it is a key's size; anything
// else is refused before a caller could store it.
QString restoredPrivateKey(const QByteArray &plain)
{
    if (plain.size() != keySize)
        throw AppError(badKeyText());
    return encodeBase64(plain);
}

X25519KeyPair newKeyPair()
{
    X25519KeyPair pair;
    // The private key comes straight from the secure source. X25519 clamps the scalar itself, so
    // any 32 bytes serve.
    pair.privateKey = randomBytes(keySize);
    pair.publicKey = x25519PublicKey(pair.privateKey);
    return pair;
}

QCoro::AsyncGenerator<QByteArray> encryptBlocks(QCoro::AsyncGenerator<QByteArray> input, QByteArray fileKey,
                                                ProgressCallback onProgress, qint64 totalSize)
{
    // Chunks of any size are fed in. Each time feed answers true a record is ready, and it is
    // yielded as its header and then its body, followed by a progress report.
    FileEncryptor encryptor(fileKey);
    for (auto it = co_await input.begin(); it != input.end(); co_await ++it) {
        QByteArrayView rest(*it);
        while (encryptor.feed(rest)) {
            co_yield encryptor.header();
            co_yield encryptor.takeRecord();
            if (onProgress)
                onProgress(encryptor.processed(), totalSize);
        }
    }
    // After the input ends, finish may still hold a last record, which is yielded the same way but
    // without a progress call.
    if (encryptor.finish()) {
        co_yield encryptor.header();
        co_yield encryptor.takeRecord();
    }
}

// The process-wide chat-key cache, shared by every instance and thread.
struct KeyCache
{
    QMutex mutex;
    QHash<qint64, QByteArray> keys;
    // The public key a contact changed to: only a chat key of that one may be cached for them.
    QHash<qint64, QString> publicKeys;

    // A contact with no recorded public key is never stale. One with a recorded key is stale for
    // every other key.
    bool isStale(qint64 contactId, const QString &publicKey) const
    {
        const auto it = publicKeys.constFind(contactId);
        return it != publicKeys.cend() && *it != publicKey;
    }
};

KeyCache &keyCache()
{
    // A function-local static, created on first use and shared by every CryptoService and thread.
    static KeyCache cache;
    return cache;
}

} // namespace

QString X25519KeyPair::publicKeyBase64() const
{
    return encodeBase64(publicKey);
}

CryptoService::CryptoService() = default;

QCoro::Task<std::optional<QString>> CryptoService::getPrivateKey()
{
    const auto storage = ProtectedStorage::instance();
    co_return co_await storage->read(privateKeyStorageKey);
}

QCoro::Task<void> CryptoService::savePrivateKey(QString privateKey)
{
    const auto storage = ProtectedStorage::instance();
    co_await storage->write(privateKeyStorageKey, privateKey);
}

QCoro::Task<QMap<QString, QString>> CryptoService::initAccountSecurity(QString masterPassword)
{
    const X25519KeyPair pair = newKeyPair();
    // Stored before the backup is made, so the local key exists even if the password derivation
    // afterwards fails.
    co_await savePrivateKey(encodeBase64(pair.privateKey));
    const QString backup = co_await makeBackup(pair.privateKey, masterPassword);
    co_return QMap<QString, QString>{{u"public_key"_s, pair.publicKeyBase64()},
                                     {u"encrypted_private_key"_s, backup}};
}

QCoro::Task<QString> CryptoService::encryptPrivateKeyWithPassword(QString privateKey, QString masterPassword)
{
    // Anything that is not a 32-byte Base64 key is rejected before the slow derivation starts.
    const QByteArray key = decodeKey(privateKey);
    co_return co_await makeBackup(key, masterPassword);
}

QCoro::Task<QString> CryptoService::makeBackup(QByteArray privateKey, QString masterPassword)
{
    const QByteArray key = co_await deriveKeyFromPassword(masterPassword, backupIterations);
    // The backup uses the text layout with a fresh nonce and is returned as Base64.
    co_return encodeBase64(sealText(privateKey, key));
}

QCoro::Task<QString> CryptoService::decryptPrivateKey(QString encryptedPrivateKey, QString masterPassword)
{
    // A value too short to hold nonce and tag fails here with its own text, before any password
    // derivation.
    const QByteArray sealed = decodeBase64(encryptedPrivateKey);
    if (sealed.size() < sealedOverhead)
        throw AppError(tooShortText());
    // Older backups were made with fewer iterations.
    for (const int iterations : {backupIterations, legacyBackupIterations}) {
        std::optional<QByteArray> opened;
        try {
            // A wrong count fails the tag check just as a wrong password does, so both counts are
            // tried. A legacy backup fails at 600000 and opens at 10000.
            const QByteArray key = co_await deriveKeyFromPassword(masterPassword, iterations);
            opened = openText(sealed, key);
        } catch (const AppError &) {
        }
        if (opened)
            co_return restoredPrivateKey(*opened);
    }
    // Both counts failed, and a wrong password cannot be told apart from damaged data.
    throw AppError(masterPasswordErrorText());
}

QCoro::Task<QByteArray> CryptoService::deriveKeyFromPassword(QString password, int iterations)
{
    // A named lambda: g++ 12 destroyed one made inside the co_await expression twice.
    auto work = [password, iterations] {
        // The salt is the same for every derivation, so the key depends only on the password and
        // the iteration count.
        return pbkdf2HmacSha256(password.toUtf8(), "deveruzuz_riraza", iterations, keySize);
    };
    co_return co_await onWorker(std::move(work));
}

QCoro::Task<QByteArray> CryptoService::deriveSharedSecret(QString privateKey, QString publicKey,
                                                          std::optional<qint64> contactId)
{
    KeyCache &cache = keyCache();
    if (contactId) {
        QMutexLocker lock(&cache.mutex);
        // The lock is held only for the lookup; the X25519 derivation below runs without it.
        const auto it = cache.keys.constFind(*contactId);
        if (it != cache.keys.constEnd())
            co_return QByteArray(*it);
    }
    // Computed outside the lock, so two callers may both derive; the insert below keeps whichever
    // arrives first.
    const QByteArray secret = x25519(decodeKey(privateKey), decodeKey(publicKey));
    if (contactId) {
        // Another caller may have stored one meanwhile: a cached key is never replaced here.
        QMutexLocker lock(&cache.mutex);
        // The caller took the public key before the contact changed it: nothing is kept.
        if (cache.isStale(*contactId, publicKey))
            co_return secret;
        auto it = cache.keys.find(*contactId);
        if (it == cache.keys.end())
            it = cache.keys.insert(*contactId, secret);
        // A copy: QCoro moves from a non-const lvalue handed to co_return.
        co_return QByteArray(*it);
    }
    co_return secret;
}

void CryptoService::cacheSharedKey(qint64 contactId, QByteArray chatKey, std::optional<QString> publicKey)
{
    KeyCache &cache = keyCache();
    QMutexLocker lock(&cache.mutex);
    // Without a public key the staleness check is skipped and the key is stored, replacing any
    // cached one.
    if (publicKey && cache.isStale(contactId, *publicKey))
        return;
    cache.keys.insert(contactId, std::move(chatKey));
}

void CryptoService::forgetSharedKey(qint64 contactId, std::optional<QString> publicKey)
{
    KeyCache &cache = keyCache();
    QMutexLocker lock(&cache.mutex);
    // Dropping the chat key and recording the new public key under one lock makes later
    // derivations and caching with the old key leave the cache alone. With no public key, the
    // record is cleared and any key may be cached again.
    cache.keys.remove(contactId);
    if (publicKey)
        cache.publicKeys.insert(contactId, *publicKey);
    else
        cache.publicKeys.remove(contactId);
}

void CryptoService::clearCache()
{
    KeyCache &cache = keyCache();
    QMutexLocker lock(&cache.mutex);
    // Both maps are cleared under the lock, so no derivation can interleave half of the clear.
    cache.keys.clear();
    cache.publicKeys.clear();
}

QCoro::Task<QString> CryptoService::encryptMessage(QString text, QByteArray chatKey)
{
    // Each message gets its own random nonce, so equal texts give different ciphertexts.
    co_return encodeBase64(sealText(text.toUtf8(), chatKey));
}

QCoro::Task<QString> CryptoService::decryptMessage(QString cipherText, QByteArray chatKey)
{
    // Throws AppError on bad Base64, a value shorter than 28 bytes, a tag mismatch or invalid
    // UTF-8.
    co_return decodeUtf8(openText(decodeBase64(cipherText), chatKey));
}

QString CryptoService::undecryptableText(const QString &failure)
{
    return u"[не удалось расшифровать: "_s + failure + u"]"_s;
}

AppError CryptoService::noPrivateKey()
{
    return AppError(u"Приватный ключ не найден"_s);
}

AppError CryptoService::noPublicKey()
{
    return AppError(u"Публичный ключ собеседника не найден"_s);
}

QCoro::Task<std::optional<QString>> CryptoService::encryptAesKey(QByteArray fileKey, QByteArray chatKey)
{
    // Unlike the file methods below, a wrapping failure here is logged and answered as none rather
    // than thrown.
    try {
        co_return encodeBase64(wrapKey(fileKey, chatKey));
    } catch (const AppError &e) {
        qInfo().noquote() << u"Ошибка шифрования AES ключа: "_s + e.text();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> CryptoService::decryptAesKey(QString encryptedKey, QByteArray chatKey)
{
    try {
        co_return unwrapKey(encryptedKey, chatKey);
    } catch (const AppError &e) {
        qInfo().noquote() << u"Ошибка дешифровки AES ключа: "_s + e.text();
    }
    co_return std::nullopt;
}

QCoro::Task<EncryptedFileStream> CryptoService::encryptFileStream(QCoro::AsyncGenerator<QByteArray> input,
                                                                  QByteArray chatKey,
                                                                  ProgressCallback onProgress,
                                                                  qint64 totalSize)
{
    // A fresh key for each file. Only its wrapped form leaves this method, as encryptedKey; a bad
    // chat key throws here.
    const QByteArray fileKey = randomBytes(keySize);
    const QString encryptedKey = encodeBase64(wrapKey(fileKey, chatKey));
    co_return EncryptedFileStream{encryptBlocks(std::move(input), fileKey, std::move(onProgress), totalSize),
                                  encryptedKey};
}

QCoro::Task<EncryptedFileDevice> CryptoService::encryptFileDevice(QIODevice *source, QByteArray chatKey,
                                                                  ProgressCallback onProgress,
                                                                  qint64 totalSize)
{
    // The same key handling as encryptFileStream, handed to an EncryptingFileReader over source
    // instead of a generator.
    const QByteArray fileKey = randomBytes(keySize);
    const QString encryptedKey = encodeBase64(wrapKey(fileKey, chatKey));
    co_return EncryptedFileDevice{
        std::make_unique<EncryptingFileReader>(source, fileKey, std::move(onProgress), totalSize),
        encryptedKey};
}

QCoro::AsyncGenerator<QByteArray> CryptoService::decryptFileStream(QCoro::AsyncGenerator<QByteArray> input,
                                                                   QByteArray chatKey, QString encryptedKey,
                                                                   ProgressCallback onProgress,
                                                                   std::optional<qint64> totalSize)
{
    // Touches no member: the sequence may outlive this instance.
    try {
        // The key is unwrapped inside the try, so a wrong chat key is logged and rethrown like any
        // other decryption failure.
        FileDecryptor decryptor(unwrapKey(encryptedKey, chatKey), std::move(onProgress), totalSize);
        for (auto it = co_await input.begin(); it != input.end(); co_await ++it) {
            QByteArrayView rest(*it);
            while (decryptor.feed(rest))
                co_yield decryptor.takePlain();
        }
        // Called once the input ends. Whatever it throws is logged below and rethrown to the
        // consumer of the sequence.
        decryptor.finish();
    } catch (const AppError &e) {
        FileDecryptor::logFailure(e.text());
        throw;
    } catch (const std::exception &e) {
        FileDecryptor::logFailure(QString::fromUtf8(e.what()));
        throw;
    }
}

QCoro::Task<std::unique_ptr<DecryptingFileWriter>>
CryptoService::decryptFileDevice(QIODevice *target, QByteArray chatKey, QString encryptedKey,
                                 ProgressCallback onProgress, std::optional<qint64> totalSize)
{
    QByteArray fileKey;
    try {
        // Unwrapped before the writer exists, so a wrong chat key fails here and no byte reaches
        // target.
        fileKey = unwrapKey(encryptedKey, chatKey);
    } catch (const AppError &e) {
        FileDecryptor::logFailure(e.text());
        throw;
    }
    co_return std::make_unique<DecryptingFileWriter>(target, fileKey, std::move(onProgress), totalSize);
}

QCoro::Task<X25519KeyPair> CryptoService::generateTempKeyPair()
{
    co_return newKeyPair();
}

QCoro::Task<QString> CryptoService::decryptPrivateKeyWithEcdh(QString payload, X25519KeyPair tempKeyPair,
                                                              QString otherPublicKey)
{
    // The temporary private key combined with the other side's public key gives the transfer key.
    // The payload uses the text layout.
    const QByteArray key = x25519(tempKeyPair.privateKey, decodeKey(otherPublicKey));
    // restoredPrivateKey refuses any opened value that is not exactly 32 bytes.
    co_return restoredPrivateKey(openText(decodeBase64(payload), key));
}

QCoro::Task<QList<Contact>> CryptoService::bulkDecryptContacts(BulkDecryptArgs args)
{
    // A copy, not a moved init-capture: g++ 12 destroyed that one twice here. The data is shared.
    auto work = [args] { return decryptPreviews(args); };
    // Runs on the pool. Preview decryption reads only args, never the process-wide cache or this
    // instance.
    co_return co_await onWorker(std::move(work));
}
