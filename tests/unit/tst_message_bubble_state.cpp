/*
 * Tests MessageText and MessageBubbleState. MessageText splits message text into plain and link
 * spans, builds addresses and openable URLs, and renders rich or plain text. MessageBubbleState
 * turns a message's fields into sizes, icons, a time, placeholders, context menu entries,
 * clipboard copies, menu placement and link opening. Before each test, init installs a fresh
 * RecordingOpener as the process-wide SystemOpener, so opened URLs are recorded rather than
 * reaching the desktop; cleanup clears it again. The helpers marked and menuValues flatten spans
 * and menu entries into strings, and LogCapture collects Qt log output so tests can count the
 * lines a call writes.
 */
#include "recording_opener.h"
#include "core/app_error.h"
#include "platform/system_opener.h"
#include "presentation/widgets/message_bubble_state.h"
#include "presentation/widgets/message_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMutex>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The spans written out: plain text as it is, each link in brackets.
QString marked(const QString &text)
{
    QString out;
    // The spans are walked in order and each is cut out of the original text, so removing the
    // brackets from the result gives back the input; an empty text gives an empty string.
    for (const MessageText::Span &s : MessageText::tokenize(text)) {
        const QString part = text.mid(s.start, s.length);
        out += s.isLink ? u'[' + part + u']' : part;
    }
    return out;
}

// Keeps only each entry's "value" key, in menu order, so the rows compare which actions appear and
// in what order, ignoring labels.
QStringList menuValues(const MessageBubbleState &state)
{
    QStringList values;
    for (const QVariant &e : state.menuEntries())
        values.append(e.toMap().value(u"value"_s).toString());
    return values;
}

// Log lines written while it lives.
class LogCapture
{
public:
    // Lines from an earlier capture are cleared before the handler goes in, so a test counts only
    // its own output; the handler Qt returns is kept so the destructor can put it back.
    LogCapture()
    {
        clear();
        s_previous = qInstallMessageHandler(handler);
    }
    // Puts back the handler that was active at construction; the collected lines stay in the
    // static list until the next capture clears them.
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    QStringList lines() const
    {
        // Returns a copy taken under the lock, because pool threads may still append while the
        // test reads.
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static void clear()
    {
        QMutexLocker lock(&s_mutex);
        s_lines.clear();
    }
    // Image size reads and file checks run on pool threads and may write a line from there.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        // Type and context are ignored: every message, whatever its level, counts as one line.
        QMutexLocker lock(&s_mutex);
        s_lines.append(text);
    }
    // The state is static because a Qt message handler is a plain function with no object it can
    // reach.
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

class TstMessageBubbleState : public QObject
{
    Q_OBJECT

    std::shared_ptr<RecordingOpener> m_opener;

private slots:
    // Each test gets its own RecordingOpener, so URLs recorded by one test never show up in the
    // next.
    void init()
    {
        m_opener = std::make_shared<RecordingOpener>();
        SystemOpener::setInstance(m_opener);
    }
    // Clearing the instance returns SystemOpener to its default, which openerDefaultsToTheDesktop
    // shows is a DesktopOpener.
    void cleanup() { SystemOpener::setInstance(nullptr); }

    void linksInText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // In these rows a dot with word characters on both sides makes a link, which can run on
        // through a path and query; blanks, colons, quotes, markup, Cyrillic and emoji end it.
        QTest::newRow("link with path and query") << u"see a1.b2/c?d=3 now"_s << u"see [a1.b2/c?d=3] now"_s;
        QTest::newRow("a version is a link") << u"version 1.2"_s << u"version [1.2]"_s;
        QTest::newRow("no dot, no link") << u"call me"_s << u"call me"_s;
        // The colon ends the link, so the port and path stay plain.
        QTest::newRow("a colon ends the link") << u"a1.b2:8080/x"_s << u"[a1.b2]:8080/x"_s;
        QTest::newRow("https with scheme") << u"go https://example.com/a?b=c!"_s << u"go [https://example.com/a?b=c]!"_s;
        QTest::newRow("http with scheme") << u"http://x.y/z"_s << u"[http://x.y/z]"_s;
        QTest::newRow("ftp with scheme") << u"ftp://x.y"_s << u"[ftp://x.y]"_s;
        QTest::newRow("a host beginning with http") << u"http.example/x"_s << u"[http.example/x]"_s;
        // A scheme is found even in the middle of a word; the "x" before it stays plain.
        QTest::newRow("scheme inside a word") << u"xhttps://a.b"_s << u"x[https://a.b]"_s;
        // A scheme with nothing after its slashes gives no link at all.
        QTest::newRow("scheme without a body") << u"https:// and"_s << u"https:// and"_s;
        QTest::newRow("three slashes keep the scheme") << u"http:///x.y"_s << u"[http:///x.y]"_s;
        QTest::newRow("two links") << u"a.b c.d"_s << u"[a.b] [c.d]"_s;
        // Trailing dots are kept in the link, while a dot with a letter on one side only, as in
        // the next row, makes none.
        QTest::newRow("trailing dot belongs to the link") << u"see test.org."_s << u"see [test.org.]"_s;
        QTest::newRow("a dot at either end only") << u"a. .b"_s << u"a. .b"_s;
        // Only the part after "@" has a dot, so only the domain becomes a link.
        QTest::newRow("an e-mail's domain") << u"user@mail.ru"_s << u"user@[mail.ru]"_s;
        QTest::newRow("Cyrillic ends the link") << u"сайтa.bсайт"_s << u"сайт[a.b]сайт"_s;
        QTest::newRow("emoji around a link") << u"😀a.b😀"_s << u"😀[a.b]😀"_s;
        // Dots after letters or among signs, with no word character after them, are not links.
        QTest::newRow("an ellipsis is no link") << u"Привет..."_s << u"Привет..."_s;
        QTest::newRow("signs and dots only") << u"ну?.. -.- %.="_s << u"ну?.. -.- %.="_s;
        QTest::newRow("an ellipsis then a link") << u"Ну... a.b"_s << u"Ну... [a.b]"_s;
        QTest::newRow("markup around a link") << u"<b>x.y</b>"_s << u"<b>[x.y]</b>"_s;
        QTest::newRow("quotes end a link") << u"a.b\"onclick=x"_s << u"[a.b]\"onclick=x"_s;
        // Scheme matching is case-sensitive: "HTTP:" is not recognised and stays plain, and the
        // link begins at "//a.b".
        QTest::newRow("case matters for the scheme") << u"HTTP://a.b"_s << u"HTTP:[//a.b]"_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void linksInText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(marked(text), expected);
    }

    // The spans cover the text without gaps or overlaps, plain and link runs alternating.
    void spansCoverTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("links");
        // Inputs of 100 KB check that tokenizing stays correct on long runs of letters, dots,
        // schemes and Cyrillic; for example "a.b " repeated 25600 times must give 25600 links.
        const qsizetype size = 100 * 1024;
        QTest::newRow("100 KB of one letter") << QString(size, u'a') << 0;
        QTest::newRow("100 KB of dots") << QString(size, u'.') << 0;
        QTest::newRow("100 KB, one dot at the end") << QString(size - 1, u'a') + u'.' << 0;
        // One letter and then dots make one link because trailing dots join it, while the row
        // above, letters ending in a single dot, makes none.
        QTest::newRow("one letter, then 100 KB of dots") << u'a' + QString(size, u'.') << 1;
        QTest::newRow("100 KB, one link") << QString(size / 2, u'a') + u'.' + QString(size / 2, u'b') << 1;
        QTest::newRow("100 KB of schemes") << u"https://"_s.repeated(size / 8) << 0;
        QTest::newRow("100 KB of short links") << u"a.b "_s.repeated(size / 4) << int(size / 4);
        QTest::newRow("100 KB of Cyrillic") << QString(size, u'ж') << 0;
    }

    void spansCoverTheText()
    {
        QFETCH(QString, text);
        QFETCH(int, links);
        const QList<MessageText::Span> spans = MessageText::tokenize(text);
        // at is where the next span must start; it grows by each span's length.
        qsizetype at = 0;
        int found = 0;
        bool lastWasPlain = false;
        for (const MessageText::Span &s : spans) {
            QCOMPARE(s.start, at);
            QVERIFY(s.length > 0);
            // A plain span right after another plain span fails this check; two links side by side
            // pass it.
            QVERIFY(s.isLink || !lastWasPlain);
            lastWasPlain = !s.isLink;
            found += s.isLink ? 1 : 0;
            at += s.length;
        }
        // at must reach the text size, so no tail is left uncovered; an empty text passes with no
        // spans at all.
        QCOMPARE(at, text.size());
        QCOMPARE(found, links);
    }

    void linkAddresses_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("openable");

        QTest::newRow("no scheme") << u"a1.b2/c?d=3"_s << u"https://a1.b2/c?d=3"_s << true;
        QTest::newRow("http") << u"http://x.y/z"_s << u"http://x.y/z"_s << true;
        QTest::newRow("https") << u"https://x.y"_s << u"https://x.y"_s << true;
        QTest::newRow("ftp keeps its scheme") << u"ftp://x.y"_s << u"ftp://x.y"_s << true;
        QTest::newRow("a host beginning with http") << u"http.example/x"_s << u"https://http.example/x"_s << true;
        QTest::newRow("a version") << u"1.2"_s << u"https://1.2"_s << true;
        QTest::newRow("no host after the scheme") << u"http:///x.y"_s << u"http:///x.y"_s << false;
        QTest::newRow("no host after slashes") << u"//a.b"_s << u"https:////a.b"_s << false;
    }

    void linkAddresses()
    {
        QFETCH(QString, link);
        QFETCH(QString, address);
        QFETCH(bool, openable);
        QCOMPARE(MessageText::linkAddress(link), address);
        const std::optional<QUrl> url = MessageText::openableUrl(link);
        QCOMPARE(url.has_value(), openable);
        // Only the scheme is compared, checking that an openable URL keeps the address's scheme,
        // so ftp stays ftp.
        if (url)
            QCOMPARE(url->scheme(), QUrl(address).scheme());
    }

    // The rich text shows every character as written, one document position per character, with
    // the links styled and nothing else formatted.
    void richTextShowsTheTextAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("anchors");

        // Tags, entities, images, style and script must all come out as literal text; a link found
        // inside the markup is still styled as a link.
        QTest::newRow("markup") << u"<b>bold</b> <i>x</i> &amp; &lt;"_s << QStringList();
        QTest::newRow("an image") << u"<img src=\"file:///etc/passwd\"> <img src=https://a.b/x.png>"_s
                                  << QStringList{u"https://a.b/x.png"_s};
        QTest::newRow("a link in markup") << u"<a href=\"javascript:x\">a.b</a>"_s << QStringList{u"a.b"_s};
        QTest::newRow("style and script") << u"<style>*{color:red}</style><script>x()</script>"_s << QStringList();
        QTest::newRow("blanks and line breaks") << u"\n a  b\n\nc\t d \n"_s << QStringList();
        QTest::newRow("emoji and links") << u"😀 see a1.b2/c?d=3 😀"_s << QStringList{u"a1.b2/c?d=3"_s};
        QTest::newRow("an entity next to a link") << u"&nbsp;x.y&gt;"_s << QStringList{u"x.y"_s};
    }

    void richTextShowsTheTextAsWritten()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, anchors);
        QTextDocument document;
        // richText takes the spans from tokenize along with the text.
        document.setHtml(MessageText::richText(text, MessageText::tokenize(text)));
        QCOMPARE(document.toPlainText(), text);
        // QTextDocument counts one extra position for its final paragraph separator, so one
        // position per character gives size + 1; a collapsed blank or a decoded entity would
        // change the count.
        QCOMPARE(document.characterCount(), text.size() + 1);

        QStringList found;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                QVERIFY(!format.isImageFormat());
                if (format.isAnchor()) {
                    // A link's href is its text as written, not the address linkAddress would
                    // build from it.
                    QCOMPARE(it.fragment().text(), format.anchorHref());
                    // Link styling must be exactly this foreground color, weight 700 and an
                    // underline.
                    QCOMPARE(format.foreground().color(), QColor(0x81, 0xD4, 0xFA));
                    QCOMPARE(format.fontWeight(), 700);
                    QVERIFY(format.fontUnderline());
                    found.append(format.anchorHref());
                } else {
                    // Every other fragment must be normal weight with no underline or italics, so
                    // <b> or <i> in the message has no effect.
                    QCOMPARE(format.fontWeight(), int(QFont::Normal));
                    QVERIFY(!format.fontUnderline());
                    QVERIFY(!format.fontItalic());
                }
            }
        }
        QCOMPARE(found, anchors);
    }

    // A Windows line break is one break on screen and still one position per character, in rich
    // and in plain text.
    void carriageReturns()
    {
        // The breaks are \r\n, \r, \r\n and \r\n, giving five blocks: a, b, c, an empty one and d.
        // The 11 characters must still give 12 positions, so each two-character \r\n keeps two
        // positions while showing as one break.
        const QString text = u"a\r\nb\rc\r\n\r\nd"_s;
        QTextDocument rich;
        rich.setHtml(MessageText::richText(text, MessageText::tokenize(text)));
        QTextDocument plain;
        plain.setPlainText(MessageText::plainText(text));
        // Both renderings must meet the same counts.
        for (const QTextDocument *document : {&rich, &plain}) {
            QCOMPARE(document->characterCount(), text.size() + 1);
            QCOMPARE(document->blockCount(), 5);
        }
    }

    // Beyond the limit the rest of the text stays plain.
    void linkLimit()
    {
        // With the default limit all three links are marked.
        QCOMPARE(marked(u"a.b c.d e.f"_s), u"[a.b] [c.d] [e.f]"_s);
        const QList<MessageText::Span> spans = MessageText::tokenize(u"a.b c.d e.f"_s, 2);
        // With a limit of 2 the third link is folded into the last plain span: " e.f" starts at 7
        // with length 4, ending at the text's 11 characters.
        QCOMPARE(spans, (QList<MessageText::Span>{{0, 3, true}, {3, 1, false}, {4, 3, true}, {7, 4, false}}));
        MessageBubbleState state;
        // 500 more links than maxLinks are offered; only maxLinks become links, and the last span
        // must still end at the text's end, so the extra text stays in the spans as plain.
        state.setText(u"a.b "_s.repeated(MessageBubbleState::maxLinks + 500));
        QCOMPARE(std::count_if(state.spans().cbegin(), state.spans().cend(), [](const auto &s) { return s.isLink; }),
                 MessageBubbleState::maxLinks);
        QCOMPARE(state.spans().last().start + state.spans().last().length, state.text().size());
    }

    // A run without blanks longer than word wrapping copes with wraps anywhere.
    void wrapAnywhere_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("anywhere");
        const qsizetype limit = MessageBubbleState::longestWordWrappedRun;
        QTest::newRow("prose") << u"обычный текст "_s.repeated(1000) << false;
        // A run of exactly longestWordWrappedRun letters still wraps at words; one letter more
        // switches to wrapping anywhere.
        QTest::newRow("a run at the limit") << u"x "_s + QString(limit, u'a') + u" y"_s << false;
        QTest::newRow("a run beyond the limit") << u"x "_s + QString(limit + 1, u'a') + u" y"_s << true;
        QTest::newRow("100 KB without a blank") << QString(100 * 1024, u'a') << true;
        // Each line holds a run at the limit followed by \n, so the newline splits the runs and
        // none goes past the limit.
        QTest::newRow("line breaks are blanks") << QString(QString(limit, u'a') + u'\n').repeated(3) << false;
    }

    void wrapAnywhere()
    {
        QFETCH(QString, text);
        QFETCH(bool, anywhere);
        MessageBubbleState state;
        state.setText(text);
        QCOMPARE(state.wrapAnywhere(), anywhere);
    }

    void statusIcons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("icon");
        // Ordinals 0 and 1 share an icon, as do 2 and 3; anything outside 0 to 5, negative
        // included, gives an empty name.
        QTest::newRow("encrypting") << 0 << u"schedule"_s;
        QTest::newRow("sending") << 1 << u"schedule"_s;
        QTest::newRow("sent") << 2 << u"check"_s;
        QTest::newRow("delivered") << 3 << u"check"_s;
        QTest::newRow("read") << 4 << u"doneAll"_s;
        QTest::newRow("failed") << 5 << u"error"_s;
        QTest::newRow("unknown ordinal") << 6 << QString();
        QTest::newRow("negative ordinal") << -1 << QString();
    }

    void statusIcons()
    {
        QFETCH(int, status);
        QFETCH(QString, icon);
        MessageBubbleState state;
        state.setStatus(status);
        QCOMPARE(state.statusIcon(), icon);
    }

    void footerTime_data()
    {
        QTest::addColumn<QDateTime>("createdAt");
        QTest::addColumn<QString>("time");
        // The time is zero-padded 24-hour HH:mm with the seconds dropped, so 9:07:59 shows as
        // 09:07; an invalid date gives an empty string.
        QTest::newRow("noon") << QDateTime(QDate(2024, 3, 1), QTime(12, 5)) << u"12:05"_s;
        QTest::newRow("morning, two digits") << QDateTime(QDate(2024, 3, 1), QTime(9, 7, 59)) << u"09:07"_s;
        QTest::newRow("midnight") << QDateTime(QDate(2024, 3, 1), QTime(0, 0)) << u"00:00"_s;
        QTest::newRow("evening, 24-hour clock") << QDateTime(QDate(2024, 3, 1), QTime(23, 59)) << u"23:59"_s;
        QTest::newRow("invalid") << QDateTime() << QString();
    }

    void footerTime()
    {
        QFETCH(QDateTime, createdAt);
        QFETCH(QString, time);
        MessageBubbleState state;
        state.setCreatedAt(createdAt);
        QCOMPARE(state.timeText(), time);
    }

    void sizesByWindowWidth_data()
    {
        QTest::addColumn<qreal>("windowWidth");
        QTest::addColumn<qreal>("maxWidth");
        // The rows expect three quarters of the window width, capped at 460: 500 gives 375 and 600
        // gives 450, while 750 would give 562.5 and is capped; a width of 0 gives 0.
        QTest::newRow("500") << 500.0 << 375.0;
        QTest::newRow("600") << 600.0 << 450.0;
        QTest::newRow("750") << 750.0 << 460.0;
        QTest::newRow("1000") << 1000.0 << 460.0;
        QTest::newRow("none yet") << 0.0 << 0.0;
    }

    void sizesByWindowWidth()
    {
        QFETCH(qreal, windowWidth);
        QFETCH(qreal, maxWidth);
        QCOMPARE(MessageBubbleState::maxWidth(windowWidth), maxWidth);
    }

    void sizesByIsWide()
    {
        MessageBubbleState state;
        QSignalSpy changed(&state, &MessageBubbleState::isWideChanged);
        // The defaults are the narrow sizes; setIsWide(true) must change all five values and emit
        // isWideChanged exactly once.
        const QList<qreal> narrow{state.paddingVertical(), state.paddingHorizontal(), state.replyTextSize(),
                                  state.textSize(), state.footerTextSize()};
        QCOMPARE(narrow, (QList<qreal>{10, 14, 12, 14, 10}));
        state.setIsWide(true);
        QCOMPARE(changed.count(), 1);
        const QList<qreal> wide{state.paddingVertical(), state.paddingHorizontal(), state.replyTextSize(),
                                state.textSize(), state.footerTextSize()};
        QCOMPARE(wide, (QList<qreal>{12, 16, 13, 15.5, 11}));
    }

    void mediaPlaceholders_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("placeholder");
        // Type 0 and unknown types have no placeholder; types 1 to 5 each have their own bracketed
        // label.
        QTest::newRow("text") << 0 << QString();
        QTest::newRow("image") << 1 << u"[Фото]"_s;
        QTest::newRow("video") << 2 << u"[Видео]"_s;
        QTest::newRow("file") << 3 << u"[Файл]"_s;
        QTest::newRow("videoNote") << 4 << u"[Кружок]"_s;
        QTest::newRow("voiceNote") << 5 << u"[Голосовое]"_s;
        QTest::newRow("unknown") << 6 << QString();
    }

    void mediaPlaceholders()
    {
        QFETCH(int, type);
        QFETCH(QString, placeholder);
        MessageBubbleState state;
        state.setMessageType(type);
        QCOMPARE(state.mediaPlaceholder(), placeholder);
    }

    void menuEntriesPerKind_data()
    {
        QTest::addColumn<bool>("isMe");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fileId");
        QTest::addColumn<QString>("localFile");
        QTest::addColumn<QList<int>>("selection");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<bool>("sealed");

        const QList<int> none;
        // Across the rows the entries keep the order reply, forward, copy, edit, show_in_explorer,
        // save_to_downloads, delete, with copy_selected right after copy.
        QTest::newRow("other's image without text")
            << false << 1 << QString() << u"f1"_s << QString() << none
            << QStringList{u"reply"_s, u"forward"_s, u"show_in_explorer"_s, u"save_to_downloads"_s} << false;
        // Edit and delete appear only for own messages, copy only when there is text, and the two
        // file entries only when a file id or a local file is set.
        QTest::newRow("own voice note")
            << true << 5 << QString() << u"f2"_s << QString() << none
            << QStringList{u"reply"_s, u"forward"_s, u"edit"_s, u"show_in_explorer"_s, u"save_to_downloads"_s,
                           u"delete"_s} << false;
        QTest::newRow("own text")
            << true << 0 << u"hi"_s << QString() << QString() << none
            << QStringList{u"reply"_s, u"forward"_s, u"copy"_s, u"edit"_s, u"delete"_s} << false;
        QTest::newRow("other's text with a selection")
            << false << 0 << u"hello world"_s << QString() << QString() << QList<int>{3, 8}
            << QStringList{u"reply"_s, u"forward"_s, u"copy"_s, u"copy_selected"_s} << false;
        QTest::newRow("a selection backwards")
            << false << 0 << u"hello world"_s << QString() << QString() << QList<int>{8, 3}
            << QStringList{u"reply"_s, u"forward"_s, u"copy"_s, u"copy_selected"_s} << false;
        // A selection whose two ends are equal is empty and adds no copy_selected; a backwards
        // selection counts like a forward one.
        QTest::newRow("an empty selection")
            << false << 0 << u"hello world"_s << QString() << QString() << QList<int>{4, 4}
            << QStringList{u"reply"_s, u"forward"_s, u"copy"_s} << false;
        // A local file alone, with no file id, is enough for the file entries.
        QTest::newRow("own image being sent, only its local file")
            << true << 1 << u"caption"_s << QString() << u"/tmp/a.png"_s << none
            << QStringList{u"reply"_s, u"forward"_s, u"copy"_s, u"edit"_s, u"show_in_explorer"_s,
                           u"save_to_downloads"_s, u"delete"_s} << false;
        QTest::newRow("own video note without a file")
            << true << 4 << QString() << QString() << QString() << none
            << QStringList{u"reply"_s, u"forward"_s, u"edit"_s, u"delete"_s} << false;
        // Shown as not decrypted: its line is the failure's, no text of the message.
        const QString failed = u"[не удалось расшифровать: Exception: bad tag]"_s;
        // A sealed message keeps only delete for its owner, nothing for others, and copy_selected
        // when text is selected; reply, forward, copy and edit are gone.
        QTest::newRow("own text not decrypted")
            << true << 0 << failed << QString() << QString() << none << QStringList{u"delete"_s} << true;
        QTest::newRow("other's text not decrypted")
            << false << 0 << failed << QString() << QString() << none << QStringList{} << true;
        QTest::newRow("not decrypted with a selection")
            << false << 0 << failed << QString() << QString() << QList<int>{1, 6}
            << QStringList{u"copy_selected"_s} << true;
    }

    void menuEntriesPerKind()
    {
        QFETCH(bool, isMe);
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(QString, fileId);
        QFETCH(QString, localFile);
        QFETCH(QList<int>, selection);
        QFETCH(QStringList, values);
        QFETCH(bool, sealed);
        MessageBubbleState state;
        state.setIsMe(isMe);
        // setProperty returns false when the class has no such property, so this fails only for a
        // sealed row whose property could not be set.
        QVERIFY(state.setProperty("sealed", sealed) || !sealed);
        state.setMessageType(type);
        state.setText(text);
        state.setFileId(fileId);
        state.setLocalFile(localFile);
        // Rows without a selection leave it unset rather than setting an empty one.
        if (!selection.isEmpty())
            state.setTextSelection(selection[0], selection[1]);
        QCOMPARE(menuValues(state), values);
    }

    void menuLabels()
    {
        MessageBubbleState state;
        state.setIsMe(true);
        state.setText(u"hello"_s);
        state.setFileId(u"f"_s);
        state.setTextSelection(0, 2);
        const QHash<QString, QString> labels{
            {u"reply"_s, u"Ответить"_s},          {u"forward"_s, u"Переслать"_s},
            {u"copy"_s, u"Копировать текст"_s},   {u"copy_selected"_s, u"Копировать выделенное"_s},
            {u"edit"_s, u"Редактировать"_s},      {u"show_in_explorer"_s, u"Показать в проводнике"_s},
            {u"save_to_downloads"_s, u"Сохранить в загрузки"_s}, {u"delete"_s, u"Удалить"_s}};
        const QVariantList entries = state.menuEntries();
        // Own text, a file id and a selection make all eight entries present, so every label gets
        // checked.
        QCOMPARE(entries.size(), labels.size());
        for (const QVariant &e : entries) {
            const QVariantMap map = e.toMap();
            const QString value = map.value(u"value"_s).toString();
            QCOMPARE(map.value(u"label"_s).toString(), labels.value(value));
            // Only delete is marked destructive.
            QCOMPARE(map.value(u"destructive"_s).toBool(), value == u"delete"_s);
        }
    }

    void menuActions_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("signal");
        QTest::newRow("reply") << u"reply"_s << u"replyRequested"_s;
        QTest::newRow("forward") << u"forward"_s << u"forwardRequested"_s;
        QTest::newRow("edit") << u"edit"_s << u"editRequested"_s;
        QTest::newRow("delete") << u"delete"_s << u"deleteRequested"_s;
        QTest::newRow("show_in_explorer") << u"show_in_explorer"_s << u"showInExplorerRequested"_s;
        QTest::newRow("save_to_downloads") << u"save_to_downloads"_s << u"saveToDownloadsRequested"_s;
        // An unknown or empty value emits none of the request signals.
        QTest::newRow("unknown") << u"open"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void menuActions()
    {
        QFETCH(QString, value);
        QFETCH(QString, signal);
        MessageBubbleState state;
        state.setText(u"text"_s);
        QHash<QString, std::shared_ptr<QSignalSpy>> spies;
        const QMetaObject *meta = state.metaObject();
        // Starting at methodOffset skips QObject's own methods, so only signals the class declares
        // are spied on; the count of six fails if a request signal is added or removed without
        // changing the rows.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            const QString name = QString::fromLatin1(method.name());
            if (method.methodType() == QMetaMethod::Signal && name.endsWith(u"Requested"_s))
                spies.insert(name, std::make_shared<QSignalSpy>(&state, method));
        }
        QCOMPARE(spies.size(), 6);
        // The clipboard is seeded so the last check shows that none of these values writes to it.
        QGuiApplication::clipboard()->setText(u"before"_s);
        state.handleMenuSelection(value);
        for (auto it = spies.cbegin(); it != spies.cend(); ++it)
            QCOMPARE(it.value()->count(), it.key() == signal ? 1 : 0);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"before"_s);
    }

    void copyPutsTheWholeText()
    {
        MessageBubbleState state;
        state.setText(u"hello <b>world</b>\nsecond line"_s);
        state.setTextSelection(0, 3);
        // Even with part of the text selected, copy puts the whole text on the clipboard, markup
        // and line breaks included.
        state.handleMenuSelection(u"copy"_s);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"hello <b>world</b>\nsecond line"_s);
    }

    void copySelected_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("selection");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QString>("copied");

        const QString unchanged = u"(unchanged)"_s;
        // A selection is two offsets in either order; 3 and 8 give "lo wo".
        QTest::newRow("3 to 8") << u"hello world"_s << QList<int>{3, 8} << QString() << u"lo wo"_s;
        QTest::newRow("8 to 3") << u"hello world"_s << QList<int>{8, 3} << QString() << u"lo wo"_s;
        // 11 to 0 covers all 11 characters of the text.
        QTest::newRow("the whole text") << u"hello world"_s << QList<int>{11, 0} << QString() << u"hello world"_s;
        QTest::newRow("no selection") << u"hello world"_s << QList<int>() << QString() << unchanged;
        QTest::newRow("empty selection") << u"hello world"_s << QList<int>{5, 5} << QString() << unchanged;
        // An end below zero, or past the text as 12 is for 11 characters, copies nothing.
        QTest::newRow("negative end") << u"hello world"_s << QList<int>{-1, 4} << QString() << unchanged;
        QTest::newRow("beyond the text") << u"hello world"_s << QList<int>{3, 12} << QString() << unchanged;
        // The selection outlives a text change and is checked against the new text: 3 to 8 no
        // longer fits "hi" and copies nothing, while 0 to 2 still fits "hi there" and copies "hi".
        QTest::newRow("text edited to shorter") << u"hello world"_s << QList<int>{3, 8} << u"hi"_s << unchanged;
        QTest::newRow("text edited, still fits") << u"hello world"_s << QList<int>{0, 2} << u"hi there"_s << u"hi"_s;
    }

    void copySelected()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, selection);
        QFETCH(QString, newText);
        QFETCH(QString, copied);
        MessageBubbleState state;
        state.setText(text);
        if (!selection.isEmpty())
            state.setTextSelection(selection[0], selection[1]);
        if (!newText.isNull())
            state.setText(newText);
        // Seeded with the same string the rows use for unchanged, so a refused copy reads as no
        // change.
        QGuiApplication::clipboard()->setText(u"(unchanged)"_s);
        state.handleMenuSelection(u"copy_selected"_s);
        QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    }

    void menuPosition_data()
    {
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<QPointF>("position");
        // A 200 by 300 menu in a 1000 by 800 overlay.
        QTest::newRow("room everywhere: at the pointer") << QPointF(100, 100) << QPointF(100, 100);
        QTest::newRow("no room to the right: ends at the anchor's right")
            << QPointF(900, 100) << QPointF(730, 100);
        // The menu's bottom is kept 8 inside the overlay: 800 - 300 - 8 gives 492.
        QTest::newRow("no room below: as low as fits") << QPointF(100, 700) << QPointF(100, 492);
        // Both limits apply: 1000 - 200 - 8 gives 792, and the height gives 492 as above.
        QTest::newRow("bottom-right corner") << QPointF(990, 790) << QPointF(792, 492);
        // A margin of 8 is kept from the top and left edges as well.
        QTest::newRow("top-left corner stays inside") << QPointF(0, 0) << QPointF(8, 8);
    }

    void menuPosition()
    {
        QFETCH(QPointF, pointer);
        QFETCH(QPointF, position);
        QCOMPARE(MessageBubbleState::menuPosition(pointer, QSizeF(200, 300), QSizeF(1000, 800)), position);
    }

    void lastTapDown()
    {
        MessageBubbleState state;
        // With no tap yet the value is an invalid QVariant; after a set it converts back to the
        // same point.
        QVERIFY(!state.lastTapDown().isValid());
        state.setLastTapDown(QPointF(12, 34));
        QCOMPARE(state.lastTapDown().toPointF(), QPointF(12, 34));
    }

    void openLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("opened");
        QTest::newRow("without scheme") << u"a1.b2/c?d=3"_s << u"https://a1.b2/c?d=3"_s;
        QTest::newRow("as written with http") << u"http://x.y/z"_s << u"http://x.y/z"_s;
        QTest::newRow("ftp as written") << u"ftp://x.y"_s << u"ftp://x.y"_s;
        QTest::newRow("a host beginning with http") << u"http.example/x"_s << u"https://http.example/x"_s;
        // A link with no host never reaches the opener, so nothing is recorded.
        QTest::newRow("no host: never handed on") << u"http:///x.y"_s << QString();
    }

    void openLink()
    {
        QFETCH(QString, link);
        QFETCH(QString, opened);
        MessageBubbleState state;
        LogCapture log;
        // openLink returns whether the link went to the opener; a refused link writes exactly one
        // log line and an opened link none.
        QCOMPARE(state.openLink(link), !opened.isEmpty());
        QCOMPARE(m_opener->urls, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
        QCOMPARE(log.lines().size(), opened.isEmpty() ? 1 : 0);
    }

    // A refused link fails with the address; the log line keeps the address out.
    void refusedLink()
    {
        // From here the opener refuses URLs but still records each attempt, which is why two URLs
        // are counted below.
        m_opener->accept = false;
        try {
            // launchLink throws AppError when the opener refuses, with the full https address in
            // its message.
            MessageBubbleState::launchLink(u"a1.b2/c?d=3"_s);
            QFAIL("no error");
        } catch (const AppError &error) {
            QCOMPARE(error.message(), u"Could not launch https://a1.b2/c?d=3"_s);
        }
        MessageBubbleState state;
        LogCapture log;
        // openLink reports the refusal as false instead of throwing, and its log line shows the
        // scheme but not the host or path.
        QVERIFY(!state.openLink(u"secret.example/path"_s));
        QCOMPARE(m_opener->urls.size(), 2);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(log.lines().first().startsWith(u"Could not launch https://"_s));
        QVERIFY(!log.lines().first().contains(u"secret"_s));
    }

    void openerDefaultsToTheDesktop()
    {
        // init has installed this test's opener as the instance.
        QCOMPARE(SystemOpener::instance().get(), m_opener.get());
        SystemOpener::setInstance(nullptr);
        // With the instance cleared, a DesktopOpener takes over, and it does not open an empty
        // path.
        QVERIFY(dynamic_cast<DesktopOpener *>(SystemOpener::instance().get()));
        QVERIFY(!DesktopOpener().openFile(QString()));
    }

    // The text is cut once per change, not on each read.
    void textIsTokenizedOnChange()
    {
        MessageBubbleState state;
        // "see a.b" splits into the plain "see " and the link "a.b"; setting the same text again
        // must emit nothing, so the spans are rebuilt only when the text changes.
        QSignalSpy changed(&state, &MessageBubbleState::textChanged);
        state.setText(u"see a.b"_s);
        QCOMPARE(changed.count(), 1);
        QVERIFY(state.hasLinks());
        QCOMPARE(state.spans().size(), 2);
        state.setText(u"see a.b"_s);
        QCOMPARE(changed.count(), 1);
        state.setText(u"plain"_s);
        QVERIFY(!state.hasLinks());
        state.setText(QString());
        // An empty text gives an empty displayText.
        QVERIFY(state.displayText().isEmpty());
    }
};

QTEST_MAIN(TstMessageBubbleState)
#include "tst_message_bubble_state.moc"
