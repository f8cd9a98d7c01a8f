#pragma once

// The primitives under CryptoService: AES-256-GCM, X25519, PBKDF2-HMAC-SHA-256, the secure
// random source and the strict decoders. OpenSSL stays inside the .cpp.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace CryptoPrimitives {

inline constexpr qsizetype keySize = 32;
inline constexpr qsizetype nonceSize = 12;
inline constexpr qsizetype tagSize = 16;

// Failure texts shared by the decoders and the ciphers.
QString badBase64Text();
QString badUtf8Text();
QString badKeyText();
QString tooShortText();
QString authFailedText();

// Fills out with bytes from the secure random source; throws AppError when it has none.
void fillRandom(char *out, qsizetype count);
QByteArray randomBytes(qsizetype count);

// Standard Base64 with padding; anything else throws AppError.
QByteArray decodeBase64(QStringView text);
// Strict UTF-8 (an initial byte-order mark is kept as a character); invalid input throws.
QString decodeUtf8(QByteArrayView bytes);
// A 32-byte key as standard Base64; anything else throws.
QByteArray decodeKey(QStringView text);
QString encodeBase64(QByteArrayView bytes);

// AES-256-GCM with a 96-bit nonce and a 128-bit tag. One object keeps its key schedule between
// messages, and a message may be fed in pieces. Not shared between threads.
class AesGcm
{
public:
    AesGcm();
    explicit AesGcm(QByteArrayView key);
    ~AesGcm();
    AesGcm(AesGcm &&) noexcept;
    AesGcm &operator=(AesGcm &&) noexcept;
    AesGcm(const AesGcm &) = delete;
    AesGcm &operator=(const AesGcm &) = delete;

    // Throws AppError unless the key is 32 bytes.
    void setKey(QByteArrayView key);

    // One message in pieces: begin, optional associated data, updates, finish.
    void beginEncrypt(QByteArrayView nonce);
    void beginDecrypt(QByteArrayView nonce);
    void addAad(QByteArrayView aad);
    // Writes exactly in.size() bytes to out (out may equal in.data()).
    void update(QByteArrayView in, char *out);
    void finishEncrypt(char *tag);
    // False when the tag does not match.
    [[nodiscard]] bool finishDecrypt(QByteArrayView tag);

    // Whole messages.
    void encrypt(QByteArrayView nonce, QByteArrayView plain, char *out, char *tag, QByteArrayView aad = {});
    [[nodiscard]] bool decrypt(QByteArrayView nonce, QByteArrayView cipher, QByteArrayView tag, char *out,
                               QByteArrayView aad = {});

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// X25519 (RFC 7748) on raw 32-byte keys; bad keys throw AppError.
QByteArray x25519PublicKey(QByteArrayView privateKey);
QByteArray x25519(QByteArrayView privateKey, QByteArrayView publicKey);

// The own private key set up once, for many agreements in a row.
class X25519Agreement
{
public:
    explicit X25519Agreement(QByteArrayView privateKey);
    ~X25519Agreement();
    X25519Agreement(const X25519Agreement &) = delete;
    X25519Agreement &operator=(const X25519Agreement &) = delete;

    QByteArray sharedSecret(QByteArrayView publicKey);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// PBKDF2 with HMAC-SHA-256 (RFC 8018).
QByteArray pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, int iterations, int length);

} // namespace CryptoPrimitives
