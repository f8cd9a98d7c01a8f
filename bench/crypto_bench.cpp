// The file-body streams against raw OpenSSL AES-256-GCM over the same 64 KiB chunks, and the
// chat-list preview decryption over 1,000 contacts.

#include "domain/services/crypto_primitives.h"
#include "domain/services/crypto_service.h"

#include "bench_report.h"

#include <QBuffer>
#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <iostream>

namespace {

// Each encrypted record that rawDecrypt steps over is 4 + 12 + chunk + 16 bytes: a 4-byte prefix,
// the nonce, the ciphertext and the GCM tag, so 65,568 bytes per 64 KiB of plaintext.
constexpr qsizetype chunk = 65536;
// An exact multiple of chunk, so every block is full; rawEncrypt and rawDecrypt pass int(chunk)
// for each block and rely on that.
constexpr qsizetype fileSize = 256 * chunk; // 16 MiB

const QByteArray &plainFile()
{
    // Generated once per process on first call, so every benchmark encrypts the same bytes.
    static const QByteArray data = CryptoPrimitives::randomBytes(fileSize);
    return data;
}

const QByteArray &fileKey()
{
    // 32 bytes is the AES-256 key length; the raw and the service paths share this key.
    static const QByteArray key = CryptoPrimitives::randomBytes(32);
    return key;
}

// The input a reader hands over: the buffer in 64 KiB blocks, without copies.
QCoro::AsyncGenerator<QByteArray> blocksOf(const QByteArray &data)
{
    for (qsizetype at = 0; at < data.size(); at += chunk) {
        // fromRawData copies nothing, so data must outlive the generator; both callers pass static
        // buffers. The last block is shortened to what is left when the size is not a multiple of
        // chunk.
        QByteArray block = QByteArray::fromRawData(data.constData() + at, std::min(chunk, data.size() - at));
        co_yield block;
    }
}

// Consumes the whole generator and returns the byte count, which streamDecrypt compares with
// fileSize and streamEncrypt keeps from being optimized away.
QCoro::Task<qint64> drain(QCoro::AsyncGenerator<QByteArray> gen)
{
    qint64 total = 0;
    for (auto it = co_await gen.begin(); it != gen.end(); co_await ++it)
        total += (*it).size();
    co_return total;
}

// Owns one AES-256-GCM cipher and context for a benchmark's lifetime and frees both on scope exit.
struct CipherCtx
{
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx()
    {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
};

const unsigned char *u8(const char *p)
{
    return reinterpret_cast<const unsigned char *>(p);
}

// The reference: what EVP does for the same chunks with a fresh nonce each, into one buffer.
void rawEncrypt(benchmark::State &state)
{
    const QByteArray &plain = plainFile();
    // Room for one record: 12-byte nonce, chunk bytes of ciphertext, 16-byte tag.
    QByteArray out(chunk + 28, Qt::Uninitialized);
    CipherCtx c;
    // The key is set once; each chunk below re-initializes only the IV.
    EVP_EncryptInit_ex(c.ctx, c.cipher, nullptr, u8(fileKey().constData()), nullptr);
    for (auto _ : state) {
        for (qsizetype at = 0; at < plain.size(); at += chunk) {
            unsigned char *o = reinterpret_cast<unsigned char *>(out.data());
            // The random nonce is written straight into the output and then used as the IV, as a
            // record carries it.
            RAND_bytes(o, 12);
            int n = 0;
            EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, nullptr, o);
            EVP_EncryptUpdate(c.ctx, o + 12, &n, u8(plain.constData() + at), int(chunk));
            // GCM emits no bytes at Final, so n is only overwritten here.
            EVP_EncryptFinal_ex(c.ctx, o + 12 + n, &n);
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, 16, o + 12 + chunk);
        }
        // Every chunk overwrites the same buffer; this keeps the writes observable.
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * plain.size());
}

const QByteArray &encryptedFile()
{
    // Built once by the lambda; rawDecrypt, streamDecrypt and deviceDecrypt all read this body,
    // and rawDecrypt obtains it before its timed loop.
    static const QByteArray body = [] {
        FileEncryptor encryptor(fileKey());
        QByteArray out;
        QByteArrayView rest(plainFile());
        while (encryptor.feed(rest))
            out += encryptor.header() + encryptor.takeRecord();
        return out;
    }();
    return body;
}

void rawDecrypt(benchmark::State &state)
{
    const QByteArray &body = encryptedFile();
    QByteArray out(chunk, Qt::Uninitialized);
    CipherCtx c;
    EVP_DecryptInit_ex(c.ctx, c.cipher, nullptr, u8(fileKey().constData()), nullptr);
    for (auto _ : state) {
        // Steps record by record: 256 records of 65,568 bytes for the 16 MiB file.
        for (qsizetype at = 0; at < body.size(); at += 4 + 28 + chunk) {
            // Skips the 4-byte prefix; r is the nonce, r + 12 the ciphertext, r + 12 + chunk the
            // tag.
            const unsigned char *r = u8(body.constData() + at + 4);
            int n = 0;
            EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, nullptr, r);
            EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char *>(out.data()), &n, r + 12, int(chunk));
            // The expected tag must be set before Final, which verifies it.
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char *>(r + 12 + chunk));
            if (EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char *>(out.data()) + n, &n) != 1)
                state.SkipWithError("tag mismatch");
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Counted in plaintext bytes, like the encrypt side, so the ratios compare equal amounts of
    // data.
    state.SetBytesProcessed(state.iterations() * fileSize);
}

void streamEncrypt(benchmark::State &state)
{
    CryptoService crypto;
    const QByteArray chatKey = CryptoPrimitives::randomBytes(32);
    for (auto _ : state) {
        // A no-op progress callback; waitFor blocks until the task produces the stream, and the
        // drain below is also timed.
        auto stream = QCoro::waitFor(crypto.encryptFileStream(
            blocksOf(plainFile()), chatKey, [](qint64, qint64) {}, fileSize));
        benchmark::DoNotOptimize(QCoro::waitFor(drain(std::move(stream.stream))));
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

void streamDecrypt(benchmark::State &state)
{
    CryptoService crypto;
    const QByteArray chatKey = CryptoPrimitives::randomBytes(32);
    // The file key is wrapped with the chat key once, outside the timed loop; the stream receives
    // the wrapped form.
    const QString wrapped = *QCoro::waitFor(crypto.encryptAesKey(fileKey(), chatKey));
    for (auto _ : state) {
        auto plain = crypto.decryptFileStream(
            blocksOf(encryptedFile()), chatKey, wrapped, [](qint64, qint64) {}, fileSize);
        // A decryption that stops early gives fewer than fileSize bytes and marks the run as
        // failed.
        if (QCoro::waitFor(drain(std::move(plain))) != fileSize)
            state.SkipWithError("short output");
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

void deviceEncrypt(benchmark::State &state)
{
    QByteArray out(chunk, Qt::Uninitialized);
    for (auto _ : state) {
        // A new source each iteration so reading starts from offset 0; its setup is inside the
        // timed region.
        QBuffer source;
        source.setData(plainFile());
        source.open(QIODevice::ReadOnly);
        EncryptingFileReader reader(&source, fileKey(), {}, fileSize);
        // Reads until read returns 0 or a negative value.
        while (reader.read(out.data(), out.size()) > 0) {
        }
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

// Where a download's plaintext goes; a growing QBuffer would measure its own reallocations.
class NullDevice : public QIODevice
{
public:
    // Unbuffered, so each write goes straight to writeData.
    NullDevice() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Accepts and discards every byte, reporting all of them written.
    qint64 writeData(const char *, qint64 size) override { return size; }
};

void deviceDecrypt(benchmark::State &state)
{
    const QByteArray &body = encryptedFile();
    for (auto _ : state) {
        NullDevice target;
        DecryptingFileWriter writer(&target, fileKey(), {}, fileSize);
        // The 64 KiB writes do not line up with the 65,568-byte records: the first write holds
        // only 65,536 bytes of the first record, so the writer must carry partial records across
        // calls.
        for (qsizetype at = 0; at < body.size(); at += chunk)
            writer.write(body.constData() + at, std::min(chunk, body.size() - at));
        if (!writer.finish())
            state.SkipWithError("damaged");
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

// 1,000 chat-list entries, each with its own peer and a 50-character preview.
struct Previews
{
    BulkDecryptArgs args;
    // Contact id to chat key, used as the cache in the cached variant.
    QHash<qint64, QByteArray> keys;
};

const Previews &previews()
{
    static const Previews p = [] {
        using namespace CryptoPrimitives;
        Previews out;
        const QByteArray own = randomBytes(32);
        out.args.privKey = encodeBase64(own);
        CryptoService crypto;
        for (qint64 id = 1; id <= 1000; ++id) {
            const QByteArray peer = randomBytes(32);
            // x25519 of the own private key and the peer's public key; the peer's key with the own
            // public key gives the same value.
            const QByteArray chatKey = x25519(own, x25519PublicKey(peer));
            Contact::Fields f;
            f.id = id;
            // The contact stores the peer's public key; with args.privKey it is enough to derive
            // chatKey by x25519.
            f.publicKey = encodeBase64(x25519PublicKey(peer));
            f.lastMessage = QCoro::waitFor(crypto.encryptMessage(
                QStringLiteral("Последнее сообщение этого чата, пятьдесят знаков."), chatKey));
            out.args.contacts.append(Contact(f));
            out.keys.insert(id, chatKey);
        }
        return out;
    }();
    return p;
}

void bulkDecrypt(benchmark::State &state)
{
    BulkDecryptArgs args = previews().args;
    // Arg 1 supplies every key in advance; Arg 0 leaves the cache empty.
    if (state.range(0))
        args.cache = previews().keys;
    for (auto _ : state) {
        const QList<Contact> out = QCoro::waitFor(CryptoService::bulkDecryptContacts(args));
        // The error text treats a preview starting with '[' as not decrypted; only the last
        // contact is checked.
        if (out.size() != 1000 || out.last().lastMessage()->startsWith(u'['))
            state.SkipWithError("not decrypted");
    }
}

// Medians of several repetitions: other work on the machine shifts single runs.
constexpr int repetitions = 5;
BENCHMARK(rawEncrypt)->Name("raw_evp_encrypt")->UseRealTime()->Repetitions(repetitions);
BENCHMARK(streamEncrypt)->Name("encrypt_stream")->UseRealTime()->Repetitions(repetitions);
BENCHMARK(deviceEncrypt)->Name("encrypt_device")->UseRealTime()->Repetitions(repetitions);
BENCHMARK(rawDecrypt)->Name("raw_evp_decrypt")->UseRealTime()->Repetitions(repetitions);
BENCHMARK(streamDecrypt)->Name("decrypt_stream")->UseRealTime()->Repetitions(repetitions);
BENCHMARK(deviceDecrypt)->Name("decrypt_device")->UseRealTime()->Repetitions(repetitions);
// Registered twice with different Args; the report keys these runs by name plus "/0" or "/1".
BENCHMARK(bulkDecrypt)
    ->Name("bulk_decrypt_1000_no_cache")
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(repetitions);
BENCHMARK(bulkDecrypt)
    ->Name("bulk_decrypt_1000_cached")
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(repetitions);

} // namespace

int main(int argc, char **argv)
{
    // The streams' progress lines would bury the table.
    dropInfoLines();
    QCoreApplication app(argc, argv);
    BenchReport report;
    // Runs the registered benchmarks and keeps their results for the lookups below.
    report.run(argc, argv);

    // Prints the throughput as a fraction of raw EVP: at 1.5 GB/s against 2.0 GB/s it prints 0.75.
    // It is skipped when a filter left out either run.
    const auto ratio = [&](const char *name, const char *stream, const char *raw) {
        if (report.has(stream) && report.has(raw))
            std::cout << "ratio: " << name << ' '
                      << report.counter(stream, "bytes_per_second") / report.counter(raw, "bytes_per_second")
                      << '\n';
    };
    ratio("encrypt_stream", "encrypt_stream", "raw_evp_encrypt");
    ratio("decrypt_stream", "decrypt_stream", "raw_evp_decrypt");
    ratio("encrypt_device", "encrypt_device", "raw_evp_encrypt");
    ratio("decrypt_device", "decrypt_device", "raw_evp_decrypt");
    // Keyed by name and argument; printed by name.
    const std::pair<const char *, const char *> bulk[] = {{"bulk_decrypt_1000_no_cache", "/0"},
                                                          {"bulk_decrypt_1000_cached", "/1"}};
    for (const auto &[name, arg] : bulk) {
        // The key is name plus argument, e.g. "bulk_decrypt_1000_cached/1", while the printed
        // label is the name alone.
        if (report.has(std::string(name) + arg))
            std::cout << "ms: " << name << ' ' << report.ms(std::string(name) + arg) << '\n';
    }
    return 0;
}
