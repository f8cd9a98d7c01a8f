/*
 * Turns file plaintext into length-prefixed AES-GCM records and back. FileEncryptor fills one
 * chunk-sized record at a time, each under a fresh random nonce. FileDecryptor is a four-stage
 * state machine (header, nonce, ciphertext, tag) that accepts input split at any byte and releases
 * plaintext only once a record's tag matches. EncryptingFileReader pulls blocks from a source,
 * feeds them to a FileEncryptor and reads out header then record. DecryptingFileWriter pushes
 * written bytes into a FileDecryptor with gathering on and writes batches of authenticated
 * plaintext to its target. In both directions feed() is called until it answers false, and
 * finish() is called once at the end of the input.
 */
#include "domain/services/file_cipher.h"

#include "core/app_error.h"
#include "domain/services/crypto_primitives.h"

#include <QDebug>
#include <QtEndian>

#include <cstring>

using namespace Qt::StringLiterals;
using namespace CryptoPrimitives;

namespace {

// The message for malformed or truncated framing, as opposed to the authentication failure thrown
// when a tag does not match.
QString badBlockText()
{
    return u"Неверный формат зашифрованного блока"_s;
}

} // namespace

FileEncryptor::FileEncryptor(QByteArrayView fileKey) : m_gcm(std::make_unique<AesGcm>(fileKey)) {}

FileEncryptor::~FileEncryptor() = default;

void FileEncryptor::startRecord()
{
    // Sized for a full chunk; a last, shorter record is cut down when it closes.
    m_record = QByteArray(nonceSize + chunkSize + tagSize, Qt::Uninitialized);
    // The nonce is written into the record's own first bytes, so the record needs no separate
    // nonce buffer.
    fillRandom(m_record.data(), nonceSize);
    m_gcm->beginEncrypt(QByteArrayView(m_record.constData(), nonceSize));
    m_filled = 0;
    m_open = true;
}

void FileEncryptor::closeRecord()
{
    // The tag lands right after the m_filled ciphertext bytes. A last chunk of 1,000 bytes gives
    // 12 + 1,000 + 16 = 1,028, and header() encodes that 1,028, which excludes the header's own 4
    // bytes.
    m_gcm->finishEncrypt(m_record.data() + nonceSize + m_filled);
    m_record.truncate(nonceSize + m_filled + tagSize);
    m_recordLength = quint32(m_record.size());
    m_open = false;
}

// A true answer leaves the rest of input unconsumed. The record must be taken before the next
// call, since startRecord() replaces m_record.
bool FileEncryptor::feed(QByteArrayView &input)
{
    while (!input.isEmpty()) {
        if (!m_open)
            startRecord();
        // With 60,000 bytes already filled and 10,000 offered, 5,536 are taken, the record closes,
        // and 4,464 stay in input.
        const qsizetype n = std::min(input.size(), chunkSize - m_filled);
        m_gcm->update(input.first(n), m_record.data() + nonceSize + m_filled);
        m_filled += n;
        input = input.sliced(n);
        if (m_filled == chunkSize) {
            closeRecord();
            // Only full chunks count here, and finish() adds nothing, so processed() is always a
            // multiple of 65,536.
            m_processed += chunkSize;
            return true;
        }
    }
    return false;
}

bool FileEncryptor::finish()
{
    // When the plaintext is a multiple of chunkSize, including zero, no record is open and
    // finish() answers false. An empty plaintext thus gives an empty body.
    if (!m_open)
        return false;
    closeRecord();
    return true;
}

QByteArray FileEncryptor::header() const
{
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(m_recordLength, out.data());
    return out;
}

std::optional<qint64> FileEncryptor::plainSize(qint64 encryptedSize)
{
    // Each record costs 32 bytes of framing, so a full record is 65,568 bytes.
    constexpr qint64 perRecord = 4 + recordOverhead;
    if (encryptedSize < 0)
        return std::nullopt;
    const qint64 rest = encryptedSize % (perRecord + chunkSize);
    // A remainder of 1 to 32 bytes would be a record without plaintext, which the encryptor never
    // makes. Example: 65,700 leaves a remainder of 132, which means 2 records, so 65,700 − 64 =
    // 65,636.
    if (rest != 0 && rest <= perRecord)
        return std::nullopt;
    return encryptedSize - (encryptedSize / (perRecord + chunkSize) + (rest ? 1 : 0)) * perRecord;
}

QByteArray FileEncryptor::takeRecord()
{
    return std::exchange(m_record, QByteArray());
}

qint64 FileEncryptor::encryptedSize(qint64 plainSize)
{
    // Example: 70,000 is one full record of 65,568 plus 4,464 + 32 = 4,496, giving 70,064. Zero
    // gives zero.
    const qint64 rest = plainSize % chunkSize;
    return plainSize / chunkSize * (4 + recordOverhead + chunkSize) + (rest ? 4 + recordOverhead + rest : 0);
}

FileDecryptor::FileDecryptor(QByteArrayView fileKey, ProgressCallback onProgress,
                             std::optional<qint64> totalSize)
    : m_gcm(std::make_unique<AesGcm>(fileKey)), m_onProgress(std::move(onProgress)), m_totalSize(totalSize)
{
}

FileDecryptor::~FileDecryptor() = default;

qsizetype FileDecryptor::collect(QByteArrayView &input, char *to, qsizetype need)
{
    // Takes only what is still missing and answers the total collected so far. The caller resets
    // m_smallFill once it reaches need, so a header, nonce or tag split across feed() calls still
    // assembles.
    const qsizetype n = std::min(input.size(), need - m_smallFill);
    std::memcpy(to + m_smallFill, input.data(), size_t(n));
    m_smallFill += n;
    input = input.sliced(n);
    return m_smallFill;
}

void FileDecryptor::startCipher()
{
    m_gcm->beginDecrypt(QByteArrayView(m_small, nonceSize));
    // Kept from the record before unless it was taken; gathered records stay in front of it.
    m_start = m_gathering ? m_gathered : 0;
    // Room is made for this record's ciphertext after m_start: a length of 65,564 adds 65,536
    // bytes.
    m_plain.resize(m_start + qsizetype(m_length) - FileEncryptor::recordOverhead);
    m_cipherFill = 0;
}

bool FileDecryptor::feed(QByteArrayView &input)
{
    while (!input.isEmpty()) {
        switch (m_stage) {
        case Stage::header:
            if (collect(input, m_small, 4) < 4)
                return false;
            m_smallFill = 0;
            m_length = qFromBigEndian<quint32>(m_small);
            // The length sizes m_plain in startCipher(), so it is bounded before any allocation.
            if (m_length == 0 || m_length > maxRecordLength) {
                qInfo().noquote() << u"ОШИБКА: Неверный заголовок длины чанка: "_s +
                                         QString::number(m_length) +
                                         u" байт. Возможно, файл зашифрован старым методом!"_s;
                throw AppError(badBlockText());
            }
            // Too short to hold a nonce and a tag: it can never authenticate.
            if (m_length < quint32(FileEncryptor::recordOverhead))
                throw AppError(badBlockText());
            m_stage = Stage::nonce;
            break;
        case Stage::nonce:
            if (collect(input, m_small, nonceSize) < nonceSize)
                return false;
            m_smallFill = 0;
            startCipher();
            // A record of 28 bytes has no ciphertext: its tag follows the nonce at once.
            m_stage = m_plain.size() == m_start ? Stage::tag : Stage::cipher;
            break;
        case Stage::cipher: {
            // Decrypted in place into the record's buffer; released only once the tag matches.
            const qsizetype n = std::min(input.size(), m_plain.size() - m_start - m_cipherFill);
            m_gcm->update(input.first(n), m_plain.data() + m_start + m_cipherFill);
            m_cipherFill += n;
            input = input.sliced(n);
            // The ciphertext is in; only the 16 tag bytes remain.
            if (m_start + m_cipherFill == m_plain.size())
                m_stage = Stage::tag;
            break;
        }
        case Stage::tag:
            if (collect(input, m_small, tagSize) < tagSize)
                return false;
            m_smallFill = 0;
            m_stage = Stage::header;
            // The stage is already back at header. On a mismatch the whole buffer, including
            // gathered bytes not yet dropped, is discarded, so nothing of this write leaves
            // through gathered() or plain().
            if (!m_gcm->finishDecrypt(QByteArrayView(m_small, tagSize))) {
                m_plain.clear();
                m_start = m_gathered = 0;
                throw AppError(authFailedText());
            }
            // Without gathering, m_start stays 0 and the next record decrypts over the same bytes,
            // so plain() or takePlain() must be read before the next feed().
            if (m_gathering)
                m_gathered = m_plain.size();
            closeRecord();
            return true;
        }
    }
    return false;
}

void FileDecryptor::closeRecord()
{
    ++m_records;
    const qint64 before = m_consumed;
    // Progress counts encrypted bytes, header included, which is what totalSize is compared with.
    m_consumed += qint64(m_length) + 4;
    const qint64 total = m_totalSize.value_or(-1);
    if (m_onProgress)
        m_onProgress(m_consumed, total);
    // Logs every tenth record and every short one, normally the last.
    if (m_records % 10 == 0 || m_length < quint32(FileEncryptor::chunkSize)) {
        qInfo().noquote() << u"Дешифровано блоков: "_s + QString::number(m_records) +
                                 u". Текущий размер: "_s + QString::number(m_plain.size() - m_start) +
                                 u" байт. Всего обработано "_s + QString::number(before) + u". Всего "_s +
                                 QString::number(total);
    }
}

void FileDecryptor::dropGathered()
{
    // The record being decrypted moves to the front; its bytes are not yet released.
    const qsizetype open = m_plain.size() - m_gathered;
    // Example: with 65,536 bytes gathered and a record half decrypted after them, the open
    // record's buffer moves to offset 0 and m_start becomes 0. Its m_cipherFill stays valid
    // because it is relative to m_start.
    if (m_gathered > 0 && open > 0)
        std::memmove(m_plain.data(), m_plain.constData() + m_gathered, size_t(open));
    m_plain.resize(open);
    m_start = m_start >= m_gathered ? m_start - m_gathered : 0;
    m_gathered = 0;
}

QByteArray FileDecryptor::takePlain()
{
    // Moves the whole buffer out; the next record allocates anew.
    return std::exchange(m_plain, QByteArray());
}

void FileDecryptor::finish()
{
    // A body cut inside a record must not pass for a whole file.
    if (m_stage != Stage::header || m_smallFill > 0)
        throw AppError(badBlockText());
    qInfo().noquote() << u"ПОТОК ДЕШИФРАЦИИ ЗАВЕРШЕН ПОЛНОСТЬЮ. Всего блоков: "_s +
                             QString::number(m_records);
}

void FileDecryptor::logFailure(const QString &text)
{
    qInfo().noquote() << u"КРИТИЧЕСКАЯ ОШИБКА ВНУТРИ КРИПТОСТРИМА: "_s + text;
}

EncryptingFileReader::EncryptingFileReader(QIODevice *source, QByteArray fileKey, ProgressCallback onProgress,
                                           qint64 totalSize, QObject *parent)
    : QIODevice(parent), m_source(source), m_fileKey(std::move(fileKey)), m_onProgress(std::move(onProgress)),
      m_totalSize(totalSize), m_sourceStart(source->isSequential() ? 0 : source->pos()),
      m_encryptor(std::make_unique<FileEncryptor>(m_fileKey))
{
    // Unbuffered, so every read reaches readData().
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

EncryptingFileReader::~EncryptingFileReader() = default;

qint64 EncryptingFileReader::size() const
{
    // Prefers the given total, then a random-access source's remaining length. A sequential source
    // of unknown size reports only the bytes already encrypted and not yet read.
    if (m_totalSize >= 0)
        return FileEncryptor::encryptedSize(m_totalSize);
    if (!m_source->isSequential())
        return FileEncryptor::encryptedSize(m_source->size() - m_sourceStart);
    return bytesAvailable();
}

qint64 EncryptingFileReader::bytesAvailable() const
{
    // The unread part of the ready header and record.
    return m_header.size() + m_record.size() - m_outPos + QIODevice::bytesAvailable();
}

bool EncryptingFileReader::atEnd() const
{
    return m_finished && m_outPos == m_header.size() + m_record.size() && QIODevice::bytesAvailable() == 0;
}

bool EncryptingFileReader::reset()
{
    if (!m_source->isSequential() && !m_source->seek(m_sourceStart))
        return false;
    if (m_source->isSequential() && m_sourceStart != 0)
        return false;
    // A fresh encryptor means new nonces for every record, while the file key, and so the wrapped
    // key already answered, stays the same.
    m_encryptor = std::make_unique<FileEncryptor>(m_fileKey);
    m_rest = {};
    m_header.clear();
    m_record.clear();
    m_outPos = 0;
    m_sourceDone = false;
    m_finished = false;
    return true;
}

// Answers false at the end of the body or on a read error. For a 100-byte source: read 100, feed()
// false, read 0 so the source is done, finish() true gives a 128-byte record; the next call
// answers false.
bool EncryptingFileReader::fill()
{
    m_header.clear();
    m_record.clear();
    m_outPos = 0;
    for (;;) {
        if (m_encryptor->feed(m_rest)) {
            m_header = m_encryptor->header();
            m_record = m_encryptor->takeRecord();
            if (m_onProgress)
                m_onProgress(m_encryptor->processed(), m_totalSize);
            return true;
        }
        if (m_sourceDone) {
            if (m_finished)
                return false;
            m_finished = true;
            if (!m_encryptor->finish())
                return false;
            m_header = m_encryptor->header();
            m_record = m_encryptor->takeRecord();
            return true;
        }
        // m_rest is spent here, so the block can be refilled in place.
        m_input.resize(FileEncryptor::chunkSize);
        const qint64 n = m_source->read(m_input.data(), m_input.size());
        if (n < 0) {
            setErrorString(m_source->errorString());
            // Both flags are set so that later reads end with −1.
            m_sourceDone = m_finished = true;
            return false;
        }
        if (n == 0)
            m_sourceDone = true;
        m_rest = QByteArrayView(m_input.constData(), n);
    }
}

qint64 EncryptingFileReader::readData(char *data, qint64 maxSize)
{
    qint64 done = 0;
    while (done < maxSize) {
        if (m_outPos == m_header.size() + m_record.size() && !fill())
            break;
        const bool inHeader = m_outPos < m_header.size();
        const QByteArray &piece = inHeader ? m_header : m_record;
        const qsizetype at = inHeader ? m_outPos : m_outPos - m_header.size();
        const qsizetype n = qsizetype(std::min<qint64>(maxSize - done, piece.size() - at));
        std::memcpy(data + done, piece.constData() + at, size_t(n));
        m_outPos += n;
        done += n;
    }
    // −1 only when nothing was copied and the body is finished; otherwise a short count.
    if (done == 0 && m_finished)
        return -1;
    return done;
}

qint64 EncryptingFileReader::writeData(const char *, qint64)
{
    // Read-only device.
    return -1;
}

DecryptingFileWriter::DecryptingFileWriter(QIODevice *target, QByteArrayView fileKey,
                                           ProgressCallback onProgress, std::optional<qint64> totalSize,
                                           QObject *parent)
    : QIODevice(parent), m_target(target), m_decryptor(fileKey, std::move(onProgress), totalSize)
{
    // Gathering lets several records reach the target in one write.
    m_decryptor.setGathering(true);
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

DecryptingFileWriter::~DecryptingFileWriter() = default;

void DecryptingFileWriter::fail(const AppError &error)
{
    // Sticky: every later write() and finish() fails.
    m_failed = true;
    setErrorString(error.message());
    FileDecryptor::logFailure(error.text());
}

qint64 DecryptingFileWriter::writeData(const char *data, qint64 size)
{
    if (m_failed)
        return -1;
    QByteArrayView input(data, size);
    try {
        // The records of one write go to the file in one piece, up to a bound: a file written
        // unbuffered then takes a few large writes instead of one per record.
        while (!input.isEmpty()) {
            // Stops when the input is spent inside a record or the gathered bytes reach 1 MiB.
            // With full records that is 16 records, 1,048,576 bytes, per write to the target.
            while (m_decryptor.feed(input) && m_decryptor.gathered().size() < gatherBound) {
            }
            const QByteArrayView plain = m_decryptor.gathered();
            // A short write to the target fails the stream with the target's error text.
            if (!plain.isEmpty() && m_target->write(plain.data(), plain.size()) != plain.size())
                throw AppError(m_target->errorString());
            m_decryptor.dropGathered();
        }
    } catch (const AppError &e) {
        fail(e);
        return -1;
    }
    return size;
}

bool DecryptingFileWriter::finish()
{
    if (m_failed)
        return false;
    try {
        // Catches a body cut inside a record.
        m_decryptor.finish();
    } catch (const AppError &e) {
        fail(e);
        return false;
    }
    return true;
}

qint64 DecryptingFileWriter::readData(char *, qint64)
{
    // Write-only device.
    return -1;
}
