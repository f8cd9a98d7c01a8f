#pragma once

// The encrypted file body: records of [length L, 4 bytes big-endian][nonce 12][ciphertext][tag 16],
// one per 65,536-byte chunk of the plaintext. Both directions work on bounded buffers, so a file
// of any size goes through in constant memory.

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>

#include <functional>
#include <memory>
#include <optional>

class AppError;
namespace CryptoPrimitives {
class AesGcm;
}

// Called with the bytes processed so far and the total size (−1 when unknown).
using ProgressCallback = std::function<void(qint64 processed, qint64 total)>;

class FileEncryptor
{
public:
    static constexpr qsizetype chunkSize = 65536;
    static constexpr qsizetype recordOverhead = 28;

    explicit FileEncryptor(QByteArrayView fileKey);
    ~FileEncryptor();
    FileEncryptor(const FileEncryptor &) = delete;
    FileEncryptor &operator=(const FileEncryptor &) = delete;

    // Encrypts plain bytes from the front of input, removing what it took, and stops as soon as
    // a full chunk has made a record: true then, and header() and takeRecord() give it. Call
    // again with the rest until it answers false.
    bool feed(QByteArrayView &input);
    // End of the plaintext: true when a last, shorter record is ready.
    bool finish();

    // The ready record's length header (4 bytes) and the record itself (nonce, ciphertext, tag),
    // in either order.
    QByteArray header() const;
    QByteArray takeRecord();

    // Plain bytes in full chunks so far (grows by 65,536 per full record).
    qint64 processed() const { return m_processed; }

    // Exact length of the encrypted body of a plaintext of plainSize bytes.
    static qint64 encryptedSize(qint64 plainSize);
    // The plain length of a body of that encrypted length: each record adds its header, nonce
    // and tag. None for a length no body can have.
    static std::optional<qint64> plainSize(qint64 encryptedSize);

private:
    void startRecord();
    void closeRecord();

    std::unique_ptr<CryptoPrimitives::AesGcm> m_gcm;
    QByteArray m_record;    // the record being built, ciphertext written in place
    qsizetype m_filled = 0; // plain bytes in it
    quint32 m_recordLength = 0;
    bool m_open = false;
    qint64 m_processed = 0;
};

class FileDecryptor
{
public:
    static constexpr quint32 maxRecordLength = 512000;

    FileDecryptor(QByteArrayView fileKey, ProgressCallback onProgress, std::optional<qint64> totalSize);
    ~FileDecryptor();
    FileDecryptor(const FileDecryptor &) = delete;
    FileDecryptor &operator=(const FileDecryptor &) = delete;

    // Consumes encrypted bytes from the front of input and stops as soon as one record has been
    // decrypted and authenticated: true then, and takePlain() gives its plaintext. A bad length
    // header or record throws AppError. Nothing unauthenticated ever leaves.
    bool feed(QByteArrayView &input);
    QByteArray takePlain();
    // The record's plaintext in place, until the next feed(): its buffer serves the next record.
    QByteArrayView plain() const { return QByteArrayView(m_plain).sliced(m_start); }
    // With gathering on, the plaintext of each authenticated record stays after the one before,
    // so that several go out at once: gathered() is all of it since the last dropGathered().
    void setGathering(bool on) { m_gathering = on; }
    QByteArrayView gathered() const { return QByteArrayView(m_plain.constData(), m_gathered); }
    void dropGathered();
    // End of the input: throws AppError when bytes of an unfinished record remain.
    void finish();

    int records() const { return m_records; }
    qint64 consumed() const { return m_consumed; }

    // The diagnostic line of a failed decryption stream.
    static void logFailure(const QString &text);

private:
    enum class Stage
    {
        header,
        nonce,
        cipher,
        tag
    };
    qsizetype collect(QByteArrayView &input, char *to, qsizetype need);
    void startCipher();
    void closeRecord();

    std::unique_ptr<CryptoPrimitives::AesGcm> m_gcm;
    ProgressCallback m_onProgress;
    std::optional<qint64> m_totalSize;
    Stage m_stage = Stage::header;
    char m_small[16]; // header, nonce or tag being collected
    qsizetype m_smallFill = 0;
    quint32 m_length = 0;
    QByteArray m_plain;
    qsizetype m_start = 0;    // where the record being decrypted begins in m_plain
    qsizetype m_gathered = 0; // authenticated bytes in front of it
    bool m_gathering = false;
    qsizetype m_cipherFill = 0;
    int m_records = 0;
    qint64 m_consumed = 0;
};

// A sequential read device that yields the encrypted body of a plaintext source, a record at a
// time: the body of a multipart upload. size() is exact when the source's size is known, and
// reset() starts over (fresh nonces, same file key) for a re-sent request. The source must stay
// open for the device's lifetime.
class EncryptingFileReader : public QIODevice
{
    Q_OBJECT
public:
    EncryptingFileReader(QIODevice *source, QByteArray fileKey, ProgressCallback onProgress, qint64 totalSize,
                         QObject *parent = nullptr);
    ~EncryptingFileReader() override;

    bool isSequential() const override { return true; }
    qint64 size() const override;
    qint64 bytesAvailable() const override;
    bool atEnd() const override;
    bool reset() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool fill();

    QIODevice *m_source;
    QByteArray m_fileKey;
    ProgressCallback m_onProgress;
    qint64 m_totalSize;
    qint64 m_sourceStart;
    std::unique_ptr<FileEncryptor> m_encryptor;
    QByteArray m_input;    // the last block read from the source
    QByteArrayView m_rest; // its part not yet encrypted
    QByteArray m_header;   // the ready record, read out header first
    QByteArray m_record;
    qsizetype m_outPos = 0;
    bool m_sourceDone = false;
    bool m_finished = false;
};

// A write-only device that decrypts the encrypted body written to it and writes each
// authenticated record's plaintext to target (the downloaded file). A failure makes write()
// answer −1 with errorString() set; finish() must be called at the end of the input and answers
// false when the body was damaged or cut short.
class DecryptingFileWriter : public QIODevice
{
    Q_OBJECT
public:
    DecryptingFileWriter(QIODevice *target, QByteArrayView fileKey, ProgressCallback onProgress,
                         std::optional<qint64> totalSize, QObject *parent = nullptr);
    ~DecryptingFileWriter() override;

    bool isSequential() const override { return true; }
    bool finish();
    bool failed() const { return m_failed; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    static constexpr qsizetype gatherBound = qsizetype(1) << 20;

    void fail(const AppError &error);

    QIODevice *m_target;
    FileDecryptor m_decryptor;
    bool m_failed = false;
};
