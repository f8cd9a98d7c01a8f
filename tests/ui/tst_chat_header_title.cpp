/*
 * Checks the chat header's title bar as ChatHeaderBars.qml draws it, one bar per ChatHeader. Each
 * test builds headers for fixed contacts and presences, hands them to the QML file as a list of
 * QObject pointers, and finds each row's bar by the objectName "bar" plus its index. It then
 * checks texts, colours, fonts, truncation, where taps go and live updates. initTestCase starts
 * the service harness and stores one PNG as media, so the avatar row has a photo to fetch into a
 * temporary cache. Every header's clock returns kNow, so relative presence texts are fixed.
 */
#include "qml_window.h"

#include "await_task.h"
#include "test_jwt.h"

#include "core/storage_keys.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "platform/protected_storage.h"
#include "presentation/screens/chat/chat_header.h"
#include "presentation/screen_environment.h"
#include "presentation/widgets/avatar_image_cache.h"
#include "service_harness.h"

#include <QBuffer>
#include <QImage>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace uitest;

namespace {

// Taken once at start-up: each clock and each lastOnline offset derives from it, so "21 минуту
// назад" stays exact however long the tests run.
const QDateTime kNow = QDateTime::currentDateTime();

// With a photo, as the service names it: by its file id and a path of the service's own.
Contact contact(qint64 id, const QString &name, const QString &surname, const QString &avatarFileId = {})
{
    // avatarUrl is only filled when a file id is given; without one both fields keep their
    // defaults.
    Contact::Fields f;
    f.id = id;
    f.name = name;
    f.surname = surname;
    if (!avatarFileId.isEmpty()) {
        f.avatarFileId = avatarFileId;
        f.avatarUrl = u"/media/"_s + avatarFileId;
    }
    return Contact(f);
}

// An 80 × 80 one-colour image encoded as PNG, used as the avatar upload in initTestCase.
QByteArray png()
{
    QImage image(80, 80, QImage::Format_ARGB32);
    image.fill(QColor(0x26, 0xA6, 0x9A));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Items a Repeater makes are found through the item tree, not the object tree.
QQuickItem *findItem(QQuickItem *in, const QString &name)
{
    // Depth-first over childItems: answers the first item in pre-order whose objectName matches,
    // null for a null start or no match.
    if (!in)
        return nullptr;
    if (in->objectName() == name)
        return in;
    for (QQuickItem *child : in->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

// The conversation's app-bar title in each of its states, in both themes and window widths.
class TstChatHeaderTitle : public QObject
{
    Q_OBJECT

    ServiceHarness m_harness;
    // The avatar cache folder is set under it in initTestCase, so it is removed together with this
    // object.
    QTemporaryDir m_cache;
    // Filled in initTestCase; headers() reads it for the avatar row.
    QString m_avatarFileId;

    // The values double as indices into headers() and as bar numbers ("bar6" is avatar); the
    // presence list in everyState follows this order, and rowCount is 8.
    enum Row
    {
        online,
        lastSeen,
        recently,
        systemChat,
        longName,
        noName,
        avatar,
        emoji,
        rowCount
    };

    // One header per row, in the order of Row.
    std::vector<std::unique_ptr<ChatHeader>> headers() const
    {
        std::vector<std::unique_ptr<ChatHeader>> out;
        // The clock is set before open and setPresence, so any time those compute is measured from
        // kNow.
        const auto add = [&](const Contact &c, bool isOnline, std::optional<QDateTime> lastOnline) {
            auto header = std::make_unique<ChatHeader>();
            header->clock = [] { return kNow; };
            header->open(c);
            header->setPresence(isOnline, lastOnline);
            out.push_back(std::move(header));
        };
        add(contact(2, u"Анна"_s, u"Петрова"_s), true, std::nullopt);
        // lastOnline 21 × 60 s before kNow: the expected text is "был(а) 21 минуту назад".
        add(contact(3, u"Борис"_s, QString()), false, kNow.addSecs(-21 * 60));
        add(contact(4, u"Вера"_s, u"Смирнова"_s), false, std::nullopt);
        // Id 0 is expected to show as the system chat, "Системные уведомления".
        add(contact(0, u"Zanthorvale"_s, QString()), false, std::nullopt);
        add(contact(5, u"Константин-Александр Вячеславович"_s, u"Длиннофамильный-Преогромнейший Третий"_s), false,
            kNow.addDays(-3));
        // Expected to be shown as "Без имени" with initials "БИ", checked in everyState.
        add(contact(6, u"Unknown"_s, u"Unknown"_s), false, kNow.addDays(-40));
        add(contact(7, u"Дарья"_s, u"Ким"_s, m_avatarFileId), false, kNow.addSecs(-5 * 3600));
        add(contact(8, u"\U0001F98A"_s, u"Лиса"_s), true, std::nullopt);
        return out;
    }

    // Only raw pointers go to QML: each test declares the owning vector before its QmlWindow, so
    // the window is destroyed first.
    static QVariantList asList(const std::vector<std::unique_ptr<ChatHeader>> &headers)
    {
        QVariantList list;
        for (const auto &h : headers)
            list.append(QVariant::fromValue(static_cast<QObject *>(h.get())));
        return list;
    }

    // Row 4 gives the objectName "bar4".
    static QQuickItem *bar(const QmlWindow &w, int row)
    {
        return findItem(qobject_cast<QQuickItem *>(w.root()), u"bar"_s + QString::number(row));
    }

    // The round mask over the picture exists once there is an image to show.
    static bool hasVisibleMask(QQuickItem *item)
    {
        // Matched by class name; a mask answers its own visibility and its children are not
        // searched, but a hidden mask does not stop the search in its siblings.
        if (QString::fromLatin1(item->metaObject()->className()).contains(u"OpacityMask"_s))
            return item->isVisible();
        for (QQuickItem *child : item->childItems()) {
            if (hasVisibleMask(child))
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        // Default screen environment before the harness starts.
        ScreenEnvironment::current() = {};
        QVERIFY(m_harness.start());
        QVERIFY(m_cache.isValid());
        AvatarImageCache::instance()->setFolder(m_cache.filePath(u"avatars"_s));
        const auto user = m_harness.createUser();
        // The media id of the uploaded PNG becomes the avatar file id of the avatar row.
        m_avatarFileId = m_harness.service().storeMedia(user.id, png(), u"a.png"_s, u"avatar"_s);
    }

    void everyState_data()
    {
        // Four rows named by Look::suffix: each brightness with each width.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("wide");
        for (bool dark : {false, true}) {
            for (bool wide : {false, true}) {
                const Look look{dark, wide ? Width::wide : Width::narrow};
                QTest::newRow(qPrintable(look.suffix())) << dark << wide;
            }
        }
    }

    void everyState()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        const Look look{dark, wide ? Width::wide : Width::narrow};
        const auto owned = headers();
        QmlWindow w;
        QVERIFY(w.loadComponent(testFile(u"ChatHeaderBars.qml"_s), look,
                                {{u"headers"_s, asList(owned)}, {u"showBackButton"_s, !wide}}));
        QVERIFY(w.waitForReady());

        const QStringList presence{u"в сети"_s,
                                   u"был(а) 21 минуту назад"_s,
                                   u"был(а) недавно"_s,
                                   u"Системные уведомления"_s,
                                   u"был(а) 3 дня назад"_s,
                                   u"был(а) давно"_s,
                                   u"был(а) 5 часов назад"_s,
                                   u"в сети"_s};
        for (int row = 0; row < rowCount; ++row) {
            QQuickItem *b = bar(w, row);
            QVERIFY(b);
            // The presence line of each bar, compared with the list above in Row order.
            QCOMPARE(findItem(b, u"headerPresence"_s)->property("text").toString(), presence.at(row));
        }
        QCOMPARE(findItem(bar(w, noName), u"headerTitle"_s)->property("text").toString(), u"Без имени"_s);
        QCOMPARE(findItem(bar(w, noName), u"headerAvatar"_s)->property("initials").toString(),
                 u"БИ"_s);

        // Online is green and bold; the others are in the outline colour.
        QQuickItem *onlineLine = findItem(bar(w, online), u"headerPresence"_s);
        QCOMPARE(onlineLine->property("color").value<QColor>(), QColor(0x66, 0xBB, 0x6A));
        QVERIFY(onlineLine->property("font").value<QFont>().bold());
        QVERIFY(!findItem(bar(w, lastSeen), u"headerPresence"_s)->property("font").value<QFont>().bold());

        // The long name is cut to one line within the narrow bar.
        QQuickItem *longTitle = findItem(bar(w, longName), u"headerTitle"_s);
        // Only the narrow bar cuts the long name; in both widths it stays on one line and its
        // right edge stays inside the window.
        QCOMPARE(longTitle->property("truncated").toBool(), !wide);
        QCOMPARE(longTitle->property("lineCount").toInt(), 1);
        QVERIFY(longTitle->mapToScene({longTitle->width(), 0}).x() <= w.window()->width());

        QQuickItem *avatarItem = findItem(bar(w, avatar), u"headerAvatar"_s);
        // The photo arrives asynchronously, so the mask is waited for.
        QTRY_VERIFY(hasVisibleMask(avatarItem));
        QCOMPARE(avatarItem->width(), 40.0);

        QVERIFY(!w.screenshot(u"chat-header"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // A tap anywhere on the title, the avatar included, is the title's.
    void tapAnywhere()
    {
        const auto owned = headers();
        QmlWindow w;
        QVERIFY(w.loadComponent(testFile(u"ChatHeaderBars.qml"_s), Look{},
                                {{u"headers"_s, asList(owned)}, {u"showBackButton"_s, true}}));
        QVERIFY(w.waitForReady());
        // String-based SIGNAL: titleTapped(int) is declared on the QML root, not in C++.
        QSignalSpy tapped(w.root(), SIGNAL(titleTapped(int)));
        QQuickItem *avatarItem = findItem(bar(w, lastSeen), u"headerAvatar"_s);
        QQuickItem *presenceLine = findItem(bar(w, recently), u"headerPresence"_s);
        // (20, 20) is the centre of the 40-wide avatar; (5, 5) lies just inside the presence line
        // of another row.
        QTest::mouseClick(w.window(), Qt::LeftButton, {}, avatarItem->mapToScene({20, 20}).toPoint());
        QTest::mouseClick(w.window(), Qt::LeftButton, {}, presenceLine->mapToScene({5, 5}).toPoint());
        QCOMPARE(tapped.count(), 2);
        // The signal's argument is the row whose bar was tapped.
        QCOMPARE(tapped.at(0).at(0).toInt(), int(lastSeen));
        QCOMPARE(tapped.at(1).at(0).toInt(), int(recently));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The title follows the header: local names arriving and presence frames.
    void followsTheHeader()
    {
        const auto owned = headers();
        QmlWindow w;
        QVERIFY(w.loadComponent(testFile(u"ChatHeaderBars.qml"_s), Look{},
                                {{u"headers"_s, asList(owned)}, {u"showBackButton"_s, true}}));
        QVERIFY(w.waitForReady());
        // Compared without waiting, so the bindings must follow the header at once.
        owned[recently]->setPresence(true, std::nullopt);
        QCOMPARE(findItem(bar(w, recently), u"headerPresence"_s)->property("text").toString(), u"в сети"_s);
        // A new contact drops the online state back to the row's earlier "был(а) недавно".
        owned[recently]->setContact(contact(9, u"Глеб"_s, QString()));
        QCOMPARE(findItem(bar(w, recently), u"headerTitle"_s)->property("text").toString(), u"Глеб"_s);
        QCOMPARE(findItem(bar(w, recently), u"headerPresence"_s)->property("text").toString(),
                 u"был(а) недавно"_s);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Names from the service as they may come (an unbroken run, a turned-around direction, line
    // breaks, nothing drawn, blanks only), with the own socket cut: each title stays on its one
    // line within the bar, and no presence is claimed.
    void hostileNamesWhileTheSocketIsCut_data() { everyState_data(); }
    void hostileNamesWhileTheSocketIsCut()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        const Look look{dark, wide ? Width::wide : Width::narrow};
        // A token lets the socket try to connect; with connections refused the attempt fails, and
        // the thrown error is ignored.
        auto storage = std::make_shared<MemoryProtectedStorage>();
        storage->values.insert(StorageKeys::accessToken, testJwtExpiringIn(3600));
        ProtectedStorage::setInstance(storage);
        SocketService &socket = SocketService::instance();
        // A one-hour watchdog keeps the socket from retrying during the test.
        socket.delays.watchdogInterval = std::chrono::hours(1);
        m_harness.setRefuseConnections(true);
        ApiService api;
        try {
            awaitTask(socket.connect(&api));
        } catch (const std::exception &) {
        }
        // Restores the socket and the harness even when a QVERIFY below returns early.
        const auto reset = qScopeGuard([&] {
            socket.disconnect();
            m_harness.setRefuseConnections(false);
        });
        QVERIFY(socket.isCut());

        std::vector<std::unique_ptr<ChatHeader>> owned;
        // Two hundred of one letter, direction overrides, line breaks, zero-width marks, blanks
        // only, and joined emoji sequences.
        for (const Contact &c : {contact(2, QString(200, u'Ж'), QString()),
                                 contact(3, u"\u202Eанна"_s, u"Ким\u202C"_s),
                                 contact(4, u"Вера\nСмирнова\n\nещё строка"_s, u"\r\n"_s),
                                 contact(5, u"\u200B\u200D\u2060"_s, QString()),
                                 contact(6, u"   "_s, u"  "_s),
                                 contact(7, u"\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"_s,
                                         u"\U0001F1F7\U0001F1FA"_s)}) {
            auto header = std::make_unique<ChatHeader>();
            header->clock = [] { return kNow; };
            header->open(c);
            header->setPresence(true, std::nullopt); // an answer while cut claims nothing
            owned.push_back(std::move(header));
        }
        QmlWindow w;
        QVERIFY(w.loadComponent(testFile(u"ChatHeaderBars.qml"_s), look,
                                {{u"headers"_s, asList(owned)}, {u"showBackButton"_s, !wide}}));
        QVERIFY(w.waitForReady());
        for (int row = 0; row < int(owned.size()); ++row) {
            QQuickItem *b = bar(w, row);
            QVERIFY(b);
            QQuickItem *presence = findItem(b, u"headerPresence"_s);
            // While cut every row says "Соединение...", never "в сети", and not in bold.
            QCOMPARE(presence->property("text").toString(), u"Соединение..."_s);
            QVERIFY(!presence->property("font").value<QFont>().bold());
            QQuickItem *title = findItem(b, u"headerTitle"_s);
            QCOMPARE(title->property("lineCount").toInt(), 1);
            // Under 30 px: a second line drawn from the line breaks would exceed it.
            QVERIFY(title->height() < 30);
            QVERIFY(title->mapToScene({title->width(), 0}).x() <= w.window()->width());
        }
        QVERIFY(!w.screenshot(u"chat-header-hostile"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }
};

// The QML test application runs all private slots of TstChatHeaderTitle in declaration order.
QTEST_MAIN(TstChatHeaderTitle)
#include "tst_chat_header_title.moc"
