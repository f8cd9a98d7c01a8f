/*
 * Turns plain bytes into the encrypted body and wrapped key that CryptoService::encryptFileStream
 * makes, the way a peer's upload would be, by feeding the bytes in pieces and joining every
 * encrypted piece into one array; encryptMedia runs that coroutine to its end through awaitTask.
 */
#pragma once

#include "await_task.h"
#include "domain/services/crypto_service.h"

#include <QCoro/QCoroAsyncGenerator>

// A file body as a peer's client uploads it: made by CryptoService::encryptFileStream.
struct EncryptedMedia
{
    QByteArray body;
    QString encryptedKey;
};

namespace encrypted_media_detail {

inline QCoro::AsyncGenerator<QByteArray> pieces(QByteArray plain)
{
    // Pieces of 1 MiB: a 2.5 MiB input yields pieces of 1, 1 and 0.5 MiB, and an empty input
    // yields none.
    constexpr qsizetype piece = 1 << 20;
    for (qsizetype at = 0; at < plain.size(); at += piece)
        co_yield plain.mid(at, piece);
}

inline QCoro::Task<EncryptedMedia> encrypt(CryptoService &crypto, QByteArray plain, QByteArray chatKey)
{
    // The size is read before plain is moved into the generator.
    const qint64 size = plain.size();
    EncryptedFileStream stream = co_await crypto.encryptFileStream(pieces(std::move(plain)), chatKey, {}, size);
    EncryptedMedia out;
    out.encryptedKey = stream.encryptedKey;
    for (auto it = co_await stream.stream.begin(); it != stream.stream.end(); co_await ++it)
        out.body += *it;
    co_return out;
}

} // namespace encrypted_media_detail

inline EncryptedMedia encryptMedia(CryptoService &crypto, const QByteArray &plain, const QByteArray &chatKey)
{
    return awaitTask(encrypted_media_detail::encrypt(crypto, plain, chatKey));
}
