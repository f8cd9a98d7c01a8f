/*
 * Wraps OpenSSL's EVP interface into the primitives the crypto service builds on: AES-256-GCM over
 * a reusable cipher context, X25519 agreement on raw 32-byte keys, PBKDF2-HMAC-SHA-256, the secure
 * random source, and strict Base64 and UTF-8 decoders. Failures are raised as AppError with one of
 * the shared texts, except a GCM tag mismatch, which finishDecrypt and decrypt answer as false.
 * AesGcm keeps a key schedule set by setKey, then runs begin, optional associated data, updates
 * and finish for each message. X25519Agreement holds one private key and its derive context for
 * repeated sharedSecret calls.
 */
#include "domain/services/crypto_primitives.h"

#include "core/app_error.h"

#include <QStringDecoder>

#include <openssl/evp.h>
#include <openssl/rand.h>

using namespace Qt::StringLiterals;

namespace CryptoPrimitives {

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw AppError(message);
}

const unsigned char *bytes(QByteArrayView v)
{
    return reinterpret_cast<const unsigned char *>(v.data());
}

// Fetched once: an implicit fetch on every key change costs more than the cipher on short texts.
const EVP_CIPHER *aes256Gcm()
{
    // A static local is initialised once per process under C++'s thread-safe static rules. If the
    // fetch fails, the null stays, so every later call throws too.
    static EVP_CIPHER *const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher)
        fail(u"AES-256-GCM недоступен"_s);
    return cipher;
}

struct PkeyDeleter
{
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxDeleter
{
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// Builds an owned EVP_PKEY from exactly 32 raw bytes. The unique_ptr frees it on every exit,
// including the throws.
Pkey privateX25519(QByteArrayView privateKey)
{
    if (privateKey.size() != keySize)
        fail(badKeyText());
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(privateKey), keySize));
    if (!key)
        fail(badKeyText());
    return key;
}

// Re-initialises the derive on the given context for each peer, so one context serves many
// agreements in a row.
QByteArray derive(EVP_PKEY_CTX *ctx, QByteArrayView publicKey)
{
    if (publicKey.size() != keySize)
        fail(badKeyText());
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(publicKey), keySize));
    if (!peer || EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer(ctx, peer.get()) != 1)
        fail(badKeyText());
    QByteArray out(keySize, Qt::Uninitialized);
    // OpenSSL writes the secret's actual length back into length, which must come out as exactly
    // 32.
    size_t length = keySize;
    // Fails on a low-order public key (an all-zero secret) as well.
    if (EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char *>(out.data()), &length) != 1 ||
        length != size_t(keySize))
        fail(badKeyText());
    return out;
}

} // namespace

QString badBase64Text()
{
    return u"Неверный формат Base64"_s;
}
QString badUtf8Text()
{
    return u"Неверная кодировка UTF-8"_s;
}
QString badKeyText()
{
    return u"Неверный формат ключа"_s;
}
QString tooShortText()
{
    return u"Недостаточная длина зашифрованных данных"_s;
}
QString authFailedText()
{
    return u"Ошибка проверки подлинности зашифрованных данных"_s;
}

void fillRandom(char *out, qsizetype count)
{
    // A count of zero or less asks nothing of OpenSSL and succeeds.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out), int(count)) != 1)
        fail(u"Источник случайных чисел недоступен"_s);
}

QByteArray randomBytes(qsizetype count)
{
    // For count 0 this yields an empty array without touching the random source.
    QByteArray out(count, Qt::Uninitialized);
    fillRandom(out.data(), count);
    return out;
}

QByteArray decodeBase64(QStringView text)
{
    // Qt's strict mode still takes unpadded input ("x" gives nothing); padding is required here.
    if (text.size() % 4 != 0)
        fail(badBase64Text());
    auto result = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Non-Latin-1 characters turned into '?' above, which is not Base64 either.
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        fail(badBase64Text());
    return std::move(result.decoded);
}

QString decodeUtf8(QByteArrayView bytes)
{
    // Stateless decoding treats an incomplete multibyte sequence at the end of the buffer as an
    // error instead of waiting for more input, so hasError covers the whole buffer.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        fail(badUtf8Text());
    return text;
}

QByteArray decodeKey(QStringView text)
{
    // Example: 44 Base64 characters ending in one '=' give 32 bytes. Empty text, and anything
    // shorter or longer, fails the size test.
    QByteArray key = decodeBase64(text);
    if (key.size() != keySize)
        fail(badKeyText());
    return key;
}

QString encodeBase64(QByteArrayView bytes)
{
    // fromRawData borrows the bytes; toBase64 then produces the padded standard alphabet that
    // decodeBase64 accepts.
    return QString::fromLatin1(QByteArray::fromRawData(bytes.data(), bytes.size()).toBase64());
}

struct AesGcm::Impl
{
    // Allocated once per AesGcm and reused for every message. A null here is caught by the
    // constructor.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    bool hasKey = false;
    ~Impl() { EVP_CIPHER_CTX_free(ctx); }
};

// Throws when OpenSSL could not allocate the context; Impl's destructor still runs and frees what
// exists.
AesGcm::AesGcm() : d(std::make_unique<Impl>())
{
    if (!d->ctx)
        fail(u"Не удалось создать шифр"_s);
}

AesGcm::AesGcm(QByteArrayView key) : AesGcm()
{
    setKey(key);
}

AesGcm::~AesGcm() = default;
// Moving transfers the Impl. A moved-from AesGcm holds a null d and must not be used again.
AesGcm::AesGcm(AesGcm &&) noexcept = default;
AesGcm &AesGcm::operator=(AesGcm &&) noexcept = default;

void AesGcm::setKey(QByteArrayView key)
{
    // Cleared first, so a failed setKey leaves an object that refuses every begin call rather than
    // keeping the previous key.
    d->hasKey = false;
    if (key.size() != keySize)
        fail(badKeyText());
    // Setting the cipher and key without a nonce builds the key schedule once. OpenSSL's default
    // GCM nonce length of 12 matches nonceSize, so each message only supplies its nonce.
    if (EVP_EncryptInit_ex(d->ctx, aes256Gcm(), nullptr, bytes(key), nullptr) != 1)
        fail(badKeyText());
    d->hasKey = true;
}

// Every failure here, including a call before any key was set, reports the key-format text.
void AesGcm::beginEncrypt(QByteArrayView nonce)
{
    // The key schedule stays; only the nonce and direction change.
    if (!d->hasKey || nonce.size() != nonceSize ||
        EVP_EncryptInit_ex(d->ctx, nullptr, nullptr, nullptr, bytes(nonce)) != 1)
        fail(badKeyText());
}

void AesGcm::beginDecrypt(QByteArrayView nonce)
{
    if (!d->hasKey || nonce.size() != nonceSize ||
        EVP_DecryptInit_ex(d->ctx, nullptr, nullptr, nullptr, bytes(nonce)) != 1)
        fail(badKeyText());
}

// A null output pointer makes EVP_CipherUpdate take the bytes as associated data. It must come
// after begin and before the first update; empty data is skipped.
void AesGcm::addAad(QByteArrayView aad)
{
    int written = 0;
    if (!aad.isEmpty() && EVP_CipherUpdate(d->ctx, nullptr, &written, bytes(aad), int(aad.size())) != 1)
        fail(authFailedText());
}

void AesGcm::update(QByteArrayView in, char *out)
{
    // GCM is a stream mode: any length in gives the same length out, at once.
    int written = 0;
    // An empty piece is skipped. Any piece must come back whole (written == in.size()), otherwise
    // the message is abandoned with an error.
    if (!in.isEmpty() && (EVP_CipherUpdate(d->ctx, reinterpret_cast<unsigned char *>(out), &written,
                                           bytes(in), int(in.size())) != 1 ||
                          written != in.size()))
        fail(authFailedText());
}

void AesGcm::finishEncrypt(char *tag)
{
    // GCM emits no final bytes; the buffer only gives OpenSSL somewhere to write.
    unsigned char rest[16];
    int written = 0;
    // The tag can be read only after the final call has completed the computation.
    if (EVP_EncryptFinal_ex(d->ctx, rest, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(d->ctx, EVP_CTRL_GCM_GET_TAG, tagSize, tag) != 1)
        fail(authFailedText());
}

bool AesGcm::finishDecrypt(QByteArrayView tag)
{
    // A tag of the wrong length counts as a mismatch rather than an error.
    if (tag.size() != tagSize)
        return false;
    unsigned char rest[16];
    int written = 0;
    // The expected tag must be set before the final call, which is where OpenSSL compares it. If
    // setting fails, the && skips the final call and the answer is false.
    return EVP_CIPHER_CTX_ctrl(d->ctx, EVP_CTRL_GCM_SET_TAG, tagSize, const_cast<char *>(tag.data())) == 1 &&
           EVP_DecryptFinal_ex(d->ctx, rest, &written) == 1;
}

// One whole message on the kept key schedule. out must hold plain.size() bytes and tag must hold
// tagSize bytes.
void AesGcm::encrypt(QByteArrayView nonce, QByteArrayView plain, char *out, char *tag, QByteArrayView aad)
{
    beginEncrypt(nonce);
    addAad(aad);
    update(plain, out);
    finishEncrypt(tag);
}

// out is filled before the tag is checked, so its bytes must be discarded when the answer is
// false.
bool AesGcm::decrypt(QByteArrayView nonce, QByteArrayView cipher, QByteArrayView tag, char *out,
                     QByteArrayView aad)
{
    beginDecrypt(nonce);
    addAad(aad);
    update(cipher, out);
    return finishDecrypt(tag);
}

QByteArray x25519PublicKey(QByteArrayView privateKey)
{
    // Rebuilds the private key object from the raw bytes and asks OpenSSL for the matching public
    // half.
    Pkey key = privateX25519(privateKey);
    QByteArray out(keySize, Qt::Uninitialized);
    size_t length = keySize;
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(out.data()), &length) != 1 ||
        length != size_t(keySize))
        fail(badKeyText());
    return out;
}

QByteArray x25519(QByteArrayView privateKey, QByteArrayView publicKey)
{
    // Builds a one-off agreement. Callers doing many agreements with one private key keep an
    // X25519Agreement instead.
    return X25519Agreement(privateKey).sharedSecret(publicKey);
}

struct X25519Agreement::Impl
{
    Pkey key;
    PkeyCtx ctx;
};

X25519Agreement::X25519Agreement(QByteArrayView privateKey) : d(std::make_unique<Impl>())
{
    d->key = privateX25519(privateKey);
    // The derive context is bound to this private key and reused by every sharedSecret call.
    d->ctx.reset(EVP_PKEY_CTX_new(d->key.get(), nullptr));
    if (!d->ctx)
        fail(badKeyText());
}

X25519Agreement::~X25519Agreement() = default;

QByteArray X25519Agreement::sharedSecret(QByteArrayView publicKey)
{
    return derive(d->ctx.get(), publicKey);
}

QByteArray pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, int iterations, int length)
{
    QByteArray out(length, Qt::Uninitialized);
    // Iterations or length below 1 are refused before OpenSSL is called. The password goes in as
    // raw bytes, so the caller decides its encoding.
    if (iterations < 1 || length < 1 ||
        PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), bytes(salt), int(salt.size()), iterations,
                          EVP_sha256(), length, reinterpret_cast<unsigned char *>(out.data())) != 1)
        fail(u"Не удалось получить ключ из пароля"_s);
    return out;
}

} // namespace CryptoPrimitives
