/*
 * Drives the chat send pipeline end to end against the in-process service held by
 * ConversationFixture. Each test opens a chat with the current peer, fills the input state with
 * text, an attachment and a reply, and calls sendMessage. It then checks the private_message
 * frame, the encrypted media upload, the local database row, the decrypted copy and its stored
 * size, and the snack bar. The helpers write attachments, build reply targets, open uploads with
 * the frame's wrapped key, and find stored rows by id. init resets the conversation and makes a
 * new peer before every test and data row.
 */
#include "conversation_fixture.h"
#include "file_size_limit.h"

#include "domain/services/file_cipher.h"
#include "presentation/screens/chat/chat_events.h"
#include "presentation/screens/chat/send_pipeline.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Which message a send replies to: none, a confirmed message with text, a confirmed message whose
// text is only spaces, or one that has only a temp id. replyTarget builds each kind.
enum class Reply
{
    none,
    confirmedWithText,
    confirmedBlank,
    unconfirmed
};

} // namespace

// Lets Reply be used as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Reply)

// Sending from the input bar against the in-process service: the frame that goes out, the upload,
// the stored row and copies, and every way a run fails.
class TstSendPipeline : public QObject
{
    Q_OBJECT

    ConversationFixture f;
    // Lives as long as the test object, so picked files stay on disk for the whole run. Picking
    // the same name again overwrites the file.
    QTemporaryDir m_picked; // files the user attaches

    // Reassigned in init and created with keys, so f.chatKey can encrypt frames to it and decrypt
    // frames from it.
    ServiceHarness::TestUser m_peer; // a new chat partner for each test

    // Built from the current m_peer, so each test opens a chat with that test's own partner.
    Contact anna() { return ConversationFixture::contactOf(m_peer, u"Анна"_s); }

    // A failed open or short write only warns, and the test fails later at a byte comparison.
    // Empty bytes still create an empty file, which the empty-file row relies on.
    QString pick(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_picked.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qWarning("could not write the attachment");
        return path;
    }

    // A message from the peer to me. Unconfirmed targets get temp id 17 and no id; every other
    // kind gets server id 4242, which is the value the frames later expect in reply_to_id.
    MessageModel replyTarget(Reply kind)
    {
        MessageModel::Fields m;
        m.senderId = m_peer.id;
        m.receiverId = f.me.id;
        m.createdAt = QDateTime::currentDateTime();
        m.text = kind == Reply::confirmedBlank ? u"   "_s : u"Вопрос Анны"_s;
        if (kind == Reply::unconfirmed)
            m.tempId = 17;
        else
            m.id = 4242;
        return MessageModel(m);
    }

    // The encrypted upload opened with the frame's wrapped key.
    QByteArray uploadedPlain(const QString &fileId, const QString &wrappedKey)
    {
        // Failures return descriptive byte strings instead of data, so a QCOMPARE against the
        // picked bytes prints why it did not match.
        const std::optional<QByteArray> body = f.harness.service().mediaData(fileId);
        if (!body)
            return "no such upload";
        // The frame's encrypted_key is opened with the chat key shared with the peer. The body
        // itself is never decrypted with the chat key.
        const std::optional<QByteArray> fileKey = awaitTask(f.crypto.decryptAesKey(wrappedKey, f.chatKey(m_peer)));
        if (!fileKey)
            return "the key does not open";
        FileDecryptor decryptor(*fileKey, {}, std::nullopt);
        QByteArrayView rest(*body);
        QByteArray plain;
        // Plain text is gathered after each feed that returns true. finish is called once the loop
        // stops, and the gathered bytes are returned whole.
        while (decryptor.feed(rest))
            plain += decryptor.takePlain();
        decryptor.finish();
        return plain;
    }

    // Scans every row the local database holds between the peer and me. Tests call it with both
    // server ids and temp ids, which shows whether a row was re-keyed on confirmation.
    std::optional<QVariantMap> storedRow(qint64 id)
    {
        for (const QVariantMap &row : awaitTask(LocalDbService::instance()->getMessages(m_peer.id, f.me.id))) {
            if (row.value(u"id"_s).toLongLong() == id)
                return row;
        }
        return std::nullopt;
    }

    // Walks back from the newest item, so it finds the item the latest sendMessage added. It gives
    // nullopt on an empty model or when no item has a temp id.
    static std::optional<qint64> lastTempId(const MessageListModel &model)
    {
        for (qsizetype i = model.count() - 1; i >= 0; --i) {
            if (model.at(i).tempId())
                return model.at(i).tempId();
        }
        return std::nullopt;
    }

private slots:
    // Runs once for the class; a failed QVERIFY here fails the whole run before any test.
    void initTestCase()
    {
        QVERIFY(f.startConversation());
        QVERIFY(m_picked.isValid());
    }

    // Runs before every test function and every data row, so rows never see each other's messages
    // or peer.
    void init()
    {
        f.resetConversation();
        m_peer = f.harness.createUser({.firstName = u"Анна"_s, .withKeys = true});
    }

    // Drops the socket singleton's connection so it does not outlive the test object.
    void cleanupTestCase() { SocketService::instance().disconnect(); }

    // What the input holds becomes one frame: its keys in order and what they decrypt to; a file
    // goes up encrypted with the frame's key; the item is confirmed in place.
    void frames_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("bytes"); // empty: no attachment
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<Reply>("reply");
        // The exact key order of the frame's JSON text. It is read from the raw text because
        // QJsonObject keeps its keys sorted, not in insertion order.
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("content");
        // content50 is the preview field; the row gives its expected decrypted value.
        QTest::addColumn<QString>("content50");

        // Keys that every frame carries. Media frames add file_id and encrypted_key, and only file
        // rows add file_name.
        const QStringList base{u"type"_s,      u"receiver_id"_s, u"message_type"_s,
                               u"content"_s,   u"content50"_s,   u"temp_id"_s};
        const QStringList media = base + QStringList{u"file_id"_s, u"encrypted_key"_s};
        // 600 characters: content carries all 600, and the preview keeps the first 500.
        const QString longText = QString(600, u'ж');
        const QByteArray picture = QByteArray(200000, 'p');

        QTest::newRow("text, trimmed") << u"  Привет  "_s << int(MessageType::text) << QByteArray() << QString()
                                       << Reply::none << base << u"Привет"_s << u"Привет"_s;
        QTest::newRow("600 characters: the preview is the first 500")
            << longText << int(MessageType::text) << QByteArray() << QString() << Reply::none << base << longText
            << longText.left(500);
        // 501 characters still gives a 500-character preview, so the cut sits exactly at 500.
        QTest::newRow("501 characters") << QString(501, u'я') << int(MessageType::text) << QByteArray() << QString()
                                        << Reply::none << base << QString(501, u'я') << QString(500, u'я');
        // A media message without text sends empty content and the fixed preview. The note rows
        // and the empty-file row expect the same preview.
        QTest::newRow("photo without text") << QString() << int(MessageType::image) << picture << u"кот.jpg"_s
                                            << Reply::none << media << QString() << u"[Фото]"_s;
        QTest::newRow("file with text: its name goes too")
            << u"отчёт за март"_s << int(MessageType::file) << QByteArray("%PDF-1.7 …") << u"отчёт.pdf"_s
            << Reply::none << media + QStringList{u"file_name"_s} << u"отчёт за март"_s << u"отчёт за март"_s;
        // Text typed alongside a voice note is dropped, so content decrypts to an empty string.
        QTest::newRow("voice note: typed text is not sent")
            << u"не отправится"_s << int(MessageType::voiceNote) << QByteArray(5000, 'a') << u"voice.m4a"_s
            << Reply::none << media << QString() << u"[Фото]"_s;
        QTest::newRow("video note") << QString() << int(MessageType::videoNote) << QByteArray(8000, 'v')
                                    << u"note.mp4"_s << Reply::none << media << QString() << u"[Фото]"_s;
        // Bytes are empty but fileName is set, so the attachment is still made. The tail of frames
        // then expects no stored decrypted size.
        QTest::newRow("empty file: no size is kept")
            << QString() << int(MessageType::file) << QByteArray() << u"пусто.txt"_s << Reply::none
            << media + QStringList{u"file_name"_s} << QString() << u"[Фото]"_s;
        QTest::newRow("reply with text") << u"Ответ"_s << int(MessageType::text) << QByteArray() << QString()
                                         << Reply::confirmedWithText
                                         << base + QStringList{u"reply_to_id"_s, u"reply_to_text"_s} << u"Ответ"_s
                                         << u"Ответ"_s;
        // Reply text that is only spaces sends reply_to_id without reply_to_text.
        QTest::newRow("reply to a blank text: its id only")
            << u"Ответ"_s << int(MessageType::text) << QByteArray() << QString() << Reply::confirmedBlank
            << base + QStringList{u"reply_to_id"_s} << u"Ответ"_s << u"Ответ"_s;
        // A reply target that exists only locally adds no reply keys at all, so the key list is
        // just base.
        QTest::newRow("reply to an unconfirmed message: nothing of it")
            << u"Ответ"_s << int(MessageType::text) << QByteArray() << QString() << Reply::unconfirmed << base
            << u"Ответ"_s << u"Ответ"_s;
    }
    void frames()
    {
        QFETCH(QString, typed);
        QFETCH(int, type);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fileName);
        QFETCH(Reply, reply);
        QFETCH(QStringList, keys);
        QFETCH(QString, content);
        QFETCH(QString, content50);

        // The video-note crop hook is replaced below, so rows with fake note bytes reach the
        // upload.
        auto state = f.openChat(anna());
        // The note's bytes are no video: the crop is left out here (its own tests run it).
        state->pipeline()->compressAndCropVideoNote = [](QString file) -> QCoro::Task<std::optional<QString>> {
            co_return file;
        };
        state->setMessageText(typed);
        // Keyed on fileName rather than bytes, so the empty-file row still attaches.
        const bool withFile = !fileName.isEmpty();
        QString path;
        if (withFile) {
            path = pick(fileName, bytes);
            state->setAttachment(MessageType(type), path, fileName, std::nullopt);
        }
        if (reply != Reply::none)
            state->setReplyToMessage(replyTarget(reply));

        state->sendMessage();
        // The input bar is free at once.
        QCOMPARE(state->messageText(), QString());
        QVERIFY(!state->hasAttachment());
        QVERIFY(!state->hasReply());
        QCOMPARE(state->attachmentType(), MessageType::text);
        // The optimistic item's temp id; the frame must echo it so the confirmation can find the
        // item.
        const std::optional<qint64> tempId = lastTempId(*state->model());
        QVERIFY(tempId);

        // Waits for the next private_message sent as me.
        const auto frame = f.harness.waitForFrame(u"private_message"_s, f.me.id);
        QVERIFY(frame);
        QCOMPARE(ConversationFixture::keysInOrder(frame->text), keys);
        const QJsonObject o = frame->frame;
        QCOMPARE(o.value(u"type"_s).toString(), u"private_message"_s);
        QCOMPARE(o.value(u"receiver_id"_s).toInteger(), m_peer.id);
        QCOMPARE(o.value(u"message_type"_s).toString(), messageTypeName(MessageType(type)));
        QCOMPARE(o.value(u"temp_id"_s).toInteger(), *tempId);
        // Decrypted with the peer's chat key; media rows expect an empty string here.
        QCOMPARE(f.decrypt(m_peer, o.value(u"content"_s).toString()), content);
        QCOMPARE(f.decrypt(m_peer, o.value(u"content50"_s).toString()), content50);
        if (reply == Reply::confirmedWithText || reply == Reply::confirmedBlank)
            QCOMPARE(o.value(u"reply_to_id"_s).toInteger(), 4242);
        if (reply == Reply::confirmedWithText)
            QCOMPARE(f.decrypt(m_peer, o.value(u"reply_to_text"_s).toString()), u"Вопрос Анны"_s);
        // Whether file_name is present was already fixed by the key list, so only its value is
        // checked.
        if (o.contains(u"file_name"_s))
            QCOMPARE(o.value(u"file_name"_s).toString(), fileName);

        // Confirmed in place: the service's id, its time, sent.
        const qint64 serverId = f.harness.service().messagesBetween(f.me.id, m_peer.id).last().id;
        // Retries until the confirmation arrives over the socket and the item under this temp id
        // gains the service's id.
        QTRY_COMPARE(ConversationFixture::byTempId(*state->model(), *tempId)->id(), std::optional(serverId));
        const MessageModel item = *ConversationFixture::byTempId(*state->model(), *tempId);
        QCOMPARE(item.status(), MessageStatus::sent);
        QCOMPARE(item.text(), content);
        // The confirmed item is still last in the model, so confirmation did not reorder it.
        QCOMPARE(state->model()->at(state->model()->count() - 1).tempId(), tempId);

        // Once confirmed, the row stands under the service's id, with the texts as the frame
        // carried them: encrypted, never in the clear.
        std::optional<QVariantMap> row;
        // The row is assigned inside the retried condition, so the last successful lookup is kept
        // for the checks below.
        QTRY_VERIFY((row = storedRow(serverId)).has_value());
        // The temp-id row must disappear, so the row is re-keyed rather than duplicated.
        QTRY_VERIFY(!storedRow(*tempId));
        QCOMPARE(row->value(u"content"_s).toString(), o.value(u"content"_s).toString());
        // replyToText is null exactly when the frame had no reply_to_text, as with blank or
        // unconfirmed targets.
        QCOMPARE(row->value(u"replyToText"_s).isNull(), !o.contains(u"reply_to_text"_s));
        if (o.contains(u"reply_to_text"_s))
            QCOMPARE(row->value(u"replyToText"_s).toString(), o.value(u"reply_to_text"_s).toString());
        // No reply and an unconfirmed reply both leave replyToId null. Only confirmed targets
        // store 4242.
        QCOMPARE(row->value(u"replyToId"_s).isNull(), reply == Reply::none || reply == Reply::unconfirmed);

        // Rows without an attachment end here after confirming that the item has no file id.
        if (!withFile) {
            QCOMPARE(item.fileId(), std::nullopt);
            return;
        }
        const QString fileId = o.value(u"file_id"_s).toString();
        QCOMPARE(item.fileId(), std::optional(fileId));
        QCOMPARE(item.localFile(), std::optional(path));
        // Opening the upload with the frame's key must give back exactly the picked bytes, empty
        // included.
        QCOMPARE(uploadedPlain(fileId, o.value(u"encrypted_key"_s).toString()), bytes);
        const auto upload = f.harness.requests(u"POST"_s, u"/media/v2/upload"_s);
        // One upload per send. Its multipart purpose field carries the message type name.
        QCOMPARE(upload.size(), 1);
        const QByteArray purpose = QByteArray("name=\"purpose\"\r\n\r\n") + messageTypeName(MessageType(type)).toUtf8();
        QVERIFY(upload.first().body.contains(purpose));
        // The plain copy, its complete size and where the original lies.
        QFile copy(f.documents.filePath(u"dec_"_s + fileId));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), bytes);
        const std::optional<qint64> size = Preferences::instance()->getInt(u"valid_dec_size_"_s + fileId);
        // An empty file stores no valid size; any other file stores its full byte count.
        QCOMPARE(size, bytes.isEmpty() ? std::nullopt : std::optional<qint64>(bytes.size()));
        // The file id maps back to the picked path, which the item's localFile also points to.
        QCOMPARE(awaitTask(LocalDbService::instance()->getOriginalFileNameForFileId(fileId)), std::optional(path));
        // The encrypted upload file is removed once the run ends.
        QCOMPARE(f.temporaryFiles(), QStringList());
    }

    // Blank input sends nothing and changes nothing; the stop-typing frame still goes out.
    void blankInputSendsNothing()
    {
        auto state = f.openChat(anna());
        state->setMessageText(u"   \n "_s);
        // Records are cleared first, so the stop_typing frame waited for comes from this send.
        f.harness.clearRecords();
        state->sendMessage();
        QVERIFY(f.harness.waitForFrame(u"stop_typing"_s, f.me.id));
        // The blank text stays as typed, not trimmed, and no item is added.
        QCOMPARE(state->messageText(), u"   \n "_s);
        QCOMPARE(state->model()->count(), 0);
        // Gives a stray private_message 50 ms to appear before asserting that none was sent.
        QTest::qWait(50);
        QVERIFY(f.sent(u"private_message"_s).isEmpty());
    }

    // A failed run takes its item away, gives the input back and says why for 5 seconds above the
    // input bar; no encrypted upload is left behind.
    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("snack");
        // Rejections with 413 and 500 both end in the same upload message.
        QTest::newRow("upload refused with 413")
            << u"413"_s << int(MessageType::image) << u"Ошибка отправки: Exception: Ошибка загрузки файла на сервер"_s;
        QTest::newRow("upload fails with 500")
            << u"500"_s << int(MessageType::file) << u"Ошибка отправки: Exception: Ошибка загрузки файла на сервер"_s;
        // The crop hook answering nullopt is reported as a media failure before sending.
        QTest::newRow("video-note processing answers none")
            << u"crop"_s << int(MessageType::videoNote)
            << u"Ошибка отправки: Exception: Не удалось загрузить медиа перед отправкой сообщения."_s;
        // Removing the stored private key makes the run fail with the key-not-found message.
        QTest::newRow("no private key") << u"key"_s << int(MessageType::image)
                                        << u"Ошибка отправки: Exception: Приватный ключ не найден"_s;
        // The attachment path gets a suffix that no file has, so the picked file is never found.
        QTest::newRow("attached file gone")
            << u"gone"_s << int(MessageType::file)
            << u"Ошибка отправки: Exception: Не удалось загрузить медиа перед отправкой сообщения."_s;
        // A write limit set below the encrypted size makes the tail of the encrypted file fail to
        // write.
        QTest::newRow("no room for the encrypted upload's tail")
            << u"full"_s << int(MessageType::file)
            << u"Ошибка отправки: Exception: Не удалось зашифровать файл: на диске не хватило места"_s;
    }
    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(int, type);
        QFETCH(QString, snack);

        auto state = f.openChat(anna());
        // Small enough to wait in the write buffer whole.
        const qint64 size = fault == u"full"_s ? 6000 : 100000;
        const QString path = pick(u"вложение.bin"_s, QByteArray(size, 'x'));
        std::optional<FileSizeLimit> full;
        if (fault == u"full"_s) {
            // With 6000 bytes, the limit is FileEncryptor::encryptedSize(6000) minus 500. isActive
            // guards against the row passing with no limit in force.
            full.emplace(FileEncryptor::encryptedSize(size) - 500);
            QVERIFY(full->isActive());
        }
        // The service answers the next upload with that status code.
        if (fault == u"413"_s || fault == u"500"_s)
            f.harness.failNext(u"/media/v2/upload"_s, fault.toInt());
        if (fault == u"crop"_s)
            state->pipeline()->compressAndCropVideoNote = [](QString) -> QCoro::Task<std::optional<QString>> {
                co_return std::nullopt;
            };
        if (fault == u"key"_s)
            f.storage->values.remove(u"private_key"_s);
        // A reply is set so the test can see it handed back after the failure.
        const MessageModel reply = replyTarget(Reply::confirmedWithText);
        const bool note = MessageType(type) == MessageType::videoNote;
        state->setMessageText(u"подпись"_s);
        state->setAttachment(MessageType(type), fault == u"gone"_s ? path + u".нет"_s : path, u"вложение.bin"_s,
                             std::nullopt);
        state->setReplyToMessage(reply);
        // runFinished's second argument is the run's success flag.
        QSignalSpy finished(state->pipeline(), &SendPipeline::runFinished);

        state->sendMessage();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        // The limit is lifted as soon as the run ends, so the checks below can write again.
        full.reset();
        QCOMPARE(finished.first().at(1).toBool(), false);

        // The optimistic item is removed from the model.
        QCOMPARE(state->model()->count(), 0);
        // For a video note the typed text is not given back; for every other type it is.
        QCOMPARE(state->messageText(), note ? QString() : u"подпись"_s);
        // A video note whose processing failed has no file to give back, and its type alone would
        // make the next text unsendable.
        QCOMPARE(state->attachmentType(), fault == u"crop"_s ? MessageType::text : MessageType(type));
        QCOMPARE(state->hasAttachment(), fault != u"crop"_s);
        QVERIFY(state->hasReply());
        QCOMPARE(state->replyToMessage()->id(), reply.id());
        // The failure snack floats 90 above the bottom with 10 on each side and stays 5000 ms. It
        // is not styled as an error.
        SnackBarQueue *bar = SnackBarQueue::instance();
        QVERIFY(bar->showing());
        QCOMPARE(bar->text(), snack);
        QCOMPARE(bar->displayMs(), 5000);
        QVERIFY(bar->floating());
        QCOMPARE(bar->bottomMargin(), 90);
        QCOMPARE(bar->leftMargin(), 10);
        QCOMPARE(bar->rightMargin(), 10);
        QVERIFY(!bar->isError());
        QCOMPARE(f.temporaryFiles(), QStringList());
        QVERIFY(f.sent(u"private_message"_s).isEmpty());
        // Crop and missing-file failures happen before any upload request is made.
        if (fault == u"crop"_s || fault == u"gone"_s)
            QVERIFY(f.harness.requests(u"POST"_s, u"/media/v2/upload"_s).isEmpty());
    }

    // What the user typed or chose while a run was under way stays when the run fails: the failed
    // text goes on a line above the new one, and a newer file or reply is kept. A run that ends
    // well leaves a reply chosen meanwhile alone too.
    void inputChosenMeanwhile_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("typeMeanwhile");
        QTest::addColumn<bool>("attachMeanwhile");
        QTest::addColumn<bool>("replyMeanwhile");
        QTest::addColumn<QString>("text");
        QTest::newRow("failed, nothing new") << true << false << false << false << u"первый"_s;
        QTest::newRow("failed, new text") << true << true << false << false << u"первый\nвторой"_s;
        QTest::newRow("failed, new file") << true << false << true << false << u"первый"_s;
        QTest::newRow("failed, new reply") << true << false << false << true << u"первый"_s;
        QTest::newRow("failed, all new") << true << true << true << true << u"первый\nвторой"_s;
        // A successful run clears the text, so the expected text is empty.
        QTest::newRow("sent, new reply") << false << false << false << true << QString();
    }
    void inputChosenMeanwhile()
    {
        QFETCH(bool, fails);
        QFETCH(bool, typeMeanwhile);
        QFETCH(bool, attachMeanwhile);
        QFETCH(bool, replyMeanwhile);
        QFETCH(QString, text);

        auto state = f.openChat(anna());
        const QString first = pick(u"первый.bin"_s, QByteArray(50000, '1'));
        const QString second = pick(u"второй.bin"_s, QByteArray(50000, '2'));
        // The 200 ms delay leaves a window between the request arriving and its answer, so the
        // input can change mid-run.
        f.harness.setDelay(u"/media/v2/upload"_s, 200);
        if (fails)
            f.harness.failNext(u"/media/v2/upload"_s, 500);
        state->setMessageText(u"первый"_s);
        state->setAttachment(MessageType::file, first, u"первый.bin"_s, std::nullopt);
        state->setReplyToMessage(replyTarget(Reply::confirmedWithText));
        QSignalSpy finished(state->pipeline(), &SendPipeline::runFinished);
        state->sendMessage();

        // Changes are made only after the upload request arrived, so they really fall inside the
        // run.
        QVERIFY(f.harness.waitForRequest(u"POST"_s, u"/media/v2/upload"_s));
        // Given id 777 so the newer reply can be told apart from 4242.
        MessageModel newer = replyTarget(Reply::confirmedWithText).copyWith({.id = 777});
        if (typeMeanwhile)
            state->setMessageText(u"второй"_s);
        if (attachMeanwhile)
            state->setAttachment(MessageType::image, second, u"второй.bin"_s, std::nullopt);
        if (replyMeanwhile)
            state->setReplyToMessage(newer);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(finished.first().at(1).toBool(), !fails);

        QCOMPARE(state->messageText(), text);
        // An attachment is present if the run failed, which restores the first file, or if a newer
        // one was attached, which wins.
        if (fails || attachMeanwhile) {
            QCOMPARE(state->attachmentFile(), std::optional(attachMeanwhile ? second : first));
            QCOMPARE(state->attachmentType(), attachMeanwhile ? MessageType::image : MessageType::file);
        } else {
            QVERIFY(!state->hasAttachment());
        }
        // A failed run restores the first reply unless a newer one was chosen; a successful run
        // keeps only a newer reply.
        QCOMPARE(state->hasReply(), fails || replyMeanwhile);
        if (state->hasReply())
            QCOMPARE(state->replyToMessage()->id(), std::optional<qint64>(replyMeanwhile ? 777 : 4242));
    }

    // Without a connection the item stays, marked failed, and its row is stored; the next socket
    // takes it again and the confirmation makes it sent.
    void socketDownMarksFailedUntilTheRetry()
    {
        auto state = f.openChat(anna());
        SocketService &socket = SocketService::instance();
        // Saved so the socket's normal delays can be restored after reconnecting.
        const auto delays = socket.delays;
        // A one-hour reconnect delay stops the socket from reconnecting on its own during the
        // check. A 100 ms retry base makes the resend quick once connected.
        socket.delays.reconnectDelay = std::chrono::hours(1);
        socket.delays.retryBaseDelay = 100ms;
        socket.disconnect();
        QVERIFY(!socket.hasChannel());

        state->setMessageText(u"пока нет связи"_s);
        state->sendMessage();
        const qint64 tempId = *lastTempId(*state->model());
        // Its row is stored before the frame is tried.
        QTRY_COMPARE(ConversationFixture::byTempId(*state->model(), tempId)->status(), MessageStatus::failed);
        // Being offline marks the item failed without showing a snack.
        QVERIFY(!SnackBarQueue::instance()->showing());
        QVERIFY(storedRow(tempId).has_value());

        // Connects explicitly. The pending item is then resent and confirmed within 10 s.
        awaitTask(socket.connect(&f.api));
        socket.delays = delays;
        QTRY_COMPARE_WITH_TIMEOUT(ConversationFixture::byTempId(*state->model(), tempId)->status(), MessageStatus::sent,
                                  10000);
        QVERIFY(ConversationFixture::byTempId(*state->model(), tempId)->id());
    }

    // The encrypted upload lies in a file of its own under a name nobody can foresee, readable by
    // this user alone, and is gone once the upload ends.
    void theEncryptedUploadIsPrivate()
    {
        auto state = f.openChat(anna());
        // The delay keeps the encrypted file on disk while its name and permissions are inspected.
        f.harness.setDelay(u"/media/v2/upload"_s, 300);
        // No display name is given, only the path.
        state->setAttachment(MessageType::file, pick(u"тайна.txt"_s, QByteArray(70000, 's')), std::nullopt,
                             std::nullopt);
        QSignalSpy finished(state->pipeline(), &SendPipeline::runFinished);
        state->sendMessage();
        const qint64 tempId = *lastTempId(*state->model());
        QVERIFY(f.harness.waitForRequest(u"POST"_s, u"/media/v2/upload"_s));
        const QStringList files = f.temporaryFiles();
        // Exactly one temporary file exists during the upload.
        QCOMPARE(files.size(), 1);
        const QFileInfo upload(QDir(f.temporary.path()).filePath(files.first()));
        QVERIFY(upload.fileName().startsWith(u"enc_"_s) && upload.fileName().endsWith(u".tmp"_s));
        // In this run's own folder, which the next start sweeps once the run is gone.
        const QFileInfo folder(upload.absolutePath());
        QVERIFY2(folder.fileName().startsWith(u"zv-uploads-"_s), qPrintable(files.first()));
        QCOMPARE(folder.absoluteDir(), QDir(f.temporary.path()));
        // The run's folder must have no group or other permission bits at all.
        QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                         QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
        // The name must not be built from the temp id, which the model exposes.
        QVERIFY(upload.fileName() != u"enc_%1.tmp"_s.arg(tempId));
        // Group and other read and write bits must be clear; execute bits are not checked on the
        // file.
        QCOMPARE(upload.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        QVERIFY(!upload.isSymLink());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        // Once the run finishes, nothing is left in the temporary directory.
        QCOMPARE(f.temporaryFiles(), QStringList());
    }

    // Two sends in one millisecond keep two items.
    void quickSendsKeepTheirOwnItems()
    {
        auto state = f.openChat(anna());
        // Three sends back to back without waiting, so their temp ids are made within moments of
        // each other.
        for (const QString &text : {u"раз"_s, u"два"_s, u"три"_s}) {
            state->setMessageText(text);
            state->sendMessage();
        }
        // Each send adds its own item at once, before any confirmation.
        QCOMPARE(state->model()->count(), 3);
        QTRY_COMPARE(f.sent(u"private_message"_s).size(), 3);
        // messages() is a copy: one list for both ends.
        const auto allConfirmed = [&] {
            const QList<MessageModel> messages = state->model()->messages();
            return std::all_of(messages.cbegin(), messages.cend(), [](const MessageModel &m) { return m.id().has_value(); });
        };
        QTRY_VERIFY(allConfirmed());
        // Items keep their send order after all three are confirmed.
        QCOMPARE(state->model()->at(0).text(), u"раз"_s);
        QCOMPARE(state->model()->at(2).text(), u"три"_s);
    }
};

// Runs the tests under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(TstSendPipeline)
#include "tst_send_pipeline.moc"
