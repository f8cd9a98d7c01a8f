#pragma once

#include "core/app_error.h"
#include "data/models/contact_model.h"
#include "domain/services/file_cipher.h"

#include <QByteArray>
#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

// An X25519 key pair as raw 32-byte keys.
struct X25519KeyPair
{
    QByteArray privateKey;
    QByteArray publicKey;

    QString publicKeyBase64() const;
};

// What encryptFileStream answers at once: the lazily produced encrypted body and the wrapped
// file key ("encrypted_key").
struct EncryptedFileStream
{
    QCoro::AsyncGenerator<QByteArray> stream;
    QString encryptedKey;
};

// The same for an upload from a device: a sequential device yielding the encrypted body.
struct EncryptedFileDevice
{
    std::unique_ptr<EncryptingFileReader> device;
    QString encryptedKey;
};

// What the chat list hands to bulkDecryptContacts: copies, so that nothing computed on the worker
// reaches the process-wide cache.
struct BulkDecryptArgs
{
    QList<Contact> contacts;
    QString privKey;                 // own private key, Base64
    QHash<qint64, QByteArray> cache; // chat keys by user id
};

// Every cryptographic operation of the client and its encrypted formats. Instances share only
// the process-wide chat-key cache. Keys and ciphertexts travel as standard Base64 text, chat
// and file keys as raw bytes.
class CryptoService
{
public:
    CryptoService();

    // Key pair and its storage under "private_key".
    QCoro::Task<std::optional<QString>> getPrivateKey();
    QCoro::Task<void> savePrivateKey(QString privateKey);
    // A new key pair: the private key is stored first, then "public_key" and
    // "encrypted_private_key" (the master-password backup) are answered.
    QCoro::Task<QMap<QString, QString>> initAccountSecurity(QString masterPassword);
    QCoro::Task<QString> encryptPrivateKeyWithPassword(QString privateKey, QString masterPassword);
    // Throws "Неверный мастер-пароль или поврежденные данные" when neither derivation opens it.
    QCoro::Task<QString> decryptPrivateKey(QString encryptedPrivateKey, QString masterPassword);

    // Chat keys. With a contact id, a cached key wins over the two keys given.
    QCoro::Task<QByteArray> deriveSharedSecret(QString privateKey, QString publicKey,
                                               std::optional<qint64> contactId = std::nullopt);
    // A key derived for a public key other than the one forgetSharedKey last named for the contact
    // is not kept: it was made for keys the contact no longer has.
    static void cacheSharedKey(qint64 contactId, QByteArray chatKey,
                               std::optional<QString> publicKey = std::nullopt);
    // For a contact whose public key changed: the next derivation with its id computes anew, and
    // a derivation for another public key that ends later keeps nothing.
    static void forgetSharedKey(qint64 contactId, std::optional<QString> publicKey = std::nullopt);
    static void clearCache();

    // Texts: nonce, tag, ciphertext.
    QCoro::Task<QString> encryptMessage(QString text, QByteArray chatKey);
    QCoro::Task<QString> decryptMessage(QString cipherText, QByteArray chatKey);

    // Wrapped file keys: nonce, ciphertext, tag. Failures are logged and answer none.
    QCoro::Task<std::optional<QString>> encryptAesKey(QByteArray fileKey, QByteArray chatKey);
    QCoro::Task<std::optional<QByteArray>> decryptAesKey(QString encryptedKey, QByteArray chatKey);

    // File bodies. A fresh file key is drawn and wrapped at once; the body is produced as the
    // caller reads it. A failing input fails the output.
    QCoro::Task<EncryptedFileStream> encryptFileStream(QCoro::AsyncGenerator<QByteArray> input,
                                                       QByteArray chatKey, ProgressCallback onProgress,
                                                       qint64 totalSize);
    QCoro::Task<EncryptedFileDevice> encryptFileDevice(QIODevice *source, QByteArray chatKey,
                                                       ProgressCallback onProgress, qint64 totalSize);
    // One plaintext block per authenticated record; a damaged or cut body fails the sequence
    // after the whole records before the damage.
    QCoro::AsyncGenerator<QByteArray> decryptFileStream(QCoro::AsyncGenerator<QByteArray> input,
                                                        QByteArray chatKey, QString encryptedKey,
                                                        ProgressCallback onProgress,
                                                        std::optional<qint64> totalSize);
    // The same for a download written to target as it arrives.
    QCoro::Task<std::unique_ptr<DecryptingFileWriter>>
    decryptFileDevice(QIODevice *target, QByteArray chatKey, QString encryptedKey,
                      ProgressCallback onProgress, std::optional<qint64> totalSize);

    // QR key transfer.
    QCoro::Task<X25519KeyPair> generateTempKeyPair();
    QCoro::Task<QString> decryptPrivateKeyWithEcdh(QString payload, X25519KeyPair tempKeyPair,
                                                   QString otherPublicKey);

    // Chat-list previews, decrypted on a worker thread; the same contacts in the same order. A
    // contact without a preview or public key stays as it is; a preview that does not decrypt
    // becomes "[не удалось расшифровать: …]". The system chat's preview is plain: it is taken as
    // it came. A bad own private key fails the whole call.
    static QCoro::Task<QList<Contact>> bulkDecryptContacts(BulkDecryptArgs args);
    // What a text that does not decrypt shows in place of itself, with the failure's text form.
    static QString undecryptableText(const QString &failure);
    // What is thrown where the own private key, or the contact's public key, is missing.
    static AppError noPrivateKey();
    static AppError noPublicKey();

private:
    QCoro::Task<QByteArray> deriveKeyFromPassword(QString password, int iterations = 600000);
    QCoro::Task<QString> makeBackup(QByteArray privateKey, QString masterPassword);
};
