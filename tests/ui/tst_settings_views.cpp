/*
 * Shows the settings menu, the own profile, the settings pages and the administration in a real
 * Main.qml window against the local service harness, as tabs, as the main window's dialog and as
 * pages, and checks their sizes, texts, pictures and what they send. initTestCase starts the
 * harness, points storage, preferences, the local database and the avatar cache at a temporary
 * folder, slows the socket's timers out of the way, installs the scripted file picker and creates
 * the administrator and Anna with her profile and avatar. init clears the harness's faults and
 * records, the snack bars and the picker's queue, and signs Anna in again, so each row starts as
 * her unless it signs in as the administrator. Tests open the window with openMainWindow, reach
 * the dialog with openDialog and its stack with dialogStackOf, and take pictures through shot,
 * which waits for images first.
 */
#include "item_tree.h"
#include "qml_window.h"

#include "await_task.h"
#include "scripted_file_picker.h"
#include "service_harness.h"

#include "app/app_registry.h"
#include "app/navigator.h"
#include "app/quick_file_picker.h"
#include "app/theme_bridge.h"
#include "core/storage_keys.h"
#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "platform/preferences.h"
#include "platform/protected_storage.h"
#include "presentation/screens/account_settings_screen.h"
#include "presentation/screens/contacts_screen_state.h"
#include "platform/relative_time.h"
#include "presentation/screens/privacy_settings_screen.h"
#include "presentation/screens/security_settings_screen.h"
#include "presentation/widgets/avatar_image_cache.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace uitest;

// Registered so that a Look can be a column of test data.
Q_DECLARE_METATYPE(uitest::Look)

namespace {

// Short forms for the navigator and the auth provider that every test uses.
Navigator *nav() { return Navigator::instance(); }
AuthProvider *auth() { return AppRegistry::authProvider(); }

// Four looks in a fixed order: light narrow, light wide, dark narrow, dark wide.
QList<Look> allLooks()
{
    QList<Look> looks;
    for (const bool dark : {false, true})
        for (const Width width : {Width::narrow, Width::wide})
            looks.append(Look{dark, width});
    return looks;
}

} // namespace

// The settings menu, the own profile and the settings pages in the real window: as tabs, in the
// main window's dialog and as pages, with the back guard of each navigator.
class TstSettingsViews : public QObject
{
    Q_OBJECT

private:
    ServiceHarness m_harness;
    QTemporaryDir m_folder;
    std::shared_ptr<MemoryProtectedStorage> m_storage = std::make_shared<MemoryProtectedStorage>();
    std::shared_ptr<ScriptedFilePicker> m_picker;
    // Created only by the last test, on its first row; an id of 0 means not yet.
    ServiceHarness::TestUser m_hostile;
    ServiceHarness::TestUser m_admin;
    ServiceHarness::TestUser m_anna;
    // The path of Anna's picture, kept so that profileCardActions can put it back.
    QString m_annaAvatar;
    // The session of the last signInAs; devicesOf keeps it alive while ending all others.
    qint64 m_sessionId = 0;

    // Anna's devices: this one and the given others, every other session ended.
    QList<qint64> devicesOfAnna(const QList<std::pair<QString, int>> &others) { return devicesOf(m_anna, others); }
    // Ends each of the user's sessions except m_sessionId, then signs in once for each given name
    // and sets that session's last activity the given minutes back, e.g. 60 * 26 is 26 hours ago;
    // answers the new session ids in the given order.
    QList<qint64> devicesOf(const ServiceHarness::TestUser &user, const QList<std::pair<QString, int>> &others)
    {
        for (const qint64 id : m_harness.service().sessionIds(user.id)) {
            if (id != m_sessionId)
                m_harness.service().endSession(id, false);
        }
        QList<qint64> ids;
        for (const auto &[name, minutesAgo] : others) {
            const qint64 id = m_harness.signIn(user, name).sessionId;
            m_harness.setLastActive(id, QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo));
            ids.append(id);
        }
        return ids;
    }

    // A sign-in on this device: what another account left here goes, the theme stays.
    void signInAs(const ServiceHarness::TestUser &user)
    {
        // A local avatar path left by the previous account would show for the next one, so it is
        // removed first.
        m_storage->values.remove(StorageKeys::avatarPath);
        const devservice::IssuedSession session = m_harness.signIn(user);
        m_sessionId = session.sessionId;
        // Both new tokens replace the previous account's.
        m_storage->values.insert(StorageKeys::accessToken, session.accessToken);
        m_storage->values.insert(StorageKeys::refreshToken, session.refreshToken);
        // The auth provider reloads its user, and the id is checked against the one signed in.
        awaitTask(auth()->refreshMe());
        QCOMPARE(auth()->userId(), std::optional<qint64>(user.id));
    }

    // A gradient with a light ellipse, saved as PNG in the temporary folder; answers the path, or
    // an empty string if saving fails. At 256 by 256 the ellipse sits at 76.8, 51.2 and is 102.4
    // across.
    QString picture(const QString &name, QColor from, QColor to, QSize size = {256, 256})
    {
        QImage image(size, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, size.width(), size.height());
        gradient.setColorAt(0, from);
        gradient.setColorAt(1, to);
        painter.fillRect(image.rect(), gradient);
        painter.setBrush(QColor(255, 255, 255, 120));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(size.width() * 0.3, size.height() * 0.2, size.width() * 0.4, size.height() * 0.4));
        painter.end();
        const QString path = m_folder.filePath(name);
        return image.save(path, "PNG") ? path : QString();
    }

    // Main.qml with the main window as its only route.
    static QObject *openMainWindow(QmlWindow &w, QSize size)
    {
        if (!w.loadWindow(moduleFile(u"qml/Main.qml"_s), size))
            return nullptr;
        // Escape is a window shortcut: it needs the window to have the focus.
        w.window()->requestActivate();
        if (!QTest::qWaitForWindowActive(w.window()))
            return nullptr;
        // /contacts becomes the only route; answers its page, or null.
        return nav()->replaceAll(u"/contacts"_s, {}, Navigator::Immediate);
    }

    // The contacts page's state, found among its QObject descendants by objectName.
    static ContactsScreenState *stateOf(QObject *contacts)
    {
        return contacts->findChild<ContactsScreenState *>(u"contactsScreenState"_s);
    }

    // Waits, with the default QtTest timeout, until the stack reports no transition in progress.
    static bool stackSettled(QQuickItem *stack)
    {
        return QTest::qWaitFor([stack] { return !stack->property("busy").toBool(); });
    }

    // The main window's dialog, opened on the settings menu or the own profile.
    static QObject *openDialog(QObject *contacts, bool settings)
    {
        // The state opens the dialog; it is then looked up under the contacts page and must report
        // opened before it is answered, else null.
        ContactsScreenState *state = stateOf(contacts);
        settings ? state->showSettingsDialog() : state->showProfileDialog();
        auto *dialog = contacts->findChild<QObject *>(u"paneDialog"_s);
        if (!dialog || !QTest::qWaitFor([dialog] { return dialog->property("opened").toBool(); }))
            return nullptr;
        return dialog;
    }

    static QQuickItem *dialogStackOf(QObject *contacts)
    {
        return contacts->findChild<QQuickItem *>(u"dialogStack"_s);
    }

    static QQuickItem *topOf(QQuickItem *stack)
    {
        // The stack's current item: the page on top.
        return stack->property("currentItem").value<QQuickItem *>();
    }

    // The dialog follows what its first page reported: the list's height.
    static bool dialogFollowsList(QObject *dialog, QQuickItem *list, double windowHeight)
    {
        return QTest::qWaitFor([&] {
            // The list's height clamped between 200 and the window's height less 32: in an
            // 800-high window a 900-high list gives 768, a 150-high one 200.
            const double wanted = std::clamp(list->height(), 200.0, windowHeight - 32);
            return qAbs(dialog->property("height").toDouble() - wanted) < 0.5;
        });
    }

    // The broadcast tab of the administration, sending to chosen users, with Anna's row shown.
    bool showBroadcastChoice(QQuickItem *page) const
    {
        // Opens the broadcast tab, picks sending to chosen users, and waits for Anna's row in the
        // choice list; false if either never shows.
        clickOn(itemNamed(page, u"broadcastTab"_s));
        QQuickItem *chosen = itemNamed(page, u"toChosenCard"_s);
        if (!QTest::qWaitFor([&] { return shownOnScreen(chosen); }))
            return false;
        clickOn(chosen);
        return QTest::qWaitFor([&] { return shownOnScreen(itemNamed(page, u"chooseRow%1"_s.arg(m_anna.id))); });
    }

    // The administration as the administrator, on the main window, once Anna's card is there.
    QQuickItem *openAdminPanel(QmlWindow &w, const Look &look)
    {
        // Theme and administrator are set before the window loads; the page counts as ready once
        // Anna's name is shown.
        applyTheme(look.dark);
        signInAs(m_admin);
        if (!openMainWindow(w, sizeOf(look.width)))
            return nullptr;
        auto *page = qobject_cast<QQuickItem *>(nav()->push(u"/admin-panel"_s, {}, Navigator::Immediate));
        if (!page || !QTest::qWaitFor([page] { return shownWithText(page, u"Анна Петрова"_s) != nullptr; }))
            return nullptr;
        return page;
    }

    // A picture once every image of the window has been decoded; answers its path.
    static QString shot(QmlWindow &w, const QString &name, const Look &look)
    {
        // An empty answer when images are still decoding, which callers treat as a failure.
        if (!imagesSettled(w.window()))
            return QString();
        return w.screenshot(name, look);
    }

private slots:
    void initTestCase()
    {
        // The real splash would sign in by itself; these tests open the main window directly.
        nav()->routes().add(u"/splash"_s, moduleFile(u"qml/components/PlaceholderPage.qml"_s),
                            {{u"routeName"_s, u"/splash"_s}});
        QVERIFY(m_harness.start());
        QVERIFY(m_folder.isValid());
        // Relative times in Russian, as the activity texts of sessionsPage expect.
        RelativeTime::registerRussian();
        ProtectedStorage::setInstance(m_storage);
        Preferences::setInstance(std::make_shared<Preferences>(m_folder.filePath(u"prefs.json"_s)));
        // The database folder must exist before the local database is pointed at it.
        QVERIFY(QDir(m_folder.path()).mkpath(u"db"_s));
        LocalDbService::setDatabaseFolder(m_folder.filePath(u"db"_s));
        AvatarImageCache::instance()->setFolder(m_folder.filePath(u"avatars"_s));
        // An hour for reconnect and watchdog: neither runs during a test.
        SocketService::instance().delays.reconnectDelay = 1h;
        SocketService::instance().delays.watchdogInterval = 1h;
        // 1 ms for both waits of the auth provider, so sign-outs and retries in tests do not
        // stall.
        auth()->delays = {.databaseSettle = 1ms, .deleteRetry = 1ms};
        SnackBarQueue::instance()->setDelays(60000, 1);
        // From here on file picks answer from m_picker's queue, and each pick is recorded in its
        // requests.
        m_picker = ScriptedFilePicker::install();

        // An administrator with no last name; the admin rows and most layout rows sign in as this
        // user.
        m_admin = m_harness.createUser(
            {.username = u"admin"_s, .firstName = u"Администратор"_s, .lastName = QString(), .admin = true});
        m_anna = m_harness.createUser(
            {.username = u"anna_p"_s, .firstName = u"Анна"_s, .lastName = u"Петрова"_s, .withKeys = true});
        // Anna is signed in so the profile update and avatar below are made as her.
        signInAs(m_anna);
        ApiService api;
        const ApiService::ProfileUpdate profile{.username = u"anna_p"_s,
                                                .firstName = u"Анна"_s,
                                                .lastName = u"Петрова"_s,
                                                .phone = u"+7 912 345-67-89"_s,
                                                .email = u"anna@example.org"_s,
                                                .about = u"Люблю горы и <b>кофе</b>"_s};
        // Sets Anna's phone, e-mail and about text on the service, which the profile and account
        // pages then show.
        awaitTask(api.updateMe(profile));
        m_annaAvatar = picture(u"anna.png"_s, QColor(0xFF, 0x8A, 0x65), QColor(0x8E, 0x24, 0xAA));
        // Anna's avatar is uploaded once for the whole run; tests that change it put this file
        // back.
        QVERIFY(awaitTask(auth()->updateAvatar(m_annaAvatar)));
    }

    void init()
    {
        // Faults and recorded requests of the previous row are cleared, so counts of requests
        // start at zero.
        m_harness.service().clearFaults();
        m_harness.clearRecords();
        SnackBarQueue::instance()->clear();
        m_picker->answers.clear();
        m_picker->requests.clear();
        // Every row starts as Anna with a fresh session, whatever the previous one signed in as.
        signInAs(m_anna);
    }

    // --- pictures ---

    // The menu and the own profile as tabs: embedded in the narrow layout under the main
    // window's own title, with their own app bar beside the wide layout's rail.
    void tabs_data()
    {
        // Three rows for each look: the settings tab, the profile tab and the settings tab as
        // administrator.
        QTest::addColumn<Look>("look");
        QTest::addColumn<bool>("settings");
        QTest::addColumn<bool>("admin");
        for (const Look &look : allLooks()) {
            QTest::addRow("settings-%s", qPrintable(look.suffix())) << look << true << false;
            QTest::addRow("profile-%s", qPrintable(look.suffix())) << look << false << false;
            QTest::addRow("settings-admin-%s", qPrintable(look.suffix())) << look << true << true;
        }
    }
    void tabs()
    {
        QFETCH(Look, look);
        QFETCH(bool, settings);
        QFETCH(bool, admin);
        applyTheme(look.dark);
        if (admin)
            signInAs(m_admin);
        QmlWindow w;
        QObject *contacts = openMainWindow(w, sizeOf(look.width));
        QVERIFY(contacts);
        // Tab 1 is the settings menu, tab 2 the own profile.
        stateOf(contacts)->setSelectedTab(settings ? 1 : 2);
        QQuickItem *screen = nullptr;
        QVERIFY(QTest::qWaitFor([&] {
            screen = itemNamed(w.window()->contentItem(), settings ? u"settingsScreen"_s : u"myProfileScreen"_s);
            return shownOnScreen(screen);
        }));
        const bool embedded = look.width == Width::narrow;
        // Embedded only in the narrow layout, where the main window's title stands above it.
        QCOMPARE(screen->property("isEmbedded").toBool(), embedded);
        auto *appBar = qvariant_cast<QQuickItem *>(screen->property("header"));
        QVERIFY(appBar);
        // The screen's own app bar shows only beside the wide layout's rail.
        QCOMPARE(appBar->isVisible(), !embedded);
        if (!settings) {
            QQuickItem *avatar = itemNamed(screen, u"avatarPicture"_s);
            QTRY_COMPARE(avatar->property("status").toInt(), 1); // Image.Ready: the service's avatar
        }
        // The settings tab has the "Аккаунт" row; the profile shows Anna's e-mail.
        QVERIFY(shownWithText(screen, settings ? u"Аккаунт"_s : u"anna@example.org"_s));
        if (admin) {
            // Scrolled to its end, the sign-out card stands whole in the view.
            QQuickItem *signOut = itemNamed(screen, u"signOutCard"_s);
            QQuickItem *flick = signOut->parentItem();
            while (flick && !flick->inherits("QQuickFlickable"))
                flick = flick->parentItem();
            QVERIFY(flick);
            // Scrolled to the largest reachable contentY, as in bannerCoversNothing.
            flick->setProperty("contentY", std::max(0.0, flick->property("contentHeight").toDouble() - flick->height()));
            QTest::qWait(100);
            const QRectF r = signOut->mapRectToItem(flick, QRectF(0, 0, signOut->width(), signOut->height()));
            // Inside the view from its top to its bottom, with half a pixel of slack.
            QVERIFY2(r.top() >= 0 && r.bottom() <= flick->height() + 0.5, qPrintable(QString::number(r.bottom())));
        }
        QVERIFY(!shot(w, admin ? u"settings-tab-admin"_s : settings ? u"settings-tab"_s : u"profile-tab"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The dialogs of the wide layout, for the administrator and for another user, with the
    // avatar collapsed and widened; the dialog keeps the height it had before the tap.
    void dialogs_data()
    {
        // Five rows per theme: settings as administrator, settings as Anna, settings expanded,
        // profile as Anna and profile as administrator expanded; the last column names the
        // picture.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("settings");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QString>("name");
        for (const bool dark : {false, true}) {
            const char *look = dark ? "dark" : "light";
            QTest::addRow("settings-admin-%s", look) << dark << true << true << false << u"settings-dialog-admin"_s;
            QTest::addRow("settings-user-%s", look) << dark << true << false << false << u"settings-dialog"_s;
            QTest::addRow("settings-expanded-%s", look) << dark << true << false << true
                                                        << u"settings-dialog-expanded"_s;
            QTest::addRow("profile-user-%s", look) << dark << false << false << false << u"profile-dialog"_s;
            QTest::addRow("profile-admin-expanded-%s", look) << dark << false << true << true
                                                             << u"profile-dialog-admin-expanded"_s;
        }
    }
    void dialogs()
    {
        QFETCH(bool, dark);
        QFETCH(bool, settings);
        QFETCH(bool, admin);
        QFETCH(bool, expanded);
        QFETCH(QString, name);
        const Look look{dark, Width::wide};
        applyTheme(dark);
        if (admin)
            signInAs(m_admin);
        QmlWindow w;
        QObject *contacts = openMainWindow(w, sizeOf(Width::wide));
        QVERIFY(contacts);
        QObject *dialog = openDialog(contacts, settings);
        QVERIFY(dialog);
        QQuickItem *stack = dialogStackOf(contacts);
        // The first page of the dialog's stack is the screen that was asked for.
        QQuickItem *screen = topOf(stack);
        QVERIFY(screen);
        QCOMPARE(screen->objectName(), settings ? u"settingsScreen"_s : u"myProfileScreen"_s);
        QQuickItem *list = itemNamed(screen, settings ? u"settingsList"_s : u"profileList"_s);
        QVERIFY(list);
        // Before anything else the dialog's height must match the list's, clamped as in
        // dialogFollowsList.
        QVERIFY(dialogFollowsList(dialog, list, sizeOf(Width::wide).height()));
        if (settings) {
            QQuickItem *adminCard = itemNamed(screen, u"adminCard"_s);
            // The administration card shows only to the administrator.
            QCOMPARE(shownOnScreen(adminCard), admin);
            // Between the menu and the sign-out row, or the sign-out row right after the menu.
            QQuickItem *menu = itemNamed(screen, u"menuCard"_s);
            QQuickItem *signOut = itemNamed(screen, u"signOutCard"_s);
            // The menu card's lower edge in the screen's coordinates.
            const double menuEnd = menu->y() + menu->height();
            if (admin)
                QVERIFY(adminCard->y() > menuEnd && signOut->y() > adminCard->y() + adminCard->height());
            else
                QCOMPARE(signOut->y() - menuEnd, 16.0);
        }
        QQuickItem *avatar = itemNamed(screen, u"profileAvatar"_s);
        // Only Anna has an uploaded avatar; the administrator's picture is never waited for.
        if (!admin)
            QTRY_COMPARE(itemNamed(screen, u"avatarPicture"_s)->property("status").toInt(), 1);
        if (expanded) {
            // The dialog's height just before the tap; it must not change while the avatar widens.
            const double before = dialog->property("height").toDouble();
            clickOn(avatar);
            // Expanded, the avatar is as wide as the list and moves to its top.
            QTRY_COMPARE(avatar->width(), list->width());
            QTRY_COMPARE(avatar->y(), 0.0);
            QCOMPARE(dialog->property("height").toDouble(), before);
        }
        QVERIFY(!shot(w, name, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void pages_data()
    {
        QTest::addColumn<Look>("look");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("name");
        // Four pages for each look, each row named by page and look.
        for (const Look &look : allLooks()) {
            for (const auto &[route, name] : {std::pair{u"/account-settings"_s, u"account"_s},
                                              {u"/appearance-settings"_s, u"appearance"_s},
                                              {u"/privacy-menu"_s, u"privacy-menu"_s},
                                              {u"/privacy-settings"_s, u"privacy"_s}})
                QTest::addRow("%s-%s", qPrintable(name), qPrintable(look.suffix())) << look << route << name;
        }
    }
    void pages()
    {
        QFETCH(Look, look);
        QFETCH(QString, route);
        QFETCH(QString, name);
        applyTheme(look.dark);
        // An 800 by 500 wallpaper, set before the window opens so the appearance page has a
        // preview to show.
        const QString sea = picture(u"sea.png"_s, QColor(0x1E, 0x88, 0xE5), QColor(0x00, 0x4D, 0x40), {800, 500});
        AppRegistry::themeProvider()->updateWallpaper(sea);
        QmlWindow w;
        QVERIFY(openMainWindow(w, sizeOf(look.width)));
        auto *page = qobject_cast<QQuickItem *>(nav()->push(route, {}, Navigator::Immediate));
        QVERIFY(page);
        if (route == u"/privacy-settings"_s) {
            auto *state = page->findChild<PrivacySettingsScreenState *>(u"privacyState"_s);
            QTRY_VERIFY(state->isLoaded());
            // The switch is enabled once the privacy settings have loaded.
            QVERIFY(itemNamed(page, u"showEmailSwitch"_s)->isEnabled());
        }
        if (route == u"/appearance-settings"_s) {
            QQuickItem *preview = itemNamed(page, u"wallpaperImage"_s);
            QVERIFY(shownOnScreen(preview));
            // The preview must have loaded before its decoded size is read.
            QTRY_COMPARE(preview->property("status").toInt(), 1);
            // Decoded at the size shown, not at the file's.
            QCOMPARE(preview->property("sourceSize").toSize(), QSize(int(preview->width()), 160));
        }
        // The account page shows the e-mail set in initTestCase.
        if (route == u"/account-settings"_s)
            QVERIFY(shownWithText(page, u"anna@example.org"_s));
        QVERIFY(!shot(w, u"settings-page-"_s + name, look).isEmpty());
        // The wallpaper is removed again so later rows do not draw it.
        AppRegistry::themeProvider()->updateWallpaper(std::nullopt);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The security page as it opens, and with the setup dialog of one-time codes over it.
    void securityPage_data()
    {
        // Two rows for each look: the page as it opens and with the one-time code setup dialog.
        QTest::addColumn<Look>("look");
        QTest::addColumn<bool>("setup");
        for (const Look &look : allLooks()) {
            QTest::addRow("page-%s", qPrintable(look.suffix())) << look << false;
            QTest::addRow("setup-%s", qPrintable(look.suffix())) << look << true;
        }
    }
    void securityPage()
    {
        QFETCH(Look, look);
        QFETCH(bool, setup);
        applyTheme(look.dark);
        QmlWindow w;
        QVERIFY(openMainWindow(w, sizeOf(look.width)));
        auto *page = qobject_cast<QQuickItem *>(nav()->push(u"/security-settings"_s, {}, Navigator::Immediate));
        QVERIFY(page);
        // The page asks for the user first; the texts below come after that answer.
        QVERIFY(m_harness.waitForRequest(u"GET"_s, u"/users/me"_s));
        // No prompt on this computer: the current master password must be typed.
        QVERIFY(shownWithText(page, u"Текущий крипто-пароль"_s));
        // One-time codes start off for Anna.
        QTRY_VERIFY(shownWithText(page, u"Статус: Отключена"_s));
        if (setup) {
            // Below the fold in a narrow window: pressed through its state.
            page->findChild<SecuritySettingsScreenState *>(u"securityState"_s)->pressTotpButton();
            auto *dialog = w.find<QObject>(u"totpSetupDialog"_s);
            QVERIFY(dialog);
            QTRY_VERIFY(dialog->property("opened").toBool());
            auto *qr = w.find<QQuickItem>(u"totpQrImage"_s);
            QTRY_COMPARE(qr->property("status").toInt(), 1);
            // The QR code is drawn at 180 by 180 once loaded, and the secret is shown as text
            // beside it.
            QCOMPARE(qr->size(), QSizeF(180, 180));
            QVERIFY(!w.find<QQuickItem>(u"totpSecretLabel"_s)->property("text").toString().isEmpty());
        } else {
            // An empty form shows its messages and sends nothing.
            auto *state = page->findChild<SecuritySettingsScreenState *>(u"securityState"_s);
            // Submitting the empty form shows the message and sends no PUT of the encryption key.
            state->submitEncryptionPassword();
            QTRY_VERIFY(shownWithText(page, u"Введите текущий пароль"_s));
            QVERIFY(m_harness.requests(u"PUT"_s, u"/users/me/encryption-key"_s).isEmpty());
            // What is typed reaches the state, and a cleared state clears the field.
            auto *input = itemNamed(page, u"currentPasswordField"_s)->property("field").value<QQuickItem *>();
            clickOn(input);
            // Each character is typed as a key; the text is plain ASCII, so toLatin1 gives its
            // key.
            for (const QChar c : u"old pass"_s)
                QTest::keyClick(w.window(), c.toLatin1());
            QTRY_COMPARE(state->passwordFields().current, u"old pass"_s);
            // Empty fields set on the state must empty the input too.
            state->setPasswordFields({});
            QCOMPARE(input->property("text").toString(), QString());
        }
        QVERIFY(!shot(w, setup ? u"security-setup"_s : u"security"_s, look).isEmpty());
        if (setup) {
            // A press beside the dialog leaves it open; "Отмена" closes it and nothing is on.
            auto *dialog = w.find<QObject>(u"totpSetupDialog"_s);
            QTest::mouseClick(w.window(), Qt::LeftButton, {}, QPoint(5, 5));
            QVERIFY(dialog->property("opened").toBool());
            clickOn(w.find<QQuickItem>(u"totpCancelButton"_s));
            QTRY_VERIFY(!dialog->property("visible").toBool());
            QVERIFY(shownWithText(page, u"Статус: Отключена"_s));
        }
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The devices page with several devices, and with the error of a failed load.
    void sessionsPage_data()
    {
        // Two rows for each look: several devices, and a first load that fails.
        QTest::addColumn<Look>("look");
        QTest::addColumn<bool>("failing");
        for (const Look &look : allLooks()) {
            QTest::addRow("several-%s", qPrintable(look.suffix())) << look << false;
            QTest::addRow("error-%s", qPrintable(look.suffix())) << look << true;
        }
    }
    void sessionsPage()
    {
        QFETCH(Look, look);
        QFETCH(bool, failing);
        applyTheme(look.dark);
        // The last one named itself with a direction override and a line break.
        devicesOfAnna({{u"Mobile Анны"_s, 0}, {u"Web-браузер"_s, 12}, {u"Рабочий Linux"_s, 60 * 26},
                       {u"Linux \u202Eesabatad\nвторая строка"_s, 60 * 30}});
        if (failing)
            m_harness.failNext(u"/auth/sessions"_s, 500);
        QmlWindow w;
        QVERIFY(openMainWindow(w, sizeOf(look.width)));
        auto *page = qobject_cast<QQuickItem *>(nav()->push(u"/sessions"_s, {}, Navigator::Immediate));
        QVERIFY(page);
        if (failing) {
            QTRY_VERIFY(shownOnScreen(itemNamed(page, u"retryButton"_s)));
            // The error label starts with this text, whatever detail follows.
            QVERIFY(itemNamed(page, u"errorLabel"_s)->property("text").toString().startsWith(
                u"Ошибка: Произошла ошибка при загрузке сессий: "_s));
        } else {
            QTRY_VERIFY(shownWithText(page, u"Web-браузер"_s));
            QVERIFY(shownWithText(page, u"Активность: 12 минут назад"_s));
            QVERIFY(shownWithText(page, u"Активность: вчера"_s));
            // The name is shown on one line: the override is gone and the line break reads as a
            // space.
            QVERIFY(shownWithText(page, u"Linux esabatad вторая строка"_s));
            // The row that ends every other session shows whenever other devices are listed.
            QVERIFY(shownOnScreen(itemNamed(page, u"endOthersRow"_s)));
        }
        QVERIFY(!shot(w, failing ? u"sessions-error"_s : u"sessions"_s, look).isEmpty());
        if (failing) {
            // The retry loads the list, which now succeeds.
            clickOn(itemNamed(page, u"retryButton"_s));
            QTRY_VERIFY(shownWithText(page, u"Web-браузер"_s));
        }
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The administrator's three tabs, and the edit dialog over the users.
    void adminPanel_data()
    {
        // Four parts for each look: the users, the creation form, the broadcast choice and the
        // edit dialog.
        QTest::addColumn<Look>("look");
        QTest::addColumn<QString>("part");
        for (const Look &look : allLooks()) {
            for (const char *part : {"users", "create", "broadcast", "edit"})
                QTest::addRow("%s-%s", part, qPrintable(look.suffix())) << look << QString::fromLatin1(part);
        }
    }
    void adminPanel()
    {
        QFETCH(Look, look);
        QFETCH(QString, part);
        QmlWindow w;
        QQuickItem *page = openAdminPanel(w, look);
        QVERIFY(page);
        // The administrator's own card is not there; Anna's avatar comes from the service.
        QVERIFY(!itemNamed(page, u"userCard%1"_s.arg(m_admin.id)));
        QQuickItem *anna = itemNamed(page, u"userCard%1"_s.arg(m_anna.id));
        QTRY_COMPARE(itemNamed(anna, u"avatarImage"_s)->property("status").toInt(), 1);
        if (part == u"create"_s) {
            clickOn(itemNamed(page, u"createTab"_s));
            // The create button must be on screen before it is pressed.
            QTRY_VERIFY(shownOnScreen(itemNamed(page, u"createButton"_s)));
            clickOn(itemNamed(page, u"createButton"_s));
            // An empty form shows its message and sends no POST to create a user.
            QTRY_VERIFY(shownWithText(page, u"Заполните юзернейм"_s));
            QVERIFY(m_harness.requests(u"POST"_s, u"/admin/users"_s).isEmpty());
        } else if (part == u"broadcast"_s) {
            QVERIFY(showBroadcastChoice(page));
            QQuickItem *row = itemNamed(page, u"chooseRow%1"_s.arg(m_anna.id));
            // Two presses closer than a double click would make this one the second half of it.
            QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
            clickOn(row);
            // One user chosen: the count shows it.
            QTRY_VERIFY(shownWithText(page, u"Выбрано: 1"_s));
        } else if (part == u"edit"_s) {
            clickOn(itemNamed(anna, u"editButton"_s));
            auto *dialog = w.find<QObject>(u"editDialog"_s);
            QTRY_VERIFY(dialog->property("opened").toBool());
            // The edit dialog opens filled with Anna's e-mail from the service.
            QCOMPARE(w.find<QQuickItem>(u"editEmail"_s)->property("text").toString(), u"anna@example.org"_s);
        }
        QVERIFY(!shot(w, u"admin-"_s + part, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The administrator's edit dialog reads in both themes with every accent: "Сохранить" on the
    // primary colour among its texts.
    void adminEditDialogIsReadable_data() { addAccentRows(); }
    void adminEditDialogIsReadable()
    {
        // The dark and accent columns come from addAccentRows.
        QFETCH(bool, dark);
        QFETCH(QColor, accent);
        applyTheme(dark);
        applyAccent(accent);
        // The default accent comes back when the test returns, also through a failed check.
        const auto restore = qScopeGuard([] { applyAccent(ThemeBridge::defaultSeed); });
        signInAs(m_admin);
        QmlWindow w;
        QVERIFY(openMainWindow(w, sizeOf(Width::wide)));
        auto *page = qobject_cast<QQuickItem *>(nav()->push(u"/admin-panel"_s, {}, Navigator::Immediate));
        QVERIFY(page);
        QTRY_VERIFY(shownWithText(page, u"Анна Петрова"_s));
        clickOn(itemNamed(itemNamed(page, u"userCard%1"_s.arg(m_anna.id)), u"editButton"_s));
        auto *dialog = w.find<QObject>(u"editDialog"_s);
        QTRY_VERIFY(dialog->property("opened").toBool());
        // A short wait so the opened dialog is fully drawn before the window is grabbed.
        QTest::qWait(100);
        // The popup's item is the parent of its content item; its texts are checked for contrast
        // against the grabbed window.
        QQuickItem *popup = qvariant_cast<QQuickItem *>(dialog->property("contentItem"))->parentItem();
        const QStringList failures = contrastFailures(popup, w.window()->grabWindow());
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Declining either question sends nothing; confirming ends the one session.
    void sessionsConfirmations()
    {
        // Two other devices; ids[0] is "Mobile Анны", whose row is used below.
        const QList<qint64> ids = devicesOfAnna({{u"Mobile Анны"_s, 5}, {u"Web-браузер"_s, 12}});
        QmlWindow w;
        QVERIFY(openMainWindow(w, sizeOf(Width::wide)));
        auto *page = qobject_cast<QQuickItem *>(nav()->push(u"/sessions"_s, {}, Navigator::Immediate));
        QTRY_VERIFY(shownWithText(page, u"Web-браузер"_s));
        // Waits for the named dialog to open, accepts or rejects it through its own methods, and
        // waits until it is hidden.
        const auto answer = [&](const QString &dialogName, bool yes) {
            auto *dialog = w.find<QObject>(dialogName);
            QTRY_VERIFY(dialog->property("opened").toBool());
            QVERIFY(QMetaObject::invokeMethod(dialog, yes ? "accept" : "reject"));
            QTRY_VERIFY(!dialog->property("visible").toBool());
        };
        clickOn(itemNamed(page, u"endOthersRow"_s));
        answer(u"endOthersDialog"_s, false);
        QQuickItem *row = itemNamed(page, u"sessionRow%1"_s.arg(ids[0]));
        clickOn(itemNamed(row, u"signOutButton"_s));
        answer(u"endOneDialog"_s, false);
        // A short wait, so any request the declined answers had sent would be recorded before
        // counting.
        QTest::qWait(50);
        // Counts every DELETE the harness recorded, whatever its path.
        const auto deletes = [&] {
            qsizetype n = 0;
            for (const auto &request : m_harness.requests())
                n += request.method == u"DELETE"_s;
            return n;
        };
        QCOMPARE(deletes(), 0);
        clickOn(itemNamed(row, u"signOutButton"_s));
        answer(u"endOneDialog"_s, true);
        // The one DELETE names the chosen session's id.
        QVERIFY(m_harness.waitForRequest(u"DELETE"_s, u"/auth/sessions/%1"_s.arg(ids[0])));
        QTRY_VERIFY(!shownWithText(page, u"Mobile Анны"_s));
        // Exactly one: the two declined questions sent none.
        QCOMPARE(deletes(), 1);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // "О себе" grows with its text from one line up to fifty, then scrolls.
    void aboutGrowsToFiftyLines()
    {
        QmlWindow w;
        QVERIFY(openMainWindow(w, sizeOf(Width::narrow)));
        auto *page = qobject_cast<QQuickItem *>(nav()->push(u"/account-settings"_s, {}, Navigator::Immediate));
        // The page's state, through which the about text is set directly.
        auto *state = page->findChild<AccountSettingsScreenState *>(u"accountSettingsState"_s);
        QQuickItem *box = itemNamed(itemNamed(page, u"aboutField"_s), u"linesBox"_s);
        QVERIFY(box);
        // Sets the about text to the given number of lines, "строка 1", "строка 2" and on, then
        // waits frame by frame, at most 20 frames of up to 5 seconds each, until two frames in a
        // row give the box the same height.
        const auto heightFor = [&](int lines) {
            AccountSettingsScreenState::Fields fields = state->fields();
            QStringList text;
            for (int i = 0; i < lines; ++i)
                text.append(u"строка %1"_s.arg(i + 1));
            fields.about = text.join(u'\n');
            state->setFields(fields);
            // Layouts are done before a frame is drawn, but a frame already under way when the
            // text changed may not carry them: wait until two frames in a row agree.
            double last = -1;
            for (int frame = 0; frame < 20; ++frame) {
                QSignalSpy drawn(w.window(), &QQuickWindow::frameSwapped);
                w.window()->update();
                drawn.wait(5000);
                if (frame > 0 && box->height() == last)
                    break;
                last = box->height();
            }
            return box->height();
        };
        const double one = heightFor(1);
        const double three = heightFor(3);
        const double fifty = heightFor(50);
        const double eighty = heightFor(80);
        QVERIFY2(one < 40 && three > 2.5 * one - 10, qPrintable(u"%1 %2"_s.arg(one).arg(three)));
        // Fifty lines must reach at least 40 times the height one line adds, (three - one) / 2.
        QVERIFY(fifty > 40 * (three - one) / 2);
        // Past fifty lines the box grows no more: eighty lines give the same height.
        QCOMPARE(eighty, fifty);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // --- the back guard ---

    // On the root navigator: the arrow and Escape both ask the page; an edited profile that the
    // service refuses keeps the page, an untouched one does not.
    void rootNavigatorAsksThePage()
    {
        QmlWindow w;
        QVERIFY(openMainWindow(w, sizeOf(Width::narrow)));
        auto *page = qobject_cast<QQuickItem *>(nav()->push(u"/account-settings"_s, {}, Navigator::Immediate));
        QVERIFY(page);
        auto *state = page->findChild<AccountSettingsScreenState *>(u"accountSettingsState"_s);
        QVERIFY(state);

        // The next two PUTs of the user answer 400 with this detail; the third goes through.
        m_harness.failNext(u"/users/me"_s, 400, 2, {{u"detail"_s, u"Имя пользователя уже занято"_s}});
        AccountSettingsScreenState::Fields fields = state->fields();
        fields.username = u"taken"_s;
        state->setFields(fields);
        // Escape asks the page, which tries to save the edited name before letting go.
        QTest::keyClick(w.window(), Qt::Key_Escape);
        QVERIFY(m_harness.waitForRequest(u"PUT"_s, u"/users/me"_s));
        QTRY_VERIFY(!state->isSaving());
        // The refused save keeps the page on the root navigator.
        QCOMPARE(nav()->routeObserver()->currentRoute(), u"/account-settings"_s);
        QTRY_VERIFY(shownWithText(w.window()->contentItem(), u"Имя пользователя уже занято"_s));

        // The arrow asks the same way: the second refusal also keeps the page.
        clickOn(itemNamed(page, u"backButton"_s));
        QTRY_COMPARE(m_harness.requests(u"PUT"_s, u"/users/me"_s).size(), 2);
        QTRY_VERIFY(!state->isSaving());
        QCOMPARE(nav()->routeObserver()->currentRoute(), u"/account-settings"_s);

        // With the user name back to Anna's own, the third PUT is accepted and the page goes back
        // to /contacts.
        fields.username = u"anna_p"_s;
        state->setFields(fields);
        clickOn(itemNamed(page, u"backButton"_s));
        QTRY_COMPARE(nav()->routeObserver()->currentRoute(), u"/contacts"_s);
        // Each attempt was one PUT: two refused and one accepted.
        QCOMPARE(m_harness.requests(u"PUT"_s, u"/users/me"_s).size(), 3);

        // Untouched, a refusal lets the user out.
        page = qobject_cast<QQuickItem *>(nav()->push(u"/account-settings"_s, {}, Navigator::Immediate));
        m_harness.failNext(u"/users/me"_s, 500);
        QTest::keyClick(w.window(), Qt::Key_Escape);
        QTRY_COMPARE(nav()->routeObserver()->currentRoute(), u"/contacts"_s);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // In the dialog the pages go onto the dialog's own stack; Escape and the arrow ask the page,
    // and closing the dialog asks it too. The snack bar shows above the dialog.
    void dialogStackAsksThePage()
    {
        applyTheme(false);
        QmlWindow w;
        QObject *contacts = openMainWindow(w, sizeOf(Width::wide));
        QVERIFY(contacts);
        QObject *dialog = openDialog(contacts, true);
        QVERIFY(dialog);
        QQuickItem *stack = dialogStackOf(contacts);
        // The dialog's first page must settle before its row is pressed.
        QVERIFY(stackSettled(stack));
        clickOn(itemNamed(topOf(stack), u"accountRow"_s));
        // The account page goes onto the dialog's stack, which now holds two pages.
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        QVERIFY(stackSettled(stack));
        // The root navigator still holds only /contacts: the page is not pushed there.
        QCOMPARE(nav()->routeObserver()->routeNames(), QStringList{u"/contacts"_s});
        QQuickItem *page = topOf(stack);
        QCOMPARE(page->objectName(), u"accountSettingsScreen"_s);
        auto *state = page->findChild<AccountSettingsScreenState *>(u"accountSettingsState"_s);

        // Three refusals in a row: Escape, a press outside and the arrow each try once.
        m_harness.failNext(u"/users/me"_s, 400, 3, {{u"detail"_s, u"Имя пользователя уже занято"_s}});
        AccountSettingsScreenState::Fields fields = state->fields();
        fields.username = u"taken"_s;
        state->setFields(fields);
        QTest::keyClick(w.window(), Qt::Key_Escape);
        QTRY_COMPARE(m_harness.requests(u"PUT"_s, u"/users/me"_s).size(), 1);
        QTRY_VERIFY(!state->isSaving());
        // Refused, the page stays on the dialog's stack.
        QCOMPARE(stack->property("depth").toInt(), 2);
        QVERIFY(SnackBarQueue::instance()->showing());
        // Above the dialog, once it has faded in; the field shows what was refused.
        QTRY_COMPARE(itemNamed(w.window()->contentItem(), u"snackBar"_s)->opacity(), 1.0);
        // The refused name is still in the field.
        QVERIFY(shownWithText(page, u"taken"_s));
        QVERIFY(!shot(w, u"settings-dialog-refused"_s, Look{false, Width::wide}).isEmpty());

        // A press outside the dialog would close it: the page is asked and refuses.
        QTest::mouseClick(w.window(), Qt::LeftButton, {}, QPoint(20, 20));
        // The press outside asked the page, which tried to save again and kept the dialog open.
        QTRY_COMPARE(m_harness.requests(u"PUT"_s, u"/users/me"_s).size(), 2);
        QTRY_VERIFY(!state->isSaving());
        QVERIFY(dialog->property("visible").toBool());
        QCOMPARE(stack->property("depth").toInt(), 2);

        // The arrow is the third attempt, refused as the others.
        clickOn(itemNamed(page, u"backButton"_s));
        QTRY_COMPARE(m_harness.requests(u"PUT"_s, u"/users/me"_s).size(), 3);
        QTRY_VERIFY(!state->isSaving());
        QCOMPARE(stack->property("depth").toInt(), 2);

        // Accepted: Escape takes the page off, a second Escape closes the dialog.
        fields.username = u"anna_p"_s;
        // Set back to Anna's own name, the next save is no longer refused.
        state->setFields(fields);
        QTest::keyClick(w.window(), Qt::Key_Escape);
        // The first Escape pops the account page off the dialog's stack.
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        QVERIFY(stackSettled(stack));
        // The second Escape, with only the menu left, closes the dialog.
        QTest::keyClick(w.window(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Closing the dialog over the visibility settings saves them first.
    void closingTheDialogSavesPrivacy()
    {
        QmlWindow w;
        QObject *contacts = openMainWindow(w, sizeOf(Width::wide));
        QObject *dialog = openDialog(contacts, true);
        QVERIFY(dialog);
        QQuickItem *stack = dialogStackOf(contacts);
        QVERIFY(stackSettled(stack));
        // Privacy, then visibility: the dialog's stack grows to three pages.
        clickOn(itemNamed(topOf(stack), u"privacyRow"_s));
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        QVERIFY(stackSettled(stack));
        clickOn(itemNamed(topOf(stack), u"visibilityRow"_s));
        QTRY_COMPARE(stack->property("depth").toInt(), 3);
        QVERIFY(stackSettled(stack));
        auto *state = topOf(stack)->findChild<PrivacySettingsScreenState *>(u"privacyState"_s);
        // The switch is pressed only after the settings have loaded.
        QTRY_VERIFY(state->isLoaded());
        clickOn(itemNamed(topOf(stack), u"showPhoneSwitch"_s));
        // The phone is hidden in the state, not yet sent to the service.
        QTRY_VERIFY(!state->showPhone());
        // Still so once the chat list has come in beside the dialog.
        QTRY_VERIFY_WITH_TIMEOUT(stateOf(contacts)->chatList().contactsInitialized(), 10000);
        // A press outside the dialog closes it, and closing saves the visibility page first.
        QTest::mouseClick(w.window(), Qt::LeftButton, {}, QPoint(20, 20));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        const auto saves = m_harness.requests(u"PUT"_s, u"/users/me/privacy"_s);
        QCOMPARE(saves.size(), 1);
        // One PUT of the privacy settings, carrying show_phone false.
        QCOMPARE(saves.first().json().value(u"show_phone"_s), QJsonValue(false));
        ApiService api;
        // All five settings back on, so later rows start from shown details.
        QVERIFY(awaitTask(api.updatePrivacySettings({true, true, true, true, true})));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Each menu row opens its page on the nearest navigator: the dialog's own stack, or the
    // root one from a tab.
    void menuRowsOpenTheirPages_data()
    {
        // Whether the menu is in the dialog or in the narrow tab.
        QTest::addColumn<bool>("inDialog");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("next"); // a row on the first page, or ""
        // A text the opened page must show.
        QTest::addColumn<QString>("shows");
        // Five rows: three in the dialog, two from the tab.
        QTest::newRow("devices, dialog") << true << u"devicesRow"_s << QString() << u"Текущий сеанс"_s;
        QTest::newRow("admin, dialog") << true << u"adminRow"_s << QString() << u"Панель администратора"_s;
        QTest::newRow("security, dialog") << true << u"privacyRow"_s << u"securityRow"_s
                                          << u"Смена пароля аккаунта"_s;
        QTest::newRow("appearance, tab") << false << u"appearanceRow"_s << QString() << u"Обои чата"_s;
        QTest::newRow("devices, tab") << false << u"devicesRow"_s << QString() << u"Текущий сеанс"_s;
    }
    void menuRowsOpenTheirPages()
    {
        QFETCH(bool, inDialog);
        QFETCH(QString, row);
        QFETCH(QString, next);
        QFETCH(QString, shows);
        // The administrator's menu, which has every row including the administration.
        signInAs(m_admin);
        QmlWindow w;
        // Tall enough for the whole menu of the administrator inside the dialog.
        QObject *contacts = openMainWindow(w, inDialog ? QSize(1280, 1100) : sizeOf(Width::narrow));
        QVERIFY(contacts);
        QQuickItem *stack = nullptr;
        QQuickItem *screen = nullptr;
        if (inDialog) {
            QObject *dialog = openDialog(contacts, true);
            QVERIFY(dialog);
            stack = dialogStackOf(contacts);
            screen = topOf(stack);
            QVERIFY(dialogFollowsList(dialog, itemNamed(screen, u"settingsList"_s), 1100));
        } else {
            // From the tab the pages go onto the root navigator's own stack.
            stack = w.find<QQuickItem>(u"rootStack"_s);
            stateOf(contacts)->setSelectedTab(1);
            // The loop assigns screen until the settings screen is found.
            QTRY_VERIFY(screen = itemNamed(w.window()->contentItem(), u"settingsScreen"_s));
        }
        const auto depth = [&] { return stack->property("depth").toInt(); };
        // Waits for the stack to settle, then for the named item on the top page to show, then
        // presses it.
        const auto pressOnTop = [&](const QString &name) {
            QVERIFY(stackSettled(stack));
            QQuickItem *item = itemNamed(topOf(stack), name);
            QTRY_VERIFY(shownOnScreen(item));
            clickOn(item);
        };
        QTRY_VERIFY(shownOnScreen(itemNamed(screen, row)));
        pressOnTop(row);
        QTRY_COMPARE(depth(), 2);
        // For security the privacy page comes first, then its security row.
        if (!next.isEmpty()) {
            pressOnTop(next);
            QTRY_COMPARE(depth(), 3);
        }
        QTRY_VERIFY(shownWithText(topOf(stack), shows));
        // In the dialog the root navigator stays at one page; from the tab its depth is the
        // stack's, since the stack is the root one.
        QCOMPARE(nav()->routeObserver()->depth(), inDialog ? 1 : depth());

        // Its arrow leads back.
        const int opened = depth();
        pressOnTop(u"backButton"_s);
        QTRY_COMPARE(depth(), opened - 1);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // A page opened inside the dialog sizes it to its own content, within the window: no empty
    // space below a short page, the whole of a long one up to the window's height; its bar stays
    // inside the dialog's rounded corners.
    void dialogFollowsItsPages_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("name");
        // Two pages, privacy and appearance, each in both themes.
        for (const bool dark : {false, true}) {
            const char *look = dark ? "dark" : "light";
            QTest::addRow("privacy-%s", look) << dark << u"privacyRow"_s << u"settings-dialog-privacy"_s;
            QTest::addRow("appearance-%s", look) << dark << u"appearanceRow"_s << u"settings-dialog-appearance"_s;
        }
    }
    void dialogFollowsItsPages()
    {
        QFETCH(bool, dark);
        QFETCH(QString, row);
        QFETCH(QString, name);
        const Look look{dark, Width::wide};
        applyTheme(dark);
        QmlWindow w;
        QObject *contacts = openMainWindow(w, sizeOf(Width::wide));
        QVERIFY(contacts);
        QObject *dialog = openDialog(contacts, true);
        QVERIFY(dialog);
        QQuickItem *stack = dialogStackOf(contacts);
        QVERIFY(dialogFollowsList(dialog, itemNamed(topOf(stack), u"settingsList"_s), sizeOf(Width::wide).height()));
        // The dialog's height while it shows the menu, before any page opens.
        const double menuHeight = dialog->property("height").toDouble();
        QQuickItem *item = itemNamed(topOf(stack), row);
        QTRY_VERIFY(shownOnScreen(item));
        clickOn(item);
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        QVERIFY(stackSettled(stack));
        auto *page = topOf(stack);
        auto *bar = qvariant_cast<QQuickItem *>(page->property("header"));
        auto *body = qvariant_cast<QQuickItem *>(page->property("contentItem"));
        QVERIFY(bar && body);
        // What the page shows: its bar and everything in its body, scrolled or not.
        const auto need = [&] {
            double content = body->childrenRect().height();
            for (QQuickItem *child : body->childItems())
                if (child->inherits("QQuickFlickable"))
                    content = child->property("contentHeight").toDouble();
            return bar->height() + content;
        };
        // The dialog's limit: the window's height less 32.
        const double limit = sizeOf(Width::wide).height() - 32;
        // Nothing cut, and no more below it than the page's own margin.
        const auto fits = [&] {
            const double height = dialog->property("height").toDouble();
            const double wanted = std::clamp(need(), 200.0, limit);
            return height >= wanted - 0.5 && height <= std::max(wanted + 24.5, 200.0);
        };
        QTRY_VERIFY2(fits(), qPrintable(u"dialog %1, page %2"_s.arg(dialog->property("height").toDouble()).arg(need())));
        // A page of another height must move the dialog away from the menu's height.
        QVERIFY(dialog->property("height").toDouble() != menuHeight);
        // The page's bar and background keep to the dialog's rounded corners: just inside each
        // corner the dimmed window shows, as just outside the dialog.
        const QImage picture = w.window()->grabWindow();
        // The dialog's box in window pixels, from its rounded position and size.
        const QRect box(qRound(dialog->property("x").toDouble()), qRound(dialog->property("y").toDouble()),
                        qRound(dialog->property("width").toDouble()), qRound(dialog->property("height").toDouble()));
        // For each corner a pixel 2 inside both edges is compared with one 4 outside the side edge
        // at the same height; at top left, x+2,y+2 against x-4,y+2. No colour channel may differ
        // by more than 12.
        for (const QPoint &corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
            const int inward = corner.x() == box.left() ? 1 : -1;
            const int down = corner.y() == box.top() ? 1 : -1;
            const QColor inside = picture.pixelColor(corner + QPoint(2 * inward, 2 * down));
            const QColor outside = picture.pixelColor(corner + QPoint(-4 * inward, 2 * down));
            const int apart = std::max({qAbs(inside.red() - outside.red()), qAbs(inside.green() - outside.green()),
                                        qAbs(inside.blue() - outside.blue())});
            QVERIFY2(apart <= 12, qPrintable(u"corner at %1,%2: %3 inside, %4 outside"_s.arg(corner.x())
                                                 .arg(corner.y()).arg(inside.name(), outside.name())));
        }
        QVERIFY(!shot(w, name, look).isEmpty());
        // Back on the menu, the dialog is the menu's height again.
        Navigator::instance()->backFrom(page);
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        // The dialog returns to the menu's height.
        QTRY_COMPARE(dialog->property("height").toDouble(), menuHeight);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // A field name too long for one line stands whole above the empty field, also after the
    // user has been on another tab.
    void longFieldNameStaysReadable()
    {
        applyTheme(false);
        signInAs(m_admin);
        QmlWindow w;
        QVERIFY(openMainWindow(w, sizeOf(Width::narrow)));
        auto *page = qobject_cast<QQuickItem *>(nav()->push(u"/admin-panel"_s, {}, Navigator::Immediate));
        QVERIFY(page);
        // The creation tab holds the field with the long caption.
        clickOn(itemNamed(page, u"createTab"_s));
        QQuickItem *field = nullptr;
        QTRY_VERIFY(shownOnScreen(field = itemNamed(page, u"newUserIdField"_s)));
        const QString name = u"ID пользователя (оставьте пустым для автогенерации)"_s;
        // Readable means: shown, fully opaque, with the whole expected text, not truncated and no
        // wider than the field, allowing half a pixel.
        const auto readable = [&] {
            QQuickItem *caption = itemNamed(field, u"fieldCaption"_s);
            return caption && shownOnScreen(caption) && caption->opacity() == 1.0 &&
                   caption->property("text").toString() == name && !caption->property("truncated").toBool() &&
                   caption->width() <= field->width() + 0.5;
        };
        QTRY_VERIFY(readable());
        // Away to the users tab until the field is hidden, then back.
        clickOn(itemNamed(page, u"usersTab"_s));
        QTRY_VERIFY(!shownOnScreen(field));
        clickOn(itemNamed(page, u"createTab"_s));
        QTRY_VERIFY(shownOnScreen(field));
        QTest::qWait(300); // a caption that fades would be gone by now
        QVERIFY(readable());
        QVERIFY(!shot(w, u"admin-create-caption"_s, Look{false, Width::narrow}).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Every tab of the administration keeps its whole label inside the tab and the window, at
    // the narrow sizes down to 360 and wide.
    void adminTabsKeepTheirLabels_data()
    {
        QTest::addColumn<QSize>("size");
        // Five sizes, from 360 by 640 narrow to 1280 by 800 wide.
        for (const QSize size : {QSize(360, 640), QSize(400, 700), QSize(480, 800), QSize(600, 500), QSize(1280, 800)})
            QTest::addRow("%dx%d", size.width(), size.height()) << size;
    }
    void adminTabsKeepTheirLabels()
    {
        QFETCH(QSize, size);
        applyTheme(false);
        signInAs(m_admin);
        QmlWindow w;
        QVERIFY(openMainWindow(w, size));
        auto *page = qobject_cast<QQuickItem *>(nav()->push(u"/admin-panel"_s, {}, Navigator::Immediate));
        QVERIFY(page);
        QQuickItem *bar = itemNamed(page, u"adminTabs"_s);
        QVERIFY(bar);
        // A short wait for the tab bar's layout to settle.
        QTest::qWait(100);
        for (const QString &name : {u"usersTab"_s, u"createTab"_s, u"broadcastTab"_s}) {
            QQuickItem *tab = itemNamed(bar, name);
            QVERIFY(tab);
            QQuickItem *label = itemNamed(tab, u"tabLabel"_s);
            QVERIFY(label);
            // The label must not report itself truncated.
            QVERIFY2(!label->property("truncated").toBool(), qPrintable(name));
            // Where the text is painted: its own lines, not the label's box.
            const double painted = label->property("contentWidth").toDouble();
            // The text is taken as centred in its label: a label at x 10, 100 wide, with 60 of
            // text has its text start at 30.
            const double left = label->x() + (label->width() - painted) / 2;
            // The painted text's box in the tab's coordinates; it must lie inside the tab.
            const QRectF text = label->mapRectToItem(tab, QRectF(left - label->x(), 0, painted, label->height()));
            QVERIFY2(text.left() >= -0.5 && text.right() <= tab->width() + 0.5 && text.bottom() <= tab->height() + 0.5,
                     qPrintable(u"%1: text %2..%3 in a tab %4 wide"_s.arg(name).arg(text.left()).arg(text.right())
                                    .arg(tab->width())));
            // The tab's box in the window; it must lie within the window's width.
            const QRectF inWindow = tab->mapRectToScene(QRectF(0, 0, tab->width(), tab->height()));
            QVERIFY2(inWindow.left() >= -0.5 && inWindow.right() <= size.width() + 0.5,
                     qPrintable(u"%1: %2..%3 in a window %4 wide"_s.arg(name).arg(inWindow.left()).arg(inWindow.right())
                                    .arg(size.width())));
        }
        if (size == QSize(360, 640))
            QVERIFY(!shot(w, u"admin-tabs-360"_s, Look{false, Width::narrow}).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // No text of the settings, their pages, the own profile or the administration loses a part
    // at the narrow sizes or in the wide dialogs (a data row's value alone is cut by design: the
    // key is long), and none touches the edge of its box.
    void nothingIsCut_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("view");
        // Six sizes by eleven views: 66 rows.
        for (const QSize size : {QSize(360, 640), QSize(400, 700), QSize(480, 800), QSize(400, 600), QSize(1100, 720),
                                 QSize(1280, 800)}) {
            for (const char *view : {"settings", "profile", "admin-users", "admin-create", "admin-broadcast",
                                     "/account-settings", "/appearance-settings", "/privacy-menu", "/privacy-settings",
                                     "/security-settings", "/sessions"})
                QTest::addRow("%s-%dx%d", view, size.width(), size.height()) << size << QString::fromLatin1(view);
        }
    }
    void nothingIsCut()
    {
        QFETCH(QSize, size);
        QFETCH(QString, view);
        applyTheme(false);
        // The own profile is Anna's; every other view is opened as the administrator.
        if (view != u"profile"_s)
            signInAs(m_admin);
        QmlWindow w;
        QObject *contacts = openMainWindow(w, size);
        QVERIFY(contacts);
        // Wide when both sides are at least 600: of these sizes, 1100 by 720 and 1280 by 800.
        const bool wide = std::min(size.width(), size.height()) >= 600;
        QQuickItem *root = nullptr;
        if (view.startsWith(u'/')) {
            // Other devices with the longest activity texts, not whatever the rows before left.
            if (view == u"/sessions"_s)
                devicesOf(m_admin, {{u"Рабочий ноутбук в переговорной"_s, 25}, {u"Телефон"_s, 60 * 24 * 330}});
            root = qobject_cast<QQuickItem *>(nav()->push(view, {}, Navigator::Immediate));
            QVERIFY(root);
            if (view == u"/sessions"_s)
                QTRY_VERIFY(shownOnScreen(itemNamed(root, u"currentRow"_s)));
        } else if (view.startsWith(u"admin"_s)) {
            root = qobject_cast<QQuickItem *>(nav()->push(u"/admin-panel"_s, {}, Navigator::Immediate));
            QVERIFY(root);
            // The users list has loaded once Anna's name is shown.
            QTRY_VERIFY(shownWithText(root, u"Анна Петрова"_s));
            if (view == u"admin-create"_s) {
                clickOn(itemNamed(root, u"createTab"_s));
                QTRY_VERIFY(shownOnScreen(itemNamed(root, u"createButton"_s)));
                // The button may lie below a short window's end: the messages come all the same.
                QVERIFY(QMetaObject::invokeMethod(root->findChild<QObject *>(u"adminPanelState"_s), "submitCreate"));
                // The empty form's message must be in place before its text is checked.
                QTRY_VERIFY(shownWithText(root, u"Заполните юзернейм"_s));
            } else if (view == u"admin-broadcast"_s) {
                QVERIFY(showBroadcastChoice(root));
                // The text and its hint start clear of the field's rounded border.
                const QRectF cursor = itemNamed(root, u"broadcastText"_s)->property("cursorRectangle").toRectF();
                // The cursor starts at least 8 from the field's left and top.
                QVERIFY2(cursor.x() >= 8 && cursor.y() >= 8, qPrintable(u"%1,%2"_s.arg(cursor.x()).arg(cursor.y())));
            }
        } else if (wide) {
            // In the wide window the menu or the profile opens in the dialog; its top page is
            // searched.
            QVERIFY(openDialog(contacts, view == u"settings"_s));
            root = topOf(dialogStackOf(contacts));
        } else {
            stateOf(contacts)->setSelectedTab(view == u"settings"_s ? 1 : 2);
            QTRY_VERIFY(shownOnScreen(root = itemNamed(w.window()->contentItem(),
                                                       view == u"settings"_s ? u"settingsScreen"_s : u"myProfileScreen"_s)));
        }
        QVERIFY(root);
        // A pause so every text has its final layout before it is checked.
        QTest::qWait(300);
        // Items named infoValue are left out of the check, as the comment above says.
        const QStringList cut = cutTexts(root, {u"infoValue"_s});
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
        // Pictures only for the tabs, dialogs and administration views, and the devices page, at
        // two of the sizes.
        const bool pictured = !view.startsWith(u'/') || view == u"/sessions"_s;
        if (pictured && (size == QSize(360, 640) || size == QSize(1100, 720))) {
            // The route's leading slash is dropped from the picture's name.
            const QString name = view.startsWith(u'/') ? view.mid(1) : view;
            QVERIFY(!shot(w, u"uncut-%1-%2x%3"_s.arg(name).arg(size.width()).arg(size.height()),
                          Look{false, wide ? Width::wide : Width::narrow})
                         .isEmpty());
        }
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The administrator's menu is longer than the dialog of a 720-high window: the list shows
    // that it goes on (its scroll bar stays, its lower edge fades) until it is scrolled to the
    // sign-out card, which is then whole; in a window tall enough nothing of that shows.
    void longMenuShowsItGoesOn_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("overflows");
        // Three rows: the dialog at 720 high and the tab at 600 high overflow, the dialog at 1100
        // high does not.
        QTest::addRow("dialog-1100x720") << QSize(1100, 720) << true;
        QTest::addRow("tab-400x600") << QSize(400, 600) << true;
        QTest::addRow("dialog-1280x1100") << QSize(1280, 1100) << false;
    }
    void longMenuShowsItGoesOn()
    {
        QFETCH(QSize, size);
        QFETCH(bool, overflows);
        applyTheme(false);
        signInAs(m_admin);
        QmlWindow w;
        QObject *contacts = openMainWindow(w, size);
        QVERIFY(contacts);
        QQuickItem *screen = nullptr;
        // Both sides at least 600 means the wide layout with its dialog; otherwise the settings
        // tab.
        if (size.height() >= 600 && size.width() >= 600) {
            QVERIFY(openDialog(contacts, true));
            screen = topOf(dialogStackOf(contacts));
        } else {
            stateOf(contacts)->setSelectedTab(1);
            QTRY_VERIFY(shownOnScreen(screen = itemNamed(w.window()->contentItem(), u"settingsScreen"_s)));
        }
        QVERIFY(screen);
        QQuickItem *signOut = itemNamed(screen, u"signOutCard"_s);
        QQuickItem *hint = itemNamed(screen, u"overflowHint"_s);
        QVERIFY(signOut && hint);
        QQuickItem *flick = signOut->parentItem();
        while (flick && !flick->inherits("QQuickFlickable"))
            flick = flick->parentItem();
        QVERIFY(flick);
        QQuickItem *bar = nullptr;
        // The last ScrollBar among the Flickable's children is the list's bar.
        for (QQuickItem *child : flick->childItems())
            bar = child->inherits("QQuickScrollBar") ? child : bar;
        QVERIFY(bar);
        // A pause so the list's first layout is done before anything is compared.
        QTest::qWait(300);
        const auto wholeInView = [&] {
            const QRectF r = signOut->mapRectToItem(flick, QRectF(0, 0, signOut->width(), signOut->height()));
            return r.top() >= -0.5 && r.bottom() <= flick->height() + 0.5;
        };
        // The hint shows, the sign-out card is cut and the bar is always on exactly when the list
        // overflows.
        QCOMPARE(shownOnScreen(hint), overflows);
        QCOMPARE(wholeInView(), !overflows);
        QCOMPARE(bar->property("policy").toInt() == Qt::ScrollBarAlwaysOn, overflows);
        // A list that fits shows no bar, not even one left over from its first layout.
        if (!overflows)
            QCOMPARE(qvariant_cast<QQuickItem *>(bar->property("contentItem"))->opacity(), 0.0);
        const QRectF hintBox = hint->mapRectToItem(flick, QRectF(0, 0, hint->width(), hint->height()));
        // The hint ends at the view's lower edge.
        QCOMPARE(hintBox.bottom(), flick->height());
        QVERIFY(!shot(w, u"settings-overflow-%1x%2"_s.arg(size.width()).arg(size.height()),
                      Look{false, size.height() >= 600 && size.width() >= 600 ? Width::wide : Width::narrow}).isEmpty());
        // Scrolled to its end, the hint must go and the sign-out card stand whole.
        flick->setProperty("contentY", std::max(0.0, flick->property("contentHeight").toDouble() - flick->height()));
        QTRY_VERIFY(!shownOnScreen(hint));
        QVERIFY(wholeInView());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Every dialog of these pages is as tall as what it holds, within the window: no empty band
    // under its text or fields, in each look.
    void dialogsFitWhatTheyHold_data()
    {
        QTest::addColumn<Look>("look");
        QTest::addColumn<QString>("dialog");
        for (const Look &look : allLooks()) {
            // Five dialogs for each look: 20 rows.
            for (const char *dialog : {"endOthersDialog", "endOneDialog", "totpSetupDialog", "editDialog",
                                       "broadcastResultDialog"})
                QTest::addRow("%s-%s", dialog, qPrintable(look.suffix())) << look << QString::fromLatin1(dialog);
        }
    }
    void dialogsFitWhatTheyHold()
    {
        QFETCH(Look, look);
        QFETCH(QString, dialog);
        applyTheme(look.dark);
        // The edit and broadcast result dialogs belong to the administration; the two questions
        // need another device of Anna's.
        const bool admin = dialog == u"editDialog"_s || dialog == u"broadcastResultDialog"_s;
        QList<qint64> ids;
        if (admin)
            signInAs(m_admin);
        else if (dialog.startsWith(u"end"_s))
            ids = devicesOfAnna({{u"Mobile Анны"_s, 5}});
        QmlWindow w;
        QVERIFY(openMainWindow(w, sizeOf(look.width)));
        if (dialog.startsWith(u"end"_s)) {
            auto *page = qobject_cast<QQuickItem *>(nav()->push(u"/sessions"_s, {}, Navigator::Immediate));
            QQuickItem *row = nullptr;
            // The row of the other device must show before it can be pressed.
            QTRY_VERIFY(shownOnScreen(row = itemNamed(page, u"sessionRow%1"_s.arg(ids[0]))));
            // A press while a refresh lays the list out again may miss: pressed until it opens.
            QQuickItem *press = dialog == u"endOthersDialog"_s ? itemNamed(page, u"endOthersRow"_s)
                                                               : itemNamed(row, u"signOutButton"_s);
            auto *confirm = w.find<QObject>(dialog);
            QVERIFY(press && confirm);
            // At most five presses, each followed by up to 500 ms for the dialog to open.
            for (int i = 0; i < 5 && !confirm->property("opened").toBool(); ++i) {
                clickOn(press);
                (void)QTest::qWaitFor([&] { return confirm->property("opened").toBool(); }, 500);
            }
        } else if (dialog == u"totpSetupDialog"_s) {
            auto *page = qobject_cast<QQuickItem *>(nav()->push(u"/security-settings"_s, {}, Navigator::Immediate));
            QTRY_VERIFY(shownWithText(page, u"Статус: Отключена"_s));
            // Pressed through the state, as in securityPage.
            page->findChild<SecuritySettingsScreenState *>(u"securityState"_s)->pressTotpButton();
            // The QR code's image must have loaded, since it sets the dialog's height.
            QTRY_COMPARE(w.find<QQuickItem>(u"totpQrImage"_s)->property("status").toInt(), 1);
        } else {
            auto *page = qobject_cast<QQuickItem *>(nav()->push(u"/admin-panel"_s, {}, Navigator::Immediate));
            QTRY_VERIFY(shownWithText(page, u"Анна Петрова"_s));
            if (dialog == u"editDialog"_s) {
                clickOn(itemNamed(itemNamed(page, u"userCard%1"_s.arg(m_anna.id)), u"editButton"_s));
            } else {
                clickOn(itemNamed(page, u"broadcastTab"_s));
                QObject *state = nullptr;
                QTRY_VERIFY((state = page->findChild<QObject *>(u"broadcastState"_s)));
                QVERIFY(QMetaObject::invokeMethod(state, "submit")); // no text: the error dialog
            }
        }
        auto *popup = w.find<QObject>(dialog);
        QVERIFY(popup);
        QTRY_VERIFY(popup->property("opened").toBool());
        // A short wait so the dialog's size settles after opening.
        QTest::qWait(100);
        const double height = popup->property("height").toDouble();
        // The dialog's own height, capped at the window's height less 32: 300 in a 640-high window
        // stays 300, 700 becomes 608.
        const double wanted = std::min(popup->property("implicitHeight").toDouble(), sizeOf(look.width).height() - 32.0);
        QVERIFY2(qAbs(height - wanted) < 0.5, qPrintable(u"%1 high, holding %2"_s.arg(height).arg(wanted)));
        auto *body = qvariant_cast<QQuickItem *>(popup->property("contentItem"));
        QVERIFY(body);
        // The body is not stretched past what it holds either.
        if (wanted < sizeOf(look.width).height() - 32.0)
            QVERIFY2(body->height() <= body->implicitHeight() + 0.5,
                     qPrintable(u"body %1 high, holding %2"_s.arg(body->height()).arg(body->implicitHeight())));
        QVERIFY(!shot(w, u"dialog-"_s + dialog, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // --- the rest of the behaviour on screen ---

    // The dialog follows its menu's height until the avatar is tapped, then keeps it even when
    // the content grows.
    void dialogHeightFreezesAfterTheTap()
    {
        QmlWindow w;
        // 1100 high, so the menu's height is never clamped and the dialog matches the list
        // exactly.
        QObject *contacts = openMainWindow(w, QSize(1280, 1100));
        QObject *dialog = openDialog(contacts, true);
        QVERIFY(dialog);
        QQuickItem *screen = topOf(dialogStackOf(contacts));
        QQuickItem *list = itemNamed(screen, u"settingsList"_s);
        QVERIFY(dialogFollowsList(dialog, list, 1100));
        const double before = dialog->property("height").toDouble();
        // Exact: at this height the dialog equals the list.
        QCOMPARE(before, list->height());

        // A refreshed profile without a user name shows the gap instead: still followed.
        m_harness.failNext(u"/users/me"_s, 200, 1, {{u"id"_s, m_anna.id}, {u"first_name"_s, u"Анна"_s}});
        awaitTask(auth()->refreshMe());
        // The list shrinks with the missing name, and the dialog still follows it.
        QVERIFY(dialogFollowsList(dialog, list, 1100));

        const double measured = dialog->property("height").toDouble();
        // The avatar tap freezes the dialog's height at what it was.
        clickOn(itemNamed(screen, u"profileAvatar"_s));
        QTRY_VERIFY(list->height() > measured);
        // The full profile comes back from the service, and the list grows past the frozen height.
        awaitTask(auth()->refreshMe()); // the user name comes back: the content grows again
        QTRY_VERIFY(shownWithText(screen, u"@anna_p"_s));
        // Still the height from before the tap.
        QCOMPARE(dialog->property("height").toDouble(), measured);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The sign-out row: a ring and "Выход из аккаунта..." while it runs, taps ignored, then the
    // sign-in screen; the theme survives.
    void signOutFromTheMenu()
    {
        // A dark theme and an accent are stored before the window opens; sign-out must leave both.
        m_storage->values.insert(StorageKeys::themeMode, u"dark"_s);
        m_storage->values.insert(StorageKeys::accentColor, QString::number(0xFF8E3E7Eu));
        QmlWindow w;
        QObject *contacts = openMainWindow(w, sizeOf(Width::narrow));
        stateOf(contacts)->setSelectedTab(1);
        QQuickItem *row = nullptr;
        QTRY_VERIFY(shownOnScreen(row = itemNamed(w.window()->contentItem(), u"signOutRow"_s)));
        // Logout answers after a second, long enough to see the running state.
        m_harness.setDelay(u"/auth/logout"_s, 1000);
        clickOn(row);
        QQuickItem *ring = itemNamed(row, u"signOutRing"_s);
        QTRY_VERIFY(shownOnScreen(ring));
        QTRY_COMPARE(qvariant_cast<QQuickItem *>(ring->property("contentItem"))->opacity(), 1.0); // faded in
        QVERIFY(shownWithText(row, u"Выход из аккаунта..."_s));
        QVERIFY(!shownWithText(row, u"Выйти из аккаунта"_s));
        QVERIFY(!shot(w, u"settings-signing-out"_s, Look{false, Width::narrow}).isEmpty());
        // A second press while it runs is ignored: only one POST reaches the service.
        clickOn(row);
        QTRY_COMPARE(nav()->routeObserver()->routeNames(), QStringList{u"/login"_s});
        QCOMPARE(m_harness.requests(u"POST"_s, u"/auth/logout"_s).size(), 1);
        QCOMPARE(m_storage->values.value(StorageKeys::themeMode), u"dark"_s);
        QCOMPARE(m_storage->values.value(StorageKeys::accentColor), QString::number(0xFF8E3E7Eu));
        // The access token is gone from storage.
        QVERIFY(!m_storage->values.contains(StorageKeys::accessToken));
        // Emptied so the next init signs in from nothing.
        m_storage->values.clear();
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // From the profile card: a tap on a row copies it to the clipboard; "Поставить фото" puts
    // the picked image up as the avatar.
    void profileCardActions()
    {
        QmlWindow w;
        QObject *contacts = openMainWindow(w, sizeOf(Width::narrow));
        stateOf(contacts)->setSelectedTab(2);
        QQuickItem *screen = nullptr;
        QTRY_VERIFY(shownOnScreen(screen = itemNamed(w.window()->contentItem(), u"myProfileScreen"_s)));
        QGuiApplication::clipboard()->clear();
        // The fourth row holds the e-mail, as the clipboard check shows.
        clickOn(itemNamed(screen, u"infoRow3"_s));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), u"anna@example.org"_s);
        QCOMPARE(SnackBarQueue::instance()->text(), u"Электронная почта скопирован в буфер обмена"_s);
        QTRY_VERIFY(shownWithText(w.window()->contentItem(), u"Электронная почта скопирован в буфер обмена"_s));

        const QString fresh = picture(u"fresh.png"_s, QColor(0x43, 0xA0, 0x47), QColor(0xFF, 0xEB, 0x3B));
        // The next pick answers this file.
        m_picker->answers.enqueue(fresh);
        const QString oldUrl = auth()->avatarUrl().value_or(QString());
        clickOn(itemNamed(screen, u"setPhotoButton"_s));
        // The avatar address changes once the upload is done.
        QTRY_VERIFY(auth()->avatarUrl().value_or(QString()) != oldUrl);
        QCOMPARE(m_picker->requests.size(), 1);
        QCOMPARE(auth()->avatarPath(), std::optional(fresh));
        QTRY_COMPARE(itemNamed(screen, u"avatarPicture"_s)->property("status").toInt(), 1);
        // Anna's own picture is put back for later rows.
        QVERIFY(awaitTask(auth()->updateAvatar(m_annaAvatar)));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The picker of Qt Quick Dialogs: here, without a platform dialog, its Qt Quick stand-in over
    // the window. Accepting gives the chosen file's path, rejecting gives none.
    void quickFilePicker()
    {
        applyTheme(false);
        QmlWindow w;
        QVERIFY(openMainWindow(w, sizeOf(Width::wide)));
        const QString chosen = picture(u"chosen.png"_s, Qt::red, Qt::blue);
        // Looks through the grandchildren of the window's content item for one whose QObject
        // parent is a FileDialog class and reports opened; answers it, or null when none opens in
        // time.
        const auto openDialog = [&]() -> QObject * {
            QObject *found = nullptr;
            const bool shown = QTest::qWaitFor([&] {
                for (QQuickItem *item : w.window()->contentItem()->childItems()) {
                    for (QQuickItem *child : item->childItems()) {
                        QObject *popup = child->parent();
                        if (popup && QByteArray(popup->metaObject()->className()).contains("FileDialog")
                            && popup->property("opened").toBool())
                            found = popup;
                    }
                }
                return found != nullptr;
            });
            return shown ? found : nullptr;
        };
        // Once accepted with a chosen file, once rejected.
        for (const bool accept : {true, false}) {
            QuickFilePicker picker;
            QCoro::Task<std::optional<QString>> picking = picker.pickFile({.purpose = u"avatar"_s,
                                                                           .nameFilters = FilePicker::imageFilters()});
            QObject *dialog = openDialog();
            QVERIFY(dialog);
            if (accept) {
                QVERIFY(!shot(w, u"file-picker"_s, Look{false, Width::wide}).isEmpty());
                // The file is chosen through the dialog's selectedFile before it is accepted.
                dialog->setProperty("selectedFile", QUrl::fromLocalFile(chosen));
                QMetaObject::invokeMethod(dialog, "accept");
            } else {
                QMetaObject::invokeMethod(dialog, "reject");
            }
            // Accepting answers the chosen path; rejecting answers no path.
            QCOMPARE(awaitTask(std::move(picking)), accept ? std::optional(chosen) : std::nullopt);
        }

        // Opened from the own profile in the main window's dialog, it comes above that dialog:
        // its own Cancel button takes the click.
        const std::shared_ptr<FilePicker> scripted = FilePicker::instance();
        FilePicker::setInstance(std::make_shared<QuickFilePicker>());
        QObject *contacts = nav()->routeObserver()->currentPage();
        // this-> names the member openDialog, not the lambda of the same name above.
        QObject *profileDialog = this->openDialog(contacts, false);
        QVERIFY(profileDialog);
        QQuickItem *profile = topOf(dialogStackOf(contacts));
        QVERIFY(dialogFollowsList(profileDialog, itemNamed(profile, u"profileList"_s), sizeOf(Width::wide).height()));
        clickOn(itemNamed(profile, u"setPhotoButton"_s));
        QObject *dialog = openDialog();
        QVERIFY(dialog);
        QQuickItem *cancel = nullptr;
        // The Cancel button is searched in the window that holds the dialog's content.
        QTRY_VERIFY(cancel = shownWithText(qvariant_cast<QQuickItem *>(dialog->property("contentItem"))->window()
                                               ->contentItem(), u"Cancel"_s));
        clickOn(cancel);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(profileDialog->property("visible").toBool());
        FilePicker::setInstance(scripted);
        // Cancelled, nothing was uploaded.
        QCOMPARE(m_harness.requests(u"POST"_s, u"/media/v2/upload"_s).size(), 0);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The appearance page themes the whole window at once.
    void appearanceRethemesTheWindow()
    {
        // Binds the shell's theme to the theme provider, so a change on the page reaches the whole
        // window.
        AppRegistry::bindShellTheme();
        ThemeProvider *theme = AppRegistry::themeProvider();
        QmlWindow w;
        QVERIFY(openMainWindow(w, sizeOf(Width::narrow)));
        auto *page = qobject_cast<QQuickItem *>(nav()->push(u"/appearance-settings"_s, {}, Navigator::Immediate));
        QVERIFY(page);
        QTRY_VERIFY(shownOnScreen(itemNamed(page, u"accent4"_s)));
        // The fifth accent circle; the provider and the theme bridge must both take its colour at
        // once.
        clickOn(itemNamed(page, u"accent4"_s));
        QCOMPARE(theme->accentColor(), QColor::fromRgba(0xFFF44336));
        QCOMPARE(ThemeBridge::instance()->seedColor(), QColor::fromRgba(0xFFF44336));
        // The border colour of the ring around the given accent circle.
        const auto ring = [page](int index) {
            QQuickItem *circle = itemNamed(itemNamed(page, u"accent%1"_s.arg(index)), u"ring"_s);
            return circle->property("border").value<QObject *>()->property("color").value<QColor>();
        };
        QTRY_COMPARE(ring(4), QColor::fromRgba(0xFFF44336));
        // The ring of the first circle turns transparent once another accent is chosen.
        QTRY_COMPARE(ring(0).alpha(), 0);
        clickOn(itemNamed(page, u"darkModeSwitch"_s));
        QVERIFY(theme->isDark());
        QVERIFY(ThemeBridge::instance()->dark());
        QVERIFY(!shot(w, u"settings-page-appearance-red"_s, Look{true, Width::narrow}).isEmpty());

        const QString sea = picture(u"sea2.png"_s, QColor(0x00, 0x96, 0x88), QColor(0x1A, 0x23, 0x7E));
        // The wallpaper row picks this file from the scripted picker.
        m_picker->answers.enqueue(sea);
        clickOn(itemNamed(page, u"wallpaperRow"_s));
        QTRY_VERIFY(shownOnScreen(itemNamed(page, u"wallpaperPreview"_s)));
        QCOMPARE(theme->wallpaperPath(), std::optional(sea));
        clickOn(itemNamed(page, u"deleteWallpaperButton"_s));
        QTRY_VERIFY(!shownOnScreen(itemNamed(page, u"wallpaperPreview"_s)));
        QCOMPARE(theme->wallpaperPath(), std::nullopt);

        // Light theme and default accent again, and the bridge's animation finished, before the
        // next row.
        theme->toggleTheme(false);
        theme->updateAccentColor(ThemeProvider::defaultAccentColor);
        QVERIFY(QTest::qWaitFor([] { return !ThemeBridge::instance()->animating(); }));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // A name and user name with line breaks in the broadcast's choice of users: each stays on its
    // one line, and the row is as high as any other. Last, so that the other pages never list this user.
    void hostileNamesKeepToTheirChoiceRows_data()
    {
        // One row for each look.
        QTest::addColumn<Look>("look");
        for (const Look &look : allLooks())
            QTest::addRow("%s", qPrintable(look.suffix())) << look;
    }
    void hostileNamesKeepToTheirChoiceRows()
    {
        QFETCH(Look, look);
        // Created on the first row only, with line breaks in user name and first name and 300
        // letters of last name, and kept for the rest.
        if (!m_hostile.id)
            m_hostile = m_harness.createUser({.username = u"eva\nsecond\nthird"_s,
                                              .firstName = u"Ева\nвторая\nтретья"_s,
                                              .lastName = u"Щ"_s.repeated(300)});
        QmlWindow w;
        QQuickItem *page = openAdminPanel(w, look);
        QVERIFY(page);
        QVERIFY(showBroadcastChoice(page));
        QQuickItem *row = nullptr;
        QTRY_VERIFY(shownOnScreen(row = itemNamed(page, u"chooseRow%1"_s.arg(m_hostile.id))));
        // Laid out: the list spans its card.
        QTRY_VERIFY(row->width() > 200);
        // Every text of the row must stay inside it.
        const QStringList beyond = textsBeyond(row);
        QVERIFY2(beyond.isEmpty(), qPrintable(beyond.join(u" | "_s)));
        // The hostile row is exactly as high as Anna's.
        QCOMPARE(row->height(), itemNamed(page, u"chooseRow%1"_s.arg(m_anna.id))->height());
        QVERIFY(!shot(w, u"admin-broadcast-hostile"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }
};

// Creates the application and runs every private slot of the class.
QTEST_MAIN(TstSettingsViews)
#include "tst_settings_views.moc"
