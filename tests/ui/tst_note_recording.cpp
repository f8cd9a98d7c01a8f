/*
 * Drives the chat input bar's record button and attach menu with the mouse in a real
 * contacts-and-chat window. The window is backed by a started fixture holding one stored incoming
 * message, the sound server's microphone, a test camera layer and a scripted file picker. openChat
 * loads ContactsScreen, selects Anna, finds the visible chat state and shortens the recorder's
 * timings. hold and drag then act on it as a finger would. init resets the fixture, local
 * database, contacts and camera before each test and waits for earlier microphone streams to
 * close. Screenshots record each state per look.
 */
#include "qml_window.h"

#include "main_window_fixture.h"
#include "scripted_file_picker.h"
#include "sound_server.h"
#include "test_camera.h"

#include "data/datasources/local_db_service.h"
#include "presentation/screens/chat/attachment_picker.h"
#include "presentation/screens/chat/chat_history.h"
#include "presentation/screens/chat/chat_screen_state.h"
#include "presentation/screens/chat/message_list_model.h"
#include "presentation/screens/chat/note_recorder.h"
#include "presentation/screens/contacts_screen_state.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace uitest;

// Lets Look be used as a QTest data column.
Q_DECLARE_METATYPE(uitest::Look)

// The input bar's record button and attach menu driven with the mouse in the main window, the
// real microphone of the private sound server and the test camera: pictures of each state.
class TstNoteRecording : public QObject
{
    Q_OBJECT

    MainWindowFixture f;
    // The camera is reinstalled in each init. The picker is installed once and fed answers per
    // test, and m_files holds the files it hands out.
    std::shared_ptr<TestCameraLayer> m_camera;
    std::shared_ptr<ScriptedFilePicker> m_picker;
    QTemporaryDir m_files;

    // Owns one test's window. When Screen goes out of scope the window is destroyed, which ends
    // that chat before the next test.
    struct Screen
    {
        std::unique_ptr<QmlWindow> window;
        ContactsScreenState *main = nullptr;
    };

    // Searches the item tree depth first for the first visible item whose chatState property holds
    // a ChatScreenState. An invisible match is skipped, but its children are still searched, and
    // null means none was found.
    static ChatScreenState *chatState(QQuickItem *root)
    {
        if (auto *state = qvariant_cast<ChatScreenState *>(root->property("chatState")); state && root->isVisible())
            return state;
        for (QQuickItem *child : root->childItems()) {
            if (ChatScreenState *state = chatState(child))
                return state;
        }
        return nullptr;
    }

    // Returns null if the screen fails to load or to become ready, or if no visible chat with Anna
    // and placed history appears within qWaitFor's default timeout.
    ChatScreenState *openChat(Screen &s, const Look &look)
    {
        s.window = std::make_unique<QmlWindow>();
        if (!s.window->loadComponent(moduleFile(u"qml/screens/ContactsScreen.qml"_s), look) ||
            !s.window->waitForReady())
            return nullptr;
        s.main = s.window->find<ContactsScreenState>(u"contactsScreenState"_s);
        s.main->selectContactById(f.anna.id);
        ChatScreenState *state = nullptr;
        if (!QTest::qWaitFor([&] {
                state = chatState(s.window->window()->contentItem());
                return state && state->contactId() == f.anna.id && state->history()->isPlaced();
            }))
            return nullptr;
        // Short ticks make the duration text change quickly, and a 1 ms video start delay lets
        // video recording begin almost at once.
        state->recorder()->tickInterval = 50ms;
        state->recorder()->firstReportLimit = 20s; // a loaded machine starts slowly
        state->recorder()->videoStartDelay = 1ms;
        return state;
    }

    static QPoint centreOf(QQuickItem *item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    QQuickItem *named(Screen &s, const QString &name)
    {
        return itemByName(s.window->window()->contentItem(), name);
    }

    // Presses the record button and holds it until the recording runs.
    bool hold(Screen &s, ChatScreenState *state, QPoint &at)
    {
        QQuickItem *button = named(s, u"recordButton"_s);
        if (!button)
            return false;
        // at returns the press point, so later moves and the release can start from where the
        // finger went down.
        at = centreOf(button);
        QTest::mousePress(s.window->window(), Qt::LeftButton, {}, at);
        // Allows up to 15 seconds for the stopwatch to start, since the recording runs only once
        // the microphone delivers.
        return QTest::qWaitFor([&] { return state->recorder()->isStopwatchRunning(); }, 15000);
    }

    // Moves in eight equal steps with 10 ms between them, ending exactly on to. A single jump
    // could skip the thresholds the recorder watches.
    void drag(Screen &s, QPoint from, QPoint to)
    {
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(s.window->window(), from + (to - from) * step / 8, 10);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(f.start());
        QVERIFY(m_files.isValid());
        LocalDbService::setDatabaseFolder(f.folder.path());
        // One message from Anna to the user, sent, delivered and read ten minutes earlier, gives
        // the chat a history to place.
        devservice::StoredMessage m;
        m.senderId = f.anna.id;
        m.receiverId = f.me.id;
        m.content = f.encrypt(f.anna, f.me, u"Запиши голосовое, пожалуйста"_s);
        m.content50 = m.content;
        m.timestamp = QDateTime::currentDateTimeUtc().addSecs(-600);
        m.deliveredAt = m.timestamp;
        m.readAt = m.timestamp;
        f.harness.service().insertMessage(m);
        m_picker = ScriptedFilePicker::install();
    }

    void init()
    {
        applyTheme(false);
        f.reset();
        f.installEnvironment();
        // The screens get the real local database while a test runs, and cleanup removes that
        // factory again.
        ScreenEnvironment::current().localDb = [] { return LocalDbService::instance(); };
        // Deleting the database file makes each test start without messages kept by the previous
        // one.
        awaitTask(LocalDbService::deleteDatabase(f.folder.filePath(LocalDbService::fileName)));
        awaitTask(f.provider->loadContacts(false));
        // A fresh camera per test, so the count of created and released settings covers this test
        // only.
        m_camera = TestCameraLayer::install();
        // A capture set made while the last one is still torn down may never deliver sound.
        QTRY_VERIFY_WITH_TIMEOUT(zvtest::microphoneStreams() <= 0, 10000);
    }

    void cleanup()
    {
        ScreenEnvironment::current().localDb = {};
        CameraLayer::setInstance(nullptr);
    }

    void cleanupTestCase() { FilePicker::setInstance(nullptr); }

    void looks_data()
    {
        QTest::addColumn<Look>("look");
        // Four rows: light and dark, each narrow and wide.
        for (bool dark : {false, true})
            for (Width width : {Width::narrow, Width::wide}) {
                const Look look{dark, width};
                QTest::newRow(qPrintable(look.suffix())) << look;
            }
    }

    // Voice: tap to video and back; hold, drag left to the hint, back and up to the lock; the
    // send button sends the note.
    void voiceNote_data() { looks_data(); }
    void voiceNote()
    {
        QFETCH(Look, look);
        Screen s;
        ChatScreenState *state = openChat(s, look);
        QVERIFY(state);
        QQuickWindow *w = s.window->window();
        QQuickItem *button = named(s, u"recordButton"_s);
        QVERIFY(button);
        // Gives the bar a moment before the picture, and again after each mode change.
        QTest::qWait(200);
        QVERIFY(!s.window->screenshot(u"note-bar-voice"_s, look).isEmpty());
        // A tap on the record button switches between voice and video mode, and a second tap
        // switches back.
        QTest::mouseClick(w, Qt::LeftButton, {}, centreOf(button));
        QTRY_VERIFY(!state->isVoiceMode());
        QTest::qWait(200);
        QVERIFY(!s.window->screenshot(u"note-bar-video"_s, look).isEmpty());
        QTest::mouseClick(w, Qt::LeftButton, {}, centreOf(button));
        QTRY_VERIFY(state->isVoiceMode());

        QSignalSpy ended(state->recorder(), &NoteRecorder::recordingEnded);
        QPoint at;
        QVERIFY(hold(s, state, at));
        // Holding long enough for "0:01" proves the recording is running and counting.
        QTRY_COMPARE(state->recordDurationText(), u"0:01"_s);
        QVERIFY(shownItemWithText(w->contentItem(), u"Смахните влево для отмены"_s));
        QVERIFY(!named(s, u"attachButton"_s)->isVisible());
        QVERIFY(!s.window->screenshot(u"note-bar-recording"_s, look).isEmpty());
        // Dragging 60 px left from the press point brings up the release-to-delete hint.
        drag(s, at, at + QPoint(-60, 0));
        QTRY_VERIFY(shownItemWithText(w->contentItem(), u"Отпустите для удаления"_s));
        QVERIFY(!s.window->screenshot(u"note-bar-hint"_s, look).isEmpty());
        // Continuing up to 90 px above the press point locks the recording. After that, releasing
        // the button keeps it running.
        drag(s, at + QPoint(-60, 0), at + QPoint(-10, -90));
        QTRY_VERIFY(state->isRecordingLocked());
        QTest::mouseRelease(w, Qt::LeftButton, {}, at + QPoint(-10, -90));
        QVERIFY(state->isRecording());
        QTRY_VERIFY(shownItemWithText(w->contentItem(), u"Запись..."_s));
        QTest::qWait(200);
        QVERIFY(!s.window->screenshot(u"note-bar-locked"_s, look).isEmpty());
        QQuickItem *send = named(s, u"sendButton"_s);
        QVERIFY(send);
        // The send button ends the locked recording, and the first argument of recordingEnded is
        // true.
        QTest::mouseClick(w, Qt::LeftButton, {}, centreOf(send));
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().first().toBool(), true);
        // The note's own bubble in the list.
        MessageListModel *model = state->model();
        // The sent note shows up as the last row of the message list, with the voice note type.
        QTRY_VERIFY(model->count() > 0 && model->at(model->count() - 1).messageType() == MessageType::voiceNote);
        QTest::qWait(300);
        QVERIFY(!s.window->screenshot(u"note-sent"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // Video: the overlay with the test camera's picture in the circle; "Отмена" ends it.
    void videoNoteOverlay_data() { looks_data(); }
    void videoNoteOverlay()
    {
        QFETCH(Look, look);
        Screen s;
        ChatScreenState *state = openChat(s, look);
        QVERIFY(state);
        QQuickWindow *w = s.window->window();
        // A tap first switches the recorder to video mode, so the hold starts a video note.
        state->recorder()->tap();
        QSignalSpy ended(state->recorder(), &NoteRecorder::recordingEnded);
        QPoint at;
        QVERIFY(hold(s, state, at));
        QTRY_VERIFY(named(s, u"videoNoteCamera"_s) && named(s, u"videoNoteCamera"_s)->isVisible());
        QQuickItem *circle = named(s, u"videoNotePreview"_s);
        // The preview circle's size comes from NoteRecorder::previewDiameter for the window's
        // size.
        QCOMPARE(circle->width(), NoteRecorder::previewDiameter(w->width(), w->height()));
        QTest::qWait(400);
        const QString shot = s.window->screenshot(u"note-overlay"_s, look);
        QVERIFY(!shot.isEmpty());
        // The camera's bars in the circle, its corners outside it untouched by the picture.
        const QImage image(shot);
        const QPointF c = circle->mapToScene(QPointF(circle->width() / 2, circle->height() / 2));
        // The screenshot may be larger than the window. The ratio of the image's width to the
        // window's width scales scene points to pixels: a 720-pixel image of a 360-wide window
        // gives 2.
        const qreal dpr = image.width() / qreal(w->width());
        const QColor centre = image.pixelColor((c * dpr).toPoint());
        // A saturated or bright pixel at the circle's centre shows that the camera picture is
        // drawn there.
        QVERIFY2(centre.saturation() > 60 || centre.value() > 200, qPrintable(centre.name()));
        // "Отмена" on the overlay ends it; the finger's release afterwards changes nothing.
        QQuickItem *cancel = named(s, u"cancelRecording"_s);
        QVERIFY(cancel);
        // Releasing without locking ends this first recording with true as the first argument.
        QTest::mouseRelease(w, Qt::LeftButton, {}, at);
        QVERIFY(ended.wait(20000));
        QCOMPARE(ended.first().first().toBool(), true);
        // A second recording is started for the cancel button.
        QVERIFY(hold(s, state, at));
        QTRY_VERIFY((cancel = named(s, u"cancelRecording"_s)) && cancel->isVisible());
        state->recorder()->longPressMove(0, -90); // locked: the finger can go
        QTest::mouseRelease(w, Qt::LeftButton, {}, at);
        QTest::mouseClick(w, Qt::LeftButton, {}, centreOf(cancel));
        // The second end reports false, the value the cancel button gives.
        QTRY_COMPARE(ended.size(), 2);
        QCOMPARE(ended.last().first().toBool(), false);
        // Every camera settings object created during the test has been released.
        QTRY_COMPARE(m_camera->settings->released, m_camera->settings->created);
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // The attach button opens the menu where it was pressed; "Файлы" attaches the picked file.
    void attachMenu()
    {
        const Look look{false, Width::narrow};
        Screen s;
        ChatScreenState *state = openChat(s, look);
        QVERIFY(state);
        QQuickWindow *w = s.window->window();
        QQuickItem *attach = named(s, u"attachButton"_s);
        QTest::mouseClick(w, Qt::LeftButton, {}, centreOf(attach));
        QQuickItem *files = nullptr;
        // The menu may open in a popup outside the window's content item, so the search also
        // starts from the content item's parent.
        QTRY_VERIFY((files = shownItemWithText(w->contentItem(), u"Файлы"_s)) ||
                    (files = shownItemWithText(w->contentItem()->parentItem() ? w->contentItem()->parentItem()
                                                                               : w->contentItem(),
                                               u"Файлы"_s)));
        QVERIFY(shownItemWithText(files->window()->contentItem()->parentItem(), u"Галерея"_s) ||
                shownItemWithText(w->contentItem(), u"Галерея"_s));
        QTest::qWait(300);
        QVERIFY(!s.window->screenshot(u"attach-menu"_s, look).isEmpty());
        // A small file with a non-ASCII name is written and queued as the picker's next answer, so
        // the "Файлы" entry returns it.
        const QString path = m_files.filePath(u"Отчёт за квартал.pdf"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF");
        file.close();
        m_picker->answers.enqueue(path);
        QSignalSpy picked(state->attachments(), &AttachmentPicker::pickEnded);
        QTest::mouseClick(w, Qt::LeftButton, {}, centreOf(files));
        // pickEnded may already have fired during the click, so the count is checked before
        // waiting.
        QVERIFY(picked.size() == 1 || picked.wait(5000));
        QCOMPARE(state->attachmentFile(), std::optional(path));
        // The picked file shows in the bar with a "FILE" label.
        QTRY_VERIFY(shownItemWithText(w->contentItem(), u"FILE"_s));
        QTest::qWait(200);
        QVERIFY(!s.window->screenshot(u"attach-picked"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }
};

QTEST_MAIN(TstNoteRecording)
#include "tst_note_recording.moc"
