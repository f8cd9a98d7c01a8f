/*
 * Qt Test cases for CryptoService and the framing types under it: sealed messages, wrapped file
 * keys, chunked file streams and their device adapters, master-password backups, X25519 chat keys
 * and their shared cache, chat-list preview decryption and QR key transfer. Coroutine results are
 * brought back synchronously by run() and value(), async generators are fed from blocks() and
 * emptied by collect(), so each stream test reads as plain sequential code. Many tests rebuild or
 * open the expected bytes by hand with AesGcm and x25519, which pins the exact byte layout instead
 * of only round-tripping. A memory-backed protected storage is installed once, and the
 * process-wide shared-key cache is cleared before every test.
 */
#include "core/app_error.h"
#include "domain/services/crypto_primitives.h"
#include "domain/services/crypto_service.h"
#include "platform/protected_storage.h"
#include "task_errors.h"

#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QtEndian>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace CryptoPrimitives;

namespace {

// The exact texts the service reports for a malformed encrypted block and for a backup that does
// not open; they are compared verbatim.
const QString blockError = u"Неверный формат зашифрованного блока"_s;
const QString masterError = u"Неверный мастер-пароль или поврежденные данные"_s;
// Plain bytes per file record; on the wire each record adds 28 bytes of nonce and tag plus a
// 4-byte length header, 65,568 bytes in all for a full chunk.
constexpr qsizetype chunk = 65536;

// A task's value or the message of the AppError it threw.
template <typename T> struct Outcome
{
    // Holds the result on success; error is left empty then, so a test can compare it with
    // QString().
    std::optional<T> value;
    QString error;
};

// Runs the task to completion through zvtest::outcomeOf and turns a missing error into an empty
// string, giving every caller one shape to compare against.
template <typename T> Outcome<T> run(QCoro::Task<T> task)
{
    zvtest::Outcome<T> o = zvtest::outcomeOf(std::move(task));
    return {std::move(o.value), o.error.value_or(QString())};
}

// For steps that must succeed: aborts the whole test process with the error text instead of
// carrying on with no value.
template <typename T> T value(QCoro::Task<T> task)
{
    Outcome<T> o = run(std::move(task));
    if (!o.value)
        qFatal("unexpected failure: %s", qPrintable(o.error));
    return std::move(*o.value);
}

// The given bytes as a sequence of blocks of uneven sizes (1, 7, 4,096, 65,535, 3, 100,000, …).
QList<QByteArray> unevenBlocks(const QByteArray &data)
{
    // Cycled in order, so 10 bytes give blocks of 1, 7 and 2 and empty data gives no blocks; the
    // sizes straddle 65,536 so input blocks cross record boundaries in every position.
    static const qsizetype sizes[] = {1, 7, 4096, 65535, 3, 100000, 65536, 12, 70001};
    QList<QByteArray> out;
    for (qsizetype at = 0, i = 0; at < data.size(); ++i) {
        // The last block is cut to what remains, so the blocks always join back to exactly data.
        const qsizetype n = std::min(sizes[i % std::size(sizes)], data.size() - at);
        out.append(data.mid(at, n));
        at += n;
    }
    return out;
}

// Yields each part in turn, then throws AppError when failWith is non-null, modelling input that
// fails after delivering some data; the default null string throws nothing.
QCoro::AsyncGenerator<QByteArray> blocks(QList<QByteArray> parts, QString failWith = {})
{
    for (QByteArray &part : parts)
        co_yield part;
    if (!failWith.isNull())
        throw AppError(failWith);
}

struct Collected
{
    QList<QByteArray> blocks;
    QString error;
    QByteArray joined() const { return blocks.join(); }
};

// Blocks yielded before an AppError are kept and its message recorded, so tests can check both
// what was delivered and why it stopped; any other exception passes through.
QCoro::Task<Collected> drain(QCoro::AsyncGenerator<QByteArray> gen)
{
    Collected c;
    try {
        for (auto it = co_await gen.begin(); it != gen.end(); co_await ++it)
            c.blocks.append(*it);
    } catch (const AppError &e) {
        c.error = e.message();
    }
    co_return c;
}

// Blocks until the generator is drained, turning the stream into a plain value.
Collected collect(QCoro::AsyncGenerator<QByteArray> gen)
{
    return QCoro::waitFor(drain(std::move(gen)));
}

// Deterministic for a given size, so two calls with the same size compare equal, while
// neighbouring bytes differ so a misplaced byte shows up.
QByteArray pattern(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 31 + i / 251) & 0xff);
    return data;
}

// A 4-byte big-endian record length, as it appears before each record in a file body.
QByteArray header(quint32 length)
{
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(length, out.data());
    return out;
}

// Splits an encrypted body into its records (without headers), checking each header.
QList<QByteArray> splitRecords(const QByteArray &body)
{
    QList<QByteArray> records;
    qsizetype at = 0;
    while (at < body.size()) {
        // Each header is a big-endian length followed by that many record bytes; the header itself
        // is left out of the record.
        const quint32 length = qFromBigEndian<quint32>(body.constData() + at);
        records.append(body.mid(at + 4, length));
        at += 4 + length;
    }
    // A final length running past the end of the body leaves at beyond body.size(), and the test
    // aborts rather than comparing a cut record.
    if (at != body.size())
        qFatal("records do not tile the body");
    return records;
}

// Opens one file record as nonce (first 12), ciphertext (middle), tag (last 16), independently of
// the service; on refusal it returns a marker that can never match real plain bytes.
QByteArray openRecordByHand(const QByteArray &record, const QByteArray &key)
{
    AesGcm gcm(key);
    QByteArray plain(record.size() - 28, Qt::Uninitialized);
    if (!gcm.decrypt(QByteArrayView(record).first(12), QByteArrayView(record).sliced(12, plain.size()),
                     QByteArrayView(record).last(16), plain.data()))
        return "<refused>";
    return plain;
}

struct Peer
{
    QByteArray privateKey = randomBytes(32);
    // Declared after privateKey so it is initialised from the already generated private key.
    QByteArray publicKey = x25519PublicKey(privateKey);
    QString privateText() const { return encodeBase64(privateKey); }
    QString publicText() const { return encodeBase64(publicKey); }
};

using ProgressLog = QList<QPair<qint64, qint64>>;

} // namespace

class TstCrypto : public QObject
{
    Q_OBJECT

    std::shared_ptr<MemoryProtectedStorage> m_storage;
    // One service object shared by every test; the shared-key cache behind it is process-wide and
    // reset in init().
    CryptoService m_crypto;
    // One random 32-byte chat key per test object, used by all tests that do not need a different
    // one.
    QByteArray m_chatKey = randomBytes(32);

    struct Encrypted
    {
        QByteArray body;
        QString encryptedKey;
        // The file key unwrapped from encryptedKey with the chat key, so records can be opened by
        // hand.
        QByteArray fileKey;
        // Number of blocks the encrypted stream emitted, counted separately from the joined body.
        int blockCount = 0;
        ProgressLog progress;
    };

    Encrypted encryptFile(const QByteArray &plain)
    {
        Encrypted e;
        // The callback captures the shared_ptr by value, so the log stays valid however long the
        // service keeps the callback.
        auto progress = std::make_shared<ProgressLog>();
        auto stream = value(m_crypto.encryptFileStream(
            blocks(unevenBlocks(plain)), m_chatKey,
            [progress](qint64 done, qint64 total) {
                progress->append({done, total});
            },
            plain.size()));
        e.encryptedKey = stream.encryptedKey;
        const Collected out = collect(std::move(stream.stream));
        // Encryption of valid input is expected to succeed; any stream error aborts the test
        // process.
        if (!out.error.isEmpty())
            qFatal("encryption failed");
        e.body = out.joined();
        e.blockCount = int(out.blocks.size());
        // An unwrap that answers none leaves the key empty, which makes every later
        // openRecordByHand fail visibly.
        e.fileKey = value(m_crypto.decryptAesKey(e.encryptedKey, m_chatKey)).value_or(QByteArray());
        e.progress = *progress;
        return e;
    }

    // Feeds the body in uneven blocks; progress may be null, and a missing total makes the service
    // report −1 as the total.
    Collected decryptFile(const QByteArray &body, const QString &encryptedKey,
                          ProgressLog *progress = nullptr, std::optional<qint64> total = {})
    {
        return collect(m_crypto.decryptFileStream(
            blocks(unevenBlocks(body)), m_chatKey, encryptedKey,
            [progress](qint64 done, qint64 t) {
                if (progress)
                    progress->append({done, t});
            },
            total));
    }

private slots:
    void initTestCase()
    {
        // Installed before any test runs; tests read back m_storage->values to see what the
        // service stored.
        m_storage = std::make_shared<MemoryProtectedStorage>();
        ProtectedStorage::setInstance(m_storage);
    }

    // The shared-key cache outlives service instances, so it is cleared before each test function
    // to keep cached keys from one test out of another.
    void init() { CryptoService::clearCache(); }

    // --- texts -------------------------------------------------------------------------------

    void textLayout_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << u"hello"_s;
        QTest::newRow("cyrillic and emoji") << u"Привет, мир 👋"_s;
        // A leading byte-order mark must survive the round trip, since decryptMessage is compared
        // with the original text.
        QTest::newRow("leading byte-order mark") << u"\uFEFFtext"_s;
    }

    void textLayout()
    {
        QFETCH(QString, text);
        const QString sealed = value(m_crypto.encryptMessage(text, m_chatKey));
        const QByteArray raw = QByteArray::fromBase64(sealed.toLatin1());
        const QByteArray utf8 = text.toUtf8();
        // 28 bytes of overhead: a 12-byte nonce and a 16-byte tag around ciphertext as long as the
        // UTF-8 text.
        QCOMPARE(raw.size(), 28 + utf8.size());
        // Empty text seals to 28 bytes, which base64 writes as 10 groups of four characters, 40 in
        // all.
        if (text.isEmpty())
            QCOMPARE(sealed.size(), 40);

        // Nonce at 0, tag at 12, ciphertext at 28.
        AesGcm gcm(m_chatKey);
        QByteArray plain(utf8.size(), Qt::Uninitialized);
        // AesGcm::decrypt takes nonce, ciphertext, tag and output, in that order; here the tag
        // sits before the ciphertext.
        QVERIFY(gcm.decrypt(raw.first(12), raw.sliced(28), raw.sliced(12, 16), plain.data()));
        QCOMPARE(plain, utf8);

        QCOMPARE(value(m_crypto.decryptMessage(sealed, m_chatKey)), text);
        // A fresh random nonce per call makes two seals of the same text differ.
        QVERIFY(value(m_crypto.encryptMessage(text, m_chatKey)) != sealed);
    }

    void decryptMessageRefuses_data()
    {
        QTest::addColumn<QString>("sealed");
        QTest::addColumn<QString>("error");
        QByteArray good =
            QByteArray::fromBase64(value(m_crypto.encryptMessage(u"секрет"_s, m_chatKey)).toLatin1());
        // Flips the lowest bit of one byte and re-encodes, keeping the length so only
        // authentication can catch it.
        auto flipped = [&](qsizetype at) {
            QByteArray b = good;
            b[at] = char(b[at] ^ 0x01);
            return QString::fromLatin1(b.toBase64());
        };
        QTest::newRow("not base64") << u"@@@@"_s << badBase64Text();
        QTest::newRow("non-latin characters") << u"ЖЖЖЖ"_s << badBase64Text();
        QTest::newRow("base64 with a space") << u"AAAA AAA"_s << badBase64Text();
        // Base64 without its trailing padding is refused as malformed rather than decoded
        // leniently.
        QTest::newRow("base64 without padding")
            << QString::fromLatin1(good.toBase64(QByteArray::OmitTrailingEquals)) << badBase64Text();
        // 27 bytes is one short of nonce plus tag, so it fails the length check before decryption.
        QTest::newRow("27 bytes") << QString::fromLatin1(QByteArray(27, 'x').toBase64()) << tooShortText();
        // Byte 0 is in the nonce, byte 20 in the tag (12 to 27), the last byte in the ciphertext.
        QTest::newRow("flipped nonce") << flipped(0) << authFailedText();
        QTest::newRow("flipped tag") << flipped(20) << authFailedText();
        QTest::newRow("flipped ciphertext") << flipped(good.size() - 1) << authFailedText();

        // A correctly authenticated record whose plaintext, a 0xC3 lead byte followed by 0x28, is
        // not valid UTF-8, so only the text decoding can refuse it.
        QByteArray invalidUtf8 = randomBytes(12) + QByteArray(16, '\0') + "\xC3\x28";
        AesGcm gcm(m_chatKey);
        // AesGcm::encrypt takes nonce, plaintext, ciphertext output (offset 28) and tag output
        // (offset 12).
        gcm.encrypt(invalidUtf8.first(12), "\xC3\x28", invalidUtf8.data() + 28, invalidUtf8.data() + 12);
        QTest::newRow("invalid UTF-8") << QString::fromLatin1(invalidUtf8.toBase64()) << badUtf8Text();
    }

    void decryptMessageRefuses()
    {
        QFETCH(QString, sealed);
        QFETCH(QString, error);
        QCOMPARE(run(m_crypto.decryptMessage(sealed, m_chatKey)).error, error);
    }

    void decryptMessageWithAnotherKeyFails()
    {
        const QString sealed = value(m_crypto.encryptMessage(u"x"_s, m_chatKey));
        // A wrong 32-byte key fails authentication, while a 16-byte key is refused as a bad key
        // before any decryption.
        QCOMPARE(run(m_crypto.decryptMessage(sealed, randomBytes(32))).error, authFailedText());
        QCOMPARE(run(m_crypto.decryptMessage(sealed, randomBytes(16))).error, badKeyText());
    }

    // --- wrapped file keys --------------------------------------------------------------------

    void wrappedKeyLayout()
    {
        const QByteArray fileKey = randomBytes(32);
        // encryptAesKey answers an optional; value() on it asserts that wrapping succeeded.
        const QString wrapped = value(m_crypto.encryptAesKey(fileKey, m_chatKey)).value();
        const QByteArray raw = QByteArray::fromBase64(wrapped.toLatin1());
        // 60 bytes: a 12-byte nonce, the 32-byte key encrypted at 12, and the tag at 44.
        QCOMPARE(raw.size(), 60);

        // Nonce at 0, ciphertext at 12, tag at 44.
        AesGcm gcm(m_chatKey);
        QByteArray plain(32, Qt::Uninitialized);
        QVERIFY(gcm.decrypt(raw.first(12), raw.sliced(12, 32), raw.sliced(44), plain.data()));
        QCOMPARE(plain, fileKey);
        // The text layout (tag at 12) does not open it.
        QVERIFY(!gcm.decrypt(raw.first(12), raw.sliced(28), raw.sliced(12, 16), plain.data()));
        QVERIFY(!run(m_crypto.decryptMessage(wrapped, m_chatKey)).error.isEmpty());

        QCOMPARE(value(m_crypto.decryptAesKey(wrapped, m_chatKey)), fileKey);
    }

    void wrappedKeyFailuresAnswerNone_data()
    {
        QTest::addColumn<QString>("wrapped");
        QTest::addColumn<QByteArray>("chatKey");
        const QByteArray raw =
            QByteArray::fromBase64(value(m_crypto.encryptAesKey(randomBytes(32), m_chatKey))->toLatin1());
        // The first and last byte of each field: nonce 0 and 11, ciphertext 12 and 43, tag 44 and
        // 59.
        for (qsizetype at : {0, 11, 12, 43, 44, 59}) {
            QByteArray b = raw;
            // Flips the high bit, unlike the low-bit flips used for messages.
            b[at] = char(b[at] ^ 0x80);
            QTest::addRow("flipped byte %d", int(at)) << QString::fromLatin1(b.toBase64()) << m_chatKey;
        }
        QTest::newRow("not base64") << u"!"_s << m_chatKey;
        QTest::newRow("27 bytes") << QString::fromLatin1(raw.first(27).toBase64()) << m_chatKey;
        QTest::newRow("other chat key") << QString::fromLatin1(raw.toBase64()) << randomBytes(32);
        // A chat key one byte short is refused as well, and answered with none like the others.
        QTest::newRow("short chat key") << QString::fromLatin1(raw.toBase64()) << randomBytes(31);
    }

    void wrappedKeyFailuresAnswerNone()
    {
        QFETCH(QString, wrapped);
        QFETCH(QByteArray, chatKey);
        // Every failure answers none instead of throwing, and logs an info line that the test
        // expects to see.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Ошибка дешифровки AES ключа: "_s));
        QCOMPARE(value(m_crypto.decryptAesKey(wrapped, chatKey)), std::nullopt);
    }

    void encryptAesKeyFailureAnswersNone()
    {
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Ошибка шифрования AES ключа: "_s));
        // A 5-byte chat key makes wrapping itself fail, again answered with none and an info line.
        QCOMPARE(value(m_crypto.encryptAesKey(randomBytes(32), randomBytes(5))), std::nullopt);
    }

    // --- file bodies --------------------------------------------------------------------------

    // Lengths that no body has: a record holds at least one byte besides its 32 of framing.
    void impossibleBodyLengths_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::newRow("negative") << qint64(-1);
        // 32 is all framing: header, nonce and tag with no plain byte.
        QTest::newRow("framing only") << qint64(32);
        QTest::newRow("one byte") << qint64(1);
        // 65,568 is one full record; one extra byte or 32 extra bytes of framing cannot form a
        // further record.
        QTest::newRow("a record and one byte") << qint64(65568 + 1);
        QTest::newRow("a record and framing") << qint64(65568 + 32);
    }
    void impossibleBodyLengths()
    {
        QFETCH(qint64, length);
        QCOMPARE(FileEncryptor::plainSize(length), std::optional<qint64>());
    }

    void fileBodyRoundTrip_data()
    {
        QTest::addColumn<qsizetype>("size");
        // Sizes around the chunk boundary, including an empty file with no records at all.
        for (qsizetype size : {0, 1, 65535, 65536, 65537, 3 * 65536 + 5})
            QTest::addRow("%lld bytes", qlonglong(size)) << size;
    }

    void fileBodyRoundTrip()
    {
        QFETCH(qsizetype, size);
        const QByteArray plain = pattern(size);
        const Encrypted e = encryptFile(plain);
        // The wrapped file key uses the 60-byte layout checked in wrappedKeyLayout.
        QCOMPARE(QByteArray::fromBase64(e.encryptedKey.toLatin1()).size(), 60);
        QCOMPARE(e.body.size(), FileEncryptor::encryptedSize(size));
        // plainSize inverts encryptedSize for every size here.
        QCOMPARE(FileEncryptor::plainSize(e.body.size()), std::optional<qint64>(size));

        // Byte by byte: [L][nonce][ciphertext][tag] per chunk, L = 28 + chunk length.
        const QList<QByteArray> records = splitRecords(e.body);
        const qsizetype fullChunks = size / chunk;
        // 3 × 65,536 + 5 gives three full records and one of 5 plain bytes, four in all.
        QCOMPARE(records.size(), fullChunks + (size % chunk ? 1 : 0));
        // Header and record are emitted as two separate blocks, so block count is twice the record
        // count.
        QCOMPARE(e.blockCount, 2 * records.size()); // header and record, each its own block
        QByteArray reopened;
        for (qsizetype i = 0; i < records.size(); ++i) {
            // All records but the last carry a full chunk; the last carries size % chunk.
            const qsizetype expectedPlain = i < fullChunks ? chunk : size % chunk;
            QCOMPARE(records[i].size(), 28 + expectedPlain);
            reopened += openRecordByHand(records[i], e.fileKey);
        }
        QCOMPARE(reopened, plain);
        // Each record gets its own nonce.
        if (records.size() > 1)
            QVERIFY(records[0].first(12) != records[1].first(12));

        // Encryption progress: one call per full chunk, 65,536 each.
        ProgressLog expectedEnc;
        // Progress is reported only per full chunk, so a trailing partial chunk adds no entry;
        // 65,537 bytes give just {65,536, 65,537}.
        for (qsizetype i = 1; i <= fullChunks; ++i)
            expectedEnc.append({i * chunk, size});
        QCOMPARE(e.progress, expectedEnc);

        // Decryption: one block per record; progress counts the headers too.
        ProgressLog progress;
        // Decryption hands out one plain block per record and reports progress in encrypted bytes
        // consumed.
        const Collected out = decryptFile(e.body, e.encryptedKey, &progress, size);
        QCOMPARE(out.error, QString());
        QCOMPARE(out.blocks.size(), records.size());
        QCOMPARE(out.joined(), plain);
        ProgressLog expectedDec;
        qint64 consumed = 0;
        for (const QByteArray &r : records)
            expectedDec.append({consumed += 4 + r.size(), size});
        QCOMPARE(progress, expectedDec);
        if (fullChunks > 0)
            QCOMPARE(progress.first().first, 65568);
    }

    void decryptionProgressTotalIsMinusOneWhenUnknown()
    {
        const Encrypted e = encryptFile(pattern(chunk + 1));
        ProgressLog progress;
        QCOMPARE(decryptFile(e.body, e.encryptedKey, &progress).error, QString());
        // chunk + 1 gives records of 65,568 and 4 + 28 + 1 = 33 bytes; with no total given, the
        // total reads −1.
        QCOMPARE(progress, (ProgressLog{{65568, -1}, {65568 + 33, -1}}));
    }

    void tamperedRecordFails_data()
    {
        QTest::addColumn<int>("record");
        QTest::addColumn<int>("offset"); // within the record, after its header
        QTest::addColumn<int>("delivered");
        // Records 0 and 2 of a three-record body; the records before the damaged one are still
        // delivered.
        for (int r : {0, 2}) {
            QTest::addRow("record %d nonce", r) << r << 0 << r;
            QTest::addRow("record %d nonce end", r) << r << 11 << r;
            QTest::addRow("record %d ciphertext", r) << r << 12 << r;
            // Negative offsets count from the record's end: −17 is the last ciphertext byte, −16
            // the first tag byte, −1 the last tag byte.
            QTest::addRow("record %d ciphertext end", r) << r << -17 << r;
            QTest::addRow("record %d tag", r) << r << -16 << r;
            QTest::addRow("record %d tag end", r) << r << -1 << r;
        }
    }

    void tamperedRecordFails()
    {
        QFETCH(int, record);
        QFETCH(int, offset);
        QFETCH(int, delivered);
        const QByteArray plain = pattern(2 * chunk + 100);
        const Encrypted e = encryptFile(plain);
        const QList<QByteArray> records = splitRecords(e.body);
        qsizetype start = 0;
        // Skips the earlier records with their 4-byte headers to reach the start of the chosen
        // one.
        for (int i = 0; i < record; ++i)
            start += 4 + records[i].size();
        // The extra 4 steps over the chosen record's own header.
        const qsizetype at = start + 4 + (offset >= 0 ? offset : records[record].size() + offset);
        QByteArray body = e.body;
        body[at] = char(body[at] ^ 0x04);

        // A stream failure is logged as an info line, which the test expects.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^КРИТИЧЕСКАЯ ОШИБКА ВНУТРИ КРИПТОСТРИМА: "_s));
        const Collected out = decryptFile(body, e.encryptedKey);
        QCOMPARE(out.error, authFailedText());
        QCOMPARE(out.blocks.size(), delivered);
        // Only whole chunks before the damaged record reach the caller; nothing of the damaged
        // record leaks out.
        QCOMPARE(out.joined(), plain.first(delivered * chunk));
    }

    void badLengthHeader_data()
    {
        QTest::addColumn<quint32>("length");
        QTest::newRow("0") << 0u;
        // 0 is below any valid record, 512,001 just above the 512,000 that
        // headerAtTheBoundWaitsForMore shows is accepted, and 0xffffffff is the largest value the
        // header can hold.
        QTest::newRow("512,001") << 512001u;
        QTest::newRow("4 GiB - 1") << 0xffffffffu;
    }

    void badLengthHeader()
    {
        QFETCH(quint32, length);
        const Encrypted e = encryptFile(pattern(chunk));
        // The service logs the exact rejected length in this line.
        QTest::ignoreMessage(QtInfoMsg, qPrintable(u"ОШИБКА: Неверный заголовок длины чанка: "_s +
                                                   QString::number(length) +
                                                   u" байт. Возможно, файл зашифрован старым методом!"_s));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^КРИТИЧЕСКАЯ ОШИБКА"_s));
        // A good record first: it is delivered, then the bad header fails the stream.
        const Collected out = decryptFile(e.body + header(length) + QByteArray(64, 'x'), e.encryptedKey);
        QCOMPARE(out.error, blockError);
        // Only the good record before the bad header is delivered.
        QCOMPARE(out.blocks.size(), 1);
    }

    void headerAtTheBoundWaitsForMore()
    {
        FileDecryptor decryptor(randomBytes(32), {}, {});
        const QByteArray input = header(512000) + QByteArray(100000, 'x');
        QByteArrayView rest(input);
        // 512,000 is accepted as a length; feed consumes all 100,000 bytes, emptying the view, and
        // reports no finished record.
        QVERIFY(!decryptor.feed(rest));
        QVERIFY(rest.isEmpty());
        QByteArray more(300000, 'y');
        QByteArrayView rest2(more);
        // 400,000 bytes are still short of 512,000, so feed again reports no record.
        QVERIFY(!decryptor.feed(rest2));
        // The input ends inside that record.
        QVERIFY_THROWS_EXCEPTION(AppError, decryptor.finish());
    }

    void headerDoesNotDependOnHandOverOrder()
    {
        // Driven directly: feed returns true once a full chunk's record is ready, and finish emits
        // the last partial one.
        FileEncryptor encryptor(randomBytes(32));
        const QByteArray plain = pattern(chunk + 9);
        QByteArrayView rest(plain);
        QVERIFY(encryptor.feed(rest));
        const QByteArray record = encryptor.takeRecord();
        // header() read after takeRecord still gives that record's length, 65,536 + 28 = 65,564.
        QCOMPARE(encryptor.header(), header(65564));
        // The 9 remaining bytes are less than a chunk, so feed leaves them pending.
        QVERIFY(!encryptor.feed(rest));
        QVERIFY(encryptor.finish());
        // finish seals the 9 bytes into a 37-byte record, 9 + 28; a second finish has nothing left
        // and returns false.
        QCOMPARE(encryptor.header(), header(37));
        QCOMPARE(encryptor.takeRecord().size(), 37);
        QVERIFY(!encryptor.finish());
    }

    void recordShorterThanNonceAndTagFails()
    {
        FileDecryptor decryptor(randomBytes(32), {}, {});
        // A 27-byte record cannot even hold nonce and tag; feed throws at once rather than waiting
        // for more input.
        const QByteArray input = header(27) + QByteArray(27, 'x');
        QByteArrayView rest(input);
        try {
            decryptor.feed(rest);
            QFAIL("no failure");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), blockError);
        }
    }

    void emptyRecordOfTwentyEightBytesOpens()
    {
        // A record with no ciphertext is well formed; this writer never makes one, but others may.
        const QByteArray key = randomBytes(32);
        QByteArray record = randomBytes(12) + QByteArray(16, '\0');
        // Nonce then a tag over empty plaintext, written at offset 12.
        AesGcm(key).encrypt(record.first(12), {}, nullptr, record.data() + 12);
        FileDecryptor decryptor(key, {}, {});
        const QByteArray input = header(28) + record;
        // Split right after the header and inside the nonce; in both cases the first feed waits
        // and the second completes the record.
        for (qsizetype split : {4, 16}) {
            QByteArrayView first(input.constData(), split);
            QByteArrayView second(input.constData() + split, input.size() - split);
            FileDecryptor d(key, {}, {});
            QVERIFY(!d.feed(first));
            QVERIFY(d.feed(second));
            QCOMPARE(d.takePlain(), QByteArray());
        }
    }

    // A download cut short must not pass for the whole file.
    void truncatedBodyFailsAfterWholeRecords_data()
    {
        QTest::addColumn<int>("cut"); // bytes removed from the end
        QTest::newRow("inside the last tag") << 1;
        QTest::newRow("inside the last ciphertext") << 1000;
        // 2,000 + 16 + 5 removes the tag, the last ciphertext and 5 of the 12 nonce bytes.
        QTest::newRow("inside the last nonce") << 2000 + 16 + 5;
        // 2,000 + 28 + 2 removes the last record's body and 2 of its 4 header bytes.
        QTest::newRow("inside the last header") << 2000 + 28 + 2;
    }

    void truncatedBodyFailsAfterWholeRecords()
    {
        QFETCH(int, cut);
        // Two full records and a 2,000-byte one, so every cut point lies in the last record.
        const QByteArray plain = pattern(2 * chunk + 2000);
        const Encrypted e = encryptFile(plain);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^КРИТИЧЕСКАЯ ОШИБКА"_s));
        const Collected out = decryptFile(e.body.chopped(cut), e.encryptedKey);
        QCOMPARE(out.error, blockError);
        // Both whole records are delivered before the truncation is reported.
        QCOMPARE(out.blocks.size(), 2);
        QCOMPARE(out.joined(), plain.first(2 * chunk));
    }

    void badWrappedKeyFailsTheStream()
    {
        const Encrypted e = encryptFile(pattern(10));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^КРИТИЧЕСКАЯ ОШИБКА"_s));
        const Collected out =
            collect(m_crypto.decryptFileStream(blocks({e.body}), randomBytes(32), e.encryptedKey, {}, {}));
        QCOMPARE(out.error, authFailedText());
        QVERIFY(out.blocks.isEmpty());
    }

    void failingInputFailsTheOutput()
    {
        const Encrypted e = encryptFile(pattern(2 * chunk));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^КРИТИЧЕСКАЯ ОШИБКА"_s));
        const Collected dec = collect(m_crypto.decryptFileStream(
            blocks({e.body.first(chunk + 32)}, u"сеть"_s), m_chatKey, e.encryptedKey, {}, {}));
        QCOMPARE(dec.error, u"сеть"_s);
        QCOMPARE(dec.blocks.size(), 1);

        auto stream = value(
            m_crypto.encryptFileStream(blocks({pattern(chunk + 3)}, u"диск"_s), m_chatKey, {}, chunk + 3));
        const Collected enc = collect(std::move(stream.stream));
        QCOMPARE(enc.error, u"диск"_s);
        QCOMPARE(enc.blocks.size(), 2); // the full chunk's record, not the rest
    }

    void decryptionDiagnostics()
    {
        // Eleven full records and a short one: lines after the 10th and after the short one.
        const qsizetype size = 11 * chunk + 7;
        const Encrypted e = encryptFile(pattern(size));
        // The processed total in each line excludes the record just decrypted: 9 × 65,568 after
        // the tenth, 11 × 65,568 after the twelfth.
        QTest::ignoreMessage(QtInfoMsg,
                             qPrintable(u"Дешифровано блоков: 10. Текущий размер: 65536 байт. "
                                        u"Всего обработано "_s +
                                        QString::number(9 * 65568) + u". Всего "_s + QString::number(size)));
        QTest::ignoreMessage(QtInfoMsg,
                             qPrintable(u"Дешифровано блоков: 12. Текущий размер: 7 байт. "
                                        u"Всего обработано "_s +
                                        QString::number(11 * 65568) + u". Всего "_s + QString::number(size)));
        QTest::ignoreMessage(QtInfoMsg, "ПОТОК ДЕШИФРАЦИИ ЗАВЕРШЕН ПОЛНОСТЬЮ. Всего блоков: 12");
        // Any warning at all fails the test, so the expected info lines are the only output
        // allowed.
        QTest::failOnWarning(QRegularExpression(u"."_s));
        QCOMPARE(decryptFile(e.body, e.encryptedKey, nullptr, size).error, QString());
    }

    // --- device adapters ----------------------------------------------------------------------

    void deviceAdaptersRoundTrip()
    {
        const QByteArray plain = pattern(3 * chunk + 5);
        QBuffer source;
        source.setData(plain);
        QVERIFY(source.open(QIODevice::ReadOnly));
        ProgressLog encProgress;
        auto upload = value(m_crypto.encryptFileDevice(
            &source, m_chatKey,
            [&](qint64 d, qint64 t) {
                encProgress.append({d, t});
            },
            plain.size()));
        // The encrypting device is sequential and reports the full encrypted size before anything
        // is read.
        QIODevice &reader = *upload.device;
        QVERIFY(reader.isSequential());
        QCOMPARE(reader.size(), FileEncryptor::encryptedSize(plain.size()));

        auto readAllInOddSizes = [&] {
            QByteArray body;
            // Read sizes grow as 1, 4, 13, 40, …, capped at 100,000, until the first empty read.
            for (qint64 n = 1;; n = n * 3 + 1) {
                const QByteArray piece = reader.read(std::min<qint64>(n, 100000));
                if (piece.isEmpty())
                    break;
                body += piece;
            }
            return body;
        };
        const QByteArray body = readAllInOddSizes();
        QVERIFY(reader.atEnd());
        QCOMPARE(body.size(), reader.size());
        // Three full chunks give three entries; the 5-byte tail adds none.
        QCOMPARE(encProgress,
                 (ProgressLog{{chunk, plain.size()}, {2 * chunk, plain.size()}, {3 * chunk, plain.size()}}));

        // A re-sent request reads the body again: fresh nonces, the same file key.
        QVERIFY(reader.reset());
        const QByteArray again = readAllInOddSizes();
        QCOMPARE(again.size(), body.size());
        QVERIFY(again != body);

        // Both bodies open under the one wrapped key, so a reset keeps the file key.
        for (const QByteArray &encrypted : {body, again}) {
            QBuffer target;
            QVERIFY(target.open(QIODevice::WriteOnly));
            ProgressLog decProgress;
            auto sink = value(m_crypto.decryptFileDevice(
                &target, m_chatKey, upload.encryptedKey,
                [&](qint64 d, qint64 t) {
                    decProgress.append({d, t});
                },
                std::nullopt));
            for (const QByteArray &piece : unevenBlocks(encrypted))
                QCOMPARE(sink->write(piece), piece.size());
            QVERIFY(sink->finish());
            QCOMPARE(target.data(), plain);
            // Four records give four entries; the first full record reports 65,568.
            QCOMPARE(decProgress.size(), 4);
            QCOMPARE(decProgress.first(), (QPair<qint64, qint64>(65568, -1)));
        }
    }

    void decryptingWriterRefusesDamage()
    {
        const Encrypted e = encryptFile(pattern(2 * chunk + 1));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^КРИТИЧЕСКАЯ ОШИБКА"_s));
        QBuffer target;
        QVERIFY(target.open(QIODevice::WriteOnly));
        auto sink = value(m_crypto.decryptFileDevice(&target, m_chatKey, e.encryptedKey, {}, {}));
        // The writer accepts all bytes it is given; damage surfaces only at finish.
        QCOMPARE(sink->write(e.body.chopped(3)), e.body.size() - 3);
        QVERIFY(!sink->finish());
        QCOMPARE(sink->errorString(), blockError);
        // The two complete records were already written through before the cut third record
        // failed.
        QCOMPARE(target.data(), pattern(2 * chunk));
    }

    // --- master-password backup ---------------------------------------------------------------

    void initAccountSecurityStoresKeyAndBackup()
    {
        // Cleared so the test can see exactly what initAccountSecurity stores.
        m_storage->values.clear();
        const auto result = value(m_crypto.initAccountSecurity(u"мастер"_s));
        // The result holds exactly these two keys; the plain private key goes only to storage.
        QCOMPARE(result.keys(), (QStringList{u"encrypted_private_key"_s, u"public_key"_s}));
        const QString stored = m_storage->values.value(u"private_key"_s);
        const QByteArray privateKey = QByteArray::fromBase64(stored.toLatin1());
        QCOMPARE(privateKey.size(), 32);
        QCOMPARE(value(m_crypto.getPrivateKey()), stored);
        QCOMPARE(result[u"public_key"_s], encodeBase64(x25519PublicKey(privateKey)));

        // Nonce at 0, tag at 12, the 32 key bytes at 28, under PBKDF2 with 600,000 iterations.
        const QByteArray raw = QByteArray::fromBase64(result[u"encrypted_private_key"_s].toLatin1());
        QCOMPARE(raw.size(), 60);
        // PBKDF2-HMAC-SHA256 over the password's UTF-8 with the service's fixed salt, 600,000
        // iterations, 32 bytes.
        const QByteArray key = pbkdf2HmacSha256(u"мастер"_s.toUtf8(), "deveruzuz_riraza", 600000, 32);
        QByteArray plain(32, Qt::Uninitialized);
        QVERIFY(AesGcm(key).decrypt(raw.first(12), raw.sliced(28), raw.sliced(12, 16), plain.data()));
        QCOMPARE(plain, privateKey);

        QCOMPARE(value(m_crypto.decryptPrivateKey(result[u"encrypted_private_key"_s], u"мастер"_s)), stored);
    }

    void backupIterations_data()
    {
        QTest::addColumn<int>("iterations");
        QTest::addColumn<bool>("opens");
        // The rows show backups made with 600,000 or 10,000 iterations open, while 100,000 and
        // 9,999 do not.
        QTest::newRow("600,000") << 600000 << true;
        QTest::newRow("10,000") << 10000 << true;
        QTest::newRow("100,000") << 100000 << false;
        QTest::newRow("9,999") << 9999 << false;
    }

    void backupIterations()
    {
        QFETCH(int, iterations);
        QFETCH(bool, opens);
        const QByteArray privateKey = randomBytes(32);
        const QByteArray key = pbkdf2HmacSha256("pw", "deveruzuz_riraza", iterations, 32);
        // Message layout: nonce, 16 tag bytes, then 32 key bytes.
        QByteArray raw = randomBytes(12) + QByteArray(48, '\0');
        AesGcm(key).encrypt(raw.first(12), privateKey, raw.data() + 28, raw.data() + 12);
        const auto out = run(m_crypto.decryptPrivateKey(encodeBase64(raw), u"pw"_s));
        if (opens) {
            QCOMPARE(out.value, encodeBase64(privateKey));
        } else {
            QCOMPARE(out.value, std::nullopt);
            QCOMPARE(out.error, masterError);
        }
    }

    void backupRefusals_data()
    {
        QTest::addColumn<QString>("backup");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        const QString good = value(m_crypto.encryptPrivateKeyWithPassword(Peer().privateText(), u"верный"_s));
        QTest::newRow("wrong password") << good << u"неверный"_s << masterError;
        QByteArray damaged = QByteArray::fromBase64(good.toLatin1());
        // Byte 40 lies in the sealed key (28 to 59); damage reports the same text as a wrong
        // password.
        damaged[40] = char(damaged[40] ^ 1);
        QTest::newRow("damaged") << QString::fromLatin1(damaged.toBase64()) << u"верный"_s << masterError;
        QTest::newRow("not base64") << u"%%%"_s << u"верный"_s << badBase64Text();
        QTest::newRow("27 bytes") << QString::fromLatin1(QByteArray(27, 'a').toBase64()) << u"верный"_s
                                  << tooShortText();
    }

    void backupRefusals()
    {
        QFETCH(QString, backup);
        QFETCH(QString, password);
        QFETCH(QString, error);
        QCOMPARE(run(m_crypto.decryptPrivateKey(backup, password)).error, error);
    }

    void backupOfAGivenKeyRoundTrips()
    {
        const Peer me;
        const QString backup = value(m_crypto.encryptPrivateKeyWithPassword(me.privateText(), u"p"_s));
        QCOMPARE(QByteArray::fromBase64(backup.toLatin1()).size(), 60);
        // A fresh nonce makes each backup of the same key differ.
        QVERIFY(backup != value(m_crypto.encryptPrivateKeyWithPassword(me.privateText(), u"p"_s)));
        QCOMPARE(value(m_crypto.decryptPrivateKey(backup, u"p"_s)), me.privateText());
        // The private key text must be base64 before it is backed up.
        QCOMPARE(run(m_crypto.encryptPrivateKeyWithPassword(u"not a key"_s, u"p"_s)).error, badBase64Text());
    }

    // A backup or QR payload that authenticates holds a private key only when it is 32 bytes.
    void restoredKeyMustBe32Bytes_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("16 bytes") << 16;
        QTest::newRow("31 bytes") << 31;
        QTest::newRow("33 bytes") << 33;
        QTest::newRow("32 bytes") << 32;
    }

    void restoredKeyMustBe32Bytes()
    {
        QFETCH(int, size);
        const QByteArray content = randomBytes(size);
        // Only 32 bytes of content count as a key; any other length fails as a bad key.
        const std::optional<QString> expected =
            size == 32 ? std::optional(encodeBase64(content)) : std::nullopt;
        const QString error = size == 32 ? QString() : badKeyText();
        // Seals in the message layout, nonce at 0, tag at 12, content at 28.
        const auto seal = [](const QByteArray &key, const QByteArray &plain) {
            QByteArray sealed = randomBytes(12) + QByteArray(16 + plain.size(), '\0');
            AesGcm(key).encrypt(sealed.first(12), plain, sealed.data() + 28, sealed.data() + 12);
            return encodeBase64(sealed);
        };

        // Made with the older iteration count: the first derivation fails, the second opens it.
        const QByteArray backupKey = pbkdf2HmacSha256("pw", "deveruzuz_riraza", 10000, 32);
        const auto backup = run(m_crypto.decryptPrivateKey(seal(backupKey, content), u"pw"_s));
        QCOMPARE(backup.value, expected);
        QCOMPARE(backup.error, error);

        const X25519KeyPair mine = value(m_crypto.generateTempKeyPair());
        const Peer phone;
        // By X25519 symmetry the phone's secret equals the one derived from our temporary key.
        const QString payload = seal(x25519(phone.privateKey, mine.publicKey), content);
        const auto qr = run(m_crypto.decryptPrivateKeyWithEcdh(payload, mine, phone.publicText()));
        QCOMPARE(qr.value, expected);
        QCOMPARE(qr.error, error);
    }

    // --- chat keys ----------------------------------------------------------------------------

    void chatKeyIsTheRawSharedSecretOnBothSides()
    {
        const Peer a, b;
        const QByteArray ab = value(m_crypto.deriveSharedSecret(a.privateText(), b.publicText()));
        const QByteArray ba = value(m_crypto.deriveSharedSecret(b.privateText(), a.publicText()));
        QCOMPARE(ab, ba);
        // The chat key is the raw X25519 output, with no further derivation.
        QCOMPARE(ab, x25519(a.privateKey, b.publicKey));
    }

    void cachedKeyWinsUntilCleared()
    {
        const Peer me, first, second;
        // A contact id caches the derived key for that id.
        const QByteArray k1 = value(m_crypto.deriveSharedSecret(me.privateText(), first.publicText(), 7));
        const QByteArray k2 = x25519(me.privateKey, second.publicKey);
        // Another instance shares the cache; the new public key is not even looked at.
        CryptoService other;
        // The cache is shared across instances and answers before the keys are parsed, so even
        // junk texts return k1.
        QCOMPARE(value(other.deriveSharedSecret(me.privateText(), second.publicText(), 7)), k1);
        QCOMPARE(value(other.deriveSharedSecret(u"junk"_s, u"junk"_s, 7)), k1);
        // Without a contact id nothing is cached or read.
        QCOMPARE(value(m_crypto.deriveSharedSecret(me.privateText(), second.publicText())), k2);
        CryptoService::clearCache();
        QCOMPARE(value(m_crypto.deriveSharedSecret(me.privateText(), second.publicText(), 7)), k2);

        const QByteArray warm = randomBytes(32);
        // Preloads a key for id 8, which then wins over derivation.
        CryptoService::cacheSharedKey(8, warm);
        QCOMPARE(value(m_crypto.deriveSharedSecret(me.privateText(), second.publicText(), 8)), warm);
    }

    void badKeysAreRefused_data()
    {
        QTest::addColumn<QString>("privateKey");
        QTest::addColumn<QString>("publicKey");
        QTest::addColumn<QString>("error");
        const Peer p;
        QTest::newRow("public not base64") << p.privateText() << u"*"_s << badBase64Text();
        QTest::newRow("public 31 bytes")
            << p.privateText() << QString::fromLatin1(randomBytes(31).toBase64()) << badKeyText();
        QTest::newRow("private 33 bytes")
            << QString::fromLatin1(randomBytes(33).toBase64()) << p.publicText() << badKeyText();
        QTest::newRow("low-order public key")
            << p.privateText() << QString::fromLatin1(QByteArray(32, '\0').toBase64()) << badKeyText();
    }

    void badKeysAreRefused()
    {
        QFETCH(QString, privateKey);
        QFETCH(QString, publicKey);
        QFETCH(QString, error);
        QCOMPARE(run(m_crypto.deriveSharedSecret(privateKey, publicKey, 9)).error, error);
        // A failure caches nothing.
        const Peer p;
        // After the failed call, id 9 still derives a fresh 32-byte key.
        QCOMPARE(value(m_crypto.deriveSharedSecret(p.privateText(), Peer().publicText(), 9)).size(), 32);
    }

    // --- chat-list previews ------------------------------------------------------------------

    void bulkDecryptContacts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("unchanged");
        QTest::addColumn<QString>("expected"); // lastMessage afterwards
        // A failed preview becomes this prefix, the error text and a closing bracket.
        const QString failed = u"[не удалось расшифровать: Exception: "_s;
        // Nothing would ever decrypt it: settled, never left decrypting.
        QTest::newRow("no public key") << u"noKey"_s << false
                                       << failed + u"Публичный ключ собеседника не найден]"_s;
        QTest::newRow("no preview") << u"noPreview"_s << true << QString();
        QTest::newRow("ciphertext") << u"cipher"_s << false << u"последнее"_s;
        QTest::newRow("cached key wins") << u"cached"_s << false << u"из кэша"_s;
        QTest::newRow("plain-text preview") << u"plain"_s << false << failed + badBase64Text() + u"]"_s;
        QTest::newRow("short preview") << u"short"_s << false << failed + tooShortText() + u"]"_s;
        QTest::newRow("another key") << u"otherKey"_s << false << failed + authFailedText() + u"]"_s;
        QTest::newRow("bad public key") << u"badKey"_s << false << failed + badKeyText() + u"]"_s;
    }

    void bulkDecryptContacts()
    {
        QFETCH(QString, kind);
        QFETCH(bool, unchanged);
        QFETCH(QString, expected);
        const Peer me, peer;
        // The key both sides would use, so a seal under it opens normally.
        const QByteArray chatKey = x25519(me.privateKey, peer.publicKey);
        const QByteArray cachedKey = randomBytes(32);
        const auto seal = [](const QString &text, const QByteArray &key) {
            return value(CryptoService().encryptMessage(text, key));
        };

        Contact::Fields f;
        f.id = 42;
        f.username = u"u"_s;
        f.unreadCount = 3;
        f.lastMessageId = 9;
        f.lastMessageType = MessageType::image;
        f.publicKey = peer.publicText();
        f.lastMessage = seal(u"последнее"_s, chatKey);
        BulkDecryptArgs args;
        args.privKey = me.privateText();
        if (kind == u"noKey"_s)
            f.publicKey.reset();
        else if (kind == u"noPreview"_s)
            f.lastMessage.reset();
        else if (kind == u"cached"_s) {
            f.lastMessage = seal(u"из кэша"_s, cachedKey);
            // Keys passed in args.cache are used in place of derivation.
            args.cache.insert(42, cachedKey);
        } else if (kind == u"plain"_s)
            f.lastMessage = u"привет"_s;
        else if (kind == u"short"_s)
            f.lastMessage = u"dGVzdA=="_s;
        else if (kind == u"otherKey"_s)
            f.lastMessage = seal(u"x"_s, randomBytes(32));
        else if (kind == u"badKey"_s)
            f.publicKey = QString::fromLatin1(randomBytes(16).toBase64());

        // Neighbours that stay as they are show that order and count are kept.
        Contact::Fields before, after;
        before.id = 1;
        after.id = 2;
        args.contacts = {Contact(before), Contact(f), Contact(after)};
        const auto out = value(CryptoService::bulkDecryptContacts(args));
        QCOMPARE(out.size(), 3);
        QVERIFY(out[0].fields() == before);
        QVERIFY(out[2].fields() == after);
        if (unchanged) {
            QVERIFY(out[1].fields() == f);
        } else {
            Contact::Fields want = f;
            want.lastMessage = expected;
            // Every row that changes the preview also marks it decrypted, failures included.
            want.isLastMsgDecrypted = true;
            QCOMPARE(out[1].lastMessage(), std::optional<QString>(expected));
            QVERIFY(out[1].fields() == want);
        }
        // Keys computed there never reach the process-wide cache.
        QVERIFY(!run(m_crypto.deriveSharedSecret(u"junk"_s, u"junk"_s, 42)).error.isEmpty());
    }

    void bulkDecryptContactsFailsOnABadPrivateKey()
    {
        BulkDecryptArgs args;
        // AAAA decodes to 3 bytes, not a 32-byte key, failing the whole call rather than one
        // contact.
        args.privKey = u"AAAA"_s;
        args.contacts = {Contact()};
        QCOMPARE(run(CryptoService::bulkDecryptContacts(args)).error, badKeyText());
    }

    // --- QR key transfer ----------------------------------------------------------------------

    void qrKeyTransfer()
    {
        const X25519KeyPair mine = value(m_crypto.generateTempKeyPair());
        QCOMPARE(mine.privateKey.size(), 32);
        QCOMPARE(mine.publicKey, x25519PublicKey(mine.privateKey));
        QCOMPARE(QByteArray::fromBase64(mine.publicKeyBase64().toLatin1()), mine.publicKey);
        // Each temporary pair is freshly random.
        QVERIFY(value(m_crypto.generateTempKeyPair()).privateKey != mine.privateKey);

        // The phone seals the account key under X25519(phone temp, our temp), text layout.
        const Peer phone, account;
        const QByteArray raw = x25519(phone.privateKey, mine.publicKey);
        QByteArray payload = randomBytes(12) + QByteArray(48, '\0');
        // 32-byte account key sealed at offset 28 with the tag at 12.
        AesGcm(raw).encrypt(payload.first(12), account.privateKey, payload.data() + 28, payload.data() + 12);
        QCOMPARE(value(m_crypto.decryptPrivateKeyWithEcdh(encodeBase64(payload), mine, phone.publicText())),
                 account.privateText());

        // Byte 30 is inside the sealed key, so authentication fails.
        payload[30] = char(payload[30] ^ 1);
        QCOMPARE(
            run(m_crypto.decryptPrivateKeyWithEcdh(encodeBase64(payload), mine, phone.publicText())).error,
            authFailedText());
        // A malformed phone public key or payload is refused as bad base64 before any decryption.
        QCOMPARE(run(m_crypto.decryptPrivateKeyWithEcdh(encodeBase64(payload), mine, u"x"_s)).error,
                 badBase64Text());
        QCOMPARE(run(m_crypto.decryptPrivateKeyWithEcdh(u"x"_s, mine, phone.publicText())).error,
                 badBase64Text());
    }
};

QTEST_GUILESS_MAIN(TstCrypto)
#include "tst_crypto.moc"
