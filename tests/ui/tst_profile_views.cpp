/*
 * Renders the profile of another user, the self-update offer and the call screen in a real
 * Main.qml window against the local service harness, in each look, and checks placement, text and
 * geometry before taking a screenshot. initTestCase starts the harness once, installs memory
 * storage, preferences and the avatar cache in a temporary folder, creates me, Alice and Bob,
 * gives Alice an avatar and a message from each peer, and stores my token so the app starts signed
 * in as me. init gives each row a fresh screen environment and contact provider, takes back any
 * published offer and clears preferences, and cleanup returns to the light theme. Every test first
 * calls openMainWindow, which applies the theme, loads the window and makes /contacts the only
 * route, and then works through the ContactsScreenState it returns.
 */
#include "qml_window.h"

#include "app/app_globals.h"
#include "app/navigator.h"
#include "app/screen_environment_install.h"
#include "await_task.h"
#include "core/storage_keys.h"
#include "domain/services/crypto_service.h"
#include "logic/contact_provider.h"
#include "platform/preferences.h"
#include "platform/protected_storage.h"
#include "platform/update_platform.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/contacts_screen_state.h"
#include "presentation/screens/user_profile_screen_state.h"
#include "presentation/widgets/avatar_image_cache.h"
#include "service_harness.h"
#include "service_test_client.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace uitest;

// Registered so that a Look can be a column of test data and be read back with QFETCH.
Q_DECLARE_METATYPE(uitest::Look)

namespace {

// A picture for the avatar: a warm gradient with a light circle, so that crop and corners show.
QByteArray avatarPng()
{
    // 320 by 320 with alpha; the gradient runs corner to corner, so every edge of a crop shows a
    // different shade.
    QImage image(320, 320, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 320, 320);
    gradient.setColorAt(0, QColor(0x26, 0xA6, 0x9A));
    gradient.setColorAt(1, QColor(0x3F, 0x51, 0xB5));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(255, 255, 255, 180));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(160, 130), 60, 60);
    // Centred below the picture: with a vertical radius of 90 only its part from y 240 down falls
    // inside the 320-high image.
    painter.drawEllipse(QPointF(160, 330), 120, 90);
    painter.end();
    // The picture is encoded as PNG into memory, because the upload below sends bytes, not a file.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Starts nothing and never ends the test program.
class NoLaunch : public UpdatePlatform
{
public:
    // Answers true without starting any process, and quit does nothing, so pressing the update
    // button in a test can neither run a program nor end the test binary.
    bool launch(const QString &, const QStringList &) override { return true; }
    void quit(int) override {}
};

// Counts root itself and every visual descendant, depth first over childItems, whose objectName
// matches; bannerCoversNothing uses it to prove there is exactly one banner in the tree.
int itemsNamed(QQuickItem *root, const QString &objectName)
{
    int count = root->objectName() == objectName ? 1 : 0;
    for (QQuickItem *child : root->childItems())
        count += itemsNamed(child, objectName);
    return count;
}

// Only id and username are filled; every other field keeps the default of Contact::Fields.
Contact contactOf(const ServiceHarness::TestUser &user)
{
    Contact::Fields f;
    f.id = user.id;
    f.username = user.username;
    return Contact(f);
}

} // namespace

// The profile as pane, sheet and page, the update banner and the call screen, each rendered in a
// real window against the local service, light and dark, narrow and wide.
class TstProfileViews : public QObject
{
    Q_OBJECT

    ServiceHarness m_harness;
    // Shared with ProtectedStorage from initTestCase on; tests write its values map directly to
    // choose which token the app finds.
    std::shared_ptr<MemoryProtectedStorage> m_storage = std::make_shared<MemoryProtectedStorage>();
    // Holds prefs.json and the avatar folder; both go with the directory when the fixture is
    // destroyed.
    QTemporaryDir m_folder;
    CryptoService m_crypto;
    // Recreated in each init, so no row sees contacts cached by the one before; the screen
    // environment reaches it through a lambda that reads this member each time.
    std::unique_ptr<ContactProvider> m_provider;
    // Filled once in initTestCase: m_me and m_bob by createUser, m_alice by hand from her account
    // spec.
    ServiceHarness::TestUser m_me, m_alice, m_bob;

    // The main window in Main.qml at that size, its chat list loaded from the service.
    ContactsScreenState *openMainWindow(QmlWindow &w, QSize size, bool dark)
    {
        // The theme is set before the window is loaded, so the QML is created under the requested
        // look.
        applyTheme(dark);
        if (!w.loadWindow(moduleFile(u"qml/Main.qml"_s), size))
            return nullptr;
        // Immediate replaces the whole stack without a transition; the result is the contacts
        // page, or null when the route could not be shown.
        QObject *page = Navigator::instance()->replaceAll(u"/contacts"_s, {}, Navigator::Immediate);
        auto *state = page ? page->findChild<ContactsScreenState *>(u"contactsScreenState"_s) : nullptr;
        if (state) {
            // A 1 ms first-load delay lets the chat list fill at once instead of after its usual
            // wait.
            state->chatList().firstLoadDelay = 1ms;
            // Swapped in before any offer can be taken, so an update started by a test stops at
            // NoLaunch.
            state->selfUpdate()->platform = std::make_shared<NoLaunch>();
        }
        return state;
    }

    // The window's content item: the root for every item search of a test.
    QQuickItem *content(const QmlWindow &w) const { return w.window()->contentItem(); }

    // An offer of 3 MB whose download takes long enough to be seen and cancelled.
    void publishSlowUpdate()
    {
        // 4 KB every 40 ms: the 3 MB payload is 768 chunks, about 30.7 seconds in all, while 2%
        // progress comes after 16 chunks, some 0.6 seconds, so the download is still running when
        // the test looks at it and cancels it.
        devservice::DownloadOptions slow;
        slow.chunkBytes = 4 * 1024;
        slow.chunkIntervalMs = 40;
        m_harness.publishUpdate(u"9.9.9"_s, QByteArray(3 * 1024 * 1024, 'u'), slow);
    }

    // The profile state of a screen under root, once its profile is there.
    static UserProfileScreenState *profileIn(QQuickItem *root)
    {
        // Walks the visual tree depth first and, at each item, looks only among that item's direct
        // QObject children, so the first profile state found is the one nearest the top of the
        // tree.
        if (!root)
            return nullptr;
        if (auto *state = root->findChild<UserProfileScreenState *>(u"userProfileState"_s, Qt::FindDirectChildrenOnly))
            return state;
        for (QQuickItem *child : root->childItems()) {
            if (UserProfileScreenState *state = profileIn(child))
                return state;
        }
        return nullptr;
    }
    static UserProfileScreenState *loadedProfile(QQuickItem *root)
    {
        // Polls with the default QtTest timeout until a profile state exists and shows its profile
        // content; on timeout it returns whatever was last found, which callers check with
        // QVERIFY.
        UserProfileScreenState *profile = nullptr;
        (void)QTest::qWaitFor([&] {
            profile = profileIn(root);
            return profile && profile->content() == UserProfileScreenState::Content::ProfileContent;
        });
        return profile;
    }

    // Waits for the avatar's picture and for the end of its animation.
    bool avatarSettled(QQuickItem *root, bool expanded, double paneWidth)
    {
        // Exact comparison: the width must end at the pane's width when expanded or at 110 when
        // collapsed, so a width still animating between the two keeps the wait going.
        return QTest::qWaitFor([&] {
            QQuickItem *avatar = itemByName(root, u"profileAvatar"_s);
            return avatar && avatar->width() == (expanded ? paneWidth : 110.0);
        });
    }

    // Presses the left button at the item's centre, mapped into scene coordinates; the item must
    // not be null.
    void click(QmlWindow &w, QQuickItem *item)
    {
        QTest::mouseClick(w.window(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

private slots:
    void initTestCase()
    {
        // Checked first: every path below is built inside this folder.
        QVERIFY(m_folder.isValid());
        // Changed before start, so the service runs with one password iteration from its first
        // request.
        m_harness.service().settings().passwordIterations = 1;
        QVERIFY(m_harness.start());
        // The storage, preferences and avatar cache are all in place before any window or screen
        // state reads them.
        ProtectedStorage::setInstance(m_storage);
        Preferences::setInstance(std::make_shared<Preferences>(m_folder.filePath(u"prefs.json"_s)));
        AvatarImageCache::instance()->setFolder(m_folder.filePath(u"avatars"_s));

        // Created with keys, as the signed-in user of every test.
        m_me = m_harness.createUser({.firstName = u"Я"_s, .withKeys = true});
        devservice::AccountSpec alice;
        alice.username = u"alice"_s;
        alice.password = u"password123"_s;
        alice.firstName = u"Алиса"_s;
        alice.lastName = u"Воронцова"_s;
        alice.phone = u"+7 912 345-67-89"_s;
        alice.email = u"alice@example.org"_s;
        alice.about = u"Пишу письма длиннее, чем нужно, и читаю их вслух коту по вечерам, когда идёт дождь."_s;
        // A fresh key pair's public half; the profile test then expects the "Публичный E2EE ключ"
        // row for Alice.
        alice.publicKey = ServiceHarness::generateKeyPair().publicKey;
        // Alice's account is made directly in the service, so her id, user name and password are
        // copied into m_alice by hand for the sign-ins that follow.
        m_alice.id = m_harness.service().createAccount(alice);
        m_alice.username = alice.username;
        m_alice.password = alice.password;
        m_bob = m_harness.createUser({.username = u"bob"_s, .firstName = u"Борис"_s, .lastName = u"Ким"_s});

        // Alice's avatar, as she would set it.
        TestHttp http(m_harness.baseUrl());
        // Alice's own token: the upload and the avatar change are made as her, as the comment
        // above says.
        const QString aliceToken = m_harness.signIn(m_alice).accessToken;
        // The multipart upload answers with the file id that the avatar PUT then refers to; both
        // calls must answer 200.
        const auto uploaded = http.postMultipart(u"/media/v2/upload"_s, {{u"purpose"_s, u"avatar"_s}}, aliceToken,
                                                 u"a.png"_s, avatarPng());
        QCOMPARE(uploaded.status, 200);
        QCOMPARE(http.putJson(u"/users/me/avatar"_s, {{u"avatar_file_id"_s, uploaded.json().value(u"file_id"_s)}},
                              aliceToken)
                     .status,
                 200);

        // One stored message from each peer to me, so each of them has a conversation with me in
        // the chat list the tests load.
        for (const auto *peer : {&m_alice, &m_bob}) {
            devservice::StoredMessage m;
            m.senderId = peer->id;
            m.receiverId = m_me.id;
            m.content = u"плохой шифротекст"_s;
            m_harness.service().insertMessage(m);
        }
        // The whole storage map is replaced by my access token alone, so the app opens signed in
        // as me.
        m_storage->values = {{StorageKeys::accessToken, m_harness.signIn(m_me).accessToken}};
    }

    void init()
    {
        // A fresh screen environment for each row, before the provider and globals below are set
        // on it.
        installScreenEnvironment();
        m_provider = std::make_unique<ContactProvider>(m_crypto);
        // The lambda reads m_provider when called, so it always hands out the provider of the
        // current row.
        ScreenEnvironment::current().contactProvider = [this] { return m_provider.get(); };
        AppGlobals::instance()->setActiveChatId(std::nullopt);
        // The service's latest version is reset to the running one and the download address
        // cleared, so no offer exists unless the row publishes one itself.
        m_harness.service().settings().latestVersion = UpdatePlatform::runningVersion();
        m_harness.service().settings().downloadUrl.clear();
        // Clears the local names that profileSheet saves, so each row starts from the service's
        // names.
        QVERIFY(Preferences::instance()->clear());
    }

    // Rows switch to dark; the light theme is restored after each, whatever the outcome.
    void cleanup() { applyTheme(false); }

    void looks_data()
    {
        // Four rows, light and dark each at narrow and wide, named by the look's suffix.
        QTest::addColumn<Look>("look");
        for (bool dark : {false, true})
            for (Width width : {Width::narrow, Width::wide}) {
                const Look look{dark, width};
                QTest::newRow(qPrintable(look.suffix())) << look;
            }
    }

    // Wide: the pane beside the chat, closed by its own button. Narrow: a page of its own on the
    // navigator, popped by the button. The avatar grows to the width and back.
    void profilePaneAndPage_data() { looks_data(); }
    void profilePaneAndPage()
    {
        QFETCH(Look, look);
        // Wide selects the pane layout, narrow the page; every check below branches on this.
        const bool wide = look.width == Width::wide;
        QmlWindow w;
        ContactsScreenState *state = openMainWindow(w, sizeOf(look.width), look.dark);
        QVERIFY(state);
        QTRY_VERIFY(state->chatList().contactsInitialized());
        // In the wide layout Alice's chat is opened first, so the profile pane has a chat to stand
        // beside.
        if (wide)
            state->selectContactById(m_alice.id);
        const auto placement = state->openProfile(contactOf(m_alice));
        // openProfile answers where the profile went: a pane in the wide window, a page of its own
        // in the narrow one.
        QCOMPARE(placement, wide ? ContactsScreenState::ProfilePlacement::Pane : ContactsScreenState::ProfilePlacement::Page);
        // The pane itself in the wide layout; in the narrow one the page is searched from the
        // window's content.
        QQuickItem *root = wide ? itemByName(content(w), u"profilePane"_s) : content(w);
        QVERIFY(root);
        if (!wide) {
            // The route must change and the root stack finish its transition before texts and
            // sizes are read.
            QTRY_COMPARE(Navigator::instance()->routeObserver()->currentRoute(), u"/user-profile"_s);
            QTRY_VERIFY(!w.find<QObject>(u"rootStack"_s)->property("busy").toBool());
        }
        // The pane holds an item named after Alice's id.
        if (wide)
            QVERIFY(itemByName(root, u"userProfile_%1"_s.arg(m_alice.id)));
        UserProfileScreenState *profile = loadedProfile(root);
        QVERIFY(profile);
        // Alice has an avatar, so the state reports a picture rather than an initial.
        QVERIFY(profile->showsAvatarImage());
        QTRY_VERIFY(shownItemWithText(root, u"Алиса Воронцова"_s));
        QVERIFY(shownItemWithText(root, u"@alice"_s));
        QVERIFY(shownItemWithText(root, u"Был(а) недавно"_s));
        QVERIFY(shownItemWithText(root, u"alice@example.org"_s));
        QVERIFY(shownItemWithText(root, u"Публичный E2EE ключ"_s));
        QTRY_VERIFY(!itemByName(root, u"profileInitial"_s)->isVisible()); // the picture is there
        // The width the avatar grows to when expanded: the pane's item in the wide layout, the
        // page in the narrow one.
        const double paneWidth = itemByName(root, wide ? u"userProfile_%1"_s.arg(m_alice.id) : u"userProfilePage"_s)->width();
        QVERIFY(avatarSettled(root, false, paneWidth));
        QVERIFY(!w.screenshot(wide ? u"profile-pane"_s : u"profile-page"_s, look).isEmpty());

        // The first tap expands the avatar to the pane's width; the second, below, brings it back
        // to 110.
        click(w, itemByName(root, u"profileAvatarTap"_s));
        QVERIFY(profile->isAvatarExpanded());
        QVERIFY(avatarSettled(root, true, paneWidth));
        QVERIFY(!w.screenshot(wide ? u"profile-pane-expanded"_s : u"profile-page-expanded"_s, look).isEmpty());
        click(w, itemByName(root, u"profileAvatarTap"_s));
        QVERIFY(avatarSettled(root, false, paneWidth));

        click(w, itemByName(root, u"profileCloseButton"_s));
        // The pane closes by clearing the selection's profile contact and removing its item; the
        // page closes by popping back to /contacts.
        if (wide) {
            QTRY_VERIFY(!state->selection().profilePaneContact());
            QTRY_VERIFY(!itemByName(content(w), u"userProfile_%1"_s.arg(m_alice.id)));
        } else {
            QTRY_COMPARE(Navigator::instance()->routeObserver()->currentRoute(), u"/contacts"_s);
        }
        // Fails the row if the window logged any QML warning during the test.
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // From 700 to 999 the profile is a bottom sheet; one without a picture shows the initial, and
    // the local-name dialog changes the name at once.
    void profileSheet_data()
    {
        // Two rows, light and dark, both in the 860 by 800 window below.
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void profileSheet()
    {
        QFETCH(bool, dark);
        const Look look{dark, Width::wide};
        QmlWindow w;
        // 860 wide lies in the range that gives a bottom sheet, as the comment above says.
        ContactsScreenState *state = openMainWindow(w, QSize(860, 800), dark);
        QVERIFY(state);
        QTRY_VERIFY(state->chatList().contactsInitialized());
        // Bob has no avatar, which is what the initial checks below need.
        QCOMPARE(state->openProfile(contactOf(m_bob)), ContactsScreenState::ProfilePlacement::Sheet);
        QObject *sheet = w.find<QObject>(u"profileSheet"_s);
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        QQuickItem *root = content(w);
        UserProfileScreenState *profile = loadedProfile(root);
        QVERIFY(profile);
        QVERIFY(!profile->showsAvatarImage());
        QTRY_VERIFY(shownItemWithText(root, u"Борис Ким"_s));
        QVERIFY(itemByName(root, u"profileInitial"_s)->isVisible());
        // The initial is the first letter of Bob's first name.
        QCOMPARE(itemByName(root, u"profileInitial"_s)->property("text").toString(), u"Б"_s);
        QVERIFY(!w.screenshot(u"profile-sheet"_s, look).isEmpty());

        // A tap on the initial does nothing without a picture.
        click(w, itemByName(root, u"profileAvatarTap"_s));
        QVERIFY(!profile->isAvatarExpanded());

        click(w, itemByName(root, u"profileNameTap"_s));
        // The dialog is looked up among the QObject children of the profile state's parent.
        QObject *dialog = profile->parent()->findChild<QObject *>(u"localNameDialog"_s);
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        auto *first = itemByName(root, u"localFirstName"_s);
        QVERIFY(first);
        QCOMPARE(first->property("text").toString(), u"Борис"_s);
        // The text is set directly instead of typed, then saved with the dialog's own button.
        first->setProperty("text", u"Боря"_s);
        QVERIFY(!w.screenshot(u"profile-name-dialog"_s, look).isEmpty());
        click(w, itemByName(root, u"localNameSave"_s));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTRY_VERIFY(shownItemWithText(root, u"Боря Ким"_s));
        // The local name is stored in preferences under "firstname_" and Bob's id; init clears it
        // for the next row.
        QCOMPARE(Preferences::instance()->getString(u"firstname_%1"_s.arg(m_bob.id)), std::optional(u"Боря"_s));

        click(w, itemByName(root, u"profileCloseButton"_s));
        QTRY_VERIFY(!sheet->property("visible").toBool());
        // The sheet's profile item is gone and the route is still /contacts: the sheet never
        // pushed a route.
        QTRY_VERIFY(!itemByName(root, u"sheetProfile_%1"_s.arg(m_bob.id)));
        QCOMPARE(Navigator::instance()->routeObserver()->currentRoute(), u"/contacts"_s);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The offer under the chat list and its download, in each look; cancelled in the end.
    void updateBanner_data() { looks_data(); }
    void updateBanner()
    {
        QFETCH(Look, look);
        // Published before the window opens, so the first check of the self update already finds
        // the offer.
        publishSlowUpdate();
        QmlWindow w;
        ContactsScreenState *state = openMainWindow(w, sizeOf(look.width), look.dark);
        QVERIFY(state);
        SelfUpdate *update = state->selfUpdate();
        QTRY_VERIFY(update->isUpdateAvailable());
        // The size comes with the offer; the title below needs it to read 3.0 MB.
        QTRY_VERIFY(update->updateSize() > 0);
        QQuickItem *banner = nullptr;
        QTRY_VERIFY((banner = itemByName(content(w), u"updateBanner"_s)) && isShownOnScreen(banner));
        // The size is 3 MB from publishSlowUpdate, written with a no-break space between number
        // and unit.
        QTRY_VERIFY(shownItemWithText(banner, u"Доступно новое обновление: 3.0\u00A0MB"_s));
        QVERIFY(shownItemWithText(banner, u"Обновить"_s));
        // The whole title, with the size at its end, and the button within the card.
        QTRY_VERIFY(!itemByName(banner, u"updateTitle"_s)->property("truncated").toBool());
        QQuickItem *button = itemByName(banner, u"updateButton"_s);
        const QRectF buttonInBanner = button->mapRectToItem(banner, QRectF(0, 0, button->width(), button->height()));
        // The button ends at least 16 inside the card's right edge and does not pass its bottom.
        QVERIFY(buttonInBanner.right() <= banner->width() - 16 && buttonInBanner.bottom() <= banner->height());
        // The progress bar stays hidden until a download starts.
        QVERIFY(!isShownOnScreen(itemByName(banner, u"updateProgress"_s)));
        // Under the list, in its column.
        QQuickItem *list = itemByName(content(w), look.width == Width::wide ? u"listPane"_s : u"narrowLayout"_s);
        QVERIFY(list);
        const QRectF inList = banner->mapRectToItem(list, QRectF(0, 0, banner->width(), banner->height()));
        // Half a pixel of slack for rounding when the card's right edge meets the list's.
        QVERIFY(inList.left() >= 0 && inList.right() <= list->width() + 0.5);
        QVERIFY(!w.screenshot(u"update-offer"_s, look).isEmpty());

        // Starts the download; the slow chunks keep it going through the checks below.
        click(w, itemByName(banner, u"updateButton"_s));
        QVERIFY(update->isDownloadingUpdate());
        QTRY_VERIFY(update->updateProgress() > 0.02);
        QVERIFY(shownItemWithText(banner, u"Отмена"_s));
        QVERIFY(isShownOnScreen(itemByName(banner, u"updateProgress"_s)));
        // The bytes line reads as done so far "из" the total, with the same no-break space.
        QVERIFY(itemByName(banner, u"updateBytes"_s)->property("text").toString().contains(u" из 3.0\u00A0MB"_s));
        QVERIFY(!w.screenshot(u"update-download"_s, look).isEmpty());

        // Only the wide layout has a list divider to drag.
        if (look.width == Width::wide) {
            // Collapsed to avatars, the list has no room for it.
            state->beginListDrag();
            // Dragged to 100, the list collapses to avatars and the banner is removed; dragged
            // back to 300 it is created again, so the pointer is looked up anew.
            state->dragListDivider(100);
            QTRY_VERIFY(!itemByName(content(w), u"updateBanner"_s));
            state->beginListDrag();
            state->dragListDivider(300);
            QTRY_VERIFY(itemByName(content(w), u"updateBanner"_s));
            banner = itemByName(content(w), u"updateBanner"_s);
        }
        // The second press on the same button cancels the running download.
        click(w, itemByName(banner, u"updateButton"_s));
        QVERIFY(!update->isDownloadingUpdate());
        QTRY_VERIFY(shownItemWithText(banner, u"Обновить"_s));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // With the offer shown, the settings and the own profile keep every row out from under it.
    // In the narrow tabs the banner is the list's last item: the list has the whole height down
    // to the bottom bar, and nothing stands over a row at any scroll; scrolled to their end, the
    // sign-out card or the last data row and then the banner are in view. Beside the wide list
    // the dialog's rows reach its end. Each at several window sizes, the tab opened before the
    // offer comes or after it.
    void bannerCoversNothing_data()
    {
        // Four columns: the look, the window size, the tab index (1 settings, 2 own profile) and
        // whether the tab is chosen before the offer comes.
        QTest::addColumn<Look>("look");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("tabFirst");
        for (const Look &look : {Look{false, Width::narrow}, Look{true, Width::narrow}, Look{false, Width::wide},
                                 Look{true, Width::wide}}) {
            // Eight rows at each look's standard size, the tab always opened first.
            QTest::addRow("settings-%s", qPrintable(look.suffix())) << look << sizeOf(look.width) << 1 << true;
            QTest::addRow("profile-%s", qPrintable(look.suffix())) << look << sizeOf(look.width) << 2 << true;
        }
        // Sixteen more rows, two tabs and two orders for each of four sizes; a size is narrow when
        // either side is under 600, so of these only 1100 by 720 is wide.
        for (const QSize size : {QSize(400, 700), QSize(360, 640), QSize(400, 600), QSize(1100, 720)}) {
            for (const bool tabFirst : {true, false}) {
                const Look look{false, size.height() < 600 || size.width() < 600 ? Width::narrow : Width::wide};
                const char *order = tabFirst ? "tab-first" : "offer-first";
                QTest::addRow("settings-%dx%d-%s", size.width(), size.height(), order) << look << size << 1 << tabFirst;
                QTest::addRow("profile-%dx%d-%s", size.width(), size.height(), order) << look << size << 2 << tabFirst;
            }
        }
    }
    void bannerCoversNothing()
    {
        QFETCH(Look, look);
        QFETCH(QSize, size);
        QFETCH(int, tab);
        QFETCH(bool, tabFirst);
        // Published without slow download options: this test never starts the download.
        m_harness.publishUpdate(u"9.9.9"_s, QByteArray(3 * 1024 * 1024, 'u'));
        QmlWindow w;
        ContactsScreenState *state = openMainWindow(w, size, look.dark);
        QVERIFY(state);
        const bool narrow = look.width == Width::narrow;
        // The narrow tab is chosen before the offer arrives only in the tab-first rows.
        if (narrow && tabFirst)
            state->setSelectedTab(tab);
        QTRY_VERIFY(state->selfUpdate()->isUpdateAvailable());
        QTRY_VERIFY(state->selfUpdate()->updateSize() > 0);
        // In offer-first rows the banner must be shown on the chat list before the tab changes.
        if (narrow && !tabFirst) {
            QTRY_VERIFY(isShownOnScreen(itemByName(content(w), u"updateBanner"_s)));
            state->setSelectedTab(tab);
        }
        // The wide layout shows settings or the own profile in the main window's dialog, so the
        // order does not matter there.
        if (!narrow)
            tab == 1 ? state->showSettingsDialog() : state->showProfileDialog();
        QQuickItem *last = nullptr;
        // The sign-out card, or the last data row (the key).
        const auto lastRow = [&]() -> QQuickItem * {
            if (tab == 1)
                return itemByName(content(w), u"signOutCard"_s);
            QQuickItem *found = nullptr;
            for (int i = 0; QQuickItem *row = itemByName(content(w), u"infoRow%1"_s.arg(i)); ++i)
                found = row;
            return found;
        };
        QTRY_VERIFY((last = lastRow()) && isShownOnScreen(last));
        // The nearest Flickable above the last row is the view that scrolls it.
        QQuickItem *flick = last->parentItem();
        while (flick && !flick->inherits("QQuickFlickable"))
            flick = flick->parentItem();
        QVERIFY(flick);
        const auto sceneRect = [](QQuickItem *item) {
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        };
        QQuickItem *banner = nullptr;
        if (narrow) {
            // In the narrow tabs the banner must be found inside that view.
            QTRY_VERIFY((banner = itemByName(flick, u"updateBanner"_s)));
            // One banner, in the list: none under it.
            QCOMPARE(itemsNamed(content(w), u"updateBanner"_s), 1);
            QTRY_VERIFY(shownItemWithText(banner, u"Доступно новое обновление: 3.0\u00A0MB"_s));
            const QRectF view = sceneRect(flick);
            const QRectF bar = sceneRect(itemByName(content(w), u"bottomBar"_s));
            // Exact equality: the view ends where the bottom bar starts, with no gap and no
            // overlap.
            QCOMPARE(view.bottom(), bar.top());
            QTest::qWait(200);
            // After the last row, at the list's end.
            const QRectF lastInList = last->mapRectToItem(banner->parentItem(), QRectF(0, 0, last->width(), last->height()));
            QVERIFY2(banner->y() >= lastInList.bottom(),
                     qPrintable(u"banner at %1 above the end of the last row at %2"_s.arg(banner->y()).arg(lastInList.bottom())));
        }
        // Scrolled to the end, as far as the user can.
        const double end = std::max(0.0, flick->property("contentHeight").toDouble() - flick->height());
        flick->setProperty("contentY", end);
        QTest::qWait(200);
        const QRectF view = sceneRect(flick);
        const QRectF r = sceneRect(last);
        // Half a pixel of slack for fractional positions.
        QVERIFY2(r.bottom() <= view.bottom() + 0.5, qPrintable(u"cut by the view: %1 > %2"_s.arg(r.bottom()).arg(view.bottom())));
        if (banner) {
            const QRectF b = sceneRect(banner);
            QVERIFY2(b.top() >= r.bottom() && b.bottom() <= view.bottom() + 0.5,
                     qPrintable(u"banner %1..%2, last row ends %3, view ends %4"_s.arg(b.top()).arg(b.bottom())
                                    .arg(r.bottom()).arg(view.bottom())));
        }
        // Pictures only for rows at the look's standard size, not for the extra sizes.
        if (size == sizeOf(look.width))
            QVERIFY(!w.screenshot(tab == 1 ? u"update-offer-settings"_s : u"update-offer-profile"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // In a narrow window the offer's size keeps its number and unit on one line, in the title and
    // in the bytes line of the download.
    void updateBannerKeepsSizesWhole_data()
    {
        // Two rows: 350 wide in light, 480 wide in dark, both 700 high.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        for (const int width : {350, 480})
            QTest::addRow("%d", width) << QSize(width, 700) << (width == 480);
    }
    void updateBannerKeepsSizesWhole()
    {
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        publishSlowUpdate();
        QmlWindow w;
        ContactsScreenState *state = openMainWindow(w, size, dark);
        QVERIFY(state);
        SelfUpdate *update = state->selfUpdate();
        QTRY_VERIFY(update->updateSize() > 0);
        QQuickItem *banner = nullptr;
        QTRY_VERIFY((banner = itemByName(content(w), u"updateBanner"_s)) && isShownOnScreen(banner));
        QQuickItem *title = itemByName(banner, u"updateTitle"_s);
        // Waits until the title carries the size.
        QTRY_VERIFY(title->property("text").toString().contains(u"3.0"_s));
        QTest::qWait(100);
        QStringList split;
        // 150 widths from 300 to 598 in steps of 2, each given 20 ms to lay out; every line
        // splitNumbers reports is kept with the width it came at.
        for (int width = 300; width <= 598; width += 2) {
            w.window()->resize(width, size.height());
            QTest::qWait(20);
            for (const QString &line : splitNumbers(banner))
                split << u"window %1 wide: %2"_s.arg(width).arg(line);
        }
        // Back to the row's own size before the title and the picture are checked.
        w.window()->resize(size);
        QTest::qWait(100);
        QVERIFY2(split.isEmpty(), qPrintable(split.join(u'\n')));
        QVERIFY(!title->property("truncated").toBool());
        const Look look{dark, Width::narrow};
        QVERIFY(!w.screenshot(u"update-offer-%1"_s.arg(size.width()), look).isEmpty());

        // The same button starts the download, and at 530 cancels it again.
        click(w, itemByName(banner, u"updateButton"_s));
        QTRY_VERIFY(update->updateProgress() > 0.02);
        const QStringList splitWhileLoading = splitNumbers(banner);
        QVERIFY2(splitWhileLoading.isEmpty(), qPrintable(splitWhileLoading.join(u'\n')));
        QVERIFY(!w.screenshot(u"update-download-%1"_s.arg(size.width()), look).isEmpty());
        click(w, itemByName(banner, u"updateButton"_s));
        QTRY_VERIFY(!update->isDownloadingUpdate());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Black, the caller's name in the middle, the red button near the bottom; a press hangs up
    // and closes the page.
    void callScreen_data() { looks_data(); }
    void callScreen()
    {
        QFETCH(Look, look);
        QmlWindow w;
        QVERIFY(openMainWindow(w, sizeOf(look.width), look.dark));
        // Pushed over the contacts page without a transition, with a caller name and a call id.
        QObject *page = Navigator::instance()->push(u"/call"_s, {{u"receiverName"_s, u"Алиса Воронцова"_s},
                                                                 {u"callId"_s, u"call-1"_s}}, Navigator::Immediate);
        QVERIFY(page);
        auto *call = page->findChild<QObject *>(u"callScreenState"_s);
        QVERIFY(call);
        QQuickItem *pageItem = qobject_cast<QQuickItem *>(page);
        QTRY_VERIFY(shownItemWithText(pageItem, u"Алиса Воронцова"_s));
        QQuickItem *button = itemByName(pageItem, u"hangUpButton"_s);
        QVERIFY(button);
        const QRectF place = button->mapRectToItem(pageItem, QRectF(0, 0, button->width(), button->height()));
        // Exact: the button's bottom is 50 above the page's bottom and its centre on the page's
        // middle.
        QCOMPARE(pageItem->height() - place.bottom(), 50.0);
        QCOMPARE(place.center().x(), pageItem->width() / 2);
        // The white call-end symbol on the red circle.
        QQuickItem *symbol = button->property("contentItem").value<QQuickItem *>();
        QVERIFY(symbol);
        // Status 1 is Image.Ready: the symbol has loaded before the pixels are read.
        QTRY_COMPARE(symbol->property("status").toInt(), 1 /* Image.Ready */);
        QVERIFY(!w.screenshot(u"call-screen"_s, look).isEmpty());
        // A fresh grab of the whole window; its pixels are read in scene coordinates.
        const QImage picture = w.window()->grabWindow();
        // The button's rectangle shrunk by 12 on each side, so only its middle is counted and the
        // edge of the circle is left out.
        const QRect inner = button->mapRectToScene(QRectF(12, 12, button->width() - 24, button->height() - 24))
                                .toRect();
        int white = 0;
        // Pixels whose grey value is over 220 count as white; more than 100 of them must be found.
        for (int y = inner.top(); y <= inner.bottom(); ++y) {
            for (int x = inner.left(); x <= inner.right(); ++x)
                white += qGray(picture.pixel(x, y)) > 220 ? 1 : 0;
        }
        QVERIFY2(white > 100, qPrintable(u"%1 white pixels on the button"_s.arg(white)));
        click(w, button);
        // Checked straight after the click, before the page closes.
        QVERIFY(call->property("hungUp").toBool());
        QTRY_COMPARE(Navigator::instance()->routeObserver()->currentRoute(), u"/contacts"_s);

        // Without a name the page says who in general.
        QObject *unnamed = Navigator::instance()->push(u"/call"_s, {{u"callId"_s, u"call-2"_s}}, Navigator::Immediate);
        QVERIFY(unnamed);
        QTRY_VERIFY(shownItemWithText(qobject_cast<QQuickItem *>(unnamed), u"Пользователь"_s));
        // The unnamed page is popped again so the window ends on /contacts.
        QVERIFY(Navigator::instance()->pop(Navigator::Immediate));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // A caller's name from the service with many line breaks, or long and without blanks, stays
    // in the page and clear of the hang-up button.
    void hostileCallerNames_data()
    {
        QTest::addColumn<Look>("look");
        QTest::addColumn<QString>("name");
        // Forty lines, each "Алиса" with a line break.
        const QString breaks = u"Алиса\n"_s.repeated(40);
        // 3000 copies of one letter, with no place to break the line.
        const QString unbroken = QString(3000, u'Щ');
        // Two looks times two names gives four rows.
        for (const Look &look : {Look{false, Width::narrow}, Look{true, Width::wide}}) {
            QTest::addRow("line breaks %s", qPrintable(look.suffix())) << look << breaks;
            QTest::addRow("no blanks %s", qPrintable(look.suffix())) << look << unbroken;
        }
    }
    void hostileCallerNames()
    {
        QFETCH(Look, look);
        QFETCH(QString, name);
        QmlWindow w;
        QVERIFY(openMainWindow(w, sizeOf(look.width), look.dark));
        auto *page = qobject_cast<QQuickItem *>(Navigator::instance()->push(
            u"/call"_s, {{u"receiverName"_s, name}, {u"callId"_s, u"call-3"_s}}, Navigator::Immediate));
        QVERIFY(page);
        QQuickItem *label = itemByName(page, u"callerName"_s);
        QQuickItem *button = itemByName(page, u"hangUpButton"_s);
        QVERIFY(label && button);
        QTRY_VERIFY(label->isVisible() && label->width() > 0);
        const QRectF shown = label->mapRectToItem(page, QRectF(0, 0, label->width(), label->height()));
        const QRectF hangUp = button->mapRectToItem(page, QRectF(0, 0, button->width(), button->height()));
        // The label starts inside the page and ends above the button's top.
        QVERIFY2(shown.top() >= 0 && shown.bottom() < hangUp.top(),
                 qPrintable(u"name %1..%2, button from %3"_s.arg(shown.top()).arg(shown.bottom()).arg(hangUp.top())));
        // The data tag without its last space-separated word, with spaces turned to dashes: "line
        // breaks" plus the suffix gives "call-screen-line-breaks".
        QVERIFY(!w.screenshot(u"call-screen-"_s + QString::fromLatin1(QTest::currentDataTag()).section(u' ', 0, -2).replace(u' ', u'-'),
                              look).isEmpty());
        // The call page is popped before the next row.
        QVERIFY(Navigator::instance()->pop(Navigator::Immediate));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }
};

// Creates the application and runs every private slot of the class.
QTEST_MAIN(TstProfileViews)
#include "tst_profile_views.moc"
