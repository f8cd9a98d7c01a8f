#include "presentation/screens/chat/send_pipeline.h"

#include "core/app_error.h"
#include "core/failure_text.h"
#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "domain/services/crypto_service.h"
#include "logic/outbox.h"
#include "platform/atomic_file.h"
#include "presentation/screens/chat/local_copies.h"
#include "presentation/screens/chat/message_list_model.h"
#include "presentation/screens/chat/open_chat.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

void log(const QString &line)
{
    qInfo().noquote() << line;
}

std::optional<qint64> lengthOf(const std::optional<QString> &file)
{
    if (!file)
        return std::nullopt;
    const QFileInfo info(*file);
    return info.isFile() ? std::optional(info.size()) : std::nullopt;
}

// Copies the encrypted body into the temporary file; the error's text, null when all of it went.
QString writeEncrypted(QIODevice *encrypted, QFileDevice *out, qint64 expected)
{
    qint64 written = 0;
    for (;;) {
        const QByteArray chunk = encrypted->read(256 * 1024);
        if (chunk.isEmpty())
            break;
        if (const qint64 put = out->write(chunk); put != chunk.size())
            return writeFailure(*out, put);
        written += chunk.size();
    }
    if (written != expected)
        return u"файл изменился или не читается"_s;
    // The tail may still wait in the buffer; refused there, it would leave a cut upload.
    if (!out->flush())
        return writeFailure(*out);
    return QString();
}

} // namespace

// What one run holds for itself.
struct SendPipeline::Run
{
    OpenChat::Guard guard;
    qint64 tempId = 0;
    QString tempIdText;
    qint64 myUserId = 0;
    Contact contact;
    QString text;
    MessageType type = MessageType::text;
    std::optional<QString> file;
    std::optional<MessageModel> reply;
    std::optional<qint64> fileSize;
    std::optional<QString> fileId;
    std::optional<QString> encryptedKey;
    bool hadAttachment = false;
    // What the run needs of the view, held by the run itself: it goes on when the view goes.
    std::shared_ptr<ApiService> api;
    std::shared_ptr<CryptoService> crypto;
    std::shared_ptr<LocalDbService> db;
    quint64 session = 0;

    bool shown() const { return guard.current(); }
};

SendPipeline::SendPipeline(OpenChat &chat, QObject *parent) : QObject(parent), m_chat(chat)
{
    compressAndCropVideoNote = [](QString file) -> QCoro::Task<std::optional<QString>> { co_return file; };
}

QCoro::Task<void> SendPipeline::sendMessage()
{
    OpenChat &s = m_chat;
    ChatInput &input = s.input();
    emit runStarting();

    Run run;
    run.guard = s.guard();
    run.type = input.attachmentType();
    const bool isNote = run.type == MessageType::voiceNote || run.type == MessageType::videoNote;
    run.text = isNote ? QString() : input.messageText().trimmed();
    run.file = input.attachmentFile();
    run.reply = input.replyToMessage();
    if (run.text.isEmpty() && !run.file)
        co_return;

    // The input bar is free for the next message before anything is awaited.
    emit inputTaken();
    input.setMessageText(QString());
    input.cancelAttachment();
    input.setReplyToMessage(std::nullopt);

    run.tempId = s.newTempId();
    run.tempIdText = QString::number(run.tempId);
    run.myUserId = s.myUserId();
    run.contact = s.currentContact();
    run.hadAttachment = run.file.has_value();
    run.api = s.apiShared();
    run.crypto = std::make_shared<CryptoService>();
    run.db = s.localDb();
    run.session = Outbox::instance().session();

    const QPointer<SendPipeline> self(this);
    bool sent = false;
    try {
        co_await send(run);
        sent = true;
    } catch (const std::exception &e) {
        Outbox &outbox = Outbox::instance();
        outbox.drop(run.tempId);
        if (run.shown()) {
            if (const auto at = s.model()->positionOfTempId(run.tempId))
                s.model()->remove(*at);
        }
        log(u"Ошибка отправки сообщения: "_s + failureText(e));
        if (!outbox.isWithdrawn(run.tempId) && run.session == outbox.session()) {
            // The input comes back only to the view that sent it; the failure shows wherever the
            // user is now.
            if (run.shown())
                restoreInput(run);
            // Floating above the input bar.
            SnackBarQueue::instance()->showFloating(u"Ошибка отправки: "_s + failureText(e), failureSnackBarMs,
                                                    ChatInput::snackBarMargins());
        }
    }
    if (self)
        emit runFinished(run.tempId, sent);
}

// Steps after the input was taken. Throws on every failure that removes the item; stops quietly
// when the state went away or the item was deleted meanwhile.
QCoro::Task<void> SendPipeline::send(Run &run)
{
    const QPointer<SendPipeline> self(this);
    // Only a sign-out ends a run; the view may have gone (the list is then touched no more).
    const auto gone = [&] { return run.session != Outbox::instance().session(); };
    MessageListModel &model = *m_chat.model();
    Outbox &outbox = Outbox::instance();

    if (run.type == MessageType::videoNote && run.file) {
        log(u"[Send] Кружок до обработки: "_s + *run.file + u", размер "_s +
            QString::number(lengthOf(run.file).value_or(-1)));
        const QString recorded = *run.file;
        run.file = co_await compressAndCropVideoNote(recorded);
        if (gone())
            co_return;
    }
    run.fileSize = lengthOf(run.file);
    if (run.file)
        log(u"[Send] Вложение: "_s + *run.file + u", размер "_s + QString::number(run.fileSize.value_or(-1)));

    MessageModel::Fields item;
    item.tempId = run.tempId;
    item.senderId = run.myUserId;
    item.receiverId = run.contact.id();
    item.text = run.text;
    item.createdAt = QDateTime::currentDateTime();
    item.isMe = true;
    item.status = MessageStatus::encrypting;
    if (run.reply) {
        item.replyToId = run.reply->id();
        item.replyToText = run.reply->text();
    }
    item.localFile = run.file;
    item.messageType = run.type;
    item.fileId = run.tempIdText;
    item.fileName = run.file ? QFileInfo(*run.file).fileName() : u"file"_s;
    item.fileSize = run.fileSize;
    if (run.shown())
        model.append({MessageModel(item)});
    outbox.prepare(MessageModel(item));

    CryptoService &crypto = *run.crypto;
    const std::optional<QString> privateKey = co_await crypto.getPrivateKey();
    if (gone())
        co_return;
    const std::optional<QString> publicKey = run.contact.publicKey();
    if (!privateKey || privateKey->isEmpty())
        throw CryptoService::noPrivateKey();
    if (!publicKey || publicKey->isEmpty())
        throw CryptoService::noPublicKey();
    const QByteArray chatKey = co_await crypto.deriveSharedSecret(*privateKey, *publicKey);
    if (gone())
        co_return;

    if (run.shown())
        model.setTransferProgress(run.tempIdText, 0.0);

    if (run.hadAttachment && run.file && run.fileSize) {
        const QString path = *run.file;
        const qint64 total = *run.fileSize;
        auto source = std::make_shared<QFile>(path);
        if (!source->open(QIODevice::ReadOnly))
            throw AppError(u"Не удалось открыть файл: "_s + source->errorString());
        // Created exclusively under a random name, readable by this user alone; removed when it
        // goes out of scope, or by the next start's sweep when the process is killed.
        std::shared_ptr<QTemporaryFile> encrypted = LocalCopies::uploadWorkFile();
        if (!encrypted->open())
            throw AppError(u"Не удалось создать временный файл: "_s + encrypted->errorString());

        // Progress comes from the worker thread: it reaches the list through the event loop, once
        // per new per-mille.
        const qint64 tempId = run.tempId;
        ProgressCallback progress = [self, tempId, last = qint64(-1)](qint64 done, qint64 all) mutable {
            if (all <= 0)
                return;
            const qint64 step = std::min<qint64>(1000, done * 1000 / all);
            if (step == last)
                return;
            last = step;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, tempId, done, all] {
                    if (self)
                        self->setProgress(tempId, done, all);
                },
                Qt::QueuedConnection);
        };
        EncryptedFileDevice body = co_await crypto.encryptFileDevice(source.get(), chatKey, progress, total);
        if (gone())
            co_return;
        std::shared_ptr<QIODevice> reader(std::move(body.device));
        const qint64 expected = FileEncryptor::encryptedSize(total);
        const auto write = [reader, encrypted, expected, source] {
            return writeEncrypted(reader.get(), encrypted.get(), expected);
        };
        QFuture<QString> writing = QtConcurrent::run(write);
        const QString error = co_await writing;
        if (gone())
            co_return;
        if (!error.isNull())
            throw AppError(u"Не удалось зашифровать файл: "_s + error);
        encrypted->close();
        const qint64 encryptedLength = QFileInfo(encrypted->fileName()).size();
        log(u"[Send] Зашифровано байт: "_s + QString::number(encryptedLength));

        item.status = MessageStatus::sending;
        if (run.shown()) {
            if (const auto at = model.positionOfTempId(run.tempId))
                model.replace(*at, model.at(*at).copyWith({.status = MessageStatus::sending}));
            model.setTransferProgress(run.tempIdText, 0.0);
        }
        outbox.prepare(MessageModel(item));
        if (!encrypted->open())
            throw AppError(u"Не удалось прочитать временный файл: "_s + encrypted->errorString());
        const ApiService::Progress uploadProgress = [self, tempId](qint64 sentBytes, qint64 all) {
            if (self)
                self->setProgress(tempId, sentBytes, all);
        };
        const QString uploadName = QFileInfo(path).fileName();
        const QString purpose = messageTypeName(run.type);
        const std::optional<QString> uploaded =
            co_await run.api->uploadFileStream(encrypted.get(), encryptedLength, uploadName, uploadProgress, purpose);
        if (gone())
            co_return;
        encrypted->remove();
        if (!uploaded)
            throw AppError(u"Ошибка загрузки файла на сервер"_s);
        run.fileId = uploaded;
        run.encryptedKey = body.encryptedKey;

        if (const std::shared_ptr<LocalDbService> db = run.db) {
            try {
                const QString fullPath = QFileInfo(path).absoluteFilePath();
                co_await db->saveOriginalFileNameForFileId(*run.fileId, fullPath);
            } catch (const std::exception &e) {
                log(u"Не удалось сохранить путь оригинального файла: "_s + failureText(e));
            }
            if (gone())
                co_return;
        }
    }

    // The contact may have made new keys while the file was prepared: the texts and the file's
    // key are sealed under the key the chat knows now, else the peer could never open them.
    QString sealedFor = *publicKey;
    QByteArray textKey = chatKey;
    if (const std::optional<QString> latest = knownPublicKey(run); latest && *latest != sealedFor) {
        textKey = co_await crypto.deriveSharedSecret(*privateKey, *latest);
        if (gone())
            co_return;
        if (run.encryptedKey) {
            const std::optional<QByteArray> fileKey = co_await crypto.decryptAesKey(*run.encryptedKey, chatKey);
            if (gone())
                co_return;
            if (!fileKey)
                throw AppError(u"Не удалось зашифровать ключ файла"_s);
            const std::optional<QString> rewrapped = co_await crypto.encryptAesKey(*fileKey, textKey);
            if (gone())
                co_return;
            if (!rewrapped)
                throw AppError(u"Не удалось зашифровать ключ файла"_s);
            run.encryptedKey = rewrapped;
        }
        sealedFor = *latest;
        log(u"[Send] Ключ собеседника сменился во время отправки, временный id "_s + run.tempIdText);
    }

    const QString content = co_await crypto.encryptMessage(run.text, textKey);
    if (gone())
        co_return;
    const QString previewText = run.text.isEmpty() ? u"[Фото]"_s : run.text.left(previewLength);
    const QString content50 = co_await crypto.encryptMessage(previewText, textKey);
    if (gone())
        co_return;
    const bool replyHasId = run.reply && run.reply->id();
    std::optional<QString> replyText;
    if (replyHasId && !run.reply->text().trimmed().isEmpty()) {
        replyText = co_await crypto.encryptMessage(run.reply->text(), textKey);
        if (gone())
            co_return;
    }

    item.status = MessageStatus::sending;
    item.createdAt = QDateTime::currentDateTime();
    item.fileId = run.fileId;
    item.encryptedKey = run.encryptedKey;
    item.fileSize = lengthOf(run.file);
    const MessageModel final(item);

    if (run.file && run.fileId) {
        if (QFileInfo(*run.file).isFile()) {
            const QString failure = u"Не удалось скопировать локальный файл в Documents: "_s;
            co_await LocalCopies::copyTo(*run.file, *run.fileId, failure);
            if (gone())
                co_return;
            LocalCopies::rememberSize(*run.fileId, QFileInfo(*run.file).size());
        } else {
            log(u"Локальный файл отсутствует, пропускаю копирование в кеш: "_s + *run.file);
        }
    }

    if (run.shown()) {
        if (const auto at = model.positionOfTempId(run.tempId))
            model.replace(*at, final);
    }
    outbox.prepare(final);
    if (run.hadAttachment && (!run.fileId || !run.encryptedKey))
        throw AppError(u"Не удалось загрузить медиа перед отправкой сообщения."_s);
    // Deleted while it was being prepared: nothing goes out.
    if (outbox.isWithdrawn(run.tempId)) {
        log(u"[Send] Сообщение удалено до отправки, временный id "_s + run.tempIdText);
        co_return;
    }

    QList<std::pair<QLatin1StringView, QJsonValue>> frame{
        {"type"_L1, u"private_message"_s},      {"receiver_id"_L1, run.contact.id()},
        {"message_type"_L1, messageTypeName(run.type)}, {"content"_L1, content},
        {"content50"_L1, content50},            {"temp_id"_L1, run.tempId},
    };
    if (run.hadAttachment) {
        frame.append({"file_id"_L1, *run.fileId});
        frame.append({"encrypted_key"_L1, *run.encryptedKey});
        if (run.type == MessageType::file)
            frame.append({"file_name"_L1, QFileInfo(*run.file).fileName()});
    }
    if (replyHasId) {
        frame.append({"reply_to_id"_L1, *run.reply->id()});
        if (replyText)
            frame.append({"reply_to_text"_L1, *replyText});
    }
    log(u"[Send] private_message: receiver_id="_s + QString::number(run.contact.id()) + u", message_type="_s +
        messageTypeName(run.type) + u", content length="_s + QString::number(content.size()) + u", temp_id="_s +
        run.tempIdText + u", file_id="_s + run.fileId.value_or(u"null"_s) + u", encrypted_key length="_s +
        QString::number(run.encryptedKey.value_or(QString()).size()) + u", file_name="_s +
        (run.file ? QFileInfo(*run.file).fileName() : u"null"_s));
    // The row keeps the texts as the frame carries them: encrypted, as every other row.
    MessageModel::Fields row = final.fields();
    row.text = content;
    row.replyToText = replyText;
    Outbox::Message outgoing{final, MessageModel(std::move(row)), frame, sealedFor};
    const MessageStatus status = co_await outbox.submit(std::move(outgoing), run.db);
    if (gone())
        co_return;

    // What happened to the frame meanwhile: a confirmation has marked the item already.
    const std::optional<MessageModel> waiting = outbox.item(run.tempId);
    if (run.shown() && waiting) {
        if (const auto at = model.positionOfTempId(run.tempId))
            model.replace(*at, model.at(*at).copyWith({.status = waiting->status()}));
    } else if (run.shown() && !outbox.isOwn(run.tempId)) {
        if (const auto at = model.positionOfTempId(run.tempId))
            model.replace(*at, model.at(*at).copyWith({.status = status}));
    }
}

std::optional<QString> SendPipeline::knownPublicKey(const Run &run) const
{
    // The run outlives its view: the chat is looked at only while it shows the run's contact.
    // (The list's entry may be older than what the chat fetched: it is no judge of newer.)
    if (!run.shown() || m_chat.contactId() != run.contact.id())
        return std::nullopt;
    const std::optional<QString> key = m_chat.currentContact().publicKey();
    return key && !key->isEmpty() ? key : std::nullopt;
}

void SendPipeline::restoreInput(const Run &run)
{
    ChatInput &input = m_chat.input();
    // What the user typed or chose meanwhile stays; only what is empty again is given back.
    if (!run.text.isEmpty()) {
        const QString now = input.messageText();
        input.setMessageText(now.isEmpty() ? run.text : run.text + u'\n' + now);
    }
    // A type without its file (a video note whose processing failed) would turn the next text
    // into a note without text: the type comes back only with a file.
    if (run.hadAttachment && run.file && !input.hasAttachment())
        input.setAttachment(run.type, *run.file, std::nullopt, std::nullopt);
    if (run.reply && !input.hasReply())
        input.setReplyToMessage(run.reply);
}

void SendPipeline::setProgress(qint64 tempId, qint64 done, qint64 total)
{
    if (total == -1 || total == 0)
        return;
    MessageListModel &model = *m_chat.model();
    const QString key = QString::number(tempId);
    if (!model.transferProgress(key))
        return;
    model.setTransferProgress(key, std::min(1.0, double(done) / double(total)));
}
