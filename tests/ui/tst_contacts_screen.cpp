#include "qml_window.h"

#include "app/app_globals.h"
#include "app/screen_environment_install.h"
#include "app/theme_bridge.h"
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

QQuickItem *shownWithText(QObject *root, const QString &text)
{
    const auto items = root->findChildren<QQuickItem *>();
    for (QQuickItem *item : items) {
        if (item->property("text").toString() == text && shownOnScreen(item))
            return item;
    }
    return nullptr;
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

} // namespace

class TstContactsScreen : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { installScreenEnvironment(); }
    void init()
    {
        applyTheme(false);
        AppGlobals::instance()->setActiveChatId(std::nullopt);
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
        QTest::mouseClick(w.window(), Qt::LeftButton, {},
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

        state->selectContact(contact(6, u"Bob"_s));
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
