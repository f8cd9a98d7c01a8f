/*
 * Supplies the service's secret primitives on top of OpenSSL and Qt: random bytes, constant-time
 * comparison, PBKDF2 password records, HS256 tokens, Base32 and time-based one-time codes.
 * Password records and tokens carry their own parameters, so verification recomputes the digest
 * from the received parts and compares it with constantTimeEquals. totpCode and totpMatches share
 * one HOTP core fed with Unix seconds divided by 30. OpenSSL failures throw std::runtime_error,
 * while malformed input to the verify and decode functions gives false or nullopt.
 */
#include "secrets.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace devservice {

// Throws when RAND_bytes does not return 1, so a caller never receives an unfilled buffer.
QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return out;
}

// Each byte becomes two lower-case hex digits: 16 bytes give 32 characters.
QString randomHex(int bytes)
{
    return QString::fromLatin1(randomBytes(bytes).toHex());
}

// Without '=' padding, 32 bytes encode to 43 characters instead of 44.
QByteArray base64Url(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Different lengths return at once; equal lengths go to CRYPTO_memcmp, whose timing does not
// depend on where the bytes differ.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

static QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations)
{
    QByteArray out(32, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                          iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char *>(out.data()))
        != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

// A fresh 16-byte salt per call makes two records of one password differ, and the record stores
// its iteration count, so verifyPassword checks old records correctly after the count changes.
QString hashPassword(const QString &password, int iterations)
{
    const QByteArray salt = randomBytes(16);
    const QByteArray hash = pbkdf2(password.toUtf8(), salt, iterations);
    return u"pbkdf2-sha256$%1$%2$%3"_s.arg(iterations).arg(QString::fromLatin1(salt.toBase64()),
                                                          QString::fromLatin1(hash.toBase64()));
}

bool verifyPassword(const QString &password, const QString &stored)
{
    // Standard Base64 never contains '$', so a valid record splits into exactly four fields.
    const QStringList parts = stored.split(u'$');
    if (parts.size() != 4 || parts[0] != u"pbkdf2-sha256")
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // A non-numeric, zero or negative count is refused before PBKDF2 runs.
    if (!ok || iterations < 1)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    return constantTimeEquals(pbkdf2(password.toUtf8(), salt, iterations), expected);
}

static QByteArray hs256(const QByteArray &data, const QByteArray &key)
{
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

// The signature is the HMAC of the encoded "header.payload" text, so verifyJwt can recompute it
// from the received segments without re-encoding JSON.
QString signJwt(const QJsonObject &claims, const QByteArray &key)
{
    const QJsonObject header{{u"alg"_s, u"HS256"_s}, {u"typ"_s, u"JWT"_s}};
    const QByteArray signingInput = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
        + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return QString::fromLatin1(signingInput + '.' + base64Url(hs256(signingInput, key)));
}

std::optional<QJsonObject> verifyJwt(const QString &token, const QByteArray &key)
{
    const QByteArray raw = token.toLatin1();
    const QList<QByteArray> parts = raw.split('.');
    if (parts.size() != 3)
        return std::nullopt;
    const auto decode = [](const QByteArray &part) {
        return QByteArray::fromBase64Encoding(part, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    };
    // The signature is checked over the raw segments before either is decoded, so JSON from a
    // badly signed token is never parsed.
    const auto signature = decode(parts[2]);
    if (!signature)
        return std::nullopt;
    if (!constantTimeEquals(*signature, hs256(parts[0] + '.' + parts[1], key)))
        return std::nullopt;
    const auto header = decode(parts[0]);
    const auto payload = decode(parts[1]);
    if (!header || !payload)
        return std::nullopt;
    const QJsonDocument headerDoc = QJsonDocument::fromJson(*header);
    if (!headerDoc.isObject() || headerDoc.object().value(u"alg"_s).toString() != u"HS256")
        return std::nullopt;
    const QJsonDocument payloadDoc = QJsonDocument::fromJson(*payload);
    if (!payloadDoc.isObject())
        return std::nullopt;
    return payloadDoc.object();
}

// Each symbol stands for 5 bits; its index in the string is its value.
static constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Bytes enter buffer 8 bits at a time and leave 5 at a time from the top. One byte gives two
// symbols: its top 5 bits, then its last 3 shifted left by 2 and zero-filled. No padding is added.
QString base32Encode(const QByteArray &data)
{
    QString out;
    quint32 buffer = 0;
    int bits = 0;
    for (const char c : data) {
        buffer = (buffer << 8) | quint8(c);
        bits += 8;
        while (bits >= 5) {
            out += QLatin1Char(kBase32Alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0)
        out += QLatin1Char(kBase32Alphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

std::optional<QByteArray> base32Decode(const QString &text)
{
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar ch : text) {
        if (ch == u'=' || ch == u' ')
            continue;
        const char c = char(ch.toUpper().toLatin1());
        const char *pos = std::strchr(kBase32Alphabet, c);
        // strchr would match the terminating NUL, so a zero character, which toLatin1 also gives
        // for non-Latin-1 input, is tested separately.
        if (!c || !pos)
            return std::nullopt;
        buffer = (buffer << 5) | quint32(pos - kBase32Alphabet);
        bits += 5;
        // Fewer than 8 bits left at the end are dropped, undoing the zero-fill of base32Encode.
        if (bits >= 8) {
            out += char((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    return out;
}

static QString hotp(const QByteArray &secret, quint64 counter)
{
    QByteArray message(8, '\0');
    for (int i = 7; i >= 0; --i) {
        message[i] = char(counter & 0xff);
        counter >>= 8;
    }
    const QByteArray mac = QMessageAuthenticationCode::hash(message, secret, QCryptographicHash::Sha1);
    // Dynamic truncation: the last byte's low nibble picks offset 0 to 15, so offset + 3 stays
    // inside the 20-byte SHA-1 MAC; masking 0x7f keeps the value to 31 bits.
    const int offset = mac[mac.size() - 1] & 0x0f;
    const quint32 binary = (quint32(quint8(mac[offset]) & 0x7f) << 24) | (quint32(quint8(mac[offset + 1])) << 16)
        | (quint32(quint8(mac[offset + 2])) << 8) | quint32(quint8(mac[offset + 3]));
    // The last six decimal digits, zero-padded: 123 becomes "000123".
    return u"%1"_s.arg(qulonglong(binary % 1000000), 6, 10, QChar(u'0'));
}

QString totpCode(const QByteArray &secret, qint64 unixSeconds)
{
    return hotp(secret, quint64(unixSeconds / 30));
}

bool totpMatches(const QByteArray &secret, const QString &code, qint64 unixSeconds)
{
    const QByteArray given = code.trimmed().toLatin1();
    if (given.size() != 6)
        return false;
    // Steps -1 to 1 allow 30 seconds of clock difference either way, and the loop returns at the
    // first match.
    for (int step = -1; step <= 1; ++step) {
        if (constantTimeEquals(hotp(secret, quint64(unixSeconds / 30 + step)).toLatin1(), given))
            return true;
    }
    return false;
}

} // namespace devservice
