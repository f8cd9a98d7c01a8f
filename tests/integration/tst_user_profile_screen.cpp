#include "main_window_fixture.h"
#include "service_test_client.h"

#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "logic/local_contact_names.h"
#include "presentation/screens/contacts_screen_state.h"
#include "presentation/screens/user_profile_screen_state.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(UserProfileScreenState::Content)

namespace {

QVariant roleValue(QAbstractItemModel *model, int row, const QByteArray &name)
{
    return model->index(row, 0).data(model->roleNames().key(name, -1));
}

} // namespace

// Another user's profile against the local service: the load, its failures, the presence and
// profile events of the real socket, the avatar rule and the local names the chat list shows.
class TstUserProfileScreen : public QObject
{
    Q_OBJECT

    MainWindowFixture f;
    ApiService m_api;
    ServiceHarness::TestUser m_dasha;
    std::unique_ptr<UserProfileScreenState> m_profile;

    // A profile opened for the user, its first load waited for.
    UserProfileScreenState &open(qint64 userId)
    {
        m_profile = std::make_unique<UserProfileScreenState>();
        QSignalSpy ended(m_profile.get(), &UserProfileScreenState::loadEnded);
        m_profile->open(userId);
        if (!ended.wait(10000))
            qWarning("the first load did not end");
        return *m_profile;
    }

    // One more load, waited for.
    void reload()
    {
        QSignalSpy ended(m_profile.get(), &UserProfileScreenState::loadEnded);
        m_profile->loadUserData();
        QVERIFY(ended.wait(10000));
    }

    QString pathOf(qint64 userId) const { return u"/users/%1"_s.arg(userId); }
    int fetches(qint64 userId) const { return int(f.harness.requests(u"GET"_s, pathOf(userId)).size()); }

    // Waits until the socket has handed on n frames since the spy began: every listener has seen them.
    static bool framesDelivered(QSignalSpy &spy, int n) { return QTest::qWaitFor([&] { return spy.size() >= n; }); }

    QString rowName(ContactsScreenState &state, qint64 userId)
    {
        QAbstractItemModel *rows = state.chatRows();
        for (int i = 0; i < rows->rowCount(); ++i) {
            if (roleValue(rows, i, "userId").toLongLong() == userId)
                return roleValue(rows, i, "displayName").toString();
        }
        return u"(no row)"_s;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(f.start());
        devservice::AccountSpec dasha;
        dasha.username = u"dasha"_s;
        dasha.password = u"password123"_s;
        dasha.firstName = u"Дарья"_s;
        dasha.lastName = u"Ким"_s;
        dasha.phone = u"+7 900 000-00-00"_s;
        dasha.email = u"dasha@example.org"_s;
        dasha.about = u"Рисую <b>карты</b>"_s;
        dasha.publicKey = ServiceHarness::generateKeyPair().publicKey;
        m_dasha.id = f.harness.service().createAccount(dasha);
        QVERIFY(m_dasha.id);
        m_dasha.username = dasha.username;
        m_dasha.password = dasha.password;
        m_dasha.publicKey = dasha.publicKey;
        f.store(f.anna, f.me, u"Привет"_s, QDateTime::currentDateTimeUtc().addSecs(-600));
        f.store(f.me, m_dasha, u"Привет, Даша"_s, QDateTime::currentDateTimeUtc().addSecs(-300));
        f.store(f.vera, f.me, u"Привет от Веры"_s, QDateTime::currentDateTimeUtc().addSecs(-200));
        f.reset();
        SocketService::instance().delays.reconnectDelay = 50ms;
        awaitTask(SocketService::instance().connect(&m_api));
        QVERIFY(f.harness.waitForSockets(f.me.id));
    }

    void init()
    {
        f.reset();
        QVERIFY(Preferences::instance()->clear());
    }

    void cleanup() { m_profile.reset(); }

    void profileFields()
    {
        UserProfileScreenState &p = open(m_dasha.id);
        QCOMPARE(p.content(), UserProfileScreenState::Content::ProfileContent);
        QCOMPARE(p.shownName(), u"Дарья Ким"_s);
        QCOMPARE(p.initial(), u"Д"_s);
        QCOMPARE(p.usernameLine(), u"@dasha"_s);
        QCOMPARE(p.statusText(), u"Был(а) недавно"_s);
        QVERIFY(!p.showsAvatarImage());
        QCOMPARE(p.avatarUrl(), QString());
        QStringList values, labels;
        for (const QVariant &row : p.infoRows()) {
            values.append(row.toMap().value(u"value"_s).toString());
            labels.append(row.toMap().value(u"label"_s).toString());
        }
        QCOMPARE(labels, (QStringList{u"ID пользователя"_s, u"О себе"_s, u"Номер телефона"_s,
                                      u"Электронная почта"_s, u"Публичный E2EE ключ"_s}));
        QCOMPARE(values[0], QString::number(m_dasha.id));
        QCOMPARE(values[1], u"Рисую <b>карты</b>"_s);
        QCOMPARE(values[2], u"+7 900 000-00-00"_s);
        QCOMPARE(values[4].size(), 44);
        QCOMPARE(p.infoRows().last().toMap().value(u"maxLines"_s).toInt(), 2);
        QVERIFY(p.refreshRunning());
        // The service's name for the user, from the record the service sent.
        QCOMPARE(f.harness.requests(u"GET"_s, pathOf(m_dasha.id)).last().header("Authorization"),
                 "Bearer " + f.token.toUtf8());
    }

    // Values of the wrong type show as absent, never as text they are not.
    void wrongTypedValues()
    {
        f.harness.failNext(pathOf(m_dasha.id), 200, 1,
                           {{u"id"_s, m_dasha.id}, {u"first_name"_s, 5}, {u"last_name"_s, QJsonArray{1}},
                            {u"username"_s, true}, {u"online"_s, u"true"_s}, {u"about"_s, 7}, {u"phone"_s, u""_s},
                            {u"email"_s, QJsonValue::Null}, {u"public_key"_s, 12}, {u"last_online"_s, 3}});
        UserProfileScreenState &p = open(m_dasha.id);
        QCOMPARE(p.shownName(), u"Без имени"_s);
        QCOMPARE(p.initial(), u"?"_s);
        QCOMPARE(p.usernameLine(), QString());
        QVERIFY(!p.isOnline());
        QCOMPARE(p.statusText(), u"Был(а) недавно"_s);
        QCOMPARE(p.infoRows().size(), 2);
        QCOMPARE(p.infoRows().last().toMap().value(u"value"_s).toString(), u"Отсутствует"_s);
    }

    void failedLoads_data()
    {
        QTest::addColumn<int>("status"); // 0: the connection is refused
        QTest::addColumn<QString>("error");
        QTest::newRow("404") << 404 << u"Не удалось получить информацию о пользователе"_s;
        QTest::newRow("500") << 500 << u"Не удалось получить информацию о пользователе"_s;
        QTest::newRow("refused") << 0 << u"Соединение разорвано"_s;
    }

    // A failure replaces the profile until a later load succeeds.
    void failedLoads()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        if (status)
            f.harness.failNext(pathOf(f.anna.id), status, 1);
        else
            f.harness.setRefuseConnections(true);
        UserProfileScreenState &p = open(f.anna.id);
        f.harness.setRefuseConnections(false);
        QCOMPARE(p.content(), UserProfileScreenState::Content::ErrorContent);
        QCOMPARE(p.errorText(), error);
        QVERIFY(!p.isLoading());
        reload();
        QCOMPARE(p.content(), UserProfileScreenState::Content::ProfileContent);
        QCOMPARE(p.shownName(), u"Анна Петрова"_s);
        QVERIFY(!p.error());
        QVERIFY(f.harness.waitForSockets(f.me.id));
    }

    // Presence frames for the shown user change the status at once; a text "user_id" is another
    // value and changes nothing.
    void presenceFrames()
    {
        UserProfileScreenState &p = open(f.anna.id);
        QSignalSpy frames(&SocketService::instance(), &SocketService::messages);
        f.harness.pushFrame(f.me.id, {{u"type"_s, u"user_online"_s}, {u"user_id"_s, f.anna.id}});
        QTRY_COMPARE(p.statusText(), u"В сети"_s);
        QVERIFY(p.isOnline());

        f.harness.pushFrame(f.me.id, {{u"type"_s, u"user_offline"_s}, {u"user_id"_s, QString::number(f.anna.id)}});
        f.harness.pushFrame(f.me.id, {{u"type"_s, u"user_offline"_s}, {u"user_id"_s, f.boris.id}});
        QVERIFY(framesDelivered(frames, 3));
        QCOMPARE(p.statusText(), u"В сети"_s);

        f.harness.pushFrame(f.me.id, {{u"type"_s, u"user_offline"_s}, {u"user_id"_s, f.anna.id}});
        QTRY_COMPARE(p.statusText(), u"Был(а) только что"_s);
        QVERIFY(!p.isOnline());
        // Written in the service's form: universal time without a zone.
        const QString lastOnline = p.userData()->value(u"last_online"_s).toString();
        QVERIFY2(!lastOnline.endsWith(u'Z'), qPrintable(lastOnline));
        QVERIFY(qAbs(IsoTime::parseUtc(lastOnline)->secsTo(QDateTime::currentDateTimeUtc())) < 60);
    }

    // Before the first answer there is no profile for a presence frame to change.
    void presenceBeforeTheFirstLoad()
    {
        f.harness.setDelay(pathOf(f.anna.id), 300);
        m_profile = std::make_unique<UserProfileScreenState>();
        QSignalSpy ended(m_profile.get(), &UserProfileScreenState::loadEnded);
        QSignalSpy frames(&SocketService::instance(), &SocketService::messages);
        m_profile->open(f.anna.id);
        f.harness.pushFrame(f.me.id, {{u"type"_s, u"user_online"_s}, {u"user_id"_s, f.anna.id}});
        QVERIFY(framesDelivered(frames, 1));
        QVERIFY(m_profile->isLoading());
        QVERIFY(!m_profile->userData());
        QVERIFY(ended.wait(10000));
        f.harness.setDelay(pathOf(f.anna.id), 0);
        QCOMPARE(m_profile->statusText(), u"Был(а) недавно"_s);
    }

    void userUpdatedReloads()
    {
        UserProfileScreenState &p = open(f.anna.id);
        const int before = fetches(f.anna.id);
        QSignalSpy frames(&SocketService::instance(), &SocketService::messages);
        QSignalSpy ended(&p, &UserProfileScreenState::loadEnded);
        f.harness.sendUserUpdated(f.me.id, f.boris.id);
        f.harness.pushFrame(f.me.id, {{u"type"_s, u"user_updated"_s}, {u"user_id"_s, QString::number(f.anna.id)}});
        f.harness.sendUserUpdated(f.me.id, f.anna.id);
        QVERIFY(ended.wait(10000));
        QVERIFY(framesDelivered(frames, 3));
        QCOMPARE(fetches(f.anna.id), before + 1);
    }

    // The minute's reload runs on its own timer and ends with the pane.
    void periodicReload()
    {
        m_profile = std::make_unique<UserProfileScreenState>();
        m_profile->refreshInterval = 30ms;
        // Not a user the tests after it prime answers for: its last reload may still be on its way.
        m_profile->open(f.boris.id);
        QTRY_VERIFY(fetches(f.boris.id) >= 3);
        QVERIFY(m_profile->refreshRunning());
        m_profile->close();
        QVERIFY(!m_profile->refreshRunning());
    }

    void systemAccount()
    {
        UserProfileScreenState &p = open(0);
        QCOMPARE(p.content(), UserProfileScreenState::Content::ProfileContent);
        QCOMPARE(p.statusText(), u"Системные уведомления"_s);
        QCOMPARE(p.shownName(), u"Системные уведомления"_s);
    }

    void avatar_data()
    {
        QTest::addColumn<QJsonValue>("avatarUrl");
        QTest::addColumn<QJsonValue>("showAvatar");
        QTest::addColumn<QString>("shown"); // the address loaded, "" for the initial
        const QString base = f.harness.baseUrlText();
        QTest::newRow("service path") << QJsonValue(u"/media/abc"_s) << QJsonValue(true) << base + u"/media/abc"_s;
        QTest::newRow("https") << QJsonValue(u"https://127.0.0.1:9/a.png"_s) << QJsonValue(true)
                               << u"https://127.0.0.1:9/a.png"_s;
        QTest::newRow("not to be shown") << QJsonValue(u"/media/abc"_s) << QJsonValue(false) << QString();
        QTest::newRow("show_avatar text") << QJsonValue(u"/media/abc"_s) << QJsonValue(u"true"_s) << QString();
        QTest::newRow("no show_avatar") << QJsonValue(u"/media/abc"_s) << QJsonValue() << QString();
        QTest::newRow("file") << QJsonValue(u"file:///etc/passwd"_s) << QJsonValue(true) << QString();
        QTest::newRow("ftp") << QJsonValue(u"ftp://127.0.0.1/a.png"_s) << QJsonValue(true) << QString();
        QTest::newRow("script") << QJsonValue(u"javascript:alert(1)"_s) << QJsonValue(true) << QString();
        QTest::newRow("relative") << QJsonValue(u"media/abc"_s) << QJsonValue(true) << QString();
        QTest::newRow("number") << QJsonValue(5) << QJsonValue(true) << QString();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QJsonValue(true) << QString();
    }

    // The image shows only for a web address the user lets be shown; only then does a tap enlarge it.
    void avatar()
    {
        QFETCH(QJsonValue, avatarUrl);
        QFETCH(QJsonValue, showAvatar);
        QFETCH(QString, shown);
        QJsonObject user{{u"id"_s, f.anna.id}, {u"first_name"_s, u"анна"_s}};
        if (!avatarUrl.isUndefined())
            user.insert(u"avatar_url"_s, avatarUrl);
        if (!showAvatar.isUndefined())
            user.insert(u"show_avatar"_s, showAvatar);
        f.harness.failNext(pathOf(f.anna.id), 200, 1, user);
        UserProfileScreenState &p = open(f.anna.id);
        QCOMPARE(p.showsAvatarImage(), !shown.isEmpty());
        QCOMPARE(p.avatarUrl(), shown);
        QCOMPARE(p.initial(), u"А"_s);
        p.toggleAvatar();
        QCOMPARE(p.isAvatarExpanded(), !shown.isEmpty());
        p.toggleAvatar();
        QVERIFY(!p.isAvatarExpanded());
    }

    // The dialog's three answers as the pane and the chat list show them, each followed by a reload.
    void localNames()
    {
        ContactsScreenState list;
        awaitTask(f.provider->loadContacts());
        list.chatList().loadLocalNames();
        QCOMPARE(rowName(list, f.anna.id), u"Анна Петрова"_s);
        UserProfileScreenState &p = open(f.anna.id);
        QSignalSpy names(LocalContactNames::instance(), &LocalContactNames::changed);
        QSignalSpy ended(&p, &UserProfileScreenState::loadEnded);
        const auto stored = [&](const QString &key) {
            return Preferences::instance()->getString(key + QString::number(f.anna.id));
        };

        // Saving unchanged fixes the service's names as local ones.
        p.saveLocalName(p.shownFirstName(), p.shownLastName());
        QCOMPARE(stored(u"firstname_"_s), std::optional(u"Анна"_s));
        QCOMPARE(stored(u"lastname_"_s), std::optional(u"Петрова"_s));
        // Its reload ends before the next one is counted.
        QVERIFY(ended.wait(10000));
        ended.clear();

        // Trimmed, and the list shows it before the pane's reload has answered.
        const int before = fetches(f.anna.id);
        p.saveLocalName(u"  Аня "_s, u""_s);
        QCOMPARE(names.size(), 2);
        QCOMPARE(names.last().first().toLongLong(), f.anna.id);
        QCOMPARE(rowName(list, f.anna.id), u"Аня"_s);
        QVERIFY(ended.wait(10000));
        QTRY_COMPARE(fetches(f.anna.id), before + 1);
        QTRY_COMPARE(p.shownName(), u"Аня"_s);
        QCOMPARE(stored(u"firstname_"_s), std::optional(u"Аня"_s));
        QCOMPARE(stored(u"lastname_"_s), std::optional(u""_s));

        // Two empty fields: no name here, the service's names in the list.
        p.saveLocalName(u" "_s, u""_s);
        QTRY_COMPARE(p.shownName(), u"Без имени"_s);
        QCOMPARE(p.initial(), u"?"_s);
        QCOMPARE(rowName(list, f.anna.id), u"Анна Петрова"_s);

        // Reset brings the service's names back everywhere.
        p.saveLocalName(u"Аня"_s, u"П."_s);
        QTRY_COMPARE(p.shownName(), u"Аня П."_s);
        QCOMPARE(rowName(list, f.anna.id), u"Аня П."_s);
        p.resetLocalName();
        QCOMPARE(stored(u"firstname_"_s), std::nullopt);
        QCOMPARE(stored(u"lastname_"_s), std::nullopt);
        QCOMPARE(rowName(list, f.anna.id), u"Анна Петрова"_s);
        QTRY_COMPARE(p.shownName(), u"Анна Петрова"_s);

        // Dismissed: nothing stored, a reload all the same.
        const int beforeDismiss = fetches(f.anna.id);
        p.dismissLocalNameDialog();
        QTRY_COMPARE(fetches(f.anna.id), beforeDismiss + 1);
        QCOMPARE(stored(u"firstname_"_s), std::nullopt);
    }

    // An answer that a newer load overtook is dropped: the older profile never comes back.
    void supersededAnswerIsDropped()
    {
        UserProfileScreenState &p = open(f.vera.id);
        QCOMPARE(p.shownName(), u"Вера User"_s);
        QSignalSpy ended(&p, &UserProfileScreenState::loadEnded);

        f.harness.setDelay(pathOf(f.vera.id), 300);
        const int before = fetches(f.vera.id);
        p.loadUserData();
        QTRY_COMPARE(fetches(f.vera.id), before + 1);
        f.harness.setDelay(pathOf(f.vera.id), 0);

        // Vera renames herself; the service tells her chat partners, and the pane loads again.
        TestHttp http(f.harness.baseUrl());
        const QString veraToken = f.harness.signIn(f.vera).accessToken;
        QCOMPARE(http.putJson(u"/users/me"_s, {{u"first_name"_s, u"Верона"_s}}, veraToken).status, 200);

        QTRY_COMPARE(ended.size(), 2);
        QCOMPARE(ended.at(0).first().toBool(), true);  // the newer answer
        QCOMPARE(ended.at(1).first().toBool(), false); // the older one, dropped
        QCOMPARE(p.shownName(), u"Верона User"_s);
        QCOMPARE(fetches(f.vera.id), before + 2);
    }
};

QTEST_MAIN(TstUserProfileScreen)
#include "tst_user_profile_screen.moc"
