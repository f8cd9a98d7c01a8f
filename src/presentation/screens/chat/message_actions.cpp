/*
 * Carries out edit, delete and forward for the open chat's messages. An edit waits on askNewText,
 * which emits editDialogRequested and waits until answerEdit or dismissEdit answers the newest
 * request. The new text is then encrypted with the chat's shared key and applied to the shown
 * rows, the local store and an edit frame. A delete removes the rows at once, withdraws an unsent
 * message from the Outbox, then deletes the stored rows and sends a delete frame. A forward picks
 * a contact, and forward copies any file on the server, rewraps its key for the target, shows the
 * item in the same chat and submits it through the Outbox; forwardMessage turns any exception into
 * a failed item and a snack bar. Each long step compares the Outbox session after its awaits and
 * stops after a sign-out.
 */
#include "presentation/screens/chat/message_actions.h"

#include "core/app_error.h"
#include "core/failure_text.h"
#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "domain/services/crypto_service.h"
#include "logic/outbox.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/chat/local_copies.h"
#include "presentation/screens/chat/message_list_model.h"
#include "presentation/screens/chat/open_chat.h"
#include "presentation/screens/forward_contact_picker_screen.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

void log(const QString &line)
{
    qInfo().noquote() << line;
}

bool hasKey(const std::optional<QString> &key)
{
    // A key that is present but empty counts as no key.
    return key && !key->isEmpty();
}

QString yesNo(bool value)
{
    return value ? u"да"_s : u"нет"_s;
}

} // namespace

MessageActions::MessageActions(OpenChat &chat, QObject *parent) : QObject(parent), m_chat(chat) {}

// --- edit ---

void MessageActions::answerEdit(bool accepted, const QString &text)
{
    // The answer carries the current request number, so askNewText can tell it is meant for the
    // request it waits on.
    m_editAnswer = EditAnswer{m_editRequest, true, accepted, text};
    emit editDialogClosed();
}

void MessageActions::dismissEdit()
{
    // answered false marks a dismissal, which editMessage treats like a refusal.
    m_editAnswer = EditAnswer{m_editRequest, false, false, QString()};
    emit editDialogClosed();
}

QCoro::Task<std::optional<MessageActions::EditAnswer>> MessageActions::askNewText(QString current)
{
    const QPointer<MessageActions> self(this);
    // A newer call bumps m_editRequest, and the older loop then ends with no answer.
    const quint64 request = ++m_editRequest;
    // A stale answer from an earlier dialog must not satisfy this request.
    m_editAnswer.reset();
    emit editDialogRequested(current);
    // A later edit takes the dialog over; this one then ends without an answer.
    while (self && m_editRequest == request && !(m_editAnswer && m_editAnswer->request == request))
        co_await qCoro(this, &MessageActions::editDialogClosed);
    if (!self || m_editRequest != request || !m_editAnswer)
        co_return std::nullopt;
    // exchange empties the stored answer, so the same answer is never used twice.
    std::optional<EditAnswer> answer = std::exchange(m_editAnswer, std::nullopt);
    co_return answer;
}

QCoro::Task<void> MessageActions::editMessage(MessageModel message)
{
    const QPointer<MessageActions> self(this);
    const OpenChat::Guard guard = m_chat.guard();
    const std::optional<EditAnswer> answer = co_await askNewText(message.text());
    // A dismissal, a refusal, a destroyed object or a view that no longer shows this chat all end
    // the edit with nothing changed.
    if (!self || !guard.current() || !answer || !answer->answered || !answer->accepted)
        co_return;
    const QString text = answer->text.trimmed();
    // An edit that is only whitespace is dropped, and the message keeps its text.
    if (text.isEmpty())
        co_return;
    // Saved, the edit runs to its frame and row whatever becomes of the view; only a sign-out
    // ends it. What it needs of the view is taken now.
    const quint64 session = Outbox::instance().session();
    const auto signedOut = [session] { return session != Outbox::instance().session(); };
    // The key and the store are taken before the first await, because the view can change while
    // the work runs.
    const std::optional<QString> publicKey = m_chat.currentContact().publicKey();
    const std::shared_ptr<LocalDbService> db = m_chat.localDb();
    try {
        const auto ownCrypto = std::make_unique<CryptoService>();
        CryptoService &crypto = *ownCrypto;
        const std::optional<QString> privateKey = co_await crypto.getPrivateKey();
        // A missing private key ends the edit silently; a missing public key throws and is only
        // logged by the catch below.
        if (signedOut() || !hasKey(privateKey))
            co_return;
        if (!hasKey(publicKey))
            throw CryptoService::noPublicKey();
        const QByteArray chatKey = co_await crypto.deriveSharedSecret(*privateKey, *publicKey);
        if (signedOut())
            co_return;
        const QString content = co_await crypto.encryptMessage(text, chatKey);
        // The first previewLength characters of the plain text are encrypted separately and sent
        // as content50.
        const QString preview = text.left(previewLength);
        const QString content50 = co_await crypto.encryptMessage(preview, chatKey);
        if (signedOut())
            co_return;

        // Only confirmed messages have a server id; one without is changed nowhere.
        const std::optional<qint64> id = message.id();
        if (!id)
            co_return;
        const QDateTime now = QDateTime::currentDateTime();
        if (guard.current()) {
            MessageListModel &model = *m_chat.model();
            // Every shown row with this server id gets the plain text and the edit time.
            for (qsizetype i = 0; i < model.count(); ++i) {
                if (model.at(i).id() == id)
                    model.replace(i, model.at(i).copyWith({.text = text, .editedAt = now}));
            }
        }
        if (db) {
            // A failure to store the edit locally is ignored; the frame is still sent.
            try {
                co_await db->updateMessageContent(*id, content, now);
            } catch (const std::exception &) {
            }
            if (signedOut())
                co_return;
        }
        SocketService::instance().sendUntilRead({{"type"_L1, u"edit_message"_s},
                                                 {"message_id"_L1, *id},
                                                 {"content"_L1, content},
                                                 {"content50"_L1, content50}});
    } catch (const std::exception &e) {
        // Only logged: rows already changed in the view stay changed.
        log(u"Ошибка изменения сообщения: "_s + failureText(e));
    }
}

// --- delete ---

QCoro::Task<void> MessageActions::deleteMessage(MessageModel message)
{
    const OpenChat::Guard guard = m_chat.guard();
    const std::optional<qint64> id = message.id();
    const std::optional<qint64> tempId = message.tempId();
    MessageListModel &model = *m_chat.model();
    // Iterating backwards keeps removals from shifting rows not yet visited; a row matching either
    // id goes.
    for (qsizetype i = model.count() - 1; i >= 0; --i) {
        const MessageModel &m = model.at(i);
        if ((id && m.id() == id) || (tempId && m.tempId() == tempId))
            model.remove(i);
    }
    // No server id but a temporary one means the message has not been confirmed yet.
    if (!id && tempId)
        // Still on its way: its run stops before the frame, and a confirmation is taken back.
        Outbox::instance().withdraw(*tempId);

    // Begun, it runs to its frame whatever becomes of the view; only a sign-out ends it.
    const quint64 session = Outbox::instance().session();
    const std::shared_ptr<LocalDbService> db = m_chat.localDb();
    if (db) {
        // The row stored under the temporary id goes as well.
        QList<qint64> rows;
        if (id)
            rows.append(*id);
        if (tempId)
            rows.append(*tempId);
        for (const qint64 row : std::as_const(rows)) {
            try {
                co_await db->deleteMessage(row);
            } catch (const std::exception &) {
            }
            // A sign-out between the deletes stops everything, including the frame.
            if (session != Outbox::instance().session())
                co_return;
        }
    }
    // Only a message with a server id is announced to the service.
    if (id)
        SocketService::instance().sendUntilRead({{"type"_L1, u"delete_message"_s}, {"message_id"_L1, *id}});
}

// --- forward ---

QCoro::Task<std::optional<Contact>> MessageActions::openPicker()
{
    const auto &pushRoute = ScreenEnvironment::current().pushRoute;
    // Without pushRoute, or with a page that has no pickerState, the result is no contact.
    QObject *page = pushRoute ? pushRoute(u"/forward-picker"_s, {}) : nullptr;
    auto *picker = page ? page->property("pickerState").value<ForwardContactPickerScreenState *>() : nullptr;
    if (!picker)
        co_return std::nullopt;
    const QPointer<MessageActions> self(this);
    const QPointer<QObject> pageAlive(page);
    std::optional<Contact> chosen;
    // The handlers capture these locals by reference; both connections are cut before the
    // coroutine returns, and both have this as their context.
    bool closed = false;
    // The page ends with a choice or with none; a page taken away without either counts as none.
    const QMetaObject::Connection onFinished =
        connect(picker, &ForwardContactPickerScreenState::finished, this, [&](const QVariant &value) {
            // A value that is not a Contact counts as no choice.
            if (value.canConvert<Contact>())
                chosen = value.value<Contact>();
            closed = true;
            emit forwardPickerClosed();
        });
    const QMetaObject::Connection onGone = connect(page, &QObject::destroyed, this, [&] {
        closed = true;
        emit forwardPickerClosed();
    });
    // forwardPickerClosed is emitted by either handler; the loop checks closed again after every
    // wake.
    while (self && !closed)
        co_await qCoro(this, &MessageActions::forwardPickerClosed);
    // When the object is gone, nothing of it is touched any more.
    if (!self)
        co_return std::nullopt;
    QObject::disconnect(onFinished);
    QObject::disconnect(onGone);
    co_return chosen;
}

QCoro::Task<void> MessageActions::showForwardContactPicker(MessageModel message)
{
    const QPointer<MessageActions> self(this);
    const OpenChat::Guard guard = m_chat.guard();
    std::optional<Contact> target;
    // When set, pickForwardTarget replaces the picker page.
    if (pickForwardTarget)
        target = co_await pickForwardTarget();
    else
        target = co_await openPicker();
    if (!self || !guard.current() || !target)
        co_return;
    co_await forwardMessage(message, *target);
}

QCoro::Task<void> MessageActions::forwardMessage(MessageModel message, Contact target)
{
    const QPointer<MessageActions> self(this);
    const OpenChat::Guard guard = m_chat.guard();
    // Same chat or not is decided once, from the contact shown when the forward begins.
    const bool sameChat = target.id() == m_chat.currentContact().id();
    // The temporary id is made here so that the catch can find the item the forward showed.
    const qint64 tempId = m_chat.newTempId();
    try {
        co_await forward(message, target, tempId, sameChat);
        if (self && guard.alive())
            emit forwardFinished(true);
    } catch (const std::exception &e) {
        // An item it showed stays, failed, also for a view of the chat that opens later.
        Outbox &outbox = Outbox::instance();
        // The Outbox holds an item only when forward prepared one, which it does for the same
        // chat.
        if (const std::optional<MessageModel> item = outbox.item(tempId))
            outbox.prepare(item->copyWith({.status = MessageStatus::failed}));
        // With the view alive, the failure goes through forwardFailed; otherwise only a snack bar
        // is shown.
        if (self && guard.alive())
            forwardFailed(e, sameChat, tempId);
        else
            showForwardFailure(e);
    }
}

QCoro::Task<void> MessageActions::forward(MessageModel m, Contact target, qint64 tempId, bool sameChat)
{
    const QPointer<MessageActions> self(this);
    const OpenChat::Guard guard = m_chat.guard();
    // A forward that has begun outlives its view; only a sign-out ends it. What it needs of the
    // view is taken now, and the view itself is touched only while it still shows this chat.
    const quint64 session = Outbox::instance().session();
    const auto gone = [&] { return session != Outbox::instance().session(); };
    OpenChat &s = m_chat;
    const std::shared_ptr<ApiService> api = s.apiShared();
    const std::shared_ptr<LocalDbService> db = s.localDb();
    // The file key is wrapped for the chat the forward began in; the view may show another by
    // the time it is unwrapped.
    const std::optional<QString> sourceKey = s.currentContact().publicKey();
    const qint64 myUserId = s.myUserId();
    const auto ownCrypto = std::make_unique<CryptoService>();
    CryptoService &crypto = *ownCrypto;

    // An empty target key counts as none.
    std::optional<QString> targetKey = hasKey(target.publicKey()) ? target.publicKey() : std::nullopt;
    // The key is looked up only when a file is forwarded; a text-only forward without a key throws
    // later, after its item is shown.
    if (m.fileId() && !targetKey) {
        log(u"==> [Forward] У получателя нет публичного ключа, запрашиваю его с сервера"_s);
        try {
            const QString username = target.username();
            const std::optional<Contact> found = co_await api->getUserByUsername(username);
            if (gone())
                co_return;
            // The lookup is by name and unauthenticated: its key counts only for the same user.
            if (found && found->id() == target.id() && hasKey(found->publicKey()))
                targetKey = found->publicKey();
            else if (found && found->id() != target.id())
                log(u"==> [Forward] Сервер ответил другим пользователем, ключ не принят"_s);
        } catch (const std::exception &e) {
            if (gone())
                co_return;
            log(u"==> [Forward] Не удалось запросить ключ получателя с сервера: "_s + failureText(e));
        }
    }

    std::optional<QString> newFileId;
    std::optional<QString> newKey;
    std::optional<QString> newCopy;
    if (m.fileId()) {
        const QString sourceId = *m.fileId();
        const qint64 receiver = target.id();
        // The server copies the file for the receiver; no new id throws before anything is shown.
        newFileId = co_await api->copyMediaOnServer(sourceId, receiver);
        if (gone())
            co_return;
        if (!newFileId)
            throw AppError(u"Сервер отказал в копировании файла"_s);

        const QString copyFailure = u"Ошибка копирования файла для пересылки: "_s;
        std::optional<QString> source;
        // A local copy comes from the message's own file when it exists, otherwise from the kept
        // copy of the source file id.
        if (m.localFile()) {
            if (QFileInfo(*m.localFile()).isFile())
                source = m.localFile();
            else
                log(u"Исходный файл для пересылки отсутствует, пропускаю локальное копирование: "_s + *m.localFile());
        } else if (const std::optional<QString> kept = LocalCopies::copyPath(sourceId);
                   kept && QFileInfo(*kept).isFile()) {
            source = kept;
        }
        if (source) {
            const QString from = *source;
            const QString to = *newFileId;
            // The copy is made under the new file id, and its size is remembered for that id.
            newCopy = co_await LocalCopies::copyTo(from, to, copyFailure);
            if (gone())
                co_return;
            if (newCopy)
                LocalCopies::rememberSize(*newFileId, QFileInfo(*newCopy).size());
        }

        const std::optional<QString> privateKey = co_await crypto.getPrivateKey();
        if (gone())
            co_return;
        // A failure in these checks throws; the server copy already made is not taken back.
        if (!hasKey(m.encryptedKey()))
            throw AppError(u"У оригинального сообщения отсутствует ключ шифрования файла."_s);
        if (!targetKey)
            throw AppError(u"Невозможно переслать медиа: у получателя отсутствует публичный ключ шифрования E2EE."_s);
        if (!hasKey(privateKey))
            throw CryptoService::noPrivateKey();
        if (!hasKey(sourceKey))
            throw CryptoService::noPublicKey();
        // The file key is unwrapped with the source chat's key and wrapped again with the target
        // chat's key.
        const QByteArray openChatKey = co_await crypto.deriveSharedSecret(*privateKey, *sourceKey);
        const QByteArray targetChatKey = co_await crypto.deriveSharedSecret(*privateKey, *targetKey);
        if (gone())
            co_return;
        const std::optional<QByteArray> fileKey = co_await crypto.decryptAesKey(*m.encryptedKey(), openChatKey);
        if (!fileKey)
            throw AppError(u"Не удалось расшифровать ключ файла для пересылки"_s);
        newKey = co_await crypto.encryptAesKey(*fileKey, targetChatKey);
        if (!newKey)
            throw AppError(u"Не удалось зашифровать ключ файла для пересылки"_s);
        if (gone())
            co_return;
    }
    log(u"==> [Forward] Новый file_id: "_s + yesNo(newFileId.has_value()) + u", новый ключ: "_s +
        yesNo(newKey.has_value()) + u", локальная копия: "_s + yesNo(newCopy.has_value()));

    MessageModel::Fields shown;
    shown.tempId = tempId;
    shown.senderId = myUserId;
    shown.receiverId = target.id();
    shown.text = m.text();
    shown.createdAt = QDateTime::currentDateTime();
    shown.isMe = true;
    shown.status = MessageStatus::sending;
    shown.localFile = newCopy;
    shown.messageType = m.messageType();
    // With a file, both new values are set by now (any failure threw), so the fallbacks apply only
    // to a message without a file.
    shown.fileId = newFileId ? newFileId : m.fileId();
    shown.encryptedKey = newKey ? newKey : m.encryptedKey();
    shown.fileName = m.fileName();
    shown.fileSize = m.fileSize();
    // Shown only while the view shows this chat; prepared in the Outbox for every same-chat
    // forward, so a view opened later shows it too.
    if (sameChat && guard.current()) {
        s.model()->append({MessageModel(shown)});
        emit forwardShown();
    }
    if (sameChat)
        Outbox::instance().prepare(MessageModel(shown));
    // forwardMessage then marks the item already shown as failed.
    if (!targetKey)
        throw AppError(u"У получателя отсутствует публичный ключ для шифрования текста."_s);

    const std::optional<QString> privateKey = co_await crypto.getPrivateKey();
    if (gone())
        co_return;
    if (!hasKey(privateKey))
        throw CryptoService::noPrivateKey();
    const QByteArray chatKey = co_await crypto.deriveSharedSecret(*privateKey, *targetKey);
    const QString content = co_await crypto.encryptMessage(m.text(), chatKey);
    if (gone())
        co_return;
    // Deleted here while it was being prepared: nothing goes out.
    if (Outbox::instance().isWithdrawn(tempId))
        co_return;
    QList<std::pair<QLatin1StringView, QJsonValue>> frame{
        {"type"_L1, u"private_message"_s},
        {"receiver_id"_L1, target.id()},
        {"message_type"_L1, messageTypeName(m.messageType())},
        {"content"_L1, content},
        {"temp_id"_L1, tempId},
    };
    // File fields go out only for a forwarded file, when newFileId and newKey are both set.
    if (m.fileId()) {
        frame.append({"file_id"_L1, *newFileId});
        frame.append({"encrypted_key"_L1, *newKey});
    }
    // The stored row keeps the ciphertext and no local path; the shown item keeps the plain text
    // and the copy.
    MessageModel::Fields row = shown;
    row.text = content;
    row.localFile.reset();
    Outbox::Message outgoing{MessageModel(shown), MessageModel(std::move(row)), frame, *targetKey};
    const MessageStatus status = co_await Outbox::instance().submit(std::move(outgoing), db);
    if (gone())
        co_return;
    // A failed submit throws, so forwardMessage marks the item failed and reports it.
    if (status == MessageStatus::failed)
        throw AppError(u"Ошибка отправки через сокет"_s);

    const std::optional<QString> fileId = newFileId ? newFileId : m.fileId();
    if (!guard.alive())
        co_return;
    // Everything is captured by value, and self is checked, because the callback runs after this
    // coroutine may be gone.
    s.afterNextFrame([self, guard, sameChat, tempId, fileId, newCopy, target] {
        if (!self || !guard.current())
            return;
        if (!sameChat) {
            // Opened where the conversation stands, as if chosen from the chat list; later, as
            // the chosen chat replaces this view.
            QTimer::singleShot(0, QCoreApplication::instance(), [target] {
                if (const auto &open = ScreenEnvironment::current().openChat)
                    open(target);
            });
            return;
        }
        MessageListModel &model = *self->m_chat.model();
        // The item may have been deleted in the meantime; then nothing is changed.
        const std::optional<qsizetype> at = model.positionOfTempId(tempId);
        if (!at)
            return;
        // Its mark is the outbox's: sent only once the service confirmed it.
        model.replace(*at, model.at(*at).copyWith({.localFile = newCopy, .fileId = fileId}));
    });
}

void MessageActions::showForwardFailure(const std::exception &error)
{
    const QString text = failureText(error);
    log(u"[Error] Ошибка пересылки: "_s + text);
    // The "Exception: " prefix is removed only from the snack bar; the log keeps the full text.
    SnackBarQueue::instance()->showError(QString(text).remove(u"Exception: "_s), forwardFailureSnackBarMs);
}

void MessageActions::forwardFailed(const std::exception &error, bool sameChat, qint64 tempId)
{
    // With the chat closed, forwardFinished is not emitted.
    if (!m_chat.isOpen()) {
        // Shown wherever the user is now.
        showForwardFailure(error);
        return;
    }
    if (sameChat) {
        // A later confirmation still makes it sent; the outbox sends it again after a reconnect.
        MessageListModel &model = *m_chat.model();
        if (const std::optional<qsizetype> at = model.positionOfTempId(tempId))
            model.replace(*at, model.at(*at).copyWith({.status = MessageStatus::failed}));
    }
    showForwardFailure(error);
    // Emitted only while the chat is open.
    emit forwardFinished(false);
}
