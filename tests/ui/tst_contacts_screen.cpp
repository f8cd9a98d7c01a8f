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
#include "presentation/screens/contacts_screen_state.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace uitest;

Q_DECLARE_METATYPE(uitest::Look)

namespace {

Contact contact(qint64 id, const QString &name)
{
    Contact::Fields f;
    f.id = id;
    f.username = name.toLower();
    f.name = name;
    return Contact(f);
}

bool shownOnScreen(QQuickItem *item)
{
    for (QQuickItem *i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0.0)
            return false;
    }
    return true;
}

// Delegates of views and repeaters are not QObject children of the page: walk the item tree.
QQuickItem *shownWithText(QQuickItem *root, const QString &text)
{
    if (root->property("text").toString() == text && shownOnScreen(root))
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = shownWithText(child, text))
            return found;
    }
    return nullptr;
}

QQuickItem *shownWithText(QObject *root, const QString &text)
{
    auto *item = qobject_cast<QQuickItem *>(root);
    return item ? shownWithText(item->window() ? item->window()->contentItem() : item, text) : nullptr;
}

// Items a Repeater made are not QObject children of anyone: walk the item tree.
QQuickItem *itemNamed(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = itemNamed(child, name))
            return found;
    }
    return nullptr;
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

} // namespace

class TstContactsScreen : public QObject
{
    Q_OBJECT

    CryptoService m_crypto;
    std::unique_ptr<ContactProvider> m_provider;
private slots:
    void initTestCase() { installScreenEnvironment(); }
    void init()
    {
        applyTheme(false);
        AppGlobals::instance()->setActiveChatId(std::nullopt);
        installScreenEnvironment();
        m_provider.reset();
    }

    void populatedList_data() { loadsInEveryLook_data(); }

    // A filled list in both widths and themes, with one chat open in the wide layout.
    void populatedList()
    {
        QFETCH(Look, look);
        m_provider = std::make_unique<ContactProvider>(m_crypto, std::make_unique<CannedRepository>());
        awaitTask(m_provider->loadContacts(false));
        ScreenEnvironment::current().contactProvider = [this] { return m_provider.get(); };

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
            QTRY_VERIFY(!shownWithText(w.root(), u"Анна Петрова"_s));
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
        QTRY_VERIFY(state->contactsLoadPending());
        QQuickItem *hint = itemNamed(w.window()->contentItem(), u"chatListHint"_s);
        QVERIFY(!hint || !shownOnScreen(hint));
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
        QTRY_VERIFY(shownWithText(w.root(), u"SettingsScreen"_s));
        QVERIFY(shownWithText(w.root(), u"Настройки"_s));

        state->selectContact(contact(4, u"Alice"_s));
        QTRY_VERIFY(shownWithText(w.root(), u"ChatScreen"_s));
        QVERIFY(!shownOnScreen(w.find<QQuickItem>(u"bottomBar"_s)));
        QCOMPARE(AppGlobals::instance()->activeChatId(), std::optional<int>(4));

        w.window()->resize(sizeOf(Width::wide));
        QTRY_VERIFY(w.find<QQuickItem>(u"wideLayout"_s));
        QCOMPARE(state->selectedTab(), 1);
        QVERIFY(state->selectedContact());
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
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("width").toDouble(), 520.0);
        QCOMPARE(dialog->property("height").toDouble(), 450.0);
        state->onHeightMeasured(2000);
        QCOMPARE(dialog->property("height").toDouble(), 868.0);
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(!dialog->property("visible").toBool());

        state->selectContact(contact(5, u"Ann"_s));
        QTRY_VERIFY(itemNamed(w.window()->contentItem(), u"chatView_5"_s));
        state->selectContact(contact(6, u"Bob"_s));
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
