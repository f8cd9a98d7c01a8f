#include "await_task.h"
#include "item_tree.h"
#include "qml_window.h"
#include "service_harness.h"
#include "service_test_client.h"
#include "test_camera.h"

#include "core/storage_keys.h"
#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "domain/services/crypto_service.h"
#include "logic/contact_provider.h"
#include "platform/preferences.h"
#include "platform/protected_storage.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/chat/chat_history.h"
#include "presentation/screens/chat/chat_screen_state.h"
#include "presentation/screens/chat/local_copies.h"
#include "presentation/screens/chat/decrypted_files.h"
#include "presentation/screens/chat/message_list_model.h"
#include "presentation/screens/chat/note_recorder.h"
#include "presentation/screens/contacts_screen_state.h"
#include "presentation/widgets/inline_video_note_player.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace uitest;

// A video note from one demo account to another, each on a computer of its own: the sender is this
// program started again as a second process (the real-time socket and the stored session are one
// per process), recording in its conversation view with the test camera; the receiver is this
// process, whose open conversation gets the note live and plays it round and in a loop.
namespace {

const char senderVariable[] = "ZV_VIDEO_NOTE_SENDER";

// What one computer knows after its sign-in, handed from the receiver to the sender's process.
struct Session
{
    qint64 userId = 0;
    qint64 peerId = 0;
    QString accessToken;
    QString refreshToken;
    QString privateKey;

    QJsonObject json() const
    {
        return {{u"user_id"_s, userId},
                {u"peer_id"_s, peerId},
                {u"access_token"_s, accessToken},
                {u"refresh_token"_s, refreshToken},
                {u"private_key"_s, privateKey}};
    }
    static Session from(const QJsonObject &o)
    {
        return {o.value(u"user_id"_s).toInteger(), o.value(u"peer_id"_s).toInteger(),
                o.value(u"access_token"_s).toString(), o.value(u"refresh_token"_s).toString(),
                o.value(u"private_key"_s).toString()};
    }
};

// One signed-in computer: its stored session, preferences, database and media folders under one
// folder, its chat list, and the real-time socket connected with its token.
class Computer
{
public:
    Session session;
    QString folder;
    std::shared_ptr<MemoryProtectedStorage> storage = std::make_shared<MemoryProtectedStorage>();
    CryptoService crypto;
    std::unique_ptr<ContactProvider> provider;
    ApiService api;

    QString path(const QString &name) const { return QDir(folder).filePath(name); }

    bool start(const Session &signedIn, const QString &home)
    {
        session = signedIn;
        folder = home;
        for (const QString &sub : {u"documents"_s, u"temporary"_s, u"downloads"_s}) {
            if (!QDir().mkpath(path(sub)))
                return false;
        }
        storage->values = {{StorageKeys::accessToken, session.accessToken},
                           {StorageKeys::refreshToken, session.refreshToken},
                           {StorageKeys::privateKey, session.privateKey}};
        ProtectedStorage::setInstance(storage);
        Preferences::setInstance(std::make_shared<Preferences>(path(u"prefs.json"_s)));
        LocalDbService::setDatabaseFolder(folder);
        const auto at = [](QString folder) { return [folder] { return folder; }; };
        LocalCopies::folders() = {at(path(u"documents"_s)), at(path(u"temporary"_s))};
        DecryptedFiles::folders() = {at(path(u"downloads"_s)), at(path(u"documents"_s))};
        provider = std::make_unique<ContactProvider>(crypto);
        provider->setCurrentUserId(session.userId);
        ScreenEnvironment &env = ScreenEnvironment::current();
        env.activeChatId = [this] { return m_activeChat; };
        env.setActiveChatId = [this](std::optional<qint64> id) { m_activeChat = id; };
        env.contactProvider = [this] { return provider.get(); };
        env.signedInUserId = [this]() -> std::optional<qint64> { return session.userId; };
        env.localDb = [] { return LocalDbService::instance(); };
        env.showNotification = [](qint64, QString, QString, QString) -> QCoro::Task<bool> { co_return true; };
        env.cancelNotification = [](qint64) {};
        SocketService &socket = SocketService::instance();
        socket.delays.reconnectDelay = 50ms;
        socket.delays.retryBaseDelay = 20ms;
        awaitTask(socket.connect(&api));
        awaitTask(provider->loadContacts(false));
        return socket.hasChannel();
    }

    ~Computer()
    {
        ScreenEnvironment::current() = {};
        SocketService::instance().disconnect();
    }

private:
    std::optional<qint64> m_activeChat;
};

// The main window of the computer with the conversation with its peer open.
ChatScreenState *openConversation(QmlWindow &w, const Computer &c, const Look &look)
{
    if (!w.loadComponent(moduleFile(u"qml/screens/ContactsScreen.qml"_s), look) || !w.waitForReady())
        return nullptr;
    auto *main = w.find<ContactsScreenState>(u"contactsScreenState"_s);
    if (!main)
        return nullptr;
    main->selectContactById(c.session.peerId);
    ChatScreenState *state = nullptr;
    const bool placed = QTest::qWaitFor([&] {
        state = heldBy<ChatScreenState>(w.window()->contentItem(), "chatState", [&](ChatScreenState *chat) {
            return chat->contactId() == c.session.peerId;
        });
        return state && state->history()->isPlaced();
    });
    return placed ? state : nullptr;
}

QPoint centreOf(const QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The sender's process: a tap on the record button turns it to video, a press records with the test
// camera, the release sends. Answers the exit code; what went wrong goes to the error output.
int sendVideoNote(const QString &home)
{
    const auto fail = [](const QString &reason) {
        qCritical().noquote() << u"sender: "_s + reason;
        return 1;
    };
    QFile sessionFile(QDir(home).filePath(u"session.json"_s));
    if (!sessionFile.open(QIODevice::ReadOnly))
        return fail(u"no session"_s);
    const Session session = Session::from(QJsonDocument::fromJson(sessionFile.readAll()).object());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QDir(home).filePath(u"ca.pem"_s));
    QSslConfiguration::setDefaultConfiguration(tls);

    Computer computer;
    if (!computer.start(session, QDir(home).filePath(u"sender"_s)))
        return fail(u"the socket did not connect"_s);
    const auto camera = TestCameraLayer::install();
    QmlWindow w;
    ChatScreenState *state = openConversation(w, computer, Look{false, Width::narrow});
    if (!state)
        return fail(u"the conversation did not open"_s);
    NoteRecorder *recorder = state->recorder();
    recorder->tickInterval = 50ms;
    recorder->firstReportLimit = 20s; // a loaded machine starts slowly
    recorder->videoStartDelay = 1ms;
    QStringList names;
    QObject::connect(state, &ChatScreenState::inputChanged, state, [&] {
        if (state->hasAttachment())
            names.append(state->attachmentNameText());
    });

    QQuickWindow *window = w.window();
    QQuickItem *button = itemByName(window->contentItem(), u"recordButton"_s);
    if (!button)
        return fail(u"no record button"_s);
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(button));
    if (!QTest::qWaitFor([&] { return !state->isVoiceMode(); }))
        return fail(u"the tap did not switch to video"_s);
    QSignalSpy ended(recorder, &NoteRecorder::recordingEnded);
    const QPoint at = centreOf(button);
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    if (!QTest::qWaitFor([&] { return recorder->isStopwatchRunning() && state->isCameraReady(); }, 15000))
        return fail(u"the recording did not start"_s);
    if (!QTest::qWaitFor([&] { return state->recordDurationText() == u"0:01"_s; }, 15000))
        return fail(u"the recording clock did not run"_s);
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    if (!ended.wait(30000) || !ended.first().first().toBool())
        return fail(u"the recording was not sent"_s);
    names.removeDuplicates();
    if (names != QStringList{u"Видео.mp4"_s})
        return fail(u"attachment names: "_s + names.join(u", "_s));
    MessageListModel *model = state->model();
    const bool sent = QTest::qWaitFor(
        [&] {
            const qsizetype last = model->count() - 1;
            return last >= 0 && model->at(last).messageType() == MessageType::videoNote &&
                   model->at(last).status() == MessageStatus::sent;
        },
        60000);
    if (!sent)
        return fail(u"the note did not reach the service"_s);
    // The cropped file the note was made of, for the receiver to compare.
    const std::optional<QString> file = model->at(model->count() - 1).localFile();
    if (!file || !QFile::copy(*file, QDir(home).filePath(u"sent.mp4"_s)))
        return fail(u"no local file of the sent note"_s);
    if (!w.warnings().isEmpty())
        return fail(w.warnings().join(u'\n'));
    if (camera->settings->released != camera->settings->created)
        return fail(u"the camera was not released"_s);
    return 0;
}

} // namespace

class TstVideoNoteExchange : public QObject
{
    Q_OBJECT

    ServiceHarness m_harness;
    QTemporaryDir m_home;
    Session m_alice; // the sender
    Session m_bob;   // this process

    // A demo account signed in as the tests do, its private key restored from the service's backup
    // with the demo's master password.
    Session signInDemo(const devservice::DemoAccount &demo, const QString &peer)
    {
        ServiceHarness::TestUser user;
        user.id = m_harness.service().userIdByName(demo.username);
        user.username = demo.username;
        user.password = demo.password;
        const devservice::IssuedSession issued = m_harness.signIn(user);
        TestHttp http(m_harness.baseUrl());
        const QJsonObject profile = http.get(u"/users/me"_s, issued.accessToken).json();
        CryptoService crypto;
        const QString key = awaitTask(crypto.decryptPrivateKey(
            profile.value(u"encrypted_private_key"_s).toString(), demo.masterPassword));
        return {user.id, m_harness.service().userIdByName(peer), issued.accessToken, issued.refreshToken,
                key};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY(m_harness.start());
        QList<devservice::DemoAccount> demos = m_harness.service().seedDemo();
        const auto demo = [&](const QString &name) {
            return *std::find_if(demos.cbegin(), demos.cend(),
                                 [&](const devservice::DemoAccount &d) { return d.username == name; });
        };
        m_alice = signInDemo(demo(u"alice"_s), u"bob"_s);
        m_bob = signInDemo(demo(u"bob"_s), u"alice"_s);
        QVERIFY(!m_alice.privateKey.isEmpty() && !m_bob.privateKey.isEmpty());
        QFile ca(m_home.filePath(u"ca.pem"_s));
        QVERIFY(ca.open(QIODevice::WriteOnly));
        ca.write(m_harness.service().caPem());
        ca.close();
        QFile session(m_home.filePath(u"session.json"_s));
        QVERIFY(session.open(QIODevice::WriteOnly));
        session.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        session.write(QJsonDocument(m_alice.json()).toJson());
    }

    // Alice records a note in her conversation with Bob; Bob's open conversation gets it live, fetches
    // and decrypts it, and a tap plays it round, enlarged and in a loop.
    void videoNoteBetweenTwoAccounts()
    {
        applyTheme(false);
        Computer bob;
        QVERIFY(bob.start(m_bob, m_home.filePath(u"receiver"_s)));
        QVERIFY(m_harness.waitForSockets(int(m_bob.userId)));
        QmlWindow w;
        const Look light{false, Width::wide};
        ChatScreenState *chat = openConversation(w, bob, light);
        QVERIFY(chat);
        MessageListModel *model = chat->model();
        const qsizetype before = model->count();
        const qint64 storedBefore =
            m_harness.service().messagesBetween(int(m_alice.userId), int(m_bob.userId)).size();
        const auto historyReads = [&] {
            return m_harness.requests(u"GET"_s, u"/messages/history/%1"_s.arg(m_alice.userId)).size();
        };
        const qsizetype readsBefore = historyReads();

        QProcess sender;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(senderVariable), m_home.path());
        sender.setProcessEnvironment(env);
        sender.setProcessChannelMode(QProcess::MergedChannels);
        QSignalSpy finished(&sender, &QProcess::finished);
        sender.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(sender.waitForStarted());
        // The note shows in Bob's list while Alice's program may still be finishing.
        QTRY_VERIFY_WITH_TIMEOUT(model->count() > before || !finished.isEmpty(), 120000);
        if (finished.isEmpty())
            QVERIFY(finished.wait(60000));
        const QByteArray output = sender.readAll();
        QVERIFY2(sender.exitStatus() == QProcess::NormalExit && sender.exitCode() == 0, output.constData());

        // Live into the open list: one new item, the one the service stored.
        QTRY_COMPARE(model->count(), before + 1);
        QCOMPARE(m_harness.service().messagesBetween(int(m_alice.userId), int(m_bob.userId)).size(),
                 storedBefore + 1);
        QCOMPARE(historyReads(), readsBefore);
        const MessageModel note = model->at(model->count() - 1);
        QCOMPARE(note.messageType(), MessageType::videoNote);
        QCOMPARE(note.senderId(), m_alice.userId);

        // Fetched and decrypted: the very file Alice's crop made, square 512 pixels.
        QQuickItem *player = nullptr;
        const auto any = [](InlineVideoNotePlayerState *) { return true; };
        QTRY_VERIFY_WITH_TIMEOUT(
            (player = itemHolding<InlineVideoNotePlayerState>(w.window()->contentItem(), "playerState", any)),
            30000);
        auto *noteState = qvariant_cast<InlineVideoNotePlayerState *>(player->property("playerState"));
        QTRY_VERIFY_WITH_TIMEOUT(noteState->isInitialized(), 30000);
        QVERIFY(!noteState->hasInitError());
        const QString path = noteState->videoPath();
        QFile received(path), sent(m_home.filePath(u"sent.mp4"_s));
        QVERIFY(received.open(QIODevice::ReadOnly) && sent.open(QIODevice::ReadOnly));
        QVERIFY(received.readAll() == sent.readAll());
        QCOMPARE(noteState->controller()->videoSize(), QSize(512, 512));
        QVERIFY(!noteState->isPlaying());

        // A tap plays it enlarged and looping, as the process's one active note.
        QQuickItem *video = itemByName(player, u"video"_s);
        QVERIFY(video && video->isVisible());
        QTest::mouseClick(w.window(), Qt::LeftButton, {}, centreOf(video));
        QTRY_VERIFY(noteState->isPlaying());
        QVERIFY(noteState->isActive());
        QCOMPARE(InlineVideoNotePlayerState::activeVideoPathNotifier()->value(), path);
        QVERIFY(noteState->controller()->isLooping());
        QTRY_COMPARE(player->width(), 300.0);
        // The bubble's preview around it follows the same active note and grows with it.
        QQuickItem *preview = player->parentItem();
        while (preview && !preview->property("hasFile").isValid())
            preview = preview->parentItem();
        QVERIFY(preview);
        QTRY_VERIFY(preview->property("active").toBool());
        QTRY_COMPARE(preview->width(), 300.0);

        // Round: a square picture cut by the circular mask.
        QCOMPARE(video->width(), video->height());
        QCOMPARE(video->width(), player->width());
        auto *layer = video->property("layer").value<QObject *>();
        QVERIFY(layer && layer->property("enabled").toBool());
        QVERIFY(layer->property("effect").value<QObject *>() != nullptr);

        // Loops: past the middle, then back near the start while it still plays.
        bool seenLate = false, wrapped = false;
        QObject::connect(noteState, &InlineVideoNotePlayerState::changed, this, [&] {
            const double p = noteState->progress();
            if (p > 0.6)
                seenLate = true;
            else if (seenLate && p < 0.3 && noteState->isPlaying())
                wrapped = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(wrapped, 20000);
        QVERIFY(noteState->isPlaying());

        // Bob's window with the playing note, light and dark.
        QTest::qWait(300);
        const QString lightShot = w.screenshot(u"video-note-received"_s, light);
        QVERIFY(!lightShot.isEmpty());
        const QImage image(lightShot);
        const qreal dpr = image.width() / qreal(w.window()->width());
        // The square's corner lies outside the circle: the list shows there as beside the note.
        const auto pixel = [&](QPointF at) {
            return image.pixelColor((video->mapToScene(at) * dpr).toPoint());
        };
        const QColor centre = pixel(QPointF(video->width() / 2, video->height() / 2));
        const QColor corner = pixel(QPointF(4, 4));
        const QColor beside = pixel(QPointF(-6, 4));
        const auto near = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                       std::abs(a.blue() - b.blue()) <=
                   12;
        };
        QVERIFY2(near(corner, beside), qPrintable(corner.name() + u' ' + beside.name()));
        QVERIFY2(!near(centre, corner), qPrintable(centre.name() + u' ' + corner.name()));
        applyTheme(true);
        QTest::qWait(400);
        QVERIFY(!w.screenshot(u"video-note-received"_s, Look{true, Width::wide}).isEmpty());
        QVERIFY(noteState->isPlaying());
        applyTheme(false);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }
};

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    if (qEnvironmentVariableIsSet(senderVariable))
        return sendVideoNote(qEnvironmentVariable(senderVariable));
    TstVideoNoteExchange test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_video_note_exchange.moc"
