/*
 * Unit tests for the chat screen's session object and its input bar, each slot building its own
 * ChatHeader, OpenChat or ChatInput so nothing carries between tests. The OpenChat tests check
 * that a Guard reports current only from begin until the next switchTo or end, and alive until the
 * OpenChat is destroyed. They also check that switching contacts drops the chat key, that the
 * header's open contact takes precedence over the stored one, and that temporary ids rise
 * strictly. The ChatInput tests count signals to show that repeated or empty changes emit nothing,
 * and table rows fix what counts as content.
 */
#include "presentation/screens/chat/chat_header.h"
#include "presentation/screens/chat/chat_input.h"
#include "presentation/screens/chat/open_chat.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Builds a Contact with only id and name set; every other field keeps the default of
// Contact::Fields.
Contact contact(qint64 id, const QString &name)
{
    Contact::Fields f;
    f.id = id;
    f.name = name;
    return Contact(f);
}

// Builds a message with only id, text and type set, the type being text unless a caller passes
// another.
MessageModel message(qint64 id, const QString &text, MessageType type = MessageType::text)
{
    MessageModel::Fields f;
    f.id = id;
    f.text = text;
    f.messageType = type;
    return MessageModel(f);
}

} // namespace

// What the conversation's parts share: whether a load may still touch the view, the key of the
// shown contact, the temporary ids, and the input bar's state.
class TstOpenChat : public QObject
{
    Q_OBJECT

private slots:
    void guardFollowsTheOpening()
    {
        ChatHeader header;
        auto chat = std::make_unique<OpenChat>(header);
        chat->setContact(contact(5, u"Ann"_s));
        // A guard taken after setContact but before begin is not current, so a contact alone does
        // not start an opening.
        const OpenChat::Guard beforeOpening = chat->guard();
        QVERIFY(!beforeOpening.current());

        chat->begin();
        const OpenChat::Guard first = chat->guard();
        QVERIFY(first.current());

        // Another contact: the first contact's loads stop, the view is still there.
        chat->switchTo(contact(6, u"Bob"_s));
        QVERIFY(!first.current());
        QVERIFY(first.alive());
        const OpenChat::Guard second = chat->guard();
        QVERIFY(second.current());

        // end stops the current opening but keeps the object, so the guard stays alive while no
        // longer current.
        chat->end();
        QVERIFY(!second.current());
        QVERIFY(second.alive());

        // Destroying the OpenChat makes a guard that outlives it report neither alive nor current.
        chat.reset();
        QVERIFY(!second.alive());
        QVERIFY(!second.current());
    }

    void anotherContactForgetsTheKey()
    {
        ChatHeader header;
        OpenChat chat(header);
        chat.setContact(contact(5, u"Ann"_s));
        chat.begin();
        QVERIFY(!chat.hasChatKey());
        // Any non-empty key serves here: the test checks only that one is present and that
        // switchTo empties it.
        chat.setChatKey(QByteArray(32, 'k'));
        QVERIFY(chat.hasChatKey());

        chat.switchTo(contact(6, u"Bob"_s));
        QVERIFY(!chat.hasChatKey());
        QVERIFY(chat.chatKey().isEmpty());
        QCOMPARE(chat.contactId(), qint64(6));
    }

    void currentContactIsTheHeadersWhileItIsOpen()
    {
        ChatHeader header;
        OpenChat chat(header);
        chat.setContact(contact(5, u"Ann"_s));
        QCOMPARE(chat.currentContact().name(), u"Ann"_s);

        // While the header has a contact open, currentContact returns that one ("Anna") over the
        // stored "Ann"; after close it falls back to the stored contact.
        header.open(contact(5, u"Anna"_s));
        QCOMPARE(chat.currentContact().name(), u"Anna"_s);
        header.close();
        QCOMPARE(chat.currentContact().name(), u"Ann"_s);
    }

    // Sends and forwards started in one millisecond each get an id of their own.
    void temporaryIdsRise()
    {
        ChatHeader header;
        OpenChat chat(header);
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        qint64 last = 0;
        // A thousand calls take far less time than a thousand milliseconds, so ids must keep
        // rising even when the clock has not moved, and none may fall below the clock at the
        // start.
        for (int i = 0; i < 1000; ++i) {
            const qint64 id = chat.newTempId();
            QVERIFY(id > last);
            QVERIFY(id >= start);
            last = id;
        }
    }

    void inputTellsOnlyOfChanges()
    {
        ChatInput input;
        QSignalSpy changed(&input, &ChatInput::changed);
        QSignalSpy typed(&input, &ChatInput::textChanged);

        input.setMessageText(u"hi"_s);
        // Setting the same text a second time emits neither signal, so each count stays at one.
        input.setMessageText(u"hi"_s);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(typed.count(), 1);

        // Clearing when no reply is set returns false and emits nothing.
        QVERIFY(!input.clearReply());
        QCOMPARE(changed.count(), 1);
        // A voice note with empty text still gets a non-empty preview; setting and then clearing
        // the reply each emit changed once, taking it from 1 to 3, while textChanged stays at 1.
        input.setReplyToMessage(message(1, QString(), MessageType::voiceNote));
        QVERIFY(input.hasReply());
        QVERIFY(!input.replyPreviewText().isEmpty());
        QVERIFY(input.clearReply());
        QCOMPARE(changed.count(), 3);
        QCOMPARE(typed.count(), 1);
    }

    void inputContent_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("attached");
        QTest::addColumn<bool>("hasContent");
        QTest::newRow("empty") << QString() << false << false;
        // Whitespace alone is not content, text with blanks around it is, and an attachment counts
        // even with no text.
        QTest::newRow("blanks only") << u"  \n\t"_s << false << false;
        QTest::newRow("text") << u" a "_s << false << true;
        QTest::newRow("attachment without text") << QString() << true << true;
    }

    void inputContent()
    {
        QFETCH(QString, text);
        QFETCH(bool, attached);
        QFETCH(bool, hasContent);
        ChatInput input;
        input.setMessageText(text);
        if (attached)
            input.setAttachment(MessageType::image, u"/tmp/a.png"_s, u"a.png"_s, std::nullopt);
        QCOMPARE(input.hasContent(), hasContent);

        // cancelAttachment resets the type to text and the name to its fixed label, whatever the
        // row set before.
        input.cancelAttachment();
        QCOMPARE(input.attachmentType(), MessageType::text);
        QVERIFY(!input.hasAttachment());
        QCOMPARE(input.attachmentNameText(), u"Файл"_s);
    }
};

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(TstOpenChat)
#include "tst_open_chat.moc"
