#include "item_tree.h"
#include "qml_window.h"

#include "app/app_globals.h"
#include "app/navigator.h"
#include "app/screen_environment_install.h"
#include "app/theme_bridge.h"
#include "await_task.h"
#include "data/repositories/contact_repository.h"
#include "domain/services/crypto_service.h"
#include "logic/contact_provider.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/appearance_settings_screen.h"
#include "presentation/screens/contacts_screen_state.h"

#include <QQmlAbstractUrlInterceptor>
#include <QScopeGuard>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace uitest;

Q_DECLARE_METATYPE(uitest::Look)

namespace {

using uitest::shownOnScreen;
using uitest::itemNamed;
using uitest::shownWithText;

Contact contact(qint64 id, const QString &name)
{
    Contact::Fields f;
    f.id = id;
    f.username = name.toLower();
    f.name = name;
    return Contact(f);
}

QQuickItem *shownWithText(QObject *root, const QString &text)
{
    auto *item = qobject_cast<QQuickItem *>(root);
    return item ? shownWithText(item->window() ? item->window()->contentItem() : item, text) : nullptr;
}

// The conversation view is on screen: the narrow body's or a wide chat pane's.
bool conversationShown(QQuickItem *root)
{
    if (!root->isVisible())
        return false;
    const QString name = root->objectName();
    if (name == u"chatScreen"_s || name.startsWith(u"chatView_"_s))
        return shownOnScreen(root);
    for (QQuickItem *child : root->childItems()) {
        if (conversationShown(child))
            return true;
    }
    return false;
}

// The chat list the service would send, previews already in the clear.
class CannedRepository : public ContactRepository
{
public:
    QCoro::Task<QList<Contact>> fetchChatContacts() override
    {
        const QDateTime now = QDateTime::currentDateTime();
        QList<Contact> list;
        const auto add = [&](qint64 id, const QString &name, const QString &surname,
                             std::optional<QString> text, MessageType type, qint64 unread, bool online,
                             bool decrypted, int minutesAgo) {
            Contact::Fields f;
            f.id = id;
            f.username = u"user%1"_s.arg(id);
            f.name = name;
            f.surname = surname;
            f.lastMessage = std::move(text);
            f.lastMessageType = type;
            f.unreadCount = unread;
            f.isOnline = online;
            f.isLastMsgDecrypted = decrypted;
            f.lastMessageTime = now.addSecs(-60 * minutesAgo);
            list.append(Contact(f));
        };
        add(2, u"Анна"_s, u"Петрова"_s, u"Увидимся завтра в десять у входа в парк"_s, MessageType::text, 3,
            true, true, 2);
        add(3, u"Борис"_s, u"Unknown"_s, u""_s, MessageType::voiceNote, 0, false, true, 15);
        add(4, u"Вера"_s, u"Ким"_s, u"AAAAbase64cipher"_s, MessageType::text, 12, true, false, 40);
        add(5, u"Unknown"_s, u"Unknown"_s, std::nullopt, MessageType::text, 0, false, false, 300);
        add(6, u"Григорий"_s, u"Лебедев"_s, u""_s, MessageType::image, 1, false, true, 600);
        co_return list;
    }
};

// Chats of every kind in turn, so that neighbouring rows differ in each part a row shows: no
// message, a message still encrypted, a placeholder, a text; unread or not; online or not.
class ManyChatsRepository : public ContactRepository
{
public:
    static constexpr int count = 300;

    QCoro::Task<QList<Contact>> fetchChatContacts() override
    {
        const QDateTime now = QDateTime::currentDateTime();
        QList<Contact> list;
        for (int i = 0; i < count; ++i) {
            Contact::Fields f;
            f.id = 100 + i;
            f.username = u"chat%1"_s.arg(i);
            f.name = u"Чат"_s;
            f.surname = QString::number(i);
            f.isLastMsgDecrypted = i % 5 != 1;
            if (i % 5 == 2) {
                f.lastMessage = u""_s;
                f.lastMessageType = MessageType::image;
            } else if (i % 5 != 0) {
                f.lastMessage = u"Сообщение номер %1"_s.arg(i);
            }
            f.unreadCount = i % 3 == 0 ? 0 : i % 7 + 1;
            f.isOnline = i % 4 == 0;
            f.lastMessageTime = now.addSecs(-60 * i);
            list.append(Contact(f));
        }
        co_return list;
    }
};

QQuickItem *contentOf(QQuickItem *list)
{
    return qvariant_cast<QQuickItem *>(list->property("contentItem"));
}

bool isChatRow(const QQuickItem *item)
{
    return QByteArray(item->metaObject()->className()).startsWith("ChatRow");
}

// The rows on screen by their place in the list.
QMap<int, QQuickItem *> rowsOnScreen(QQuickItem *list)
{
    QMap<int, QQuickItem *> rows;
    const double top = list->property("contentY").toDouble();
    for (QQuickItem *child : contentOf(list)->childItems()) {
        if (isChatRow(child) && child->isVisible() && child->y() + child->height() > top &&
            child->y() < top + list->height())
            rows.insert(qRound(child->y() / child->height()), child);
    }
    return rows;
}

void collectShownTexts(QQuickItem *item, QStringList &texts)
{
    const QString text = item->property("text").toString();
    if (!text.isEmpty() && shownOnScreen(item))
        texts.append(text);
    for (QQuickItem *child : item->childItems())
        collectShownTexts(child, texts);
}

QVariant roleValue(QAbstractItemModel *model, int row, const QByteArray &name)
{
    return model->index(row, 0).data(model->roleNames().key(name, -1));
}

// Parts hidden with visible: false that still hold something: a row pays for making each of them.
void collectHiddenContent(QQuickItem *item, QStringList &found)
{
    for (QQuickItem *child : item->childItems()) {
        if (!child->isVisible() &&
            (!child->childItems().isEmpty() || !child->property("text").toString().isEmpty())) {
            const QString name = child->objectName();
            found.append(name.isEmpty() ? QString::fromLatin1(child->metaObject()->className()) : name);
            continue;
        }
        collectHiddenContent(child, found);
    }
}

// What is wrong with the rows on screen, empty when nothing: each shows, settled, the chat at its
// place in the list and nothing of another, and
// makes nothing it does not show.
QString rowsOnScreenProblems(QQuickItem *list, QAbstractItemModel *chats)
{
    const QMap<int, QQuickItem *> rows = rowsOnScreen(list);
    if (rows.isEmpty())
        return u"no row on screen"_s;
    const double rowHeight = rows.first()->height();
    const double top = list->property("contentY").toDouble();
    const int first = int(top / rowHeight);
    const int last = std::min(chats->rowCount(), int(std::ceil((top + list->height()) / rowHeight))) - 1;
    QStringList problems;
    for (int at = first; at <= last; ++at) {
        QQuickItem *row = rows.value(at);
        const qint64 id = roleValue(chats, at, "userId").toLongLong();
        const auto problem = [&](const QString &what) {
            problems.append(u"row %1 (chat %2): %3"_s.arg(at).arg(id).arg(what));
        };
        if (!row) {
            problem(u"missing"_s);
            continue;
        }
        if (row->objectName() != u"chatRow_%1"_s.arg(id))
            problem(u"named "_s + row->objectName());
        if (!itemNamed(row, u"avatar_%1"_s.arg(id)))
            problem(u"no avatar of its chat"_s);
        QStringList hidden;
        collectHiddenContent(row, hidden);
        if (!hidden.isEmpty())
            problem(u"hidden parts made: "_s + hidden.join(u", "_s));

        const bool hasMessage = roleValue(chats, at, "hasLastMessage").toBool();
        const bool decrypted = roleValue(chats, at, "isLastMsgDecrypted").toBool();
        QStringList expected{roleValue(chats, at, "initials").toString(),
                             roleValue(chats, at, "displayName").toString(),
                             !hasMessage  ? u"Нет сообщений"_s
                             : !decrypted ? u"Дешифровка..."_s
                                          : roleValue(chats, at, "previewText").toString()};
        if (const QString time = roleValue(chats, at, "timeText").toString(); !time.isEmpty())
            expected.append(time);
        if (const int unread = roleValue(chats, at, "unreadCount").toInt(); unread > 0)
            expected.append(QString::number(unread));
        QStringList shown;
        collectShownTexts(row, shown);
        expected.sort();
        shown.sort();
        if (shown != expected)
            problem(u"shows "_s + shown.join(u" | "_s) + u" instead of "_s + expected.join(u" | "_s));

        QQuickItem *preview = itemNamed(row, u"previewText"_s)->parentItem();
        if (preview->opacity() != 1.0 || preview->y() != 0.0)
            problem(u"preview still moving"_s);
        if (itemNamed(row, u"previewChange"_s)->property("active").toBool())
            problem(u"a leaving preview line"_s);
        QQuickItem *dot = itemNamed(row, u"onlineDot"_s);
        const double online = roleValue(chats, at, "isOnline").toBool() ? 1.0 : 0.0;
        if (dot->scale() != online || dot->opacity() != online)
            problem(u"online dot at %1/%2"_s.arg(dot->scale()).arg(dot->opacity()));
        const bool tinted = roleValue(chats, at, "isSelected").toBool() || row->property("hovered").toBool();
        const QColor background =
            qvariant_cast<QQuickItem *>(row->property("background"))->property("color").value<QColor>();
        if ((background.alpha() > 0) != tinted)
            problem(u"background "_s + background.name(QColor::HexArgb));
    }
    return problems.join(u'\n');
}

} // namespace

// Records each preview change a row starts: the row, the line leaving and how far the new one is in.
class PreviewChanges : public QObject
{
    Q_OBJECT
public:
    struct Change
    {
        QString row;
        QString leaving;
        double previewOpacity = 1;
    };
    QList<Change> seen;

    // Every row the list holds, in its pool too.
    void watchRows(QQuickItem *list)
    {
        for (QQuickItem *child : contentOf(list)->childItems()) {
            if (isChatRow(child) && !m_watched.contains(child)) {
                m_watched.insert(child);
                QObject::connect(itemNamed(child, u"previewChange"_s), SIGNAL(loaded()), this,
                                 SLOT(started()));
            }
        }
    }

private slots:
    void started()
    {
        auto *loader = qobject_cast<QQuickItem *>(sender());
        QQuickItem *row = loader;
        while (!isChatRow(row))
            row = row->parentItem();
        seen.append({row->objectName(),
                     qvariant_cast<QQuickItem *>(loader->property("item"))->property("text").toString(),
                     itemNamed(row, u"previewText"_s)->parentItem()->opacity()});
    }

private:
    QSet<QQuickItem *> m_watched;
};

// The QML files an engine asked for, by file name.
class RequestedFiles : public QQmlAbstractUrlInterceptor
{
public:
    QStringList names;
    QUrl intercept(const QUrl &url, DataType type) override
    {
        if (type == QmlFile)
            names.append(url.fileName());
        return url;
    }
};

class TstContactsScreen : public QObject
{
    Q_OBJECT

    CryptoService m_crypto;
    std::unique_ptr<ContactProvider> m_provider;

    // The screen's provider, loaded from the given repository.
    void provideChats(std::unique_ptr<ContactRepository> repository)
    {
        m_provider = std::make_unique<ContactProvider>(m_crypto, std::move(repository));
        awaitTask(m_provider->loadContacts(false));
        ScreenEnvironment::current().contactProvider = [this] { return m_provider.get(); };
    }

private slots:
    void initTestCase()
    {
        // No service: the update check after the first load finds nobody on a closed port.
        qputenv("ZV_SERVICE_URL", "https://127.0.0.1:9");
        installScreenEnvironment();
    }
    void init()
    {
        applyTheme(false);
        AppGlobals::instance()->setActiveChatId(std::nullopt);
        installScreenEnvironment();
        m_provider.reset();
    }

    // The list's texts, badges and bars read in both themes with every accent: the unread badge's
    // count on the primary colour, the app bar's title and icons on the accent.
    void listIsReadable_data()
    {
        QTest::addColumn<Look>("look");
        QTest::addColumn<QColor>("accent");
        for (const QColor &accent : AppearanceSettingsScreenState::accentColors())
            for (bool dark : {false, true})
                for (Width width : {Width::narrow, Width::wide}) {
                    const Look look{dark, width};
                    QTest::addRow("%s %s", qPrintable(accent.name()), qPrintable(look.suffix())) << look << accent;
                }
    }
    void listIsReadable()
    {
        QFETCH(Look, look);
        QFETCH(QColor, accent);
        provideChats(std::make_unique<CannedRepository>());
        applyAccent(accent);
        const auto restore = qScopeGuard([] { applyAccent(ThemeBridge::defaultSeed); });
        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/screens/ContactsScreen.qml"_s), look));
        QVERIFY(w.waitForReady());
        QTRY_VERIFY(shownWithText(w.root(), u"12"_s));
        QTest::qWait(700); // the preview's entry animation
        const QStringList failures = contrastFailures(w.window()->contentItem(), w.window()->grabWindow());
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void populatedList_data() { loadsInEveryLook_data(); }

    // A filled list in both widths and themes, with one chat open in the wide layout.
    void populatedList()
    {
        QFETCH(Look, look);
        provideChats(std::make_unique<CannedRepository>());

        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/screens/ContactsScreen.qml"_s), look));
        QVERIFY(w.waitForReady());
        auto *state = w.find<ContactsScreenState>(u"contactsScreenState"_s);
        QVERIFY(state);
        QTRY_VERIFY(shownWithText(w.root(), u"Анна Петрова"_s));
        QVERIFY(shownWithText(w.root(), u"Дешифровка..."_s));
        QVERIFY(shownWithText(w.root(), u"[Голосовое]"_s));
        QVERIFY(shownWithText(w.root(), u"Нет сообщений"_s));
        QVERIFY(shownWithText(w.root(), u"?"_s));
        QVERIFY(shownWithText(w.root(), u"12"_s));
        if (look.width == Width::wide)
            state->selectContactById(2);
        QTest::qWait(700); // the preview's entry animation
        QVERIFY(!w.screenshot(u"contacts-list"_s, look).isEmpty());

        if (look.width == Width::wide && !look.dark) {
            // Collapsed: avatars only.
            state->beginListDrag();
            state->dragListDivider(100);
            QVERIFY(state->compactMode());
            // The open chat's header still names her; the list does not.
            QQuickItem *listPane = itemNamed(w.window()->contentItem(), u"listPane"_s);
            QTRY_VERIFY(!shownWithText(listPane, u"Анна Петрова"_s));
            QVERIFY(!w.screenshot(u"contacts-compact"_s, look).isEmpty());
            state->toggleSearchMode(true);
            QCOMPARE(state->listPaneWidth(), 290.0);
            QTRY_VERIFY(shownWithText(w.root(), u"Введите минимум 2 символа для поиска."_s));
            QVERIFY(!w.screenshot(u"contacts-search"_s, look).isEmpty());
            state->toggleSearchMode(false);
        }
        // A new preview slides in over the old one.
        awaitTask(m_provider->updateContactLastMessage(3, u"Новый текст"_s, 99, QDateTime::currentDateTime(),
                                                       false, true));
        QTRY_VERIFY(shownWithText(w.root(), u"Новый текст"_s));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Names and previews come from other users: markup in them is shown as written, never
    // formatted or loaded.
    void peerTextsArePlain()
    {
        const QString name = u"<b>Ева</b>"_s;
        const QString preview = u"<img src=\"https://127.0.0.1:9/probe.png\">Привет"_s;
        provideChats(std::make_unique<CannedRepository>());
        QList<Contact> list = m_provider->contacts();
        Contact::Fields f = list[0].fields();
        f.name = name;
        f.surname = u"Unknown"_s;
        f.lastMessage = preview;
        f.isLastMsgDecrypted = true;
        list[0] = Contact(f);
        m_provider->model()->setContacts(list);

        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/screens/ContactsScreen.qml"_s), sizeOf(Width::wide)));
        QVERIFY(w.waitForReady());
        for (const QString &text : {name, preview}) {
            QQuickItem *shown = nullptr;
            QTRY_VERIFY((shown = shownWithText(w.root(), text)));
            QCOMPARE(shown->property("textFormat").toInt(), 0); // Text.PlainText
        }
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Names from outside in the search results: with line breaks or separators they stay on the
    // result's one line and inside its row.
    void hostileNamesKeepToTheirResultRows_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("line breaks") << u"Ева\nвторая\nтретья\nчетвёртая"_s;
        QTest::newRow("line and paragraph separators") << u"Ева\u2028вторая\u2029третья\u2028четвёртая"_s;
    }
    void hostileNamesKeepToTheirResultRows()
    {
        QFETCH(QString, name);
        class Users : public CannedRepository
        {
        public:
            QString name;
            QCoro::Task<QList<Contact>> fetchAllUsers() override
            {
                Contact::Fields f;
                f.id = 40;
                f.username = u"eva"_s;
                f.name = name;
                co_return QList<Contact>{Contact(f), contact(41, u"Евгений"_s)};
            }
        };
        provideChats(std::make_unique<CannedRepository>());
        ScreenEnvironment::current().makeRepository = [name]() -> std::unique_ptr<ContactRepository> {
            auto users = std::make_unique<Users>();
            users->name = name;
            return users;
        };
        const auto restore = qScopeGuard([] { ScreenEnvironment::current().makeRepository = {}; });
        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/screens/ContactsScreen.qml"_s), sizeOf(Width::wide)));
        QVERIFY(w.waitForReady());
        auto *state = w.find<ContactsScreenState>(u"contactsScreenState"_s);
        QVERIFY(state);
        state->toggleSearchMode(true);
        state->onSearchQueryChanged(u"ев"_s);
        state->submitSearch();
        QQuickItem *results = nullptr;
        QTRY_VERIFY((results = itemNamed(w.window()->contentItem(), u"searchResults"_s)));
        QTRY_VERIFY(shownWithText(results, u"Евгений"_s));
        QList<QQuickItem *> rows;
        for (QQuickItem *loader : contentOf(results)->childItems()) {
            if (auto *row = qvariant_cast<QQuickItem *>(loader->property("item")))
                rows.append(row);
        }
        QVERIFY(rows.size() >= 3); // a heading and both users
        for (QQuickItem *row : std::as_const(rows)) {
            const QStringList beyond = textsBeyond(row);
            QVERIFY2(beyond.isEmpty(), qPrintable(beyond.join(u" | "_s)));
        }
        QVERIFY(!w.screenshot(u"contacts-search-hostile-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'),
                              Look{false, Width::wide}).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // A preview decrypted in place changes its text and its state in one update: the line that
    // leaves is the one that was shown, never the ciphertext in between.
    void decryptedPreviewReplacesTheDecryptingLine()
    {
        provideChats(std::make_unique<ManyChatsRepository>());

        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/screens/ContactsScreen.qml"_s), Look{false, Width::wide}));
        QVERIFY(w.waitForReady());
        QQuickItem *list = nullptr;
        QTRY_VERIFY((list = itemNamed(w.window()->contentItem(), u"chatRows"_s)) &&
                    list->property("count").toInt() == ManyChatsRepository::count);
        QList<Contact> chats = m_provider->contacts();
        const qsizetype at = 1; // still encrypted in the fixture
        QVERIFY(!chats[at].isLastMsgDecrypted());
        const QString cipher = *chats[at].lastMessage();
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = itemNamed(contentOf(list), u"chatRow_%1"_s.arg(chats[at].id()))));
        QTRY_VERIFY(shownWithText(row, u"Дешифровка..."_s));

        chats[at] = chats[at].copyWith({.lastMessage = u"Расшифрованный текст"_s, .isLastMsgDecrypted = true});
        m_provider->model()->setContacts(chats);
        QQuickItem *change = itemNamed(row, u"previewChange"_s);
        QVERIFY(change);
        auto *leaving = qvariant_cast<QQuickItem *>(change->property("item"));
        QVERIFY(leaving);
        QCOMPARE(leaving->property("text").toString(), u"Дешифровка..."_s);
        QVERIFY(leaving->property("text").toString() != cipher);
        QTRY_VERIFY(shownWithText(row, u"Расшифрованный текст"_s));
        QTest::qWait(50);
        QCOMPARE(leaving->property("text").toString(), u"Дешифровка..."_s);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The list makes rows for the screen only and hands them on: scrolled far, and with a chat
    // from below moved to the top by a message, each row on screen shows its own chat at once.
    // Only a row on screen whose preview changes animates.
    void rowsAreReusedWithoutLeftovers()
    {
        provideChats(std::make_unique<ManyChatsRepository>());

        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/screens/ContactsScreen.qml"_s), Look{false, Width::wide}));
        QVERIFY(w.waitForReady());
        auto *state = w.find<ContactsScreenState>(u"contactsScreenState"_s);
        QVERIFY(state);
        QAbstractItemModel *chats = state->chatRows();
        QQuickItem *list = nullptr;
        QTRY_VERIFY((list = itemNamed(w.window()->contentItem(), u"chatRows"_s)) &&
                    list->property("count").toInt() == ManyChatsRepository::count);
        state->selectContactById(roleValue(chats, 40, "userId").toLongLong());
        QTRY_VERIFY(roleValue(chats, 40, "isSelected").toBool());

        PreviewChanges changes;
        QSet<QQuickItem *> made;
        const auto scrollTo = [&](double y) {
            changes.watchRows(list);
            list->setProperty("contentY", y);
            QMetaObject::invokeMethod(list, "forceLayout");
            for (QQuickItem *child : contentOf(list)->childItems())
                if (isChatRow(child))
                    made.insert(child);
        };
        const double rowHeight = 76;
        const double bottom = list->property("contentHeight").toDouble() - list->height();
        for (double y : {0.0, 36 * rowHeight + 30, 38 * rowHeight, 150 * rowHeight, bottom,
                         bottom - 3.5 * rowHeight, 61 * rowHeight + 20, 0.0}) {
            scrollTo(y);
            QTRY_VERIFY2(!rowsOnScreen(list).isEmpty(), qPrintable(QString::number(y)));
            QVERIFY2(rowsOnScreenProblems(list, chats).isEmpty(),
                     qPrintable(u"at %1:\n"_s.arg(y) + rowsOnScreenProblems(list, chats)));
        }
        QVERIFY(changes.seen.isEmpty());
        const int onScreen = int(rowsOnScreen(list).size());
        QVERIFY2(made.size() < 2 * onScreen,
                 qPrintable(u"%1 rows made for %2 on screen"_s.arg(made.size()).arg(onScreen)));

        // A message moves a chat from far below to the top: a row from the pool shows it.
        changes.watchRows(list);
        const QSet<QQuickItem *> heldRows = made;
        const qint64 movedId = roleValue(chats, 120, "userId").toLongLong();
        const QDateTime now = QDateTime::currentDateTime();
        awaitTask(m_provider->updateContactLastMessage(movedId, u"Свежее сообщение"_s, 9001,
                                                       now.addSecs(3600), false, true));
        QTRY_VERIFY(rowsOnScreen(list).value(0) &&
                    rowsOnScreen(list).value(0)->objectName() == u"chatRow_%1"_s.arg(movedId));
        QVERIFY2(rowsOnScreenProblems(list, chats).isEmpty(), qPrintable(rowsOnScreenProblems(list, chats)));
        QVERIFY(heldRows.contains(rowsOnScreen(list).value(0)));
        QVERIFY(changes.seen.isEmpty());

        // A new message of the chat on top: its row shows the old line leaving and the new coming in.
        changes.watchRows(list);
        awaitTask(m_provider->updateContactLastMessage(movedId, u"Ещё одно сообщение"_s, 9002,
                                                       now.addSecs(7200), false, true));
        QTRY_COMPARE(changes.seen.size(), 1);
        QCOMPARE(changes.seen[0].row, u"chatRow_%1"_s.arg(movedId));
        QCOMPARE(changes.seen[0].leaving, u"Свежее сообщение"_s);
        QVERIFY(changes.seen[0].previewOpacity < 1);
        QTRY_VERIFY2(rowsOnScreenProblems(list, chats).isEmpty(),
                     qPrintable(rowsOnScreenProblems(list, chats)));
        QCOMPARE(changes.seen.size(), 1);

        // Scrolled away the moment its preview starts to change, the row serves another chat settled.
        changes.watchRows(list);
        const int previewRole = chats->roleNames().key("previewText");
        bool left = false;
        const auto leave =
            QObject::connect(chats, &QAbstractItemModel::dataChanged, list,
                             [&](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
                                 if (!left && roles.contains(previewRole)) {
                                     left = true;
                                     scrollTo(200 * rowHeight);
                                 }
                             });
        awaitTask(m_provider->updateContactLastMessage(movedId, u"Третье сообщение"_s, 9003,
                                                       now.addSecs(10800), false, true));
        QTRY_VERIFY(left);
        QObject::disconnect(leave);
        QCOMPARE(changes.seen.size(), 2);
        QVERIFY2(rowsOnScreenProblems(list, chats).isEmpty(), qPrintable(rowsOnScreenProblems(list, chats)));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void loadsInEveryLook_data()
    {
        QTest::addColumn<Look>("look");
        for (bool dark : {false, true})
            for (Width width : {Width::narrow, Width::wide}) {
                const Look look{dark, width};
                QTest::newRow(qPrintable(look.suffix())) << look;
            }
    }

    void loadsInEveryLook()
    {
        QFETCH(Look, look);
        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/screens/ContactsScreen.qml"_s), look));
        QVERIFY(w.waitForReady());
        auto *state = w.find<ContactsScreenState>(u"contactsScreenState"_s);
        QVERIFY(state);
        const bool wide = look.width == Width::wide;
        QCOMPARE(state->isWide(), wide);
        // The first frame has started the delayed first load; until it ends the list pane does
        // not claim that there are no chats.
        QTRY_VERIFY(state->chatList().contactsLoadPending());
        QQuickItem *hint = itemNamed(w.window()->contentItem(), u"chatListHint"_s);
        QVERIFY(!hint || !shownOnScreen(hint));
        // The rows' list waits beneath the indicator, made but not shown, for the answer to fill it.
        QQuickItem *rows = itemNamed(w.window()->contentItem(), u"chatRows"_s);
        QVERIFY(rows && !shownOnScreen(rows));
        QVERIFY(w.find<QQuickItem>(wide ? u"wideLayout"_s : u"narrowLayout"_s));
        if (wide)
            QVERIFY(shownWithText(w.root(), u"Выберите чат слева, чтобы начать переписку."_s));
        else
            QVERIFY(shownOnScreen(w.find<QQuickItem>(u"bottomBar"_s)));
        QVERIFY(!w.screenshot(u"contacts-empty"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The narrow layout's tabs and open chat; growing the window keeps tab and selection.
    void narrowTabsAndChat()
    {
        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/screens/ContactsScreen.qml"_s), sizeOf(Width::narrow)));
        QVERIFY(w.waitForReady());
        auto *state = w.find<ContactsScreenState>(u"contactsScreenState"_s);
        QVERIFY(state);
        auto *settingsTab = itemNamed(w.window()->contentItem(), u"tab1"_s);
        QVERIFY(settingsTab);
        QTest::mouseClick(
            w.window(), Qt::LeftButton, {},
            settingsTab->mapToScene(QPointF(settingsTab->width() / 2, settingsTab->height() / 2)).toPoint());
        QTRY_COMPARE(state->selectedTab(), 1);
        QTRY_VERIFY(shownWithText(w.root(), u"Выйти из аккаунта"_s));
        QVERIFY(shownWithText(w.root(), u"Настройки"_s));

        state->selection().selectContact(contact(4, u"Alice"_s));
        QTRY_VERIFY(conversationShown(w.window()->contentItem()));
        QVERIFY(!shownOnScreen(w.find<QQuickItem>(u"bottomBar"_s)));
        QCOMPARE(AppGlobals::instance()->activeChatId(), std::optional<qint64>(4));

        w.window()->resize(sizeOf(Width::wide));
        QTRY_VERIFY(w.find<QQuickItem>(u"wideLayout"_s));
        QCOMPARE(state->selectedTab(), 1);
        QVERIFY(state->selection().selectedContact());
        // The wide settings tab stands where the chat was: the chat is no longer open.
        QTRY_VERIFY(!conversationShown(w.window()->contentItem()));
        QCOMPARE(AppGlobals::instance()->activeChatId(), std::nullopt);
        // Back on the chats tab its view is built again, and it is the open chat again.
        state->setSelectedTab(ContactsScreenState::chatsTab);
        QTRY_VERIFY(conversationShown(w.window()->contentItem()));
        QCOMPARE(AppGlobals::instance()->activeChatId(), std::optional<qint64>(4));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Below 700 a profile is a page of its own on the root navigator, from 700 a sheet.
    void profileAsPageOrSheet()
    {
        QmlWindow w;
        QVERIFY(w.loadWindow(moduleFile(u"qml/Main.qml"_s), sizeOf(Width::narrow)));
        QObject *page = Navigator::instance()->replaceAll(u"/contacts"_s, {}, Navigator::Immediate);
        QVERIFY(page);
        auto *state = page->findChild<ContactsScreenState *>(u"contactsScreenState"_s);
        QVERIFY(state);
        QCOMPARE(state->openProfile(contact(8, u"Dan"_s)), ContactsScreenState::ProfilePlacement::Page);
        QTRY_COMPARE(Navigator::instance()->routeObserver()->currentRoute(), u"/user-profile"_s);
        QCOMPARE(Navigator::instance()->routeObserver()->currentPage()->property("userId").toLongLong(), 8);
        QVERIFY(Navigator::instance()->pop(Navigator::Immediate));

        w.window()->resize(800, 900);
        QTRY_COMPARE(state->windowWidth(), 800.0);
        QCOMPARE(state->openProfile(contact(8, u"Dan"_s)), ContactsScreenState::ProfilePlacement::Sheet);
        auto *sheet = page->findChild<QObject *>(u"profileSheet"_s);
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        QCOMPARE(sheet->property("userId").toLongLong(), 8);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The conversation view's file (and with it its bubbles', players' and the media framework's
    // types) is not loaded with the main window's list, but after it has settled; the settings
    // and profile screens wait until they are first shown.
    void conversationLoadsWithFirstChat_data()
    {
        QTest::addColumn<Width>("width");
        QTest::addColumn<QString>("view");
        QTest::newRow("narrow") << Width::narrow << u"chatScreen"_s;
        QTest::newRow("wide") << Width::wide << u"chatView_5"_s;
    }
    void conversationLoadsWithFirstChat()
    {
        QFETCH(Width, width);
        QFETCH(QString, view);
        provideChats(std::make_unique<CannedRepository>());
        QmlWindow w;
        RequestedFiles requested;
        w.engine()->addUrlInterceptor(&requested);
        const auto detach = qScopeGuard([&] { w.engine()->removeUrlInterceptor(&requested); });
        QVERIFY(w.loadComponent(moduleFile(u"qml/screens/ContactsScreen.qml"_s), Look{false, width}));
        QVERIFY(w.waitForReady());
        QTRY_VERIFY(shownWithText(w.root(), u"12"_s));
        QVERIFY(requested.names.contains(u"ChatRow.qml"_s));
        // Nor the screens the list does not show, nor the graphical effects only they draw with.
        for (const QString &file : {u"ChatScreen.qml"_s, u"SettingsScreen.qml"_s, u"MyProfileScreen.qml"_s,
                                    u"UserProfileScreen.qml"_s, u"UpdateBanner.qml"_s, u"OpacityMask.qml"_s})
            QVERIFY2(!requested.names.contains(file), qPrintable(file + u" in "_s + requested.names.join(u' ')));
        // Once the list has settled, the view's types load beside the warm-up, before any tap.
        QTRY_VERIFY_WITH_TIMEOUT(requested.names.contains(u"ChatScreen.qml"_s), 10000);

        auto *state = w.find<ContactsScreenState>(u"contactsScreenState"_s);
        QVERIFY(state);
        state->selection().selectContact(contact(5, u"Ann"_s));
        QTRY_VERIFY(itemNamed(w.window()->contentItem(), view));
        QTRY_VERIFY(conversationShown(w.window()->contentItem()));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void wideRailDialogsAndPanes()
    {
        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/screens/ContactsScreen.qml"_s), QSize(1400, 900)));
        QVERIFY(w.waitForReady());
        auto *state = w.find<ContactsScreenState>(u"contactsScreenState"_s);
        QVERIFY(state);

        auto *rail = w.find<QQuickItem>(u"rail"_s);
        QVERIFY(rail);
        QCOMPARE(rail->width(), 68.0);
        state->toggleRail();
        QTRY_COMPARE(rail->width(), 220.0);
        QTRY_VERIFY(shownWithText(w.root(), u"Чаты"_s));

        state->showSettingsDialog();
        auto *dialog = w.find<QObject>(u"paneDialog"_s);
        QVERIFY(dialog);
        // The first height, until the menu inside has measured itself.
        QCOMPARE(dialog->property("height").toDouble(), 450.0);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("width").toDouble(), 520.0);
        state->onHeightMeasured(2000);
        QCOMPARE(dialog->property("height").toDouble(), 868.0);
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(!dialog->property("visible").toBool());

        state->selection().selectContact(contact(5, u"Ann"_s));
        QTRY_VERIFY(itemNamed(w.window()->contentItem(), u"chatView_5"_s));
        state->selection().selectContact(contact(6, u"Bob"_s));
        QTRY_VERIFY(itemNamed(w.window()->contentItem(), u"chatView_6"_s));
        QVERIFY(!itemNamed(w.window()->contentItem(), u"chatView_5"_s));
        state->openProfile(contact(6, u"Bob"_s));
        auto *profilePane = w.find<QQuickItem>(u"profilePane"_s);
        QVERIFY(profilePane);
        QTRY_VERIFY(shownOnScreen(profilePane));
        QTRY_COMPARE(profilePane->width(), 360.0);
        auto *listPane = w.find<QQuickItem>(u"listPane"_s);
        QTRY_COMPARE(listPane->width(), 290.0);
        QVERIFY(!w.screenshot(u"contacts-panes"_s, Look{false, Width::wide}).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }
};

QTEST_MAIN(TstContactsScreen)
#include "tst_contacts_screen.moc"
