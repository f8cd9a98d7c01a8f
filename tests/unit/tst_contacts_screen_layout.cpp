/*
 * Qt Test cases that drive a ContactsScreenState through window sizes, tab choices, divider drags,
 * profile openings and dialog requests, then read back what it decided for layout, widths and
 * visibility. Every test builds a fresh state and calls setWindowSize first, since placement and
 * widths are worked out from the current size; several tests resize afterwards to show which
 * earlier decisions carry over. Selection changes reach the shared AppGlobals active chat id, so
 * init() clears it before each test function. Data-driven tests pair a _data() table with a body
 * that fetches those columns by name.
 */
#include "app/app_globals.h"
#include "app/screen_environment_install.h"
#include "presentation/screens/contacts_screen_state.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using State = ContactsScreenState;

namespace {

// Builds a contact whose username and name come from the id, e.g. id 7 gives user7 and Name7, so
// tests can tell contacts apart by id alone.
Contact contact(qint64 id)
{
    Contact::Fields f;
    f.id = id;
    f.username = u"user%1"_s.arg(id);
    f.name = u"Name%1"_s.arg(id);
    return Contact(f);
}

// Rewraps the global active chat id as std::optional<qint64>, so QCOMPARE can match it against
// std::optional<qint64>(n) or std::nullopt directly.
std::optional<qint64> activeChatId()
{
    const auto id = AppGlobals::instance()->activeChatId();
    return id ? std::optional<qint64>(*id) : std::nullopt;
}

} // namespace

class TstContactsScreenLayout : public QObject
{
    Q_OBJECT
private slots:
    // Runs once for the whole test object, before any state is built.
    void initTestCase() { installScreenEnvironment(); }
    // Selecting a contact writes the global active chat id, so it is reset before every test
    // function; otherwise one test's selection would leak into the next test's activeChatId
    // checks.
    void init() { AppGlobals::instance()->setActiveChatId(std::nullopt); }

    // Which layout, panes and widths a window size gives, with and without an open chat and a
    // profile pane.
    void layoutBySize_data()
    {
        // Columns: the window size, whether the rail is expanded, whether a profile was opened,
        // then the expected wide flag, list width, list maximum and pane visibility.
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<bool>("rail");
        QTest::addColumn<bool>("withProfile");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<double>("listWidth");
        QTest::addColumn<double>("maxListWidth");
        QTest::addColumn<bool>("profileShown");

        // The shorter side decides: 1200 × 550 is narrow.
        QTest::newRow("1200x550 narrow")
            << QSizeF(1200, 550) << false << false << false << 290.0 << 500.0 << false;
        // 599 × 900 has a shorter side under 600, so it is narrow; the next row at 600 × 600 turns
        // wide. In both rows the list width and its maximum are the same value.
        QTest::newRow("599x900 narrow")
            << QSizeF(599, 900) << false << false << false << 203.0 << 203.0 << false;
        QTest::newRow("600x600 wide")
            << QSizeF(600, 600) << false << false << true << 204.0 << 204.0 << false;
        // W = 1068 - 68 = 1000 beside the rail.
        QTest::newRow("W1000 no profile")
            << QSizeF(1068, 800) << false << false << true << 290.0 << 500.0 << false;
        // Opening a profile at W 1000 keeps the list at 290 but lowers its maximum from 500 to
        // 384, leaving the rest to the pane.
        QTest::newRow("W1000 profile")
            << QSizeF(1068, 800) << false << true << true << 290.0 << 384.0 << true;
        // W = 1000 - 220 = 780 with the rail expanded: the list gives way to the profile.
        QTest::newRow("1000 expanded rail profile")
            << QSizeF(1000, 800) << true << true << true << 164.0 << 164.0 << true;
        // Below 1000 the profile pane is not even wanted.
        QTest::newRow("999 profile") << QSizeF(999, 800) << false << true << true << 290.0 << 500.0 << false;
        // At desktop size the profile pane shows and the list keeps its 290 width and 500 maximum.
        QTest::newRow("1920x1200 profile")
            << QSizeF(1920, 1200) << false << true << true << 290.0 << 500.0 << true;
    }

    void layoutBySize()
    {
        QFETCH(QSizeF, window);
        QFETCH(bool, rail);
        QFETCH(bool, withProfile);
        QFETCH(bool, wide);
        QFETCH(double, listWidth);
        QFETCH(double, maxListWidth);
        QFETCH(bool, profileShown);

        // A new state per row, so no width, rail or pane from an earlier row carries over.
        State s;
        s.setWindowSize(window.width(), window.height());
        if (withProfile) {
            // The pane contact is recorded at a desktop width, then the window takes its size.
            s.setWindowSize(1920, 1200);
            // At 1920 wide openProfile answers Pane (profilePlacement shows 1000 and up give a
            // pane), and that is what records the pane contact; at a narrower size it would
            // request a sheet or a page instead.
            s.openProfile(contact(7));
            // The recorded pane contact survives the resize; whether it is shown is decided from
            // the new size, which is why the 999 row records a pane yet reports it hidden.
            s.setWindowSize(window.width(), window.height());
        }
        s.setRailExpanded(rail);
        QCOMPARE(s.isWide(), wide);
        // The rail width depends only on the rail flag in every row: 220 expanded, 68 collapsed.
        QCOMPARE(s.railWidth(), rail ? 220.0 : 68.0);
        QCOMPARE(s.listWidth(), listWidth);
        QCOMPARE(s.maxListWidth(), maxListWidth);
        QCOMPARE(s.profilePaneShown(), profileShown);
    }

    // The open chat replaces the list only in the narrow layout, whatever the tab.
    void tabsAndOpenChat_data()
    {
        // Columns: window size, selected tab index, whether a chat is opened, then the expected
        // narrow-chat flag, list content, page title and search-button visibility.
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("chatOpen");
        QTest::addColumn<bool>("narrowShowsChat");
        QTest::addColumn<int>("content");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("searchButton");

        // By the shorter-side rule in layoutBySize, 500 × 800 is narrow and 1200 × 800 is wide.
        const QSizeF narrow(500, 800), wide(1200, 800);
        // Tab 0 shows the chats list, the only content in these rows that offers the search
        // button.
        QTest::newRow("narrow chats") << narrow << 0 << false << false
                                      << int(State::ListContent::ChatsContent) << u"Zanthorvale"_s << true;
        // Tab indices 1 and 2 pick the settings and profile contents; both hide the search button.
        QTest::newRow("narrow settings")
            << narrow << 1 << false << false << int(State::ListContent::SettingsContent) << u"Настройки"_s
            << false;
        QTest::newRow("narrow profile") << narrow << 2 << false << false
                                        << int(State::ListContent::ProfileContent) << u"Профиль"_s << false;
        // An open chat covers the narrow layout, yet narrowContent still reports settings
        // underneath it.
        QTest::newRow("narrow settings, chat open")
            << narrow << 1 << true << true << int(State::ListContent::SettingsContent) << u"Настройки"_s
            << false;
        // In the wide layout the list pane reports chats content, the chats title and the search
        // button whatever the tab, and narrowShowsChat stays false though a chat is open.
        QTest::newRow("wide settings: list pane holds chats")
            << wide << 1 << true << false << int(State::ListContent::ChatsContent) << u"Zanthorvale"_s
            << true;
    }

    void tabsAndOpenChat()
    {
        QFETCH(QSizeF, window);
        QFETCH(int, tab);
        QFETCH(bool, chatOpen);
        QFETCH(bool, narrowShowsChat);
        QFETCH(int, content);
        QFETCH(QString, title);
        QFETCH(bool, searchButton);

        State s;
        s.setWindowSize(window.width(), window.height());
        // The tab is chosen before the chat is opened; the selection goes through selection()
        // rather than the state itself.
        s.setSelectedTab(tab);
        if (chatOpen)
            s.selection().selectContact(contact(3));
        QCOMPARE(s.narrowShowsChat(), narrowShowsChat);
        QCOMPARE(int(s.narrowContent()), content);
        QCOMPARE(s.listPageTitle(), title);
        QCOMPARE(s.showSearchButton(), searchButton);
    }

    void listDividerDrag_data()
    {
        // Columns: the starting list width, the divider positions passed to dragListDivider in
        // order, and the expected final width.
        QTest::addColumn<double>("start");
        QTest::addColumn<QList<double>>("moves");
        QTest::addColumn<double>("result");

        // The move to 200 is first held at the 290 minimum; only the move to 140 collapses the
        // list to the 80-wide compact list. The rows put the collapse point between 140 and 145.
        QTest::newRow("expanded to 140 collapses") << 290.0 << QList<double>{200, 140} << 80.0;
        QTest::newRow("expanded to 145 stays at the minimum") << 290.0 << QList<double>{145} << 290.0;
        // In an expanded list the width follows the divider position, held between the 290 minimum
        // and the 500 maximum at this window size.
        QTest::newRow("expanded to 400") << 290.0 << QList<double>{400} << 400.0;
        QTest::newRow("expanded past the maximum") << 290.0 << QList<double>{700} << 500.0;
        // A drag that collapsed the list goes on as an expanded one's: back right, it reopens.
        QTest::newRow("collapse and back within one drag") << 290.0 << QList<double>{100, 300} << 300.0;
        // From collapsed, positions up to 185 keep the list at 80; 186 reopens it, and at the 290
        // minimum rather than at 186.
        QTest::newRow("collapsed to 180 stays") << 80.0 << QList<double>{180} << 80.0;
        QTest::newRow("collapsed to 185 stays") << 80.0 << QList<double>{185} << 80.0;
        QTest::newRow("collapsed to 186 expands to 290") << 80.0 << QList<double>{186} << 290.0;
        // The move to 120 keeps it collapsed, then 450 reopens it straight at 450, within the
        // maximum.
        QTest::newRow("collapsed to 450") << 80.0 << QList<double>{120, 450} << 450.0;
    }

    void listDividerDrag()
    {
        QFETCH(double, start);
        QFETCH(QList<double>, moves);
        QFETCH(double, result);

        State s;
        // One wide desktop size for every row, so the limits in the data table stay the same.
        s.setWindowSize(1400, 900);
        // A fresh state starts expanded at 290, so rows starting at 80 first collapse it with a
        // separate drag to 100 and check that before the drag under test.
        if (start <= 80) {
            s.beginListDrag();
            s.dragListDivider(100);
            QCOMPARE(s.listPaneWidth(), 80.0);
        }
        // Each drag opens with beginListDrag; all moves of a row belong to that one drag.
        s.beginListDrag();
        for (double x : moves)
            s.dragListDivider(x);
        QCOMPARE(s.listPaneWidth(), result);
        // At this window width compactMode matches a collapsed list exactly.
        QCOMPARE(s.compactMode(), result <= 80);
    }

    void profileDividerDrag_data()
    {
        // Columns: the divider's x position and the profile pane width it should give.
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("width");
        // The width is measured from the right edge: 1400 − 1000 = 400; 1400 − 1300 = 100 is
        // raised to a 280 minimum; 1400 − 500 = 900 is cut to a 500 maximum.
        QTest::newRow("400 from the right") << 1000.0 << 400.0;
        QTest::newRow("too narrow") << 1300.0 << 280.0;
        QTest::newRow("too wide") << 500.0 << 500.0;
    }

    void profileDividerDrag()
    {
        QFETCH(double, x);
        QFETCH(double, width);
        State s;
        s.setWindowSize(1400, 900);
        // No beginListDrag and no open profile are needed for the profile divider; the width is
        // set straight from x.
        s.dragProfileDivider(x);
        QCOMPARE(s.profilePaneWidth(), width);
    }

    // A collapsed list is compact only in a window at least 700 wide; search widens it.
    void compactModeAndSearch()
    {
        State s;
        s.setWindowSize(1400, 900);
        s.beginListDrag();
        s.dragListDivider(100);
        QVERIFY(s.compactMode());
        // Below 700 wide the same collapsed list is no longer compact.
        s.setWindowSize(699, 900);
        QVERIFY(!s.compactMode());
        s.setWindowSize(1400, 900);
        // Search mode reopens the collapsed list at 290, ends compact mode and hides the search
        // button that the chats list otherwise shows.
        s.toggleSearchMode(true);
        QCOMPARE(s.listPaneWidth(), 290.0);
        QVERIFY(!s.compactMode());
        QVERIFY(!s.showSearchButton());
    }

    void profilePlacement_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("placement");
        // The placement depends on width alone: under 700 a page, 700 to 999 a sheet, 1000 and up
        // a pane.
        QTest::newRow("699 page") << 699.0 << int(State::ProfilePlacement::Page);
        QTest::newRow("700 sheet") << 700.0 << int(State::ProfilePlacement::Sheet);
        QTest::newRow("999 sheet") << 999.0 << int(State::ProfilePlacement::Sheet);
        QTest::newRow("1000 pane") << 1000.0 << int(State::ProfilePlacement::Pane);
    }

    void profilePlacement()
    {
        QFETCH(double, width);
        QFETCH(int, placement);
        State s;
        s.setWindowSize(width, 900);
        // Spies are attached before openProfile so each request signal it emits can be counted.
        QSignalSpy sheet(&s, &State::profileSheetRequested);
        QSignalSpy page(&s, &State::profilePageRequested);
        // openProfile returns the placement it chose; the enum goes through int because the data
        // column holds int.
        QCOMPARE(int(s.openProfile(contact(5))), placement);
        const auto expected = State::ProfilePlacement(placement);
        // Each placement has exactly one effect: a sheet request, a page request, or a recorded
        // pane contact, and never two of them.
        QCOMPARE(sheet.size(), expected == State::ProfilePlacement::Sheet ? 1 : 0);
        QCOMPARE(page.size(), expected == State::ProfilePlacement::Page ? 1 : 0);
        QCOMPARE(s.selection().profilePaneContact().has_value(), expected == State::ProfilePlacement::Pane);
        // The request signals carry the contact id as their first argument, 5 here.
        if (!sheet.isEmpty())
            QCOMPARE(sheet.first().first().toLongLong(), 5);
        if (!page.isEmpty())
            QCOMPARE(page.first().first().toLongLong(), 5);
    }

    // A profile opened from a narrow chat in a wide-enough window shows once the layout is wide.
    void paneRecordedInNarrowShowsWhenWide()
    {
        State s;
        // 1200 × 550 is narrow by its 550 side yet 1200 wide, so the profile is recorded as a pane
        // that is not visible until the layout turns wide at 1200 × 800.
        s.setWindowSize(1200, 550);
        s.selection().selectContact(contact(9));
        QCOMPARE(s.openProfile(contact(9)), State::ProfilePlacement::Pane);
        QVERIFY(!s.isWide());
        s.setWindowSize(1200, 800);
        QVERIFY(s.profilePaneShown());
    }

    void selectionFollowsTheProfilePane()
    {
        State s;
        s.setWindowSize(1400, 900);
        // Selecting a contact also sets the global active chat id.
        s.selection().selectContact(contact(1));
        QCOMPARE(activeChatId(), std::optional<qint64>(1));
        s.openProfile(contact(1));
        // With a pane open at this width, a new selection moves the pane to the newly selected
        // contact.
        s.selection().selectContact(contact(2));
        QCOMPARE(s.selection().profilePaneContact()->id(), 2);
        QCOMPARE(activeChatId(), std::optional<qint64>(2));

        // Desktop-wide: closing the chat keeps the pane.
        s.clearSelectedContact();
        QVERIFY(!s.selection().selectedContact());
        QVERIFY(s.selection().profilePaneContact());
        QCOMPARE(activeChatId(), std::nullopt);

        // Narrower: it closes the pane too; a pane is not moved by a selection there.
        s.setWindowSize(999, 900);
        s.selection().selectContact(contact(3));
        QCOMPARE(s.selection().profilePaneContact()->id(), 2);
        s.clearSelectedContact();
        QVERIFY(!s.selection().profilePaneContact());
    }

    void backClosesTheNarrowChat()
    {
        State s;
        s.setWindowSize(500, 800);
        // With no narrow chat open handleBack returns true, as it does when it closes nothing.
        QVERIFY(s.handleBack());
        s.selection().selectContact(contact(4));
        // With a narrow chat open it returns false after clearing the selection and the global
        // active chat id.
        QVERIFY(!s.handleBack());
        QVERIFY(!s.selection().selectedContact());
        QCOMPARE(activeChatId(), std::nullopt);

        s.setWindowSize(1200, 800);
        s.selection().selectContact(contact(4));
        // In the wide layout the chat is not closed by back: it returns true and the selection
        // stays.
        QVERIFY(s.handleBack());
        QVERIFY(s.selection().selectedContact());
    }

    void dialogHeights_data()
    {
        // Columns: which dialog is requested, the window height, the content height reported back,
        // and the height the dialog should then take.
        QTest::addColumn<bool>("settings");
        QTest::addColumn<double>("windowHeight");
        QTest::addColumn<double>("reported");
        QTest::addColumn<double>("height");
        // 620 fits in an 800 window and is kept; 120 is raised to a 200 floor; 900 in a 700 window
        // is capped at 668, 32 below the window height.
        QTest::newRow("settings fits") << true << 800.0 << 620.0 << 620.0;
        QTest::newRow("profile too low") << false << 800.0 << 120.0 << 200.0;
        QTest::newRow("taller than the window") << true << 700.0 << 900.0 << 668.0;
    }

    void dialogHeights()
    {
        QFETCH(bool, settings);
        QFETCH(double, windowHeight);
        QFETCH(double, reported);
        QFETCH(double, height);
        State s;
        s.setWindowSize(1200, windowHeight);
        // The spy is attached before the request so its single dialogRequested emission is caught.
        QSignalSpy requested(&s, &State::dialogRequested);
        settings ? s.showSettingsDialog() : s.showProfileDialog();
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().first().value<State::DialogKind>(),
                 settings ? State::DialogKind::SettingsDialog : State::DialogKind::ProfileDialog);
        // Before any measurement the height is a per-kind default: 450 for settings, 400 for the
        // profile.
        QCOMPARE(s.dialogHeight(), settings ? 450.0 : 400.0);
        // The reported content height replaces the default, within the floor and the window cap
        // shown by the rows.
        s.onHeightMeasured(reported);
        QCOMPARE(s.dialogHeight(), height);
        // The width stays 520 whatever the dialog kind or heights.
        QCOMPARE(s.dialogWidth(), 520.0);
    }
};

// Runs the tests under a non-GUI application object, since the state is exercised without any
// window.
QTEST_GUILESS_MAIN(TstContactsScreenLayout)
#include "tst_contacts_screen_layout.moc"
