/*
 * Drives the MessageBubble QML component with Qt Test. Each slot loads the component into a
 * QmlWindow with a property map built by message(), finds its parts by objectName, and checks
 * geometry, colours, menu entries, signals, clipboard text and opened links using real mouse
 * events. init installs a fresh RecordingOpener as the SystemOpener instance before each test and
 * cleanup removes it, so a link click is recorded in m_opener->urls instead of reaching the
 * system. The menu helpers look the popup up by name and read its entries through count and
 * itemAt, so chooseInMenu relies on waitForMenu having seen the menu open first. Gallery and
 * menu-picture tests wait for images, which decode off the interface thread, before saving
 * screenshots.
 */
#include "recording_opener.h"
#include "qml_window.h"

#include "app/theme_bridge.h"
#include "platform/system_opener.h"
#include "presentation/screens/chat/bubble_media_state.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace uitest;

// Registers Look with the meta-type system so addColumn<Look> and QFETCH(Look, …) can carry it
// through data tables.
Q_DECLARE_METATYPE(uitest::Look)

namespace {

// Every direct bubble test loads this module file; only gallery loads a separate test page,
// through testFile.
QUrl bubbleFile() { return moduleFile(u"qml/widgets/MessageBubble.qml"_s); }

QPoint centreOf(const QQuickItem *item)
{
    // Rounds to whole pixels because QTest mouse functions take QPoint; an item of 100×20 whose
    // origin sits at scene (10, 30) gives (60, 40).
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

QRectF sceneRect(const QQuickItem *item)
{
    // Maps the item's own bounds to scene coordinates, so items under different parents can be
    // compared edge to edge.
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The scene point in the middle of the text's character at `position`.
QPoint characterPoint(QQuickItem *text, int position)
{
    // If the dynamic call fails, r stays an empty rectangle and the point falls 3 pixels right of
    // the text item's origin.
    QRectF r;
    // positionToRectangle is reached through the meta-object because it is a QML method with no
    // C++ declaration here; it yields the cursor rectangle at that position.
    QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, position));
    // Steps 3 pixels past the cursor's left edge so the point lands inside the character at
    // position rather than on its boundary with the previous one.
    return text->mapToScene(QPointF(r.x() + 3, r.center().y())).toPoint();
}

QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    // Pre-order depth-first search over the visual tree (childItems), so the first match found is
    // the one nearest the top and leftmost among siblings.
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    // Null when no item in the subtree carries the name; callers either QVERIFY the result or
    // dereference it directly.
    return nullptr;
}

// No picture under `item` is still loading (icons are decoded off the interface thread).
bool imagesLoaded(QQuickItem *item)
{
    // Every item is asked for status, but the value only counts on items inheriting
    // QQuickImageBase; other items with a status property are ignored.
    const QVariant status = item->property("status");
    // A status of 2 is what the comment above treats as still loading.
    if (item->inherits("QQuickImageBase") && status.toInt() == 2)
        return false;
    const QList<QQuickItem *> children = item->childItems();
    // std::all_of stops at the first loading image; an item without children yields true, which
    // ends the recursion.
    return std::all_of(children.cbegin(), children.cend(), imagesLoaded);
}

// Looked up anew on each call: after a choice the menu object disappears, which chooseInMenu waits
// for, so a cached pointer could go stale.
QObject *openMenu(const QmlWindow &w) { return w.find<QObject>(u"bubbleMenu"_s); }

bool waitForMenu(const QmlWindow &w)
{
    // qWaitFor polls with its default timeout and returns false if the condition never holds,
    // which callers turn into a failed QVERIFY.
    return QTest::qWaitFor([&] {
        QObject *menu = openMenu(w);
        // Existence alone is not enough; the opened property must also be true before callers read
        // entries or positions.
        return menu && menu->property("opened").toBool();
    });
}

QList<QQuickItem *> menuItems(QObject *menu)
{
    QList<QQuickItem *> items;
    // Entries are read by index through count and itemAt because the menu is a QML object with no
    // C++ type here.
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, i));
        // A failed itemAt leaves item null and it is still appended, so the list length always
        // equals count.
        items.append(item);
    }
    return items;
}

QStringList menuLabels(QObject *menu)
{
    QStringList labels;
    // Labels keep menu order, so comparing with a QStringList checks both which entries appear and
    // their sequence.
    for (QQuickItem *item : menuItems(menu))
        labels.append(item->property("text").toString());
    return labels;
}

void chooseInMenu(const QmlWindow &w, const QString &label)
{
    QObject *menu = openMenu(w);
    QVERIFY(menu);
    for (QQuickItem *item : menuItems(menu)) {
        if (item->property("text").toString() == label) {
            // Clicks the centre of the first entry whose text matches; later duplicates are never
            // reached.
            QTest::mouseClick(w.window(), Qt::LeftButton, {}, centreOf(item));
            // Waiting for the menu object to vanish confirms that the click both chose the entry
            // and closed the menu.
            QVERIFY(QTest::qWaitFor([&] { return !openMenu(w); }));
            return;
        }
    }
    // QVERIFY and QFAIL inside this void helper return only from the helper, not from the calling
    // test.
    QFAIL(qPrintable(u"no menu entry "_s + label));
}

// The fixed creation time 12:05 is the value footer expects to see, and status 3 is the row
// footer_data calls delivered, shown with one check.
QVariantMap message(const QString &text, bool isMe = false)
{
    return {{u"text"_s, text},
            {u"isMe"_s, isMe},
            {u"createdAt"_s, QDateTime(QDate(2024, 3, 1), QTime(12, 5))},
            {u"status"_s, 3}};
}

// Long enough to wrap to more than one line at either largest width, which widths asserts through
// lineCount.
const QString longText = u"Длинное сообщение, которое занимает несколько строк и должно переноситься по словам "
                         "внутри пузыря, пока он не дойдёт до своей наибольшей ширины."_s;

} // namespace

// Each private slot is one test; a _data slot supplies the rows for the slot of the same name.
class TstMessageBubble : public QObject
{
    Q_OBJECT

    std::shared_ptr<RecordingOpener> m_opener;

private slots:
    void init()
    {
        // A fresh recorder per test, so urls starts empty and linkClickOpensTheLinkOnly can count
        // exactly one opened link.
        m_opener = std::make_shared<RecordingOpener>();
        SystemOpener::setInstance(m_opener);
        // Puts the light theme back before each test, whatever look the previous test loaded.
        applyTheme(false);
    }
    // The global instance is cleared here, while m_opener keeps the recorder alive until the next
    // init replaces it.
    void cleanup() { SystemOpener::setInstance(nullptr); }

    void gallery_data()
    {
        QTest::addColumn<Look>("look");
        QTest::addColumn<QString>("page");
        // 3 pages × 2 themes × 2 widths give 12 rows, each named from the page and look.suffix().
        for (const QString &page : {u"status"_s, u"text"_s, u"media"_s}) {
            for (bool dark : {false, true}) {
                for (Width width : {Width::narrow, Width::wide}) {
                    const Look look{dark, width};
                    QTest::addRow("%s-%s", qPrintable(page), qPrintable(look.suffix())) << look << page;
                }
            }
        }
    }

    void gallery()
    {
        QFETCH(Look, look);
        QFETCH(QString, page);
        QmlWindow w;
        QVERIFY(w.loadComponent(testFile(u"BubbleGallery.qml"_s), look, {{u"page"_s, page}}));
        // Fails early if the page loaded but built no bubble, before a screenshot of an empty page
        // is taken.
        QVERIFY(findItem(w.window()->contentItem(), u"bubble_0"_s));
        // Waits for icons to finish decoding so the screenshot never captures a half-loaded
        // picture.
        QTRY_VERIFY(imagesLoaded(w.window()->contentItem()));
        QVERIFY(!w.screenshot(u"bubbles-"_s + page, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The open menu of an own message with a file and a selection: every entry, "Удалить" in red.
    void menuPicture_data()
    {
        QTest::addColumn<Look>("look");
        // Only the narrow width is captured, giving one light and one dark row.
        for (bool dark : {false, true})
            QTest::addRow("%s", dark ? "dark" : "light") << Look{dark, Width::narrow};
    }

    void menuPicture()
    {
        QFETCH(Look, look);
        QmlWindow w;
        QVariantMap props = message(u"hello world"_s, true);
        // A file id on an own message adds the file-related entries to the menu.
        props.insert(u"fileId"_s, u"f1"_s);
        QVERIFY(w.loadComponent(bubbleFile(), look, props));
        auto *text = w.find<QQuickItem>(u"messageText"_s);
        // Selects positions 3 to 8 so the menu also offers copying the selection.
        QMetaObject::invokeMethod(text, "select", Q_ARG(int, 3), Q_ARG(int, 8));
        // Position 2 lies before the selection, so the right-click opens the menu without
        // replacing the selection.
        QTest::mouseClick(w.window(), Qt::RightButton, {}, characterPoint(text, 2));
        QVERIFY(waitForMenu(w));
        // Eight entries in this order; an other user's plain message shows only the first three
        // (see footerClickOpensTheMenuThere).
        QCOMPARE(menuLabels(openMenu(w)),
                 (QStringList{u"Ответить"_s, u"Переслать"_s, u"Копировать текст"_s, u"Копировать выделенное"_s,
                              u"Редактировать"_s, u"Показать в проводнике"_s, u"Сохранить в загрузки"_s,
                              u"Удалить"_s}));
        QTRY_VERIFY(imagesLoaded(w.window()->contentItem()));
        QVERIFY(!w.screenshot(u"bubble-menu"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // An own message shown as not decrypted: its menu offers the deletion alone, and a swipe of
    // its row makes no reply.
    void sealedMenuPicture_data()
    {
        QTest::addColumn<Look>("look");
        for (bool dark : {false, true}) {
            // Two themes × two widths give four rows named by look.suffix().
            for (Width width : {Width::narrow, Width::wide}) {
                const Look look{dark, width};
                QTest::addRow("%s", qPrintable(look.suffix())) << look;
            }
        }
    }

    void sealedMenuPicture()
    {
        QFETCH(Look, look);
        QmlWindow w;
        QVariantMap props = message(u"[не удалось расшифровать: Exception: bad tag]"_s, true);
        // With sealed set, even an own message loses every entry except deletion.
        props.insert(u"sealed"_s, true);
        QVERIFY(w.loadComponent(bubbleFile(), look, props));
        auto *text = w.find<QQuickItem>(u"messageText"_s);
        // The click lands on the error text itself, which still opens the menu.
        QTest::mouseClick(w.window(), Qt::RightButton, {}, characterPoint(text, 2));
        QVERIFY(waitForMenu(w));
        QCOMPARE(menuLabels(openMenu(w)), QStringList{u"Удалить"_s});
        QTRY_VERIFY(imagesLoaded(w.window()->contentItem()));
        QVERIFY(!w.screenshot(u"bubble-menu-sealed"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The largest width and the sizes follow the window: 750 is narrow, 751 wide.
    void widths_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<qreal>("maxWidth");
        QTest::addColumn<qreal>("padding");
        QTest::addColumn<qreal>("textSize");
        // Narrow rows: 500 gives 375, three quarters of the window, while 750 and wider cap at
        // 460. Padding and text size switch from 14 to 16 and 15.5 above 750.
        QTest::newRow("500") << 500 << 375.0 << 14.0 << 14.0;
        QTest::newRow("750") << 750 << 460.0 << 14.0 << 14.0;
        QTest::newRow("751") << 751 << 460.0 << 16.0 << 15.5;
        QTest::newRow("1000") << 1000 << 460.0 << 16.0 << 15.5;
    }

    void widths()
    {
        QFETCH(int, windowWidth);
        QFETCH(qreal, maxWidth);
        QFETCH(qreal, padding);
        QFETCH(qreal, textSize);
        // Each side gets its own window, since own and other bubbles sit against opposite edges.
        for (bool isMe : {false, true}) {
            QmlWindow w;
            QVariantMap props = message(longText, isMe);
            // The 750 row counts as narrow because the test passes isWide only above 750.
            props.insert(u"isWide"_s, windowWidth > 750);
            QVERIFY(w.loadComponent(bubbleFile(), QSize(windowWidth, 500), props));
            auto *box = w.find<QQuickItem>(u"bubbleBox"_s);
            auto *text = w.find<QQuickItem>(u"messageText"_s);
            // The text wraps at the largest width; the bubble is as wide as its widest line.
            QCOMPARE(text->width(), maxWidth - 2 * padding);
            // The text item is exactly maxWidth − 2·padding wide: 500 gives 375 − 28 = 347, and
            // 751 gives 460 − 32 = 428.
            QVERIFY(text->property("lineCount").toInt() > 1);
            const qreal widestLine = text->property("contentWidth").toReal();
            QVERIFY(widestLine <= text->width());
            // The widest line lies within 100 pixels of the available width, so the wrap really
            // used the full width.
            QVERIFY(widestLine > text->width() - 100);
            QCOMPARE(box->width(), widestLine + 2 * padding);
            QCOMPARE(sceneRect(text).left() - sceneRect(box).left(), padding);
            // Text size in logical pixels, whatever the screen's dots per inch.
            const int dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY());
            QCOMPARE(text->property("font").value<QFont>().pointSizeF() * dpi / 72.0, textSize);
            // Sides: 8 from the window's edge, 4 from the top.
            QCOMPARE(box->y(), 4.0);
            QCOMPARE(isMe ? windowWidth - sceneRect(box).right() : sceneRect(box).left(), 8.0);
            ZV_VERIFY_NO_QML_WARNINGS(w);

            // A short text makes the bubble only as wide as its content.
            QVERIFY(w.root()->setProperty("text", u"ок"_s));
            // setProperty returned true only if the root declares text; QTRY is needed because the
            // layout settles after the change.
            QTRY_VERIFY(box->width() < 120);
            // The text item keeps the full width even when the bubble shrinks, so it extends
            // beyond the bubble box.
            QCOMPARE(text->width(), maxWidth - 2 * padding);
            // The footer with its time can be wider than "ок", so the box takes whichever of the
            // two is wider, plus padding.
            QCOMPARE(box->width(), std::max(text->property("contentWidth").toReal(),
                                            w.find<QQuickItem>(u"footer"_s)->width()) + 2 * padding);
            // Only the part of the text inside the bubble takes the pointer.
            const QRectF r = sceneRect(box);
            // A point 20 pixels past the box on its empty side: left of an own bubble, right of
            // another user's.
            const QPointF outside = isMe ? QPointF(r.left() - 20, r.center().y()) : QPointF(r.right() + 20, r.center().y());
            // The text item covers this point geometrically (see the width above), so contains
            // must be narrowed to the visible part for this to hold.
            QVERIFY(!text->contains(text->mapFromScene(outside)));
            QVERIFY(text->contains(text->mapFromScene(QPointF(r.left() + padding + 2, sceneRect(text).center().y()))));
        }
    }

    // In a row narrower than the window's share (a profile pane beside the chat), the bubble stays
    // inside the row.
    void narrowRow()
    {
        // The window is wide (1000), but the row is then narrowed to 340 to stand for a pane
        // beside the chat.
        for (bool isMe : {false, true}) {
            QmlWindow w;
            QVariantMap props = message(longText, isMe);
            props.insert(u"isWide"_s, true);
            QVERIFY(w.loadComponent(bubbleFile(), QSize(1000, 500), props));
            auto *row = qobject_cast<QQuickItem *>(w.root());
            QVERIFY(row);
            row->setWidth(340);
            QVERIFY(row->setProperty("rowWidth", 340.0));
            auto *box = w.find<QQuickItem>(u"bubbleBox"_s);
            auto *text = w.find<QQuickItem>(u"messageText"_s);
            // 340 − 16 for the two 8-pixel side gaps − 32 for wide padding 16 on each side gives
            // 292.
            QTRY_COMPARE(text->width(), 340.0 - 16 - 2 * 16);
            // 332 is the row width 340 less the 8-pixel gap on the right.
            QVERIFY(box->x() >= 8 && box->x() + box->width() <= 332);
            ZV_VERIFY_NO_QML_WARNINGS(w);
        }
    }

    // Own messages on the right in the accent colour with the bottom-right corner square; the
    // other user's on the left in dark grey with the bottom-left corner square.
    void sidesCornersAndColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("isMe");
        // Four rows: each theme with an own message and with another user's.
        QTest::newRow("light, own") << false << true;
        QTest::newRow("light, other") << false << false;
        QTest::newRow("dark, own") << true << true;
        QTest::newRow("dark, other") << true << false;
    }

    void sidesCornersAndColours()
    {
        QFETCH(bool, dark);
        QFETCH(bool, isMe);
        QmlWindow w;
        QVERIFY(w.loadComponent(bubbleFile(), Look{dark, Width::narrow}, message(longText, isMe)));
        ThemeBridge *theme = ThemeBridge::instance();
        // Other users' bubbles are the fixed 0x424242 in both themes; own ones use primary in
        // light and primaryContainer in dark.
        const QColor expected = !isMe ? QColor(0x42, 0x42, 0x42) : dark ? theme->primaryContainer() : theme->primary();
        QCOMPARE(w.root()->property("background").value<QColor>(), expected);

        const QImage image = w.window()->grabWindow();
        // The grab is in device pixels, so scene coordinates are scaled by dpr before sampling.
        const qreal dpr = image.devicePixelRatio();
        const QRectF r = sceneRect(w.find<QQuickItem>(u"bubbleBox"_s));
        const auto pixel = [&](qreal x, qreal y) { return image.pixelColor(QPoint(int(x * dpr), int(y * dpr))); };
        const QColor background = theme->background();
        // Samples 1.5 pixels inside each corner: a rounded corner leaves the window background
        // there, a square corner shows the bubble colour.
        const qreal in = 1.5;
        const QColor senderBottom = isMe ? pixel(r.right() - in, r.bottom() - in) : pixel(r.left() + in, r.bottom() - in);
        const QColor otherBottom = isMe ? pixel(r.left() + in, r.bottom() - in) : pixel(r.right() - in, r.bottom() - in);
        // Only the bottom corner on the sender's side is square; the other three must show the
        // background.
        QCOMPARE(senderBottom, expected);
        QCOMPARE(otherBottom, background);
        QCOMPARE(pixel(r.left() + in, r.top() + in), background);
        QCOMPARE(pixel(r.right() - in, r.top() + in), background);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Top to bottom: the reply header, 6 pixels, the media body on the sender's side, 4 pixels, the
    // text on the left, 4 pixels, the footer on the sender's side. The header's tint follows the kind.
    void contentOrderAndReplyTint_data()
    {
        QTest::addColumn<bool>("isMe");
        QTest::addColumn<int>("type");
        QTest::addColumn<QColor>("tint");
        // Type codes follow the row names: 0 text, 1 image, 2 video, 3 file, 5 voice note. Image
        // and video take white at 0.5, own file and text white at 0.1, and others' black at 0.1.
        QTest::newRow("own image") << true << 1 << QColor::fromRgbF(1, 1, 1, 0.5);
        QTest::newRow("other's video") << false << 2 << QColor::fromRgbF(1, 1, 1, 0.5);
        QTest::newRow("own file") << true << 3 << QColor::fromRgbF(1, 1, 1, 0.1);
        QTest::newRow("other's voice note") << false << 5 << QColor::fromRgbF(0, 0, 0, 0.1);
        QTest::newRow("own text") << true << 0 << QColor::fromRgbF(1, 1, 1, 0.1);
        QTest::newRow("other's text") << false << 0 << QColor::fromRgbF(0, 0, 0, 0.1);
    }

    void contentOrderAndReplyTint()
    {
        QFETCH(bool, isMe);
        QFETCH(int, type);
        QFETCH(QColor, tint);
        QmlWindow w;
        QVariantMap props = message(longText, isMe);
        props.insert(u"messageType"_s, type);
        // Text rows get an empty file id, so no mediaBody is built and the branch below is
        // skipped.
        props.insert(u"fileId"_s, type == 0 ? QString() : u"f1"_s);
        props.insert(u"replyToText"_s, u"цитата"_s);
        QVERIFY(w.loadComponent(bubbleFile(), Look{false, Width::narrow}, props));
        const QRectF box = sceneRect(w.find<QQuickItem>(u"bubbleBox"_s));
        auto *header = w.find<QQuickItem>(u"replyHeader"_s);
        // Compares packed 8-bit values, so the float rounding in fromRgbF(…, 0.1) cannot cause a
        // mismatch.
        QCOMPARE(header->property("color").value<QColor>().rgba(), tint.rgba());
        const QRectF reply = sceneRect(header);
        const QRectF text = sceneRect(w.find<QQuickItem>(u"messageText"_s));
        const QRectF footer = sceneRect(w.find<QQuickItem>(u"footer"_s));
        QCOMPARE(reply.top(), box.top() + 10);
        // The header is inset 14 on each side, 28 in total.
        QCOMPARE(reply.width(), box.width() - 28);
        // Without media the text starts 10 below the header, both gaps together: a header ending
        // at 50 puts the text at 60.
        qreal textTop = reply.bottom() + 6 + 4;
        if (type != 0) {
            const QRectF media = sceneRect(w.find<QQuickItem>(u"mediaBody"_s));
            QCOMPARE(media.top(), reply.bottom() + 6);
            // The media body is inset 14 on the sender's side and narrower than the content width,
            // so it hugs that side.
            QCOMPARE(isMe ? box.right() - media.right() : media.left() - box.left(), 14.0);
            QVERIFY(media.width() < box.width() - 28);
            textTop = media.bottom() + 4;
        }
        QCOMPARE(text.top(), textTop);
        QCOMPARE(text.left(), box.left() + 14);
        QCOMPARE(footer.top(), text.bottom() + 4);
        // Ten pixels of bottom padding below the footer, matching the 10 above the header.
        QCOMPARE(box.bottom(), footer.bottom() + 10);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The list reuses rows: a bubble that showed a picture, a file or a quote and is given a plain
    // short text must be laid out as a fresh text bubble, not keep the old one's size.
    void reusedForAPlainText_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("reply");
        // Rows with type 1, 3 or 2 build a media bubble; the last two add a quote longer than the
        // final text.
        QTest::newRow("image") << 1 << QString();
        QTest::newRow("file") << 3 << QString();
        QTest::newRow("video with a quote") << 2 << u"цитата, которая длиннее текста"_s;
        QTest::newRow("text with a quote") << 0 << u"цитата, которая длиннее текста"_s;
    }

    void reusedForAPlainText()
    {
        QFETCH(int, type);
        QFETCH(QString, reply);
        const auto boxOf = [](const QmlWindow &w) {
            auto *box = w.find<QQuickItem>(u"bubbleBox"_s);
            return QSizeF(box->width(), box->height());
        };
        QVariantMap plain = message(u"да"_s, true);
        QmlWindow fresh;
        QVERIFY(fresh.loadComponent(bubbleFile(), Look{false, Width::narrow}, plain));
        // The reference size comes from a separate window built directly as the plain text.
        const QSizeF expected = boxOf(fresh);

        QmlWindow w;
        // Media rows start with no text at all; every row carries a file name.
        QVariantMap before = message(type == 0 ? u"да"_s : QString(), true);
        before.insert(u"messageType"_s, type);
        before.insert(u"fileId"_s, type == 0 ? QString() : u"f1"_s);
        before.insert(u"fileName"_s, u"отчёт.pdf"_s);
        before.insert(u"replyToText"_s, reply);
        QVERIFY(w.loadComponent(bubbleFile(), Look{false, Width::narrow}, before));
        // The starting size must differ, or the final comparison would prove nothing.
        QVERIFY(boxOf(w) != expected);

        QObject *root = w.root();
        // Clears the reply, file and type before setting the text, the way a reused row receives a
        // new message.
        root->setProperty("replyToText", QString());
        root->setProperty("fileId", QString());
        root->setProperty("fileName", QString());
        root->setProperty("messageType", 0);
        root->setProperty("text", u"да"_s);
        // Polled because the layout settles after the property changes.
        QTRY_COMPARE(boxOf(w), expected);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // A live message carries no size; the size learnt later decides what the placeholder says.
    void sizeLearntLater()
    {
        QmlWindow w;
        QVariantMap props = message(QString());
        props.insert(u"messageType"_s, 2);
        props.insert(u"fileId"_s, u"f1"_s);
        // A video with no fileSize at load shows the loading placeholder.
        props.insert(u"messageId"_s, 77);
        QVERIFY(w.loadComponent(bubbleFile(), Look{false, Width::narrow}, props));
        auto *label = w.find<QQuickItem>(u"placeholderText"_s);
        QVERIFY(label);
        QCOMPARE(label->property("text").toString(), u"Видео (Загрузка...)"_s);
        // 25 × 1024 × 1024 = 26214400 bytes; the label divides by 1024² and prints one decimal,
        // giving "25.0 MB".
        w.root()->setProperty("fileSize", QVariant(qint64(25) * 1024 * 1024));
        QTRY_COMPARE(label->property("text").toString(), u"Файл слишком большой (25.0 MB)"_s);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The picture's box follows its proportions once they are read from the file, not the
    // placeholder's it was laid out with, in both layouts.
    void pictureBoxFollowsItsSize_data()
    {
        QTest::addColumn<bool>("isWide");
        QTest::newRow("narrow") << false;
        QTest::newRow("wide") << true;
    }
    void pictureBoxFollowsItsSize()
    {
        QFETCH(bool, isWide);
        // The PNG lives in a temporary directory removed when dir leaves scope at the end of the
        // test.
        QTemporaryDir dir;
        const QString path = dir.filePath(u"wide.png"_s);
        QImage picture(800, 200, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(path));
        QmlWindow w;
        QVariantMap props = message(QString());
        props.insert(u"messageType"_s, 1);
        // Each row uses its own file id and message id.
        props.insert(u"fileId"_s, isWide ? u"box-wide"_s : u"box-narrow"_s);
        props.insert(u"messageId"_s, isWide ? 9101 : 9102);
        props.insert(u"isWide"_s, isWide);
        props.insert(u"localFile"_s, path);
        QVERIFY(w.loadComponent(bubbleFile(), Look{false, isWide ? Width::wide : Width::narrow}, props));
        auto *box = w.find<QQuickItem>(u"imagePreview"_s);
        QVERIFY(box);
        // The expected size comes from the same boxSize function, so the test checks that the QML
        // uses the file's 800×200 proportions rather than the placeholder's.
        const QSizeF expected = BubbleMediaState::boxSize(800, 200, isWide);
        // Polled because the size is known only after the image file has been read.
        QTRY_COMPARE(QSizeF(box->width(), box->height()), expected);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void videoNoteHasNoBackground()
    {
        QmlWindow w;
        QVariantMap props = message(QString(), true);
        props.insert(u"messageType"_s, 4);
        QVERIFY(w.loadComponent(bubbleFile(), Look{false, Width::narrow}, props));
        // Type 4 is the video note of the test name; its background is fully transparent.
        QCOMPARE(w.root()->property("background").value<QColor>().alpha(), 0);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void footer_data()
    {
        QTest::addColumn<bool>("isMe");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<QString>("icon");
        // Own statuses map to icons: 1 clock, 3 one check, 4 two checks, 5 error mark; another
        // user's bubble shows none at any status.
        QTest::newRow("own delivered: one check") << true << 3 << false << u"check"_s;
        QTest::newRow("own read: two checks") << true << 4 << false << u"doneAll"_s;
        QTest::newRow("own sending: a clock") << true << 1 << false << u"schedule"_s;
        QTest::newRow("own failed: an error mark") << true << 5 << true << u"error"_s;
        QTest::newRow("other's read: no icon") << false << 4 << true << QString();
        QTest::newRow("other's failed: no icon") << false << 5 << false << QString();
    }

    void footer()
    {
        QFETCH(bool, isMe);
        QFETCH(int, status);
        QFETCH(bool, edited);
        QFETCH(QString, icon);
        QmlWindow w;
        QVariantMap props = message(u"текст"_s, isMe);
        props.insert(u"status"_s, status);
        if (edited)
            props.insert(u"editedAt"_s, QDateTime(QDate(2024, 3, 1), QTime(13, 0)));
        QVERIFY(w.loadComponent(bubbleFile(), Look{false, Width::narrow}, props));
        auto *time = w.find<QQuickItem>(u"footerTime"_s);
        auto *mark = w.find<QQuickItem>(u"footerEdited"_s);
        auto *statusIcon = w.find<QQuickItem>(u"statusIcon"_s);
        // The edited mark is appended only while visible, so a hidden mark adds nothing to the
        // compared text.
        const QString shown = time->property("text").toString()
                              + (mark->isVisible() ? mark->property("text").toString() : QString());
        QCOMPARE(shown, edited ? u"12:05 (изменено)"_s : u"12:05"_s);
        // Italic is checked even on rows where the mark is hidden.
        QVERIFY(mark->property("font").value<QFont>().italic());
        QCOMPARE(statusIcon->isVisible(), !icon.isEmpty());
        if (!icon.isEmpty()) {
            QCOMPARE(statusIcon->property("name").toString(), icon);
            QCOMPARE(statusIcon->width(), 14.0);
            // Waits for the icon to report status 1 before reading paintedWidth, which needs the
            // picture loaded.
            QTRY_COMPARE(statusIcon->property("status").toInt(), 1);
            QCOMPARE(statusIcon->property("paintedWidth").toReal(), 14.0);
        }
        // The footer stands on the sender's side.
        const QRectF footer = sceneRect(w.find<QQuickItem>(u"footer"_s));
        const QRectF box = sceneRect(w.find<QQuickItem>(u"bubbleBox"_s));
        // The footer sits 14 pixels in from the bubble edge on the sender's side.
        QCOMPARE(isMe ? box.right() - footer.right() : footer.left() - box.left(), 14.0);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // A plain click on the footer opens the menu at the click.
    void footerClickOpensTheMenuThere()
    {
        QmlWindow w;
        QVERIFY(w.loadComponent(bubbleFile(), Look{false, Width::narrow}, message(u"hello"_s, false)));
        // A left click on the time, not on the text, opens the menu.
        const QPoint at = centreOf(w.find<QQuickItem>(u"footerTime"_s));
        QTest::mouseClick(w.window(), Qt::LeftButton, {}, at);
        QVERIFY(waitForMenu(w));
        QObject *menu = openMenu(w);
        // The root sits at the window origin, so the menu's x and y equal the click's scene point.
        QCOMPARE(QPointF(menu->property("x").toReal(), menu->property("y").toReal()), QPointF(at));
        QCOMPARE(menuLabels(menu), (QStringList{u"Ответить"_s, u"Переслать"_s, u"Копировать текст"_s}));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // A click on a link opens it and no menu; a click on the text elsewhere opens nothing.
    void linkClickOpensTheLinkOnly()
    {
        QmlWindow w;
        QVERIFY(w.loadComponent(bubbleFile(), Look{false, Width::narrow},
                                message(u"see a1.b2/c?d=3 now"_s, true)));
        auto *text = w.find<QQuickItem>(u"messageText"_s);
        // A hand over the link, the text cursor over the rest of the text.
        QTest::mouseMove(w.window(), characterPoint(text, 1));
        // Cursor shapes are polled because hover handling updates the cursor after the move.
        QTRY_COMPARE(w.window()->cursor().shape(), Qt::IBeamCursor);
        QTest::mouseMove(w.window(), characterPoint(text, 6));
        QTRY_COMPARE(w.window()->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(w.window(), Qt::LeftButton, {}, characterPoint(text, 6));
        // The bare address is opened with an https scheme put in front of it.
        QTRY_COMPARE(m_opener->urls, QList<QUrl>{QUrl(u"https://a1.b2/c?d=3"_s)});
        QTest::mouseClick(w.window(), Qt::LeftButton, {}, characterPoint(text, 1));
        // Gives a menu 50 ms to appear, then checks that none did and no second link was opened.
        QTest::qWait(50);
        QVERIFY(!openMenu(w));
        QCOMPARE(m_opener->urls.size(), 1);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void rightClickOpensTheMenuAtThePointer()
    {
        QmlWindow w;
        QVERIFY(w.loadComponent(bubbleFile(), Look{false, Width::wide}, message(longText, true)));
        const QPoint at = characterPoint(w.find<QQuickItem>(u"messageText"_s), 4);
        QTest::mouseClick(w.window(), Qt::RightButton, {}, at);
        QVERIFY(waitForMenu(w));
        QObject *menu = openMenu(w);
        QCOMPARE(QPointF(menu->property("x").toReal(), menu->property("y").toReal()), QPointF(at));
        // An own text message without a file: five entries, no file entries and no selection copy.
        QCOMPARE(menuLabels(menu), (QStringList{u"Ответить"_s, u"Переслать"_s, u"Копировать текст"_s,
                                                u"Редактировать"_s, u"Удалить"_s}));
        // A press outside the open menu closes it; no second menu stacks on it.
        const QPoint again = at - QPoint(40, 0);
        // A second right-click 40 pixels to the left, while the first menu is still open.
        QTest::mouseClick(w.window(), Qt::RightButton, {}, again);
        // Exactly one menu object remains, so the first closed rather than staying under the new
        // one.
        QTRY_COMPARE(w.root()->findChildren<QObject *>(u"bubbleMenu"_s).size(), 1);
        menu = openMenu(w);
        QVERIFY(waitForMenu(w));
        // The remaining menu sits at the second click point.
        QCOMPARE(QPointF(menu->property("x").toReal(), menu->property("y").toReal()), QPointF(again));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Near the window's bottom-right corner the menu ends at the anchor and stays inside.
    void menuNearTheCornerStaysInside()
    {
        QmlWindow w;
        // A small 480×300 window with the long text repeated four times, so the bubble reaches the
        // bottom-right area.
        QVERIFY(w.loadComponent(bubbleFile(), QSize(480, 300), message(longText.repeated(4), true)));
        // The anchor is 60 pixels from the right edge and 12 from the bottom.
        const QPoint at(480 - 60, 300 - 12);
        QTest::mouseClick(w.window(), Qt::RightButton, {}, at);
        QVERIFY(waitForMenu(w));
        QObject *menu = openMenu(w);
        const QRectF r(menu->property("x").toReal(), menu->property("y").toReal(),
                       menu->property("width").toReal(), menu->property("height").toReal());
        // The menu's right edge lands at 450, 30 pixels right of the anchor x of 420.
        QCOMPARE(r.right(), at.x() + 30.0);
        // The bottom is pulled up to 292, keeping 8 pixels inside the window instead of dropping
        // below the anchor.
        QCOMPARE(r.bottom(), 300.0 - 8);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void longPressOpensTheMenuOnce()
    {
        QmlWindow w;
        QVariantMap props = message(u"hello"_s, false);
        // Shortens the hold to 50 ms so the test need not wait a real long-press time.
        props.insert(u"longPressInterval"_s, 50);
        QVERIFY(w.loadComponent(bubbleFile(), Look{false, Width::narrow}, props));
        const QPoint at = centreOf(w.find<QQuickItem>(u"footerTime"_s)) + QPoint(0, 2);
        QTest::mousePress(w.window(), Qt::LeftButton, {}, at);
        // The menu opens while the button is still held.
        QVERIFY(waitForMenu(w));
        QObject *menu = openMenu(w);
        QCOMPARE(QPointF(menu->property("x").toReal(), menu->property("y").toReal()), QPointF(at));
        QTest::mouseRelease(w.window(), Qt::LeftButton, {}, at);
        QTest::qWait(50);
        // After the release and a 50 ms wait there is still exactly one menu object, so the
        // release opens no second menu.
        QCOMPARE(w.root()->findChildren<QObject *>(u"bubbleMenu"_s).size(), 1);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The reply header takes its taps: they ask for the quoted message and never open the menu.
    void replyHeaderTap_data()
    {
        // Two rows: with and without a reply-tap handler.
        QTest::addColumn<bool>("hasReplyTap");
        QTest::newRow("with a reply tap") << true;
        QTest::newRow("without one") << false;
    }

    void replyHeaderTap()
    {
        QFETCH(bool, hasReplyTap);
        QmlWindow w;
        QVariantMap props = message(u"ответ"_s, true);
        // A quote long enough to be cut to a single line in the header.
        props.insert(u"replyToText"_s, u"Очень длинная цитата, которая не поместится в одну строку заголовка ответа"_s);
        props.insert(u"replyToId"_s, 7);
        props.insert(u"hasReplyTap"_s, hasReplyTap);
        QVERIFY(w.loadComponent(bubbleFile(), Look{false, Width::narrow}, props));
        // Old-style SIGNAL string, since replyTapRequested is declared in QML.
        QSignalSpy tapped(w.root(), SIGNAL(replyTapRequested()));
        auto *header = w.find<QQuickItem>(u"replyHeader"_s);
        auto *quote = w.find<QQuickItem>(u"replyText"_s);
        QVERIFY(header && quote);
        QVERIFY(quote->property("truncated").toBool());
        QCOMPARE(quote->property("lineCount").toInt(), 1);
        QVERIFY(quote->property("font").value<QFont>().italic());
        // The header sits above the text with 6 pixels between.
        QCOMPARE(w.find<QQuickItem>(u"messageText"_s)->y(), header->height() + 6 + 4);
        // The bubble's text starts at header height + 10, the 6-pixel gap plus the 4 above the
        // text.
        QTest::mouseClick(w.window(), Qt::LeftButton, {}, centreOf(header));
        QTest::qWait(50);
        // The signal fires once only when hasReplyTap is set; with or without it, the header tap
        // never opens the menu.
        QCOMPARE(tapped.count(), hasReplyTap ? 1 : 0);
        QVERIFY(!openMenu(w));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // "Копировать текст" puts the whole text on the X clipboard; a selection dragged with the
    // mouse is offered and copied as selected.
    void copyToTheClipboard()
    {
        QmlWindow w;
        QVERIFY(w.loadComponent(bubbleFile(), Look{false, Width::narrow}, message(u"hello world"_s, false)));
        auto *text = w.find<QQuickItem>(u"messageText"_s);
        QTest::mouseClick(w.window(), Qt::RightButton, {}, characterPoint(text, 1));
        QVERIFY(waitForMenu(w));
        // With no selection, the menu leaves out the copy-selection entry.
        QVERIFY(!menuLabels(openMenu(w)).contains(u"Копировать выделенное"_s));
        chooseInMenu(w, u"Копировать текст"_s);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), u"hello world"_s);

        // Drag from the start of character 3 to the start of character 8.
        QRectF from, to;
        // Cursor rectangles for positions 3 and 8 give the drag's start and end.
        QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, from), Q_ARG(int, 3));
        QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, to), Q_ARG(int, 8));
        // Half a pixel past the cursor edge, so the press maps to position 3 and not 2.
        const QPoint start = text->mapToScene(QPointF(from.x() + 0.5, from.center().y())).toPoint();
        const QPoint end = text->mapToScene(QPointF(to.x() + 0.5, to.center().y())).toPoint();
        QTest::mousePress(w.window(), Qt::LeftButton, {}, start);
        // Ten intermediate moves make the press a drag, so the text selects rather than taking it
        // as a click.
        for (int i = 1; i <= 10; ++i)
            QTest::mouseMove(w.window(), start + (end - start) * i / 10);
        QTest::mouseRelease(w.window(), Qt::LeftButton, {}, end);
        // In "hello world" positions 3 to 8 are "lo wo".
        QCOMPARE(text->property("selectedText").toString(), u"lo wo"_s);
        QVERIFY(!openMenu(w));

        // Character 9 is past the selection, so this right-click keeps it.
        QTest::mouseClick(w.window(), Qt::RightButton, {}, characterPoint(text, 9));
        QVERIFY(waitForMenu(w));
        chooseInMenu(w, u"Копировать выделенное"_s);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), u"lo wo"_s);
        // The menu took the focus; the selection stays for the next copy.
        QCOMPARE(text->property("selectedText").toString(), u"lo wo"_s);
        // The selection survived choosing the menu entry.
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Each entry reaches the conversation through the bubble's own signal.
    void menuEntriesSignal_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("signal");
        // Each label and the signal it must emit; all six appear on the own file message below.
        QTest::newRow("reply") << u"Ответить"_s << u"replyRequested()"_s;
        QTest::newRow("forward") << u"Переслать"_s << u"forwardRequested()"_s;
        QTest::newRow("edit") << u"Редактировать"_s << u"editRequested()"_s;
        QTest::newRow("delete") << u"Удалить"_s << u"deleteRequested()"_s;
        QTest::newRow("show in the file manager") << u"Показать в проводнике"_s << u"showInExplorerRequested()"_s;
        QTest::newRow("save to Downloads") << u"Сохранить в загрузки"_s << u"saveToDownloadsRequested()"_s;
    }

    void menuEntriesSignal()
    {
        QFETCH(QString, label);
        QFETCH(QString, signal);
        QmlWindow w;
        QVariantMap props = message(QString(), true);
        // An own file message (type 3), so every entry in the table is offered.
        props.insert(u"messageType"_s, 3);
        props.insert(u"fileId"_s, u"f1"_s);
        props.insert(u"fileName"_s, u"a.pdf"_s);
        QVERIFY(w.loadComponent(bubbleFile(), Look{false, Width::narrow}, props));
        QVERIFY(w.find<QQuickItem>(u"mediaBody"_s));
        // Builds the same string the SIGNAL macro would, with the leading "2" added at runtime.
        QSignalSpy spy(w.root(), (u"2"_s + signal).toLatin1().constData());
        QTest::mouseClick(w.window(), Qt::LeftButton, {}, centreOf(w.find<QQuickItem>(u"footerTime"_s)));
        QVERIFY(waitForMenu(w));
        chooseInMenu(w, label);
        // chooseInMenu returns only after the menu closed, by which time the signal has already
        // been counted.
        QCOMPARE(spy.count(), 1);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // A peer's markup is shown as written and loads nothing, with links in it and without.
    void markupShowsAsWritten_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("rich");
        // Tags, an image, an anchor, an entity and a CR LF pair, all to be shown literally.
        const QString markup = u"<b>bold</b> <img src=\"file:///etc/hostname\"> <a href=\"x:y\">z</a> &amp;\r\n"_s;
        QTest::newRow("without links") << markup << false;
        // A bare address appended; the row expects rich text for this one.
        QTest::newRow("with a link") << markup + u" see a.b"_s << true;
    }

    void markupShowsAsWritten()
    {
        QFETCH(QString, written);
        QFETCH(bool, rich);
        QmlWindow w;
        QVERIFY(w.loadComponent(bubbleFile(), Look{false, Width::narrow}, message(written, false)));
        auto *text = w.find<QQuickItem>(u"messageText"_s);
        QString shown;
        QMetaObject::invokeMethod(text, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0),
                                  Q_ARG(int, text->property("length").toInt()));
        // Equal length shows no tag was parsed away and no entity collapsed.
        QCOMPARE(shown.size(), written.size());
        // The view writes its own marks for what stands in for "\r" and a paragraph's end.
        QCOMPARE(shown.replace(QChar(0x200B), u'\r').replace(QChar::ParagraphSeparator, u'\n'), written);
        // The inline note names 1 as RichText; even in rich mode the markup shows as written.
        QCOMPARE(text->property("textFormat").toInt() == 1 /* RichText */, rich);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // 100 KB without a blank wraps anywhere inside the largest width.
    void hugeTextLaysOut()
    {
        // 50 × 1024 + 1 + 50 × 1024 = 102401 characters with no blank.
        const QString huge = QString(50 * 1024, u'a') + u'.' + QString(50 * 1024, u'b');
        QmlWindow w;
        QVariantMap props = message(huge, true);
        props.insert(u"isWide"_s, true);
        QVERIFY(w.loadComponent(bubbleFile(), Look{false, Width::wide}, props));
        auto *text = w.find<QQuickItem>(u"messageText"_s);
        // The whole string is kept, with no truncation.
        QCOMPARE(text->property("length").toInt(), huge.size());
        // Wide padding 16 on each side leaves 460 − 32 = 428.
        QCOMPARE(text->width(), 460.0 - 2 * 16);
        QVERIFY(w.find<QQuickItem>(u"bubbleBox"_s)->width() <= 460.0);
        // Over a thousand lines, so the text broke inside the unbroken run.
        QVERIFY(text->property("lineCount").toInt() > 1000);
        // The root is taller than the text because padding and the footer are added.
        QVERIFY(w.root()->property("implicitHeight").toReal() > text->height());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }
};

// Creates the application object that clipboard and screen calls need, then runs each private slot
// as a test.
QTEST_MAIN(TstMessageBubble)
#include "tst_message_bubble.moc"
