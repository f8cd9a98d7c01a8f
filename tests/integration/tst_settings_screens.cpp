/*
 * Integration tests for the settings menu and the own-profile screen states on a device signed in
 * at the local service. They cover the admin card, name lines and initials, avatar source choice,
 * height reports around the avatar toggle, copying profile rows, a single sign-out, and picking
 * and uploading an avatar. `initTestCase` starts the harness and points preferences and the local
 * database at one temporary folder, which also holds the test images. `init` clears faults,
 * records and snack bars, installs a fresh scripted file picker and creates a new device; each
 * test signs in and serves its own profile before building a screen through `screen<>`, which
 * attaches the provider and the measuring flag.
 */
#include "await_task.h"
#include "scripted_file_picker.h"
#include "service_harness.h"
#include "signed_in_device.h"

#include "core/service_url.h"
#include "data/datasources/local_db_service.h"
#include "platform/preferences.h"
#include "presentation/screens/my_profile_screen.h"
#include "presentation/screens/settings_screen.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// A null QString becomes JSON null, so the service serves the field as null; any other string is
// sent as text.
QJsonValue orNull(const QString &text)
{
    return text.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

// The settings menu's and the own profile's states on a device signed in at the local service;
// the clipboard is the X server's.
class TstSettingsScreens : public QObject
{
    Q_OBJECT

private:
    ServiceHarness m_harness;
    // Holds the preferences file, the database folder and the test images; it is removed when the
    // test object is destroyed.
    QTemporaryDir m_folder;
    std::unique_ptr<SignedInDevice> m_device;
    // Replaced in every `init`, so queued answers and recorded requests never carry over between
    // tests.
    std::shared_ptr<ScriptedFilePicker> m_picker;

    AuthProvider *auth() const { return m_device->auth.get(); }

    // With `measures` false, the state reports no heights at all (see `noHeightWithoutAHost`).
    template<typename State> std::unique_ptr<State> screen(bool measures = false)
    {
        auto state = std::make_unique<State>();
        state->setAuthProvider(auth());
        state->setMeasuresHeight(measures);
        return state;
    }

    // Writes a 64×64 PNG; if saving fails it returns a null string, which callers treat as "no
    // file".
    QString image(const QString &name)
    {
        QImage picture(64, 64, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QString path = m_folder.filePath(name);
        return picture.save(path, "PNG") ? path : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_harness.start());
        QVERIFY(m_folder.isValid());
        // Preferences and the database live in the temporary folder, so each run starts from empty
        // files.
        Preferences::setInstance(std::make_shared<Preferences>(m_folder.filePath(u"prefs.json"_s)));
        QVERIFY(QDir(m_folder.path()).mkpath(u"db"_s));
        LocalDbService::setDatabaseFolder(m_folder.filePath(u"db"_s));
        SnackBarQueue::instance()->setDelays(60000, 1);
    }

    void init()
    {
        m_harness.service().clearFaults();
        m_harness.clearRecords();
        SnackBarQueue::instance()->clear();
        // Every test starts with an empty answer queue.
        m_picker = ScriptedFilePicker::install();
        m_device = std::make_unique<SignedInDevice>();
    }

    void cleanup() { m_device.reset(); }

    // --- the menu ---

    void adminCardOnlyForTheAdministrator_data()
    {
        QTest::addColumn<QJsonValue>("id");
        QTest::addColumn<bool>("shown");
        // Only id 1 shows the card; any other id, or none, hides it.
        QTest::newRow("the administrator") << QJsonValue(1) << true;
        QTest::newRow("another user") << QJsonValue(2) << false;
        QTest::newRow("no id") << QJsonValue(QJsonValue::Null) << false;
    }
    void adminCardOnlyForTheAdministrator()
    {
        QFETCH(QJsonValue, id);
        QFETCH(bool, shown);
        m_device->signIn(m_harness, m_harness.createUser());
        m_device->showProfile(m_harness, {{u"id"_s, id}, {u"username"_s, u"someone"_s}});
        const auto settings = screen<SettingsScreenState>();
        QCOMPARE(settings->showsAdminCard(), shown);
    }

    // The name line of each screen and the initials, from what the service holds.
    void header_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("settingsName");
        QTest::addColumn<QString>("profileName");
        QTest::addColumn<QString>("initials");
        QTest::addColumn<QString>("usernameLine");
        QTest::newRow("first and last") << u"Анна"_s << u"Петрова"_s << u"anna"_s << u"Анна Петрова"_s
                                        << u"Анна Петрова"_s << u"АП"_s << u"@anna"_s;
        // Padding is trimmed before the name and the initial are taken.
        QTest::newRow("first only, padded") << u"  Анна "_s << QString() << u"anna"_s << u"Анна"_s << u"Анна"_s
                                            << u"А"_s << u"@anna"_s;
        // Without names, the menu falls back to the user name while the profile shows "Имя не
        // указано". The initial "B" is the user name's first letter in upper case.
        QTest::newRow("no names: the user name") << QString() << QString() << u"bob_1"_s << u"bob_1"_s
                                                 << u"Имя не указано"_s << u"B"_s << u"@bob_1"_s;
        QTest::newRow("blank names: the user name") << u"  "_s << u" "_s << u"bob_1"_s << u"bob_1"_s
                                                    << u"Имя не указано"_s << u"B"_s << u"@bob_1"_s;
        // With nothing at all, the menu shows "User" and the initial "U", and the username line is
        // empty rather than "@".
        QTest::newRow("nothing at all") << QString() << QString() << QString() << u"User"_s << u"Имя не указано"_s
                                        << u"U"_s << QString();
        // The initials come from the first two words of the full name, upper-cased ("мария анна"
        // gives "МА"), not from the first and last names.
        QTest::newRow("three words give two") << u"мария анна"_s << u"Ли"_s << u"m"_s << u"мария анна Ли"_s
                                              << u"мария анна Ли"_s << u"МА"_s << u"@m"_s;
        // Markup is kept as plain text, so its first character "<" becomes the initial.
        QTest::newRow("markup stays text") << u"<b>Бо</b>"_s << QString() << u"b"_s << u"<b>Бо</b>"_s
                                           << u"<b>Бо</b>"_s << u"<"_s << u"@b"_s;
    }
    void header()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, username);
        m_device->signIn(m_harness, m_harness.createUser());
        m_device->showProfile(m_harness, {{u"id"_s, 7},
                                          {u"username"_s, orNull(username)},
                                          {u"first_name"_s, orNull(first)},
                                          {u"last_name"_s, orNull(last)}});
        const auto settings = screen<SettingsScreenState>();
        const auto profile = screen<MyProfileScreenState>();
        // QTEST compares each value with the named column of the current data row.
        QTEST(settings->nameLine(), "settingsName");
        QTEST(profile->nameLine(), "profileName");
        QTEST(settings->initials(), "initials");
        QTEST(profile->initials(), "initials");
        QTEST(settings->usernameLine(), "usernameLine");
    }

    void avatarSource_data()
    {
        QTest::addColumn<QString>("fileId");
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<ProfileHeaderState::AvatarKind>("kind");
        // A service file id wins over a stored local file.
        QTest::newRow("address and file: the address") << u"f1"_s << u"me.png"_s
                                                       << ProfileHeaderState::AvatarKind::NetworkAvatar;
        QTest::newRow("only the file") << QString() << u"me.png"_s << ProfileHeaderState::AvatarKind::FileAvatar;
        QTest::newRow("neither: initials") << QString() << QString() << ProfileHeaderState::AvatarKind::InitialsAvatar;
    }
    void avatarSource()
    {
        QFETCH(QString, fileId);
        QFETCH(QString, localPath);
        QFETCH(ProfileHeaderState::AvatarKind, kind);
        m_device->signIn(m_harness, m_harness.createUser());
        // Swaps the bare name for the full path of the written image. The second check stores a
        // path only when the image was saved.
        if (!localPath.isNull())
            localPath = image(localPath);
        if (!localPath.isNull())
            m_device->storage->values.insert(StorageKeys::avatarPath, localPath);
        m_device->showProfile(m_harness, {{u"id"_s, 7}, {u"avatar_file_id"_s, orNull(fileId)}});
        const auto profile = screen<MyProfileScreenState>();
        QCOMPARE(profile->avatarKind(), kind);
        // A network avatar's address is the service base plus "/media/" plus the file id.
        QCOMPARE(profile->avatarUrl(), kind == ProfileHeaderState::AvatarKind::NetworkAvatar
                                           ? ServiceUrl::baseUrl() + u"/media/f1"_s
                                           : QString());
        QCOMPARE(profile->avatarFile(), kind == ProfileHeaderState::AvatarKind::FileAvatar
                                            ? QUrl::fromLocalFile(localPath)
                                            : QUrl());
    }

    // A local avatar file that went away, or is no picture, leaves the initials to show.
    void unreadableLocalAvatar()
    {
        m_device->signIn(m_harness, m_harness.createUser());
        // The file was never written; the kind stays FileAvatar because a path is stored, and only
        // the file URL comes back empty.
        m_device->storage->values.insert(StorageKeys::avatarPath, m_folder.filePath(u"gone.png"_s));
        m_device->showProfile(m_harness, {{u"id"_s, 7}});
        const auto profile = screen<MyProfileScreenState>();
        QCOMPARE(profile->avatarKind(), ProfileHeaderState::AvatarKind::FileAvatar);
        QCOMPARE(profile->avatarFile(), QUrl());
    }

    // The service's file id is one path segment of the address, whatever it holds.
    void avatarFileIdIsOneSegment()
    {
        m_device->signIn(m_harness, m_harness.createUser());
        m_device->showProfile(m_harness, {{u"id"_s, 7}, {u"avatar_file_id"_s, u"../x/y?z#w"_s}});
        // "/", "?" and "#" are percent-encoded and the dots are kept, so "../x/y?z#w" becomes
        // "..%2Fx%2Fy%3Fz%23w".
        QCOMPARE(auth()->avatarUrl(), std::optional(ServiceUrl::baseUrl() + u"/media/..%2Fx%2Fy%3Fz%23w"_s));
        // Parsing the address back shows that QUrl sees a single path segment after "/media/".
        QCOMPARE(QUrl(*auth()->avatarUrl()).path(QUrl::FullyEncoded), u"/media/..%2Fx%2Fy%3Fz%23w"_s);
    }

    // Before the first tap on the avatar every layout reports its own height; after it the
    // height measured before the tap, even when the content grows.
    void heightReports()
    {
        m_device->signIn(m_harness, m_harness.createUser());
        // Both screens share the `ProfileHeaderState` base, so one sequence checks each.
        for (const bool settingsScreen : {true, false}) {
            std::unique_ptr<ProfileHeaderState> state;
            if (settingsScreen)
                state = screen<SettingsScreenState>(true);
            else
                state = screen<MyProfileScreenState>(true);
            QSignalSpy reports(state.get(), &ProfileHeaderState::heightMeasured);
            state->layoutDone(400);
            state->layoutDone(420);
            QCOMPARE(reports.size(), 2);
            // Before any tap, each layout is reported as measured: 400, then 420.
            QCOMPARE(reports.at(0).first().toDouble(), 400.0);
            QCOMPARE(reports.at(1).first().toDouble(), 420.0);

            state->toggleAvatar();
            QVERIFY(state->isAvatarExpanded());
            state->layoutDone(900); // the avatar spans the width now
            state->toggleAvatar();
            QVERIFY(!state->isAvatarExpanded());
            state->layoutDone(440); // a refreshed profile added a line
            QCOMPARE(reports.size(), 4);
            // Once tapped, every report carries 420, the last height measured before the tap,
            // whether the avatar is expanded (900) or the content has grown (440).
            QCOMPARE(reports.at(2).first().toDouble(), 420.0);
            QCOMPARE(reports.at(3).first().toDouble(), 420.0);
        }
    }

    void noHeightWithoutAHost()
    {
        m_device->signIn(m_harness, m_harness.createUser());
        // Without height measuring, layouts produce no signal.
        const auto state = screen<SettingsScreenState>(false);
        QSignalSpy reports(state.get(), &ProfileHeaderState::heightMeasured);
        state->layoutDone(400);
        QVERIFY(reports.isEmpty());
    }

    // A tap before anything was measured has nothing to keep: nothing is reported.
    void tapBeforeTheFirstLayoutReportsNothing()
    {
        m_device->signIn(m_harness, m_harness.createUser());
        const auto state = screen<MyProfileScreenState>(true);
        QSignalSpy reports(state.get(), &ProfileHeaderState::heightMeasured);
        state->toggleAvatar();
        // No layout preceded the tap, so there is no height to keep and this 300 is not reported
        // either.
        state->layoutDone(300);
        QVERIFY(reports.isEmpty());
    }

    // --- the own profile's rows ---

    void copyRows_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("copied"); // null: nothing
        QTest::addColumn<QString>("snack");
        // Row indexes are fixed: 0 id, 1 about, 2 phone, 3 e-mail, 4 public key.
        QTest::newRow("id") << 0 << u"42"_s << u"ID пользователя скопирован в буфер обмена"_s;
        // An empty "about" counts as not set: it is not copyable and reads "Не указано".
        QTest::newRow("empty about") << 1 << QString() << QString();
        QTest::newRow("phone") << 2 << u"+7 900 000-00-00"_s << u"Номер телефона скопирован в буфер обмена"_s;
        QTest::newRow("no e-mail") << 3 << QString() << QString();
        // A missing key still copies its shown placeholder text.
        QTest::newRow("no key: its text") << 4 << u"Отсутствует"_s << u"Публичный E2EE ключ скопирован в буфер обмена"_s;
    }
    void copyRows()
    {
        QFETCH(int, row);
        QFETCH(QString, copied);
        QFETCH(QString, snack);
        m_device->signIn(m_harness, m_harness.createUser());
        m_device->showProfile(m_harness, {{u"id"_s, 42},
                                          {u"username"_s, u"me"_s},
                                          {u"about"_s, u""_s},
                                          {u"phone"_s, u"+7 900 000-00-00"_s}});
        const auto profile = screen<MyProfileScreenState>();
        const QVariantMap shown = profile->infoRows().at(row).toMap();
        QCOMPARE(shown.value(u"copyable"_s).toBool(), !copied.isNull());
        if (copied.isNull())
            QCOMPARE(shown.value(u"value"_s).toString(), u"Не указано"_s);

        // Seeding the clipboard shows whether a row copied nothing: the text must still be
        // "before".
        QGuiApplication::clipboard()->setText(u"before"_s);
        profile->copyRow(row);
        QCOMPARE(QGuiApplication::clipboard()->text(), copied.isNull() ? u"before"_s : copied);
        SnackBarQueue *snacks = SnackBarQueue::instance();
        QCOMPARE(snacks->showing(), !snack.isNull());
        if (!snack.isNull()) {
            QCOMPARE(snacks->text(), snack);
            // Copy confirmations stay 2000 ms; avatar errors use 4000 ms.
            QCOMPARE(snacks->displayMs(), 2000);
        }
    }

    // --- sign-out ---

    // The row is busy while the sign-out runs and a second tap starts nothing.
    void signOutOnceWhileBusy()
    {
        m_device->signIn(m_harness, m_harness.createUser());
        // The 200 ms delay keeps the sign-out running when the second tap arrives.
        m_harness.setDelay(u"/auth/logout"_s, 200);
        const auto settings = screen<SettingsScreenState>();
        QVERIFY(!settings->isSigningOut());
        settings->signOut();
        QVERIFY(settings->isSigningOut());
        settings->signOut();
        QVERIFY(QTest::qWaitFor([&] { return !settings->isSigningOut(); }, 10000));
        QCOMPARE(m_harness.requests(u"POST"_s, u"/auth/logout"_s).size(), 1);
        // After sign-out the provider holds no user id.
        QCOMPARE(auth()->userId(), std::nullopt);
    }

    // --- the avatar ---

    void pickAvatarUploadsIt()
    {
        m_device->signIn(m_harness, m_harness.createUser());
        const QString path = image(u"avatar.png"_s);
        // The picker hands this path to the screen's next file request.
        m_picker->answers.enqueue(path);
        const auto profile = screen<MyProfileScreenState>();
        awaitTask(profile->runPickAvatar());

        QCOMPARE(m_picker->requests.size(), 1);
        QCOMPARE(m_picker->requests.first().purpose, u"avatar"_s);
        QVERIFY(!m_picker->requests.first().nameFilters.isEmpty());
        const auto uploads = m_harness.requests(u"POST"_s, u"/media/v2/upload"_s);
        QCOMPARE(uploads.size(), 1);
        // The multipart body carries the "purpose" field with the value "avatar".
        QVERIFY(uploads.first().body.contains("name=\"purpose\"\r\n\r\navatar\r\n"));
        const auto puts = m_harness.requests(u"PUT"_s, u"/users/me/avatar"_s);
        QCOMPARE(puts.size(), 1);
        // The file id the avatar update sent is the one the screen's address must end with.
        const QString fileId = puts.first().json().value(u"avatar_file_id"_s).toString();
        QVERIFY(!fileId.isEmpty());
        QCOMPARE(profile->avatarUrl(), ServiceUrl::baseUrl() + u"/media/"_s + fileId);
        // A successful upload stores the picked local path.
        QCOMPARE(auth()->avatarPath(), std::optional(path));
        QVERIFY(!SnackBarQueue::instance()->showing());
    }

    void avatarFailures_data()
    {
        QTest::addColumn<QString>("file");   // in the temporary folder; "" cancels
        QTest::addColumn<QString>("fault");  // the path that fails with 500
        QTest::addColumn<bool>("uploaded");
        QTest::addColumn<bool>("snack");
        QTest::newRow("cancelled") << QString() << QString() << false << false;
        // A refused upload was still sent, so it counts as uploaded.
        QTest::newRow("upload refused") << u"avatar.png"_s << u"/media/v2/upload"_s << true << true;
        // Here the upload succeeds and the following avatar update is refused.
        QTest::newRow("avatar refused") << u"avatar.png"_s << u"/users/me/avatar"_s << true << true;
        // Files that are no image, or that do not exist, never reach the upload, yet they show the
        // error snack.
        QTest::newRow("not an image") << u"notes.txt"_s << QString() << false << true;
        QTest::newRow("cannot be read") << u"missing.png"_s << QString() << false << true;
    }
    void avatarFailures()
    {
        QFETCH(QString, file);
        QFETCH(QString, fault);
        QFETCH(bool, uploaded);
        QFETCH(bool, snack);
        m_device->signIn(m_harness, m_harness.createUser());
        // `avatar.png` and `notes.txt` are written each run; `missing.png` never exists.
        image(u"avatar.png"_s);
        QFile notes(m_folder.filePath(u"notes.txt"_s));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("just some words, no picture");
        notes.close();
        // An empty file name queues nullopt, which the picker returns as a cancel.
        m_picker->answers.enqueue(file.isEmpty() ? std::nullopt : std::optional(m_folder.filePath(file)));
        if (!fault.isEmpty())
            m_harness.failNext(fault, 500);
        const auto profile = screen<MyProfileScreenState>();
        awaitTask(profile->runPickAvatar());

        QCOMPARE(m_harness.requests(u"POST"_s, u"/media/v2/upload"_s).size(), uploaded ? 1 : 0);
        // No failure, cancel included, stores a local avatar path.
        QCOMPARE(auth()->avatarPath(), std::nullopt);
        QCOMPARE(SnackBarQueue::instance()->showing(), snack);
        if (snack) {
            QCOMPARE(SnackBarQueue::instance()->text(), u"Ошибка загрузки аватарки"_s);
            QCOMPARE(SnackBarQueue::instance()->displayMs(), 4000);
        }
    }

    // A screen closed while the upload runs shows nothing when it ends.
    void closedScreenShowsNothing()
    {
        m_device->signIn(m_harness, m_harness.createUser());
        m_picker->answers.enqueue(image(u"avatar.png"_s));
        m_harness.failNext(u"/users/me/avatar"_s, 500);
        auto profile = screen<MyProfileScreenState>();
        // The pick is started, then the screen is destroyed before the task is awaited.
        QCoro::Task<void> picking = profile->runPickAvatar();
        profile.reset();
        awaitTask(std::move(picking));
        // The refused avatar update still went out, yet no snack followed.
        QCOMPARE(m_harness.requests(u"PUT"_s, u"/users/me/avatar"_s).size(), 1);
        QVERIFY(!SnackBarQueue::instance()->showing());
    }
};

QTEST_MAIN(TstSettingsScreens)
#include "tst_settings_screens.moc"
