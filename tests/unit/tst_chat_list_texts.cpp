/*
 * Checks the text helpers of ChatListTexts that turn a Contact into what a chat-list row or search
 * tile shows: display name and initials, search titles, last-message preview, time, search
 * matching and a sender's title. Each case builds a Contact from Contact::Fields through a small
 * helper and compares the helpers' output with fixed strings; no state is shared between slots.
 * The last case checks AvatarImageCache::isFetchable, which decides which avatar addresses may be
 * downloaded.
 */
#include "presentation/widgets/avatar_image_cache.h"
#include "presentation/widgets/chat_list_texts.h"

#include <QtTest>

using namespace Qt::StringLiterals;
namespace T = ChatListTexts;

namespace {

// Every contact made here has id 42, which resultTitles depends on for its 'ID: 42' subtitle.
Contact make(const QString &name, const QString &surname, const QString &username = {})
{
    Contact::Fields f;
    f.id = 42;
    f.name = name;
    f.surname = surname;
    f.username = username;
    return Contact(f);
}

// Builds a contact with only a last message and its type; the message is marked decrypted so the
// preview works from the given text.
Contact withMessage(std::optional<QString> text, MessageType type)
{
    Contact::Fields f;
    f.id = 1;
    f.lastMessage = std::move(text);
    f.lastMessageType = type;
    f.isLastMsgDecrypted = true;
    return Contact(f);
}

} // namespace

class TstChatListTexts : public QObject
{
    Q_OBJECT
private slots:
    // Rows compare displayName, where an optional local name replaces the server's, and the
    // initials derived from that display name: the first drawn character of at most two words,
    // upper-cased, or '?' when none is drawn.
    void displayNameAndInitials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("surname");
        QTest::addColumn<QString>("localName");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("initials");

        QTest::newRow("both names") << u"Анна"_s << u"Петрова"_s << QString() << u"Анна Петрова"_s << u"АП"_s;
        // Unlike the chat header, this helper turns two 'Unknown' words into an empty name, and
        // the initials become '?'.
        QTest::newRow("Unknown Unknown") << u"Unknown"_s << u"Unknown"_s << QString() << QString() << u"?"_s;
        QTest::newRow("surname Unknown") << u"boris"_s << u"Unknown"_s << QString() << u"boris"_s << u"B"_s;
        // Only the capitalised 'Unknown' is a placeholder here; the lower-case word is kept as a
        // real name.
        QTest::newRow("unknown in lower case stays")
            << u"unknown"_s << QString() << QString() << u"unknown"_s << u"U"_s;
        QTest::newRow("local name wins") << u"Анна"_s << u"Петрова"_s << u"Аня"_s << u"Аня"_s << u"А"_s;
        // The double blank stays in the name but does not make an empty word; 'ким', the third
        // word, gives no letter.
        QTest::newRow("three words give two letters")
            << u"мария  софья"_s << u"ким"_s << QString() << u"мария  софья ким"_s << u"МС"_s;
        QTest::newRow("emoji stays whole")
            << u"\U0001F469\u200D\U0001F4BB"_s << u"ёж"_s << QString()
            << u"\U0001F469\u200D\U0001F4BB ёж"_s << u"\U0001F469\u200D\U0001F4BBЁ"_s;
        // What draws nothing is no initial: the first letter after it is.
        QTest::newRow("direction override first")
            << u"\u202EЕва"_s << u"Ким"_s << QString() << u"Ева Ким"_s << u"ЕК"_s;
        // A name neither turns the text after it around nor hides a second line.
        QTest::newRow("override and isolates go")
            << u"Ева\u202E"_s << u"\u2067Ким\u2069\u202C"_s << QString() << u"Ева Ким"_s << u"ЕК"_s;
        // Each tab, carriage return, line feed and line separator becomes one blank and runs are
        // not collapsed, which is where the extra spaces in the result come from.
        QTest::newRow("line breaks and tabs are blanks")
            << u"Вера\nСмирнова"_s << u"\tещё\r\n\u2028строка"_s << QString() << u"Вера Смирнова  ещё   строка"_s
            << u"ВС"_s;
        // A leading combining mark and a zero-width space stay in the display text, but initials
        // skip them and take Е and К.
        QTest::newRow("mark without a letter first")
            << u"\u0301ева"_s << u"\u200Bким"_s << QString() << u"\u0301ева \u200Bким"_s << u"ЕК"_s;
        // A word of only joiners is kept in the name yet yields no initial, so the surname alone
        // gives К.
        QTest::newRow("a word of zero-width characters")
            << u"\u200D\u200C"_s << u"Ким"_s << QString() << u"\u200D\u200C Ким"_s << u"К"_s;
        // The isolate is removed, leaving the surname empty; the zero-width space stays but draws
        // nothing, so the initials are '?'.
        QTest::newRow("nothing to draw") << u"\u200B"_s << u"\u2066"_s << QString() << u"\u200B"_s << u"?"_s;
    }

    void displayNameAndInitials()
    {
        QFETCH(QString, name);
        QFETCH(QString, surname);
        QFETCH(QString, localName);
        QFETCH(QString, display);
        QFETCH(QString, initials);
        const Contact c = make(name, surname);
        QCOMPARE(T::displayName(c, localName), display);
        QCOMPARE(T::initials(T::displayName(c, localName)), initials);
    }

    // A search tile falls back to the user name, and to the id without one.
    void resultTitles()
    {
        // Both names are placeholders, so the title falls back to the user name and the subtitle
        // shows it after '@'.
        const Contact unknown = make(u"Unknown"_s, u"Unknown"_s, u"ghost"_s);
        QCOMPARE(T::resultTitle(unknown, {}), u"ghost"_s);
        QCOMPARE(T::resultSubtitle(unknown), u"@ghost"_s);
        // With no user name the subtitle shows the contact id instead.
        QCOMPARE(T::resultSubtitle(make(u"A"_s, {}, {})), u"ID: 42"_s);
    }

    // Rows give the last message text, nullopt for none, and its type, and expect the preview text
    // plus two flags: isPlaceholder when a label or empty text stands in for content, and
    // hasMessage, false only when there is no message.
    void previews_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<bool>("placeholder");
        QTest::addColumn<bool>("hasMessage");

        using O = std::optional<QString>;
        QTest::newRow("text") << O(u"Привет"_s) << int(MessageType::text) << u"Привет"_s << false << true;
        QTest::newRow("none") << O() << int(MessageType::image) << u"Нет сообщений"_s << false << false;
        QTest::newRow("image") << O(u""_s) << int(MessageType::image) << u"[Фото]"_s << true << true;
        QTest::newRow("video") << O(u""_s) << int(MessageType::video) << u"[Видео]"_s << true << true;
        QTest::newRow("file") << O(u""_s) << int(MessageType::file) << u"[Файл]"_s << true << true;
        QTest::newRow("video note") << O(u""_s) << int(MessageType::videoNote) << u"[Кружок]"_s << true
                                    << true;
        // Blank-only text counts as empty, so the media type's label is shown.
        QTest::newRow("blank voice note")
            << O(u"   "_s) << int(MessageType::voiceNote) << u"[Голосовое]"_s << true << true;
        // Blank text of a text message gives an empty preview, still flagged as a placeholder.
        QTest::newRow("blank text") << O(u" "_s) << int(MessageType::text) << QString() << true << true;
        // Attachments are sent with the photo's preview text; their type decides the row.
        QTest::newRow("[Фото] of a voice note") << O(u"[Фото]"_s) << int(MessageType::voiceNote) << u"[Голосовое]"_s
                                                << true << true;
        QTest::newRow("[Фото] of a video note") << O(u"[Фото]"_s) << int(MessageType::videoNote) << u"[Кружок]"_s
                                                << true << true;
        QTest::newRow("[Фото] of a video") << O(u"[Фото]"_s) << int(MessageType::video) << u"[Видео]"_s << true
                                           << true;
        QTest::newRow("[Фото] of a file") << O(u"[Фото]"_s) << int(MessageType::file) << u"[Файл]"_s << true << true;
        // The exact '[Фото]' text is kept and not flagged as a placeholder when the type is image
        // or text.
        QTest::newRow("[Фото] of a photo") << O(u"[Фото]"_s) << int(MessageType::image) << u"[Фото]"_s << false
                                           << true;
        QTest::newRow("[Фото] typed as a text") << O(u"[Фото]"_s) << int(MessageType::text) << u"[Фото]"_s << false
                                                << true;
        // Any text other than exactly '[Фото]', even one starting with it, is shown as it is
        // whatever the type.
        QTest::newRow("a caption of a voice note") << O(u"[Фото] с моря"_s) << int(MessageType::voiceNote)
                                                   << u"[Фото] с моря"_s << false << true;
    }

    void previews()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(int, type);
        QFETCH(QString, preview);
        QFETCH(bool, placeholder);
        QFETCH(bool, hasMessage);
        const auto p = T::preview(withMessage(text, MessageType(type)));
        QCOMPARE(p.text, preview);
        QCOMPARE(p.isPlaceholder, placeholder);
        QCOMPARE(p.hasMessage, hasMessage);
    }

    void times()
    {
        QCOMPARE(T::timeText(std::nullopt), QString());
        const QDateTime utc(QDate(2026, 3, 1), QTime(7, 5), Qt::UTC);
        // A UTC instant is shown in the machine's local time, so the expected string is worked out
        // the same way instead of being fixed.
        QCOMPARE(T::timeText(utc), utc.toLocalTime().toString(u"HH:mm"_s));
        // A local date-time is shown as it is, with two-digit hours and minutes.
        QCOMPARE(T::timeText(QDateTime(QDate(2026, 3, 1), QTime(23, 9))), u"23:09"_s);
    }

    // Queries against Анна Петрова, user name anya and phone '+7 555 01': matching ignores case,
    // spans name and surname together, and also looks at user name and phone; a local name takes
    // the server names' place.
    void matching_data()
    {
        QTest::addColumn<QString>("localName");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        QTest::newRow("first and last name") << QString() << u"анна п"_s << true;
        QTest::newRow("user name") << QString() << u"anya"_s << true;
        QTest::newRow("phone") << QString() << u"555"_s << true;
        QTest::newRow("no match") << QString() << u"zz"_s << false;
        // With a local name set, the server's first name no longer matches.
        QTest::newRow("local name hides the server name") << u"Сестра"_s << u"анна"_s << false;
        QTest::newRow("local name matches") << u"Сестра"_s << u"стр"_s << true;
    }

    void matching()
    {
        QFETCH(QString, localName);
        QFETCH(QString, query);
        QFETCH(bool, matches);
        Contact::Fields f;
        f.id = 3;
        f.name = u"Анна"_s;
        f.surname = u"Петрова"_s;
        f.username = u"anya"_s;
        f.phone = u"+7 555 01"_s;
        QCOMPARE(T::matchesContact(Contact(f), localName, query), matches);
    }

    void senderTitles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("surname");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("title");
        // Names are trimmed before they are joined.
        QTest::newRow("names") << u" Анна "_s << u"Петрова"_s << u"anya"_s << u"Анна Петрова"_s;
        // When every word is a placeholder and there is no user name, the title is 'Без имени'.
        QTest::newRow("placeholders only") << u"Unknown"_s << u"null"_s << QString() << u"Без имени"_s;
        // A padded placeholder is still recognised; with the name gone the user name is used.
        QTest::newRow("padded unknown gives the user name")
            << u"  Unknown "_s << QString() << u"anya"_s << u"anya"_s;
        // The misspelt placeholder in capitals is dropped, leaving only the surname.
        QTest::newRow("uncnown") << u"UNCNOWN"_s << u"Ким"_s << QString() << u"Ким"_s;
        // Direction controls are removed and the trailing line break does not reach the title.
        QTest::newRow("a broken, turned name")
            << u"\u202EАнна\n"_s << u"Ким\u202C"_s << u"anya"_s << u"Анна Ким"_s;
        // The user name's line break becomes a blank too.
        QTest::newRow("a user name of a line break")
            << u"Unknown"_s << QString() << u"an\nya"_s << u"an ya"_s;
    }

    void senderTitles()
    {
        QFETCH(QString, name);
        QFETCH(QString, surname);
        QFETCH(QString, username);
        QFETCH(QString, title);
        QCOMPARE(T::senderDisplayName(make(name, surname, username)), title);
    }

    // Only absolute http and https addresses may be fetched; local files, data URLs, relative
    // paths and other schemes are refused.
    void avatarAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("https") << u"https://127.0.0.1:8443/media/abc"_s << true;
        QTest::newRow("http") << u"http://127.0.0.1/a.png"_s << true;
        QTest::newRow("file") << u"file:///etc/passwd"_s << false;
        QTest::newRow("data") << u"data:image/png;base64,AAAA"_s << false;
        QTest::newRow("relative") << u"/media/abc"_s << false;
        QTest::newRow("ftp") << u"ftp://127.0.0.1/a.png"_s << false;
    }

    void avatarAddresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, fetched);
        QCOMPARE(AvatarImageCache::isFetchable(QUrl(url)), fetched);
    }
};

// Runs the slots without a GUI application; the moc file supplies the meta-object code for the
// class above.
QTEST_GUILESS_MAIN(TstChatListTexts)
#include "tst_chat_list_texts.moc"
