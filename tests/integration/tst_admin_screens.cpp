/*
 * Drives the administration panel and broadcast screen states against the local test service,
 * signed in as the administrator. initTestCase starts the service once, creates the administrator
 * and three ordinary users, and installs a scripted file picker. init clears injected faults and
 * the snack bar, then signs in again, which wipes the request record, so each test counts only its
 * own requests. Some tests feed JSON straight to the static parsing and validating helpers. The
 * others await the screen tasks and compare the requests the service recorded, the snack bar text,
 * the emitted signals and the state left behind.
 */
#include "await_task.h"
#include "scripted_file_picker.h"
#include "service_harness.h"
#include "signed_in_device.h"

#include "presentation/screens/admin_broadcast_screen.h"
#include "presentation/screens/admin_panel_screen.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QImage>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Text of the snack bar now on screen, or an empty string when none is showing, so a test can
// compare with QString() to prove nothing was shown.
QString snack()
{
    SnackBarQueue *queue = SnackBarQueue::instance();
    return queue->showing() ? queue->text() : QString();
}

// Card ids in list order, with -1 for a card without an id. A whole list can then be compared at
// once, as in cards, where {5, 3, -1, 2, 6} also pins the order and the row with a text id.
QList<qint64> cardIds(const QList<AdminPanelScreenState::Card> &cards)
{
    QList<qint64> ids;
    for (const auto &card : cards)
        ids.append(card.id.value_or(-1));
    return ids;
}

} // namespace

// The administration screens against the local service, signed in as the administrator.
class TstAdminScreens : public QObject
{
    Q_OBJECT

private:
    // Started once for the run. Its request record is cleared at every sign-in, so the counts in a
    // test start from that test's own sign-in.
    ServiceHarness m_harness;
    // Holds the PNG that the avatar test writes and hands to the picker.
    QTemporaryDir m_folder;
    // A new device for each sign-in; panel() hands its auth provider to the panel state.
    std::unique_ptr<SignedInDevice> m_device;
    // Shared with the installed picker: changeAvatar takes the queued answers in order, and a
    // nullopt answer is a cancelled pick.
    std::shared_ptr<ScriptedFilePicker> m_picker;
    ServiceHarness::TestUser m_admin;
    ServiceHarness::TestUser m_anna;
    ServiceHarness::TestUser m_boris;
    ServiceHarness::TestUser m_vera;

    // Gives the state the signed-in device's auth provider through its "authProvider" property,
    // then awaits the first load. So every state returned here has already sent one GET
    // /admin/users, and tests expect later reloads to bring the count to 2, then 3.
    std::unique_ptr<AdminPanelScreenState> panel()
    {
        auto state = std::make_unique<AdminPanelScreenState>();
        state->setProperty("authProvider", QVariant::fromValue(m_device->auth.get()));
        awaitTask(state->loadUsers());
        return state;
    }
    // No auth provider is set here; the state loads its users once before it is returned, and
    // nonAdmin builds one without this first load.
    std::unique_ptr<AdminBroadcastScreenState> broadcast()
    {
        auto state = std::make_unique<AdminBroadcastScreenState>();
        awaitTask(state->loadUsers());
        return state;
    }
    // The record is cleared after signing in, so the sign-in's own requests never count in a
    // test's comparisons.
    void signInAs(const ServiceHarness::TestUser &user)
    {
        m_device = std::make_unique<SignedInDevice>();
        m_device->signIn(m_harness, user);
        m_harness.clearRecords();
    }
    // Requests recorded since the last sign-in for this method and path.
    QList<devservice::RecordedRequest> sent(const QString &method, const QString &path) const
    {
        return m_harness.requests(method, path);
    }

private slots:
    // Runs once: the service and the temporary folder must be usable before any user is created.
    void initTestCase()
    {
        QVERIFY(m_harness.start());
        QVERIFY(m_folder.isValid());
        // Sets the snack bar queue's two delays once for the whole run; init empties the queue
        // before each test.
        SnackBarQueue::instance()->setDelays(60000, 1);
        m_picker = ScriptedFilePicker::install();
        m_admin = m_harness.createUser({.username = u"admin"_s, .admin = true});
        m_anna = m_harness.createUser({.username = u"anna"_s, .firstName = u"Анна"_s, .lastName = u"Петрова"_s});
        // Boris has no last name and Vera a one-letter one, so edit and card tests see profiles of
        // different shapes.
        m_boris = m_harness.createUser({.username = u"boris"_s, .firstName = u"Борис"_s, .lastName = QString()});
        m_vera = m_harness.createUser({.username = u"vera"_s, .firstName = u"Вера"_s, .lastName = u"Н"_s});
    }
    void init()
    {
        // Faults are cleared first so that a failNext left unused by an earlier test cannot hit
        // this test's requests.
        m_harness.service().clearFaults();
        SnackBarQueue::instance()->clear();
        signInAs(m_admin);
    }

    // The title and initials cardOf builds from the two name fields. "Unknown", JSON null and the
    // text "null" all count as no name and give the no-name title and its initials, while the
    // capitalised "Null" is kept as a real name.
    void names_data()
    {
        QTest::addColumn<QJsonObject>("user");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("initials");
        // Id and username stay fixed, so only the two name fields vary between rows.
        const auto user = [](QJsonValue first, QJsonValue last) {
            return QJsonObject{{u"id"_s, 7}, {u"username"_s, u"ivan"_s}, {u"first_name"_s, first}, {u"last_name"_s, last}};
        };
        QTest::newRow("Unknown and null") << user(u"Unknown"_s, QJsonValue::Null) << u"Без имени"_s << u"БИ"_s;
        // An empty first name with a null last name falls back to "@" and the username, with "?"
        // as initials.
        QTest::newRow("empty and null") << user(u""_s, QJsonValue::Null) << u"@ivan"_s << u"?"_s;
        QTest::newRow("null and null") << user(QJsonValue::Null, QJsonValue::Null) << u"Без имени"_s << u"БИ"_s;
        QTest::newRow("uncnown surname") << user(u"Иван"_s, u"UNCNOWN"_s) << u"Иван"_s << u"И"_s;
        QTest::newRow("text null") << user(u"null"_s, u"null"_s) << u"Без имени"_s << u"БИ"_s;
        QTest::newRow("Null is a name") << user(u"Null"_s, u"Смит"_s) << u"Null Смит"_s << u"NС"_s;
        // Spaces inside the title stay as given and the outer ones are dropped. Initials come from
        // the first two words, upper-cased: "анна мария" gives "АМ".
        QTest::newRow("three words") << user(u"анна мария"_s, u"  ли  "_s) << u"анна мария   ли"_s << u"АМ"_s;
        QTest::newRow("markup stays text") << user(u"<b>Ян</b>"_s, u""_s) << u"<b>Ян</b>"_s << u"<"_s;
        // Each initial is the whole leading emoji, skin-tone modifier included, not one code unit
        // of it.
        QTest::newRow("emoji first") << user(u"😀Смайл"_s, u"👍🏽Ок"_s) << u"😀Смайл 👍🏽Ок"_s << u"😀👍🏽"_s;
    }
    void names()
    {
        QFETCH(QJsonObject, user);
        QFETCH(QString, title);
        QFETCH(QString, initials);
        // cardOf is static and needs no service, so these rows run without any request.
        const AdminPanelScreenState::Card card = AdminPanelScreenState::cardOf(user);
        QCOMPARE(card.title, title);
        QCOMPARE(card.initials, initials);
    }

    // Blocked is the number 1 only; the administrator has no card; a row without an integer
    // id has no actions; the service's order stays.
    void cards()
    {
        // Only id 5 with is_blocked 1 becomes blocked; id 3 with JSON true does not. Id 1 is left
        // out, and the text id "4" gives a card with no id. Two rows test how avatar file ids end
        // up in a URL.
        const QJsonArray list{
            QJsonObject{{u"id"_s, 5}, {u"is_blocked"_s, 1}},
            QJsonObject{{u"id"_s, 1}, {u"is_blocked"_s, 0}},
            QJsonObject{{u"id"_s, 3}, {u"is_blocked"_s, true}},
            QJsonObject{{u"id"_s, u"4"_s}},
            QJsonObject{{u"id"_s, 2}, {u"avatar_file_id"_s, u"a/../b?c"_s}},
            QJsonObject{{u"id"_s, 6}, {u"avatar_file_id"_s, u".."_s}},
        };
        const QList<AdminPanelScreenState::Card> cards = AdminPanelScreenState::cardsOf(list);
        // Traced: 5 stays, 1 is dropped, 3 stays, the text "4" becomes -1, then 2 and 6 follow in
        // the service's order.
        QCOMPARE(cardIds(cards), (QList<qint64>{5, 3, -1, 2, 6}));
        QCOMPARE(cards[0].blocked, true);
        QCOMPARE(cards[1].blocked, false);
        // cards[3] is the row with id 2. Its avatar id is percent-encoded as one path segment
        // under /media/, so "/", ".." and "?" cannot change the path.
        QCOMPARE(cards[3].avatarUrl.toString(QUrl::FullyEncoded), m_harness.baseUrlText() + u"/media/a%2F..%2Fb%3Fc"_s);
        // An avatar id of ".." gives no avatar URL at all.
        QVERIFY(cards[4].avatarUrl.isEmpty());
    }

    // An id in a list of the service: only a whole number in the 64-bit range is one, taken
    // exactly; anything else has no actions and cannot be chosen.
    void listIds_data()
    {
        // Each row's text is parsed as the JSON id of one user row. The last two columns give
        // whether it counts as an id and, if so, its exact value.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("isId");
        QTest::addColumn<qint64>("id");
        QTest::newRow("small") << QByteArray("7") << true << qint64(7);
        // 2^53 + 1 cannot be held exactly by a double, so this row shows the id is read as an
        // integer and not through a double.
        QTest::newRow("2^53 + 1") << QByteArray("9007199254740993") << true << qint64(9007199254740993);
        QTest::newRow("2^63 - 1") << QByteArray("9223372036854775807") << true << std::numeric_limits<qint64>::max();
        QTest::newRow("2^63") << QByteArray("9223372036854775808") << false << qint64(0);
        QTest::newRow("5e30") << QByteArray("5e30") << false << qint64(0);
        QTest::newRow("-5e30") << QByteArray("-5e30") << false << qint64(0);
        QTest::newRow("fraction") << QByteArray("1.5") << false << qint64(0);
        QTest::newRow("text") << QByteArray("\"7\"") << false << qint64(0);
    }

    void listIds()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, isId);
        QFETCH(qint64, id);
        // The id is built as JSON text so the number goes through the real parser, as a service
        // answer would.
        const QJsonArray list = QJsonDocument::fromJson("[{\"id\": " + json + ", \"username\": \"u\"}]").array();
        QCOMPARE(list.size(), 1);
        const QList<AdminBroadcastScreenState::User> offered = AdminBroadcastScreenState::usersOf(list);
        // usersOf leaves out a row without a valid id, so the broadcast list never offers it.
        QCOMPARE(offered.size(), isId ? 1 : 0);
        const AdminPanelScreenState::Card card = AdminPanelScreenState::cardOf(list[0].toObject());
        QCOMPARE(card.id.has_value(), isId);
        if (isId) {
            QCOMPARE(offered[0].id, id);
            QCOMPARE(*card.id, id);
        }
    }

    void createValidators_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // An empty message means valid. A blank id is accepted, because the id is optional, and "
        // 42 " passes once trimmed.
        QTest::newRow("id empty") << "id" << "  " << QString();
        QTest::newRow("id number") << "id" << " 42 " << QString();
        QTest::newRow("id letters") << "id" << "12abc" << u"ID должен быть числом"_s;
        QTest::newRow("id fraction") << "id" << "1.5" << u"ID должен быть числом"_s;
        QTest::newRow("id past 64 bits") << "id" << "9223372036854775808" << u"ID должен быть числом"_s;
        QTest::newRow("id largest") << "id" << "9223372036854775807" << QString();
        QTest::newRow("username empty") << "username" << "" << u"Заполните юзернейм"_s;
        QTest::newRow("password five") << "password" << "abcde" << u"Минимум 6 символов"_s;
        // The length is counted after trimming: " abcde " has five characters left and fails.
        QTest::newRow("password five once trimmed") << "password" << " abcde " << u"Минимум 6 символов"_s;
        QTest::newRow("password six") << "password" << "abcdef" << QString();
        QTest::newRow("first name empty") << "first" << "" << u"Введите имя"_s;
    }
    void createValidators()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        using S = AdminPanelScreenState;
        // Any field name other than the first three goes to the first-name check.
        const QString got = field == u"id"_s     ? S::validateUserId(text)
            : field == u"username"_s             ? S::validateUsername(text)
            : field == u"password"_s             ? S::validatePassword(text)
                                                 : S::validateFirstName(text);
        QCOMPARE(got, message);
    }

    void loadsTheUsers()
    {
        auto state = panel();
        // panel() awaited the load, so loading must already be over here.
        QVERIFY(!state->isLoading());
        const QList<qint64> ids = cardIds(AdminPanelScreenState::cardsOf(state->userObjects()));
        QVERIFY(!ids.contains(m_admin.id));
        QVERIFY(ids.contains(m_anna.id) && ids.contains(m_boris.id));
        const auto get = sent(u"GET"_s, u"/admin/users"_s);
        // Exactly one, because init's sign-in cleared the record and panel() loaded once.
        QCOMPARE(get.size(), 1);
        QVERIFY(get[0].header("Authorization").startsWith("Bearer "));
    }

    void blockAndUnblock()
    {
        auto state = panel();
        // The reload after a change runs on its own once the task has ended, so the counts and the
        // blocked flag below are waited for with QTRY.
        awaitTask(state->changeBlocked(m_vera.id, true));
        QCOMPARE(snack(), u"Пользователь заблокирован"_s);
        QTRY_COMPARE(sent(u"GET"_s, u"/admin/users"_s).size(), 2);
        QTRY_VERIFY(!state->isLoading());
        // Also answers false when Vera's card is missing, so the later !blockedOf() check holds
        // only if the reload kept her in the list.
        const auto blockedOf = [&] {
            for (const auto &card : AdminPanelScreenState::cardsOf(state->userObjects()))
                if (card.id == m_vera.id)
                    return card.blocked;
            return false;
        };
        QVERIFY(blockedOf());
        // Cleared so that the next comparison sees the new message, not the one still showing.
        SnackBarQueue::instance()->clear();
        awaitTask(state->changeBlocked(m_vera.id, false));
        QCOMPARE(snack(), u"Пользователь разблокирован"_s);
        QTRY_COMPARE(sent(u"GET"_s, u"/admin/users"_s).size(), 3);
        QTRY_VERIFY(!blockedOf());

        // A refusal shows the service's reason in its text form and does not reload.
        SnackBarQueue::instance()->clear();
        // The service refuses to let the administrator block themself. The snack shows "Exception:
        // " followed by the service's detail.
        awaitTask(state->changeBlocked(m_admin.id, true));
        QCOMPARE(snack(), u"Ошибка изменения статуса: Exception: Нельзя заблокировать самого себя"_s);
        // Gives a reload that should not happen time to reach the service before the count is
        // checked.
        QTest::qWait(50);
        QCOMPARE(sent(u"GET"_s, u"/admin/users"_s).size(), 3);
    }

    void createUser_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("sendsId");
        // A blank id is left out of the body; a padded id is trimmed and sent as the integer 4242.
        QTest::newRow("no id") << u"   "_s << false;
        QTest::newRow("with id") << u" 4242 "_s << true;
    }
    void createUser()
    {
        QFETCH(QString, id);
        QFETCH(bool, sendsId);
        auto state = panel();
        // Set to the creation tab so the test can see a successful create switch back to tab 0.
        state->setProperty("currentTab", 1);
        const QString name = sendsId ? u"dana"_s : u"egor"_s;
        // Fields in order: id, username, password, first name and last name, padded with spaces to
        // show they are trimmed before sending.
        state->setCreateFields({id, u" "_s + name + u" "_s, u" secret1 "_s, u" Дана "_s, QString()});
        awaitTask(state->createUser());
        const auto post = sent(u"POST"_s, u"/admin/users"_s);
        QCOMPARE(post.size(), 1);
        const QJsonObject body = post[0].json();
        QCOMPARE(body.contains(u"id"_s), sendsId);
        if (sendsId)
            QCOMPARE(body.value(u"id"_s).toInteger(), 4242);
        QCOMPARE(body.value(u"username"_s).toString(), name);
        QCOMPARE(body.value(u"password"_s).toString(), u"secret1"_s);
        QCOMPARE(body.value(u"first_name"_s).toString(), u"Дана"_s);
        QCOMPARE(snack(), u"Пользователь успешно создан!"_s);
        // After a success the username and password fields are emptied; after a refusal they are
        // kept, as createRefusedOrInvalid shows.
        QCOMPARE(state->createFields().username, QString());
        QCOMPARE(state->createFields().password, QString());
        QCOMPARE(state->currentTab(), 0);
        QTRY_COMPARE(sent(u"GET"_s, u"/admin/users"_s).size(), 2);
        // Without an id the service picks one; with one it uses 4242.
        QVERIFY(m_harness.service().userIdByName(name) != 0);
        if (sendsId)
            QCOMPARE(m_harness.service().userIdByName(name), 4242);
    }

    void createRefusedOrInvalid()
    {
        auto state = panel();
        // A bad id stops the create before any request and puts the message into newUserIdError.
        const AdminPanelScreenState::CreateFields bad{u"12abc"_s, u"fedor"_s, u"secret1"_s, u"Фёдор"_s, QString()};
        state->setCreateFields(bad);
        awaitTask(state->createUser());
        QCOMPARE(state->newUserIdError(), u"ID должен быть числом"_s);
        QVERIFY(sent(u"POST"_s, u"/admin/users"_s).isEmpty());

        // A valid form whose username already exists, so the refusal comes from the service and
        // not from the validators.
        const AdminPanelScreenState::CreateFields taken{QString(), u"anna"_s, u"secret1"_s, u"Анна"_s, QString()};
        state->setCreateFields(taken);
        awaitTask(state->createUser());
        QCOMPARE(snack(), u"Ошибка создания: Exception: Пользователь с таким именем или ID уже существует"_s);
        // A refused create keeps the form as typed and sets isCreating back to false.
        QCOMPARE(state->createFields().username, u"anna"_s);
        QVERIFY(!state->isCreating());
    }

    void editProfile()
    {
        auto state = panel();
        QSignalSpy saved(state.get(), &AdminPanelScreenState::profileSaved);
        // beginEdit takes the id as text; this marks Boris's dialog as the open one, which
        // profileSaved depends on.
        state->beginEdit(QString::number(m_boris.id));
        // Makes the next single request to this path answer 422 with that detail.
        m_harness.failNext(u"/admin/users/%1/profile"_s.arg(m_boris.id), 422, 1, {{u"detail"_s, u"Неверная почта"_s}});
        // Profile fields in order: first name, last name, about, phone and email. A refused save
        // answers false and emits nothing.
        QVERIFY(!awaitTask(state->editProfile(m_boris.id, {u"Борис"_s, QString(), QString(), QString(), u"x"_s})));
        QCOMPARE(saved.size(), 0);
        QCOMPARE(snack(), u"Ошибка обновления: Exception: Неверная почта"_s);
        SnackBarQueue::instance()->clear();
        QVERIFY(awaitTask(state->editProfile(m_boris.id, {u" Борис "_s, u" Б "_s, u""_s, u" +7 900 "_s, u""_s})));
        QCOMPARE(saved.size(), 1);
        QCOMPARE(snack(), u"Профиль успешно обновлен!"_s);
        const QJsonObject body = sent(u"PUT"_s, u"/admin/users/%1/profile"_s.arg(m_boris.id)).last().json();
        // Every value is trimmed and all five keys are sent, empty ones included.
        QCOMPARE(body, (QJsonObject{{u"first_name"_s, u"Борис"_s}, {u"last_name"_s, u"Б"_s}, {u"about"_s, u""_s},
                                    {u"phone"_s, u"+7 900"_s}, {u"email"_s, u""_s}}));
        // The profile is reloaded after the save, so the new last name is waited for.
        QTRY_COMPARE(state->profileOf(m_boris.id).value(u"last_name"_s).toString(), u"Б"_s);
    }

    // A save answered late closes the edit dialog only while it is still that user's.
    void lateSaveClosesOnlyItsOwnDialog()
    {
        auto state = panel();
        QSignalSpy saved(state.get(), &AdminPanelScreenState::profileSaved);
        state->beginEdit(QString::number(m_boris.id));
        const QString path = u"/admin/users/%1/profile"_s.arg(m_boris.id);
        m_harness.holdAnswers(path);
        // A QCoro task starts at once, so the request is already on its way and the service can
        // hold it.
        QCoro::Task<bool> saving = state->editProfile(m_boris.id, {u"Борис"_s});
        QVERIFY(m_harness.waitForHeld(path));
        // Switching the dialog to Anna while Boris's save is held; beginEdit returns her stored
        // profile.
        const QVariantMap anna = state->beginEdit(QString::number(m_anna.id));
        QCOMPARE(anna.value(u"first_name"_s).toString(), u"Анна"_s);
        m_harness.releaseAnswers(path);
        QVERIFY(awaitTask(std::move(saving)));
        // The late save succeeds but emits nothing, because the dialog now belongs to Anna.
        QCOMPARE(saved.size(), 0);
        QVERIFY(awaitTask(state->editProfile(m_anna.id, {u"Анна"_s, u"Петрова"_s})));
        QCOMPARE(saved.size(), 1);
    }

    // The avatar from the picker; a cancelled pick sends nothing; both reload.
    void avatar()
    {
        // A real 64 by 64 PNG, written to disk so the picker can hand back a path that exists.
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(QColor(0x42, 0x85, 0xF4));
        const QString path = m_folder.filePath(u"face.png"_s);
        QVERIFY(image.save(path));
        auto state = panel();
        // The first pick is cancelled and the second returns the image, matching the two
        // changeAvatar calls below.
        m_picker->answers.enqueue(std::nullopt);
        m_picker->answers.enqueue(path);
        awaitTask(state->changeAvatar(m_anna.id));
        // The cancelled pick sent no PUT, yet the list is still reloaded.
        QCOMPARE(sent(u"PUT"_s, u"/admin/users/%1/avatar"_s.arg(m_anna.id)).size(), 0);
        QTRY_COMPARE(sent(u"GET"_s, u"/admin/users"_s).size(), 2);
        awaitTask(state->changeAvatar(m_anna.id));
        QCOMPARE(sent(u"PUT"_s, u"/admin/users/%1/avatar"_s.arg(m_anna.id)).size(), 1);
        QTRY_COMPARE(sent(u"GET"_s, u"/admin/users"_s).size(), 3);
        QTRY_VERIFY(!state->isLoading());
        QVERIFY(!state->profileOf(m_anna.id).isEmpty());
        // Neither a cancelled pick nor a successful upload shows a snack.
        QCOMPARE(snack(), QString());
    }

    // A reload that began earlier but answers later is dropped.
    void staleLoadIsDropped()
    {
        auto state = panel();
        // Delays only the first load, which the test waits to see reach the service before
        // removing the delay.
        m_harness.setDelay(u"/admin/users"_s, 500);
        auto slow = state->loadUsers();
        QVERIFY(m_harness.waitForRequest(u"GET"_s, u"/admin/users"_s));
        m_harness.setDelay(u"/admin/users"_s, 0);
        // Zoya exists only after the slow load's request had already been sent, so only the later
        // load's answer includes her.
        m_harness.createUser({.username = u"zoya"_s});
        awaitTask(state->loadUsers());
        const auto hasZoya = [&] {
            for (const auto &card : AdminPanelScreenState::cardsOf(state->userObjects()))
                if (card.username == u"zoya"_s)
                    return true;
            return false;
        };
        QVERIFY(hasZoya());
        // The slow load ends with a list without Zoya. Keeping her shows the older answer is
        // dropped, and loading still ends.
        awaitTask(std::move(slow));
        QVERIFY(hasZoya());
        QVERIFY(!state->isLoading());
    }

    void nonAdmin()
    {
        // Signed in as an ordinary user, for whom the service refuses every administrative
        // request.
        signInAs(m_anna);
        auto state = panel();
        QCOMPARE(snack(), u"Ошибка загрузки пользователей: Exception: Недостаточно прав"_s);
        QVERIFY(state->userObjects().isEmpty());
        // Built without loading users, so the send is refused by the service and not stopped by a
        // local check.
        auto page = std::make_unique<AdminBroadcastScreenState>();
        QSignalSpy errors(page.get(), &AdminBroadcastScreenState::errorDialog);
        page->setMessage(u"Всем привет"_s);
        awaitTask(page->send());
        QCOMPARE(errors.size(), 1);
        // The broadcast screen shows the service's detail bare, without the prefix the panel's
        // snack bar adds.
        QCOMPARE(errors[0][0].toString(), u"Недостаточно прав"_s);
    }

    // --- broadcasts ---

    void broadcastToAll()
    {
        auto page = broadcast();
        QSignalSpy success(page.get(), &AdminBroadcastScreenState::successDialog);
        // Leading and trailing spaces are removed before sending; the inner text stays as typed.
        page->setMessage(u"  Обновление в 22:00  "_s);
        awaitTask(page->send());
        const QJsonObject body = sent(u"POST"_s, u"/admin/broadcast"_s).last().json();
        // Sending to all users puts only "content" in the body, with no user_ids key.
        QCOMPARE(body, (QJsonObject{{u"content"_s, u"Обновление в 22:00"_s}}));
        QCOMPARE(success.size(), 1);
        QVERIFY(success[0][0].toString().startsWith(u"Рассылка отправлена"_s));
        // A successful send empties the message.
        QCOMPARE(page->property("message").toString(), QString());
    }

    void broadcastToChosen()
    {
        auto page = broadcast();
        // The three test users must be on offer before they can be checked.
        QVERIFY(page->users().size() >= 3);
        // Chosen users are sent only when sendToAll is off.
        page->setSendToAll(false);
        for (const qint64 id : {qint64(m_vera.id), qint64(m_anna.id), qint64(m_boris.id)})
            page->setChecked(id, true);
        page->setChecked(m_anna.id, true); // again: no second entry
        // Kept in the order they were first checked.
        QCOMPARE(page->selectedUserIds(), (QList<qint64>{m_vera.id, m_anna.id, m_boris.id}));
        page->setMessage(u"Выбранным"_s);
        awaitTask(page->send());
        const QJsonObject body = sent(u"POST"_s, u"/admin/broadcast"_s).last().json();
        // The ids go out in that same order.
        QCOMPARE(body.value(u"user_ids"_s).toArray(), (QJsonArray{m_vera.id, m_anna.id, m_boris.id}));
        QVERIFY(page->selectedUserIds().isEmpty());
        QVERIFY(page->property("message").toString().isEmpty());
        // The service stored the text as a message to Vera.
        QCOMPARE(m_harness.service().messagesBetween(0, m_vera.id).last().content, u"Выбранным"_s);
    }

    void broadcastChecks()
    {
        auto page = broadcast();
        QSignalSpy errors(page.get(), &AdminBroadcastScreenState::errorDialog);
        // Whitespace only counts as no text. The text check comes before the choice check, so the
        // errors arrive in the order compared below.
        page->setMessage(u"   "_s);
        awaitTask(page->send());
        page->setMessage(u"Текст"_s);
        page->setSendToAll(false);
        awaitTask(page->send());
        QCOMPARE(errors.size(), 2);
        QCOMPARE(errors[0][0].toString(), u"Введите текст сообщения"_s);
        QCOMPARE(errors[1][0].toString(), u"Выберите хотя бы одного пользователя"_s);
        QVERIFY(sent(u"POST"_s, u"/admin/broadcast"_s).isEmpty());

        // All users empties the choice; back to chosen users, nothing is checked.
        page->setChecked(m_anna.id, true);
        // Turning sendToAll on empties the choice, so turning it off again starts with nobody
        // checked.
        page->setSendToAll(true);
        page->setSendToAll(false);
        QVERIFY(page->selectedUserIds().isEmpty());

        // A refusal keeps text and choice.
        page->setChecked(m_anna.id, true);
        // Makes the next single request to the broadcast path answer 400 with that detail.
        m_harness.failNext(u"/admin/broadcast"_s, 400, 1, {{u"detail"_s, u"Нет получателей"_s}});
        awaitTask(page->send());
        QCOMPARE(errors.last()[0].toString(), u"Нет получателей"_s);
        // A refused send keeps both the choice and the text, unlike a successful one.
        QCOMPARE(page->selectedUserIds(), QList<qint64>{m_anna.id});
        QCOMPARE(page->property("message").toString(), u"Текст"_s);
    }

    void broadcastUsersFail()
    {
        // The broadcast screen loads its users from /users/all, unlike the panel's /admin/users.
        m_harness.failNext(u"/users/all"_s, 500);
        auto page = std::make_unique<AdminBroadcastScreenState>();
        QSignalSpy errors(page.get(), &AdminBroadcastScreenState::errorDialog);
        awaitTask(page->loadUsers());
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0][0].toString(), u"Не удалось загрузить список пользователей"_s);
        // After a failed load the list is empty and the loading flag is off again.
        QVERIFY(page->users().isEmpty());
        QVERIFY(!page->isLoadingUsers());
        // The request carried a JSON content type even though it is a GET.
        QCOMPARE(sent(u"GET"_s, u"/users/all"_s).last().header("Content-Type"), QByteArray("application/json"));
    }
};

// The application object is chosen to match the linked Qt modules, unlike the GUI-less main of the
// API service tests.
QTEST_MAIN(TstAdminScreens)
#include "tst_admin_screens.moc"
