/*
 * Checks that integer ids above 2^53 arrive from the service and come back unchanged, across three
 * paths. They pass through the JSON readers, then through each place where a QML view hands an id
 * back to a screen state, and finally into the request path or body sent to the service. Each data
 * row runs the whole path once, against the service behind MainWindowFixture. inView evaluates the
 * same JavaScript expression a view would, so every id also crosses the QML engine's number
 * conversion. The harness's queued list answers and request records tie each action to the request
 * it must produce.
 */
#include "await_task.h"
#include "main_window_fixture.h"

#include "data/models/contact_model.h"
#include "data/models/json_reader.h"
#include "data/models/session_model.h"
#include "logic/auth_provider.h"
#include "presentation/screens/admin_broadcast_screen.h"
#include "presentation/screens/admin_panel_screen.h"
#include "presentation/screens/contacts_screen_state.h"
#include "presentation/screens/sessions_screen.h"
#include "presentation/screens/settings_screen.h"

#include <QJsonDocument>
#include <QQmlEngine>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Ids past 2^53 from the service: through the readers, across every place where a view hands
// an id back, and out on the wire again, each exactly.
class TstExactIds : public QObject
{
    Q_OBJECT
    MainWindowFixture f;
    // One engine for the whole test. inView overwrites its global "state" and "argument" on every
    // call, so each expression sees only the object it was given.
    QQmlEngine m_engine;

    // Evaluates a view's expression on the state, so that the ids cross as a view carries them.
    bool inView(QObject *state, const QString &expression, const QVariant &argument = {})
    {
        // Without C++ ownership the engine's garbage collector could delete the wrapped screen
        // state, which lives on the test's stack.
        QQmlEngine::setObjectOwnership(state, QQmlEngine::CppOwnership);
        m_engine.globalObject().setProperty(u"state"_s, m_engine.newQObject(state));
        // A number in JavaScript is a double, so 2^53 + 1 would come back as 2^53 if the
        // expression turned the id into a number. Rows above 2^53 fail unless the value keeps its
        // exact form on the way through.
        m_engine.globalObject().setProperty(u"argument"_s, m_engine.toScriptValue(argument));
        const QJSValue result = m_engine.evaluate(expression);
        if (result.isError())
            qWarning().noquote() << result.toString();
        // A thrown script error is logged and reported as false, so the QVERIFY around the call
        // fails with the engine's message in the log.
        return !result.isError();
    }

    bool sent(const QString &method, const QString &path)
    {
        // Polls for up to 5000 ms until the harness has recorded at least one request with this
        // exact method and path.
        return ServiceHarness::waitUntil([&] { return !f.harness.requests(method, path).isEmpty(); }, 5000);
    }

private slots:
    void initTestCase() { QVERIFY(f.start()); }

    // Faults and records are cleared for every row, so the one-element checks further down count
    // only this row's requests.
    void init()
    {
        f.reset();
        f.harness.service().clearFaults();
        f.harness.clearRecords();
    }

    void idsStayExact_data()
    {
        QTest::addColumn<qint64>("id");
        QTest::newRow("1") << qint64(1);
        QTest::newRow("2^31") << (qint64(1) << 31);
        // 2^53 + 1 is the first integer a double cannot hold: it rounds to 2^53. This is the row
        // that catches any conversion through floating point.
        QTest::newRow("2^53 + 1") << (qint64(1) << 53) + 1;
        // The largest qint64; as a double it rounds up to 2^63, which no longer fits back into
        // qint64.
        QTest::newRow("2^63 - 1") << std::numeric_limits<qint64>::max();
    }

    void idsStayExact()
    {
        QFETCH(qint64, id);
        const QString text = QString::number(id);
        const QJsonObject user{{u"id"_s, id},           {u"username"_s, u"big"_s},  {u"name"_s, u"Большой"_s},
                               {u"first_name"_s, u"Большой"_s}, {u"last_name"_s, u"Ид"_s}};
        const QJsonObject session{{u"id"_s, id},
                                  {u"user_id"_s, id},
                                  {u"device_name"_s, u"Другой"_s},
                                  {u"ip_address"_s, u"127.0.0.2"_s},
                                  {u"created_at"_s, u"2026-03-01T09:00:00Z"_s},
                                  {u"last_active"_s, u"2026-03-01T09:00:00Z"_s},
                                  {u"is_current"_s, false}};
        // A round trip through JSON text, so the readers below see a value that was parsed from
        // text, not the one built in memory.
        const QJsonObject parsed = QJsonDocument::fromJson(QJsonDocument(user).toJson()).object();

        // The readers.
        QCOMPARE(jsonInteger(parsed.value("id"_L1)), std::optional(id));
        QCOMPARE(Contact::fromJson(parsed).id(), id);
        QCOMPARE(Session::fromJson(session).id(), id);
        QCOMPARE(Session::fromJson(session).userId(), std::optional(id));
        QCOMPARE(AdminPanelScreenState::cardOf(parsed).id, std::optional(id));
        QCOMPARE(AdminBroadcastScreenState::usersOf({parsed}).value(0).id, id);

        // The administrator's actions on a card.
        f.harness.service().failNextWithList(u"/admin/users"_s, 200, {user});
        AdminPanelScreenState panel;
        awaitTask(panel.loadUsers());
        // The administrator's own account has no card.
        const bool administrator = id == SettingsScreenState::administratorId;
        QCOMPARE(panel.users().size(), administrator ? 0 : 1);
        if (!administrator) {
            // Each call takes the id from the card the view shows and lands as a digit string in
            // the request path. A rounded id would make the path differ from text.
            QVERIFY(inView(&panel, u"state.setBlocked(state.users[0].id, true)"_s));
            QVERIFY(sent(u"POST"_s, u"/admin/users/"_s + text + u"/block"_s));
            QVERIFY(inView(&panel, u"state.beginEdit(state.users[0].id)"_s));
            QCOMPARE(panel.editingUserId(), std::optional(id));
            QVERIFY(inView(&panel, u"state.saveProfile(state.users[0].id, 'Большой', '', '', '', '')"_s));
            QVERIFY(sent(u"PUT"_s, u"/admin/users/"_s + text + u"/profile"_s));
        }

        // A broadcast to the chosen user.
        f.harness.service().failNextWithList(u"/users/all"_s, 200, {user});
        AdminBroadcastScreenState page;
        awaitTask(page.loadUsers());
        page.setSendToAll(false);
        QVERIFY(inView(&page, u"state.setChecked(state.users[0].id, true)"_s));
        page.setMessage(u"Выбранным"_s);
        awaitTask(page.send());
        const auto broadcasts = f.harness.requests(u"POST"_s, u"/admin/broadcast"_s);
        QCOMPARE(broadcasts.size(), 1);
        // The id must appear in user_ids as a bare JSON number with the exact digits. A quoted or
        // rounded value would not match.
        QVERIFY(broadcasts[0].body.contains(QByteArray("\"user_ids\":[" + text.toLatin1() + "]")));

        // Ending another device's session.
        QJsonObject here = session;
        // A different id marks the current session, so the tested session is the only entry in
        // "others" and others[0] is the one to revoke.
        here.insert(u"id"_s, 424242);
        here.insert(u"is_current"_s, true);
        // Both sessions are queued for the next /auth/sessions answer, current first.
        // fetchSessions consumes that answer.
        f.harness.service().failNextWithList(u"/auth/sessions"_s, 200, {here, session});
        AuthProvider auth;
        awaitTask(auth.fetchSessions());
        SessionsScreenState devices;
        devices.setAuthProvider(&auth);
        QVERIFY(inView(&devices, u"state.revoke(state.others[0].id)"_s));
        QVERIFY(sent(u"DELETE"_s, u"/auth/sessions/"_s + text));

        // A click on the chat list's row, and on a search result: the chat opened is the one the
        // service named.
        f.harness.service().failNextWithList(u"/users/chats"_s, 200, {user});
        awaitTask(f.provider->loadContacts(false));
        ContactsScreenState window;
        window.setWindowSize(1400, 900);
        QAbstractItemModel *rows = window.chatRows();
        QCOMPARE(rows->rowCount(), 1);
        // The role number is looked up by its name "userId". The value the row model hands out is
        // then passed to JavaScript exactly as a list delegate would receive it.
        const QVariant rowId = rows->data(rows->index(0, 0), rows->roleNames().key("userId"));
        QVERIFY(inView(&window, u"state.selectContactById(argument)"_s, rowId));
        QVERIFY(window.selection().selectedContact());
        QCOMPARE(window.selection().selectedContact()->id(), id);
        // Selecting the contact also makes the fixture's active chat that id, so the conversation
        // opened is the service's user.
        QCOMPARE(f.activeChat, std::optional(id));

        window.clearSelectedContact();
        // The chat list answers empty and the user list answers with the user, so the single
        // search result comes from the user search only.
        f.harness.service().failNextWithList(u"/users/chats"_s, 200, {});
        f.harness.service().failNextWithList(u"/users/all"_s, 200, {user});
        window.toggleSearchMode(true);
        awaitTask(window.search().executeSearch(u"Боль"_s));
        QCOMPARE(window.search().searchUserResults().size(), 1);
        QVERIFY(inView(&window, u"state.selectSearchResult(state.searchItems[1].userId)"_s));
        QVERIFY(window.selection().selectedContact());
        QCOMPARE(window.selection().selectedContact()->id(), id);
    }
};

QTEST_MAIN(TstExactIds)
#include "tst_exact_ids.moc"
