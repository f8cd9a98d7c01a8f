/*
 * Tests the conversation's encrypted files against the in-process service. store() encrypts a
 * pattern of bytes under the chat key, stores the body on the service and appends the matching
 * message to the open chat's model. Tests then drive m_state->media(): ensureFileDecrypted,
 * stopFileLoading, openFullScreenMedia, saveFileToDownloads and showInExplorer. They check the
 * media folder, the recorded valid size and cached path in Preferences, the model's transfer
 * progress and the item's local file. initTestCase points DecryptedFiles::folders() at two
 * temporary directories. init gives each test a new peer, a new chat and an empty media folder, so
 * file names start free every time.
 */
#include "conversation_fixture.h"
#include "encrypted_media.h"
#include "file_size_limit.h"

#include "domain/services/file_cipher.h"
#include "domain/services/rest_network_access.h"
#include "platform/file_marks.h"
#include "presentation/screens/chat/chat_header.h"
#include "presentation/screens/chat/decrypted_files.h"
#include "presentation/screens/chat/media_transfers.h"

#include <QDBusConnection>
#include <QScopeGuard>
#include <QtTest>

using namespace Qt::StringLiterals;

// The desktop's file manager as the session bus offers it.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Every URI passed to ShowItems, in call order. fileManagerIsAsked compares it with the one
    // file it expects.
    QStringList shown;
public slots:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        // The startup id is not checked; only the URIs are recorded.
        Q_UNUSED(startupId);
        shown += uris;
    }
};

// The decrypted files of a conversation against the in-process service: the names and places
// they get, the download and decryption as a stream, its stop and every way it fails.
class TstMediaTransfers : public QObject
{
    Q_OBJECT

    ConversationFixture f;
    // The directory DecryptedFiles::folders() returns for downloads; the media folder is a
    // subfolder of it.
    QTemporaryDir m_downloads;
    QTemporaryDir m_documents;
    ServiceHarness::TestUser m_peer;
    std::unique_ptr<ChatScreenState> m_state;
    QStringList m_opened; // what the viewer was asked to show
    // Incremented before each use, so the first message id is 1001. It is never reset, so ids stay
    // unique across tests within one run.
    qint64 m_nextId = 1000;

    QString mediaFolder() const { return m_downloads.filePath(u"Zanthorvale"_s); }
    QStringList mediaFiles() const
    {
        // Hidden entries are included so dot-prefixed work files such as ".a.bin.part" count too.
        // Name order keeps the list comparisons stable.
        return QDir(mediaFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    static QByteArray plainOf(qsizetype size)
    {
        QByteArray plain(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            plain[i] = char((i * 131 + 7) % 251);
        return plain;
    }

    struct Stored
    {
        MessageModel message;
        // The plain bytes before encryption, to compare with what lands on disk.
        QByteArray plain;
        // The encrypted body exactly as stored on the service. Tests measure and damage it from
        // here.
        QByteArray body;
    };

    // A file the peer sent: stored encrypted on the service, its message in the list.
    Stored store(const QString &serviceName, qsizetype size, std::optional<QString> messageName,
                 std::optional<qint64> messageSize, MessageType type = MessageType::image,
                 std::optional<QByteArray> chatKey = std::nullopt)
    {
        Stored s;
        s.plain = plainOf(size);
        // Wrapped under the open chat's key unless a test passes another one, as the key-change
        // test does for files sent after the new keys.
        const EncryptedMedia media = encryptMedia(f.crypto, s.plain, chatKey.value_or(m_state->chatKey()));
        s.body = media.body;
        // serviceName is the name the service reports for the file. messageName and messageSize
        // are what the message itself carries; nullopt leaves the message without them.
        const QString fileId = f.harness.service().storeMedia(f.me.id, media.body, serviceName, u"file"_s);
        MessageModel::Fields m;
        m.id = ++m_nextId;
        m.senderId = m_peer.id;
        m.receiverId = f.me.id;
        m.createdAt = QDateTime::currentDateTime();
        m.messageType = type;
        m.fileId = fileId;
        m.encryptedKey = media.encryptedKey;
        m.fileName = messageName;
        m.fileSize = messageSize;
        s.message = MessageModel(m);
        // The message is appended to the live model, so ensureFileDecrypted updates that row, and
        // current() reads it back.
        m_state->model()->append({s.message});
        return s;
    }

    MessageModel current(const MessageModel &m) const
    {
        // Looks up the row by message id. If the row is gone, the copy that was passed in is
        // returned unchanged, so its local file then shows as missing.
        const auto at = m_state->model()->positionOfId(*m.id());
        return at ? m_state->model()->at(*at) : m;
    }

    int downloads(const MessageModel &m) const
    {
        // Counts only body downloads of this file id. Size requests go to /media/size/ and are
        // counted separately where they matter.
        return int(f.harness.requests(u"GET"_s, u"/media/"_s + *m.fileId()).size());
    }

    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        // An unreadable or missing file yields "missing" instead of empty bytes, so it never
        // equals an expected empty file or any plain body.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
    }

    std::optional<qint64> validSize(const MessageModel &m) const
    {
        // The complete length recorded for the file id. nullopt means no download has been
        // accepted as whole.
        return Preferences::instance()->getInt(LocalCopies::validSizeKey(*m.fileId()));
    }

    // The body in pieces, long enough for a test to look at a download under way.
    void serveSlowly(const QString &fileId)
    {
        devservice::MediaServing serving;
        // 16384 bytes every 40 ms: a 200000-byte body takes about half a second, long enough to
        // look at the download while it runs.
        serving.chunkBytes = 16384;
        serving.chunkIntervalMs = 40;
        f.harness.service().setMediaServing(fileId, serving);
    }

    // Idle, nothing kept: no file, no size, no progress, no running download.
    void verifyIdle(const MessageModel &m, const char *where)
    {
        // The label passed in tags whichever check fails, because verifyIdle is called from
        // several tests.
        QVERIFY2(mediaFiles().isEmpty(), where);
        QVERIFY2(!validSize(m), where);
        QVERIFY2(!m_state->model()->transferProgress(*m.fileId()), where);
        QVERIFY2(!m_state->media()->isDownloading(*m.fileId()), where);
        QVERIFY2(!current(m).localFile(), where);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(f.startConversation());
        QVERIFY(m_downloads.isValid() && m_documents.isValid());
        // The two lambdas capture this, so every folder lookup returns the current temporary
        // paths, not paths fixed when the test starts.
        DecryptedFiles::folders() = {[this] { return m_downloads.path(); }, [this] { return m_documents.path(); }};
    }

    void init()
    {
        f.resetConversation();
        // The media folder is removed before each test, so "photo.jpg" and similar names are free
        // and numbering starts over.
        QDir(mediaFolder()).removeRecursively();
        m_peer = f.harness.createUser({.firstName = u"Анна"_s, .withKeys = true});
        m_state = f.openChat(ConversationFixture::contactOf(m_peer, u"Анна"_s));
        QVERIFY(!m_state->chatKey().isEmpty());
        m_opened.clear();
        // The viewer is replaced by a recorder, so opening a file lists its path instead of
        // launching anything.
        m_state->media()->openViewer = [this](const QString &path, bool) { m_opened.append(path); };
    }

    void cleanup() { m_state.reset(); }

    // The socket service is a process-wide singleton; its connection is closed once all tests have
    // run.
    void cleanupTestCase() { SocketService::instance().disconnect(); }

    // --- names ---

    void uniqueNames_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList{} << u"photo.jpg"_s << u"photo.jpg"_s;
        QTest::newRow("taken") << QStringList{u"photo.jpg"_s} << u"photo.jpg"_s << u"photo (1).jpg"_s;
        QTest::newRow("two taken") << QStringList{u"photo.jpg"_s, u"photo (1).jpg"_s} << u"photo.jpg"_s
                                   << u"photo (2).jpg"_s;
        // The number goes before the last dot only: "archive.tar.gz" becomes "archive.tar (1).gz".
        QTest::newRow("last dot") << QStringList{u"archive.tar.gz"_s} << u"archive.tar.gz"_s << u"archive.tar (1).gz"_s;
        // A name that starts with a dot has no extension, so the number goes at the end.
        QTest::newRow("leading dot") << QStringList{u".profile"_s} << u".profile"_s << u".profile (1)"_s;
        QTest::newRow("no dot") << QStringList{u"README"_s} << u"README"_s << u"README (1)"_s;
        // "name -> target": a link.
        QTest::newRow("link leading nowhere")
            << QStringList{u"photo.jpg -> gone.jpg"_s} << u"photo.jpg"_s << u"photo (1).jpg"_s;
    }
    void uniqueNames()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const QString &e : existing) {
            if (const QStringList link = e.split(u" -> "_s); link.size() == 2) {
                // QFile::link takes the target first: the link is named by the left-hand part and
                // points at the missing right-hand file.
                QVERIFY(QFile::link(dir.filePath(link[1]), dir.filePath(link[0])));
                continue;
            }
            QFile file(dir.filePath(e));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // resolveUniqueFilePath only picks the name; the create calls below show the name is taken
        // on creation.
        QCOMPARE(QFileInfo(DecryptedFiles::resolveUniqueFilePath(dir.path(), name)).fileName(), expected);
        // The choice is made and taken at once: the next one is another file.
        const std::optional<QString> first = DecryptedFiles::createUniqueFile(dir.path(), name);
        const std::optional<QString> second = DecryptedFiles::createUniqueFile(dir.path(), name);
        QVERIFY(first && second);
        QCOMPARE(QFileInfo(*first).fileName(), expected);
        // The first create made the file, so the second picks the next free name instead of
        // sharing it.
        QVERIFY(*first != *second);
        // The created file carries no owner-execute, other-read or other-execute bits.
        QCOMPARE(QFileInfo(*first).permissions() & (QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther),
                 QFileDevice::Permissions());
    }

    void hostileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // safeBaseName's fallback for the id "F1": every row that rejects the name expects this
        // text.
        const QString fallback = u"file_F1"_s;
        QTest::newRow("plain") << u"отчёт.pdf"_s << u"отчёт.pdf"_s;
        QTest::newRow("dot dot") << u".."_s << fallback;
        QTest::newRow("dot") << u"."_s << fallback;
        QTest::newRow("absolute") << u"/etc/passwd"_s << fallback;
        QTest::newRow("climbing") << u"a/../../b"_s << fallback;
        // Backslashes are treated as separators too, so a Windows-style climb falls back.
        QTest::newRow("backslash") << u"..\\..\\evil.exe"_s << fallback;
        QTest::newRow("drive") << u"C:evil.txt"_s << fallback;
        QTest::newRow("nul") << u"a\u0000b.txt"_s << fallback;
        QTest::newRow("newline") << u"a\nb.txt"_s << fallback;
        // Reserved device names are rejected with or without an extension, as the "nul.txt" row
        // shows.
        QTest::newRow("reserved") << u"CON"_s << fallback;
        QTest::newRow("reserved ext") << u"nul.txt"_s << fallback;
        QTest::newRow("empty") << u""_s << fallback;
        QTest::newRow("blank") << u"   "_s << fallback;
        // 300 Cyrillic letters are cut to 119. In UTF-8 each takes two bytes, so 238 bytes plus
        // ".jpg" makes 242 bytes, within the 255-byte check below.
        QTest::newRow("long") << QString(300, u'я') + u".jpg"_s << QString(119, u'я') + u".jpg"_s;
        // A bidirectional override character is dropped, not replaced, so the visible text is what
        // remains: "счётfdp.exe".
        QTest::newRow("right-to-left override") << u"счёт\u202Efdp.exe"_s << u"счётfdp.exe"_s;
        QTest::newRow("invisible marks") << u"\u200Bphoto\u2066.jpg\uFEFF"_s << u"photo.jpg"_s;
        // Once the invisible marks are removed nothing is left, so the name falls back as an empty
        // one would.
        QTest::newRow("only invisible marks") << u"\u200E\u200F"_s << fallback;
    }
    void hostileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QString safe = DecryptedFiles::safeBaseName(name, u"F1"_s);
        QCOMPARE(safe, expected);
        // The limit is in UTF-8 bytes, not characters, which matters for the Cyrillic rows.
        QVERIFY(safe.toUtf8().size() <= 255);
    }

    void fileIds_data()
    {
        QTest::addColumn<QString>("fileId");
        QTest::addColumn<bool>("safe");
        // Letters, digits, dash, underscore and dot pass; a separator, "..", an empty id, 129
        // characters or non-ASCII letters do not.
        QTest::newRow("plain") << u"a1B2-c_3.x"_s << true;
        QTest::newRow("slash") << u"a/b"_s << false;
        QTest::newRow("dot dot") << u".."_s << false;
        QTest::newRow("climbing") << u"../x"_s << false;
        QTest::newRow("empty") << u""_s << false;
        QTest::newRow("long") << QString(129, u'a') << false;
        QTest::newRow("cyrillic") << u"файл"_s << false;
    }
    void fileIds()
    {
        QFETCH(QString, fileId);
        QFETCH(bool, safe);
        QCOMPARE(DecryptedFiles::isSafeFileId(fileId), safe);
    }

    // A file id that is no plain name is never fetched nor written.
    void unsafeFileIdIsRefused()
    {
        MessageModel::Fields m;
        m.id = ++m_nextId;
        m.messageType = MessageType::file;
        // This id would climb out of the media folder if it were used as a path.
        m.fileId = u"../../escape"_s;
        m.encryptedKey = u"x"_s;
        m.fileName = u"a.txt"_s;
        const MessageModel message(m);
        m_state->model()->append({message});
        awaitTask(m_state->media()->ensureFileDecrypted(message));
        QVERIFY(mediaFiles().isEmpty());
        // No request for the climbing path reached the service, no file was written and no
        // progress was shown.
        QVERIFY(f.harness.requests(u"GET"_s, u"/media/../../escape"_s).isEmpty());
        QVERIFY(!m_state->model()->transferProgress(*m.fileId));
    }

    // A name from outside is a name: the service's and the peer's both become one safe base name
    // in the media folder, and a path among them never picks a file on the device.
    void hostileReceivedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // "%id": "file_" and the file id
        // "%secret" becomes the absolute path of an existing file outside the media folder; "%id"
        // becomes "file_" followed by the file id.
        QTest::newRow("absolute existing path") << u"%secret"_s << u"%id"_s;
        QTest::newRow("climbing") << u"../x"_s << u"%id"_s;
        QTest::newRow("a folder") << u"a/b"_s << u"%id"_s;
        // A leading dash is an ordinary name and is kept.
        QTest::newRow("a dash") << u"-x"_s << u"-x"_s;
        QTest::newRow("a newline") << u"a\nb.txt"_s << u"%id"_s;
        QTest::newRow("300 x after dots") << u".."_s + QString(300, u'x') << u"%id"_s;
        // 100000 single-byte letters are cut to 243.
        QTest::newRow("100,000 characters") << QString(100000, u'x') << QString(243, u'x');
    }
    void hostileReceivedNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QTemporaryDir outside;
        const QString secret = outside.filePath(u"id_ed25519"_s);
        QFile key(secret);
        QVERIFY(key.open(QIODevice::WriteOnly) && key.write("secret") == 6);
        key.close();
        // The secret file's real path is given to the service as the file's name and, through
        // item, as the message's name.
        name.replace(u"%secret"_s, secret);
        const Stored s = store(name, 1000, std::nullopt, 1000, MessageType::image);
        const QString fileId = *s.message.fileId();
        expected.replace(u"%id"_s, u"file_"_s + fileId);
        // A history entry as the service delivers it. Its file_size is the encrypted body length,
        // and file_name is the hostile name.
        const QJsonObject item{{u"id"_s, *s.message.id()},
                               {u"sender_id"_s, m_peer.id},
                               {u"receiver_id"_s, f.me.id},
                               {u"content"_s, awaitTask(f.crypto.encryptMessage(u"снимок"_s, m_state->chatKey()))},
                               {u"timestamp"_s, u"2026-05-01T10:00:00"_s},
                               {u"message_type"_s, u"image"_s},
                               {u"file_id"_s, fileId},
                               {u"encrypted_key"_s, *s.message.encryptedKey()},
                               {u"file_name"_s, name},
                               {u"file_size"_s, qint64(s.body.size())}};
        const auto reload = [&] {
            // Each call parses and decrypts the entry afresh, so the second call shows what a
            // reload sees once the file is on disk.
            return awaitTask(m_state->history()->parseAndDecryptMessage(item, m_state->chatKey(), 0, {}));
        };

        // The peer names it in the history.
        std::optional<MessageModel> parsed = reload();
        QVERIFY(parsed);
        QCOMPARE(parsed->fileName(), std::optional<QString>(expected));
        // Before any download the entry names no local file, even when the name is an absolute
        // path that exists on the device.
        QCOMPARE(parsed->localFile(), std::optional<QString>());

        // The service names the download.
        awaitTask(m_state->media()->ensureFileDecrypted(s.message));
        const std::optional<QString> local = current(s.message).localFile();
        QVERIFY(local);
        // The download lands in the media folder under the cleaned name, never at the path the
        // name spelled out.
        QCOMPARE(QFileInfo(*local).absolutePath(), QFileInfo(mediaFolder()).absoluteFilePath());
        QCOMPARE(QFileInfo(*local).fileName(), expected);
        QCOMPARE(contents(*local), s.plain);
        // The local database records the cleaned name for the id, not the raw one.
        QCOMPARE(awaitTask(m_state->localDb()->getOriginalFileNameForFileId(fileId)), std::optional<QString>(expected));

        // A reload finds the downloaded file and no other.
        parsed = reload();
        QVERIFY(parsed);
        QCOMPARE(parsed->localFile(), local);
        // The file outside the folder is untouched.
        QCOMPARE(contents(secret), QByteArray("secret"));
    }

    // --- downloads ---

    // The service's Cyrillic name is kept; the decrypted bytes land in the media folder, private,
    // with their complete length recorded and the item given its file.
    void downloadsAndDecrypts()
    {
        const Stored s = store(u"Отчёт за май.pdf"_s, 200000, std::nullopt, 200000, MessageType::file);
        // Progress is reported through dataChanged on the model, so the spy counts every progress
        // update.
        QSignalSpy progress(m_state->model(), &QAbstractItemModel::dataChanged);
        awaitTask(m_state->media()->ensureFileDecrypted(s.message));
        const MessageModel after = current(s.message);
        QVERIFY(after.localFile());
        QCOMPARE(QFileInfo(*after.localFile()).fileName(), u"Отчёт за май.pdf"_s);
        QCOMPARE(QFileInfo(*after.localFile()).absolutePath(), QFileInfo(mediaFolder()).absoluteFilePath());
        QCOMPARE(contents(*after.localFile()), s.plain);
        QCOMPARE(after.fileName(), std::optional<QString>(u"Отчёт за май.pdf"_s));
        QCOMPARE(validSize(s.message), std::optional<qint64>(200000));
        // Only execute bits are checked here; the download must be private and not executable.
        QCOMPARE(QFileInfo(*after.localFile()).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther),
                 QFileDevice::Permissions());
        QVERIFY(!m_state->model()->transferProgress(*s.message.fileId()));
        // At least three updates: progress starting at 0.0, the progress made during decryption,
        // and progress being cleared.
        QVERIFY(progress.size() >= 3); // 0.0, the records, none
        QCOMPARE(mediaFiles(), QStringList{u"Отчёт за май.pdf"_s});

        // Complete on disk: adopted again without any request.
        m_state->model()->replace(*m_state->model()->positionOfId(*s.message.id()), s.message);
        awaitTask(m_state->media()->ensureFileDecrypted(s.message));
        // Still one download: the file on disk was adopted without asking the service again.
        QCOMPARE(downloads(s.message), 1);
        QCOMPARE(current(s.message).localFile(), after.localFile());
    }

    // The contact makes new keys while the chat is open: what they send from then on is wrapped
    // under the new chat key, what they sent before under the old one; both download.
    void downloadsAcrossTheContactsNewKeys_data()
    {
        QTest::addColumn<bool>("sentUnderNewKeys");
        QTest::newRow("sent before the new keys") << false;
        QTest::newRow("sent under the new keys") << true;
    }
    void downloadsAcrossTheContactsNewKeys()
    {
        QFETCH(bool, sentUnderNewKeys);
        const Stored before = store(u"до.jpg"_s, 70000, u"до.jpg"_s, 70000);
        const ServiceHarness::KeyPair keys = ServiceHarness::generateKeyPair();
        // The peer publishes a new key pair; 200 is the status the service answers with.
        QCOMPARE(f.publishKeys(m_peer, keys, u"Анна"_s), 200);
        f.activeChat = m_peer.id;
        // With the peer as the active chat, the header reloads the contact and picks up the new
        // public key.
        awaitTask(m_state->header()->loadOnlineStatus());
        QCOMPARE(m_state->header()->currentContact().publicKey(), std::optional(keys.publicKey));
        // The key files sent from now on are wrapped under: derived from this user's private key
        // and the peer's new public key.
        const QByteArray newChatKey = awaitTask(f.crypto.deriveSharedSecret(f.me.privateKey, keys.publicKey));
        const Stored s = sentUnderNewKeys ? store(u"после.jpg"_s, 70000, u"после.jpg"_s, 70000,
                                                  MessageType::image, newChatKey)
                                          : before;
        try {
            // An exception from the download would otherwise abort the test without its message;
            // here it fails with that text.
            awaitTask(m_state->media()->ensureFileDecrypted(s.message));
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        const MessageModel after = current(s.message);
        QVERIFY(after.localFile());
        QCOMPARE(contents(*after.localFile()), s.plain);
    }

    // Without a name from the message, the size request and the service name the file; a
    // service that names nothing gives "media.enc", and the "file_<id>" target goes.
    void serviceNames_data()
    {
        QTest::addColumn<bool>("disposition");
        QTest::addColumn<QString>("expected");
        QTest::newRow("named") << true << u"снимок.png"_s;
        QTest::newRow("unnamed") << false << u"media.enc"_s;
    }
    void serviceNames()
    {
        QFETCH(bool, disposition);
        QFETCH(QString, expected);
        // The message carries neither a name nor a size, so both must come from the service.
        const Stored s = store(u"снимок.png"_s, 70000, std::nullopt, std::nullopt);
        devservice::MediaServing serving;
        serving.contentDisposition = disposition;
        f.harness.service().setMediaServing(*s.message.fileId(), serving);
        if (!disposition) // the size request would name it
            f.harness.failNext(u"/media/size/"_s + *s.message.fileId(), 500);
        awaitTask(m_state->media()->ensureFileDecrypted(s.message));
        QCOMPARE(mediaFiles(), QStringList{expected});
        QCOMPARE(contents(mediaFolder() + u'/' + expected), s.plain);
        // The cached path for the id is recorded as the full path in the media folder.
        QCOMPARE(Preferences::instance()->getString(DecryptedFiles::cachedPathKey(*s.message.fileId())),
                 std::optional<QString>(QDir(mediaFolder()).filePath(expected)));
        if (disposition) // the service measures the encrypted body; the item takes the plain size
            QCOMPARE(current(s.message).fileSize(), std::optional<qint64>(s.plain.size()));
    }

    // Two files of one name, and two unnamed ones, become two files each.
    void sameNamesStayApart()
    {
        const Stored a = store(u"photo.jpg"_s, 1000, u"photo.jpg"_s, 1000);
        const Stored b = store(u"photo.jpg"_s, 2000, u"photo.jpg"_s, 2000);
        const Stored c = store(u"x"_s, 3000, std::nullopt, 3000);
        const Stored d = store(u"x"_s, 4000, std::nullopt, 4000);
        for (const Stored *s : {&c, &d}) {
            devservice::MediaServing serving;
            // c and d are served without a name, so both fall back to "media.enc" and must be
            // numbered apart.
            serving.contentDisposition = false;
            f.harness.service().setMediaServing(*s->message.fileId(), serving);
        }
        // Side by side.
        auto first = m_state->media()->ensureFileDecrypted(a.message);
        auto third = m_state->media()->ensureFileDecrypted(c.message);
        awaitTask(m_state->media()->ensureFileDecrypted(b.message));
        awaitTask(m_state->media()->ensureFileDecrypted(d.message));
        awaitTask(std::move(first));
        awaitTask(std::move(third));
        // Exactly four files: each same-named pair ended up as the plain name and its "(1)" form.
        QCOMPARE(mediaFiles(), (QStringList{u"media (1).enc"_s, u"media.enc"_s, u"photo (1).jpg"_s, u"photo.jpg"_s}));
        for (const Stored *s : {&a, &b, &c, &d})
            QCOMPARE(contents(*current(s->message).localFile()), s->plain);
    }

    // An incomplete file at the target (no recorded size, or another length): one this client
    // wrote for the id is emptied and filled by the next download; any other stays as it is and
    // the download takes another name. A check alone fetches nothing.
    void incompleteFileAtTheTarget_data()
    {
        QTest::addColumn<std::optional<qint64>>("recorded");
        QTest::addColumn<bool>("ours");
        // Four cases from two choices: whether a size was recorded (none, or 999 against a real
        // 5000), and whether FileMarks marks the file as written for this id.
        QTest::newRow("ours, no size") << std::optional<qint64>() << true;
        QTest::newRow("ours, other size") << std::optional<qint64>(999) << true;
        QTest::newRow("not ours, no size") << std::optional<qint64>() << false;
        QTest::newRow("not ours, other size") << std::optional<qint64>(999) << false;
    }
    void incompleteFileAtTheTarget()
    {
        QFETCH(std::optional<qint64>, recorded);
        QFETCH(bool, ours);
        const Stored s = store(u"a.bin"_s, 5000, u"a.bin"_s, 5000, MessageType::file);
        const QString fileId = *s.message.fileId();
        QDir().mkpath(mediaFolder());
        const QString path = QDir(mediaFolder()).filePath(u"a.bin"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("partial");
        file.close();
        if (ours)
            QVERIFY(FileMarks::mark(path, fileId));
        // The cached path points at the partial file, as if an earlier run had chosen it for this
        // id.
        Preferences::instance()->setString(DecryptedFiles::cachedPathKey(fileId), path);
        if (recorded)
            Preferences::instance()->setInt(LocalCopies::validSizeKey(fileId), *recorded);
        // The second argument true makes this call a check that may not load. It may empty a file
        // this client wrote, but fetches nothing.
        awaitTask(m_state->media()->ensureFileDecrypted(s.message, true));
        QCOMPARE(contents(path), ours ? QByteArray() : QByteArray("partial"));
        // Whatever was recorded before, the check leaves no valid size, because the file on disk
        // is not whole.
        QVERIFY(!validSize(s.message));
        QCOMPARE(downloads(s.message), 0);
        QVERIFY(!current(s.message).localFile());

        awaitTask(m_state->media()->ensureFileDecrypted(s.message));
        QCOMPARE(downloads(s.message), 1);
        const QString local = current(s.message).localFile().value_or(QString());
        QCOMPARE(contents(local), s.plain);
        if (ours) {
            // A file marked for this id is reused in place. An unmarked one keeps its "partial"
            // bytes, and the download goes to "a (1).bin".
            QCOMPARE(local, path);
        } else {
            QCOMPARE(contents(path), QByteArray("partial"));
            QCOMPARE(QFileInfo(local).fileName(), u"a (1).bin"_s);
        }
    }

    // The name the user sees holds the empty reservation or the whole file, never a part: not
    // while the body still comes (what a kill would leave), and a part left by a killed run is
    // taken over by the next try.
    void noPartialFileUnderItsName_data()
    {
        QTest::addColumn<bool>("leftByKilledRun");
        QTest::newRow("while the body comes") << false;
        QTest::newRow("part left by a killed run") << true;
    }
    void noPartialFileUnderItsName()
    {
        QFETCH(bool, leftByKilledRun);
        const Stored s = store(u"a.bin"_s, 200000, u"a.bin"_s, 200000, MessageType::file);
        const QString fileId = *s.message.fileId();
        const QString path = QDir(mediaFolder()).filePath(u"a.bin"_s);
        // The hidden work file a download writes into before the result takes its visible name.
        const QString part = QDir(mediaFolder()).filePath(u".a.bin.part"_s);
        if (leftByKilledRun) {
            QDir().mkpath(mediaFolder());
            for (const QString &name : {path, part}) {
                QFile file(name);
                QVERIFY(file.open(QIODevice::WriteOnly));
                if (name == part)
                    file.write(s.plain.first(70000));
                file.close();
                FileMarks::mark(name, fileId);
            }
            Preferences::instance()->setString(DecryptedFiles::cachedPathKey(fileId), path);
        } else {
            serveSlowly(fileId);
        }
        QCoro::Task<void> loading = m_state->media()->ensureFileDecrypted(s.message);
        if (!leftByKilledRun) {
            // Some of it decrypted, the rest still to come.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const QFileInfoList files =
                        QDir(mediaFolder()).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
                    // Waits until some file in the folder has bytes, which shows decryption is
                    // under way.
                    return std::any_of(files.cbegin(), files.cend(), [](const QFileInfo &i) { return i.size() > 0; });
                },
                10000));
            QVERIFY(m_state->media()->isDownloading(fileId));
            // Mid-download, the visible name holds only the empty reservation, and no size is
            // recorded yet.
            QCOMPARE(QFileInfo(path).size(), qint64(0));
            QCOMPARE(validSize(s.message), std::nullopt);
        }
        awaitTask(std::move(loading));
        QCOMPARE(current(s.message).localFile(), std::optional<QString>(path));
        QCOMPARE(contents(path), s.plain);
        QCOMPARE(validSize(s.message), std::optional<qint64>(s.plain.size()));
        // After the download, the file either has no owner mark or is marked for this same id.
        QCOMPARE(FileMarks::ownerOf(path).value_or(fileId), fileId);
        // Only the finished file remains; the work file has gone in both cases.
        QCOMPARE(mediaFiles(), QStringList{u"a.bin"_s});
    }

    // The start-up sweep takes the work files that downloads of killed runs left, and nothing
    // else: not a live download's, not a file this client did not write, not a link.
    void staleWorkFilesAreSwept_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        QTest::newRow("a killed run's") << u"stale"_s << true;
        QTest::newRow("a live download's") << u"live"_s << false;
        QTest::newRow("not written by this client") << u"unmarked"_s << false;
        QTest::newRow("a link") << u"link"_s << false;
        QTest::newRow("not hidden") << u"visible"_s << false;
    }
    void staleWorkFilesAreSwept()
    {
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        const Stored s = store(u"a.bin"_s, 200000, u"a.bin"_s, 200000, MessageType::file);
        const QString fileId = *s.message.fileId();
        QDir().mkpath(mediaFolder());
        // The visible row uses a work-file name without the leading dot; every other row uses the
        // hidden name.
        const QString part = QDir(mediaFolder()).filePath(kind == u"visible"_s ? u"a.bin.part"_s : u".a.bin.part"_s);
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.filePath(u"keep.bin"_s);
        std::optional<QCoro::Task<void>> loading;
        if (kind == u"live"_s) {
            serveSlowly(fileId);
            loading.emplace(m_state->media()->ensureFileDecrypted(s.message));
            // A live download is caught while its work file already has bytes and the body is
            // still arriving.
            QVERIFY(QTest::qWaitFor([&] { return QFileInfo(part).size() > 0; }, 10000));
        } else {
            // For the link row, the marked bytes are written outside the media folder, and the
            // work-file name becomes a link to them.
            const QString written = kind == u"link"_s ? outside : part;
            QFile file(written);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("plain part") == 10);
            file.close();
            if (kind != u"unmarked"_s)
                QVERIFY(FileMarks::mark(written, fileId));
            if (kind == u"link"_s)
                QVERIFY(QFile::link(outside, part));
        }

        LocalCopies::removeLeftovers();
        // Removed means neither a file nor a link remains. QFileInfo::exists alone would miss a
        // dangling link.
        QCOMPARE(!QFileInfo::exists(part) && !QFileInfo(part).isSymLink(), removed);
        if (kind == u"link"_s)
            QCOMPARE(contents(outside), QByteArray("plain part"));
        if (loading) {
            awaitTask(std::move(*loading));
            // The sweep left the live download alone, and it finishes with the whole file.
            QCOMPARE(contents(*current(s.message).localFile()), s.plain);
        }
    }

    // Two file ids of one name: each holds its own name from the first check on, so no check or
    // download of one touches the other's file, and a user's own file of that name stays.
    void oneFileIdOneFile_data()
    {
        QTest::addColumn<QString>("between");
        QTest::newRow("the other's check") << u"check"_s;
        QTest::newRow("the other's download") << u"download"_s;
        QTest::newRow("the user's own file") << u"own file"_s;
    }
    void oneFileIdOneFile()
    {
        QFETCH(QString, between);
        const Stored a = store(u"photo.jpg"_s, 1000, u"photo.jpg"_s, 1000);
        const Stored b = store(u"photo.jpg"_s, 2000, u"photo.jpg"_s, 2000);
        const QString name = QDir(mediaFolder()).filePath(u"photo.jpg"_s);
        const auto pathOf = [](const Stored &s) {
            return Preferences::instance()->getString(DecryptedFiles::cachedPathKey(*s.message.fileId()));
        };
        // A check on a reserves photo.jpg for a and records it as a's cached path, even though
        // nothing is downloaded.
        awaitTask(m_state->media()->ensureFileDecrypted(a.message, true));
        QCOMPARE(pathOf(a), std::optional<QString>(name));
        QVERIFY(QFileInfo::exists(name)); // held

        if (between == u"own file") {
            // The user's own file replaces the reservation under the same name, and it carries no
            // mark.
            QVERIFY(QFile::remove(name));
            QFile own(name);
            QVERIFY(own.open(QIODevice::WriteOnly));
            own.write("the user's own photo");
            own.close();
            awaitTask(m_state->media()->ensureFileDecrypted(a.message, true));
            awaitTask(m_state->media()->ensureFileDecrypted(a.message));
            QCOMPARE(contents(name), QByteArray("the user's own photo"));
            // a gets another name, and the user's bytes stay under photo.jpg.
            QVERIFY(current(a.message).localFile() != std::optional<QString>(name));
            QCOMPARE(contents(*current(a.message).localFile()), a.plain);
            return;
        }
        if (between == u"check")
            awaitTask(m_state->media()->ensureFileDecrypted(b.message, true));
        else
            awaitTask(m_state->media()->ensureFileDecrypted(b.message));
        // From b's first check or download, b has a path of its own, away from a's name.
        QVERIFY(pathOf(b) && *pathOf(b) != name);
        // Checks and downloads of both files interleave, and none of them moves a file onto the
        // other's name.
        awaitTask(m_state->media()->ensureFileDecrypted(a.message, true));
        awaitTask(m_state->media()->ensureFileDecrypted(b.message));
        awaitTask(m_state->media()->ensureFileDecrypted(a.message));
        awaitTask(m_state->media()->ensureFileDecrypted(b.message, true));
        QCOMPARE(current(a.message).localFile(), std::optional<QString>(name));
        QCOMPARE(current(b.message).localFile(), pathOf(b));
        QCOMPARE(contents(name), a.plain);
        QCOMPARE(contents(*pathOf(b)), b.plain);
        QCOMPARE(mediaFiles(), (QStringList{u"photo (1).jpg"_s, u"photo.jpg"_s}));
    }

    // Only a whole body is complete: one cut anywhere, or longer than the message says, leaves no
    // file and no size; a size the message lacks is asked for, as the plain length.
    void onlyWholeBodiesComplete_data()
    {
        QTest::addColumn<qint64>("cutAt");
        QTest::addColumn<qint64>("announced"); // -1: the message names no size
        QTest::addColumn<bool>("complete");
        // One full 65536-byte plain record plus 1000 bytes, so the body holds two records. record
        // is where the rows place the first record's end in the body.
        constexpr qint64 plain = 65536 + 1000;
        constexpr qint64 record = 65536 + 32;
        QTest::newRow("whole") << qint64(-1) << plain << true;
        QTest::newRow("whole, size asked for") << qint64(-1) << qint64(-1) << true;
        QTest::newRow("cut inside a record") << record + 500 << plain << false;
        QTest::newRow("cut at a record boundary") << record << plain << false;
        QTest::newRow("cut at a record boundary, size asked for") << record << qint64(-1) << false;
        // The message announces 65536 bytes, but the body holds two records, more than it says, so
        // it counts as incomplete.
        QTest::newRow("one extra record") << qint64(-1) << qint64(65536) << false;
    }
    void onlyWholeBodiesComplete()
    {
        QFETCH(qint64, cutAt);
        QFETCH(qint64, announced);
        QFETCH(bool, complete);
        const Stored s = store(u"clip.mp4"_s, 65536 + 1000, u"clip.mp4"_s,
                               announced >= 0 ? std::optional<qint64>(announced) : std::nullopt, MessageType::video);
        devservice::MediaServing serving;
        serving.cutAt = cutAt;
        f.harness.service().setMediaServing(*s.message.fileId(), serving);
        try {
            // A body that is not whole may throw; the test only cares what is left behind
            // afterwards.
            awaitTask(m_state->media()->ensureFileDecrypted(s.message));
        } catch (const std::exception &) {
        }
        if (!complete) {
            verifyIdle(s.message, "after a body that is not whole");
            return;
        }
        QCOMPARE(contents(*current(s.message).localFile()), s.plain);
        QCOMPARE(validSize(s.message), std::optional<qint64>(s.plain.size()));
        // When the message named no size, the item still ends up with the plain length.
        QCOMPARE(current(s.message).fileSize(), std::optional<qint64>(s.plain.size()));
    }

    // A check that may not load asks the service nothing, with or without a size or a name.
    void checkMakesNoRequest_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<std::optional<qint64>>("size");
        QTest::newRow("neither") << std::optional<QString>() << std::optional<qint64>();
        QTest::newRow("a name") << std::optional<QString>(u"photo.jpg"_s) << std::optional<qint64>();
        QTest::newRow("both") << std::optional<QString>(u"photo.jpg"_s) << std::optional<qint64>(5000);
    }
    void checkMakesNoRequest()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(std::optional<qint64>, size);
        const Stored s = store(u"photo.jpg"_s, 5000, name, size);
        // Two checks in a row, neither allowed to load.
        awaitTask(m_state->media()->ensureFileDecrypted(s.message, true));
        awaitTask(m_state->media()->ensureFileDecrypted(s.message, true));
        // The short wait lets anything the checks queued run before the request log is read.
        QTest::qWait(20); // nothing queued behind the checks either
        QVERIFY(f.harness.requests(u"GET"_s, u"/media/size/"_s + *s.message.fileId()).isEmpty());
        QCOMPARE(downloads(s.message), 0);
        // The item keeps exactly the size it came with, including none.
        QCOMPARE(current(s.message).fileSize(), size);
        QVERIFY(!current(s.message).localFile());
    }

    // The shown size is the plain one: the service's history counts encrypted bytes, for the
    // peer's files and for the user's own after a reload.
    void shownSizeIsPlain_data()
    {
        QTest::addColumn<qsizetype>("plain");
        QTest::addColumn<bool>("own");
        // 46 B is less than one record. 65536 fills one record exactly. 65537 needs a second
        // record for its last byte.
        QTest::newRow("received, 46 B") << qsizetype(46) << false;
        QTest::newRow("own, 46 B") << qsizetype(46) << true;
        QTest::newRow("received, one full record") << qsizetype(65536) << false;
        QTest::newRow("own, two records") << qsizetype(65537) << true;
    }
    void shownSizeIsPlain()
    {
        QFETCH(qsizetype, plain);
        QFETCH(bool, own);
        const EncryptedMedia media = encryptMedia(f.crypto, plainOf(plain), m_state->chatKey());
        const int sender = own ? f.me.id : m_peer.id;
        const QString fileId = f.harness.service().storeMedia(sender, media.body, u"a.bin"_s, u"file"_s);
        devservice::StoredMessage m;
        m.senderId = sender;
        m.receiverId = own ? m_peer.id : f.me.id;
        m.content = awaitTask(f.crypto.encryptMessage(u"файл"_s, m_state->chatKey()));
        m.messageType = u"file"_s;
        m.fileId = fileId;
        m.fileName = u"a.bin"_s;
        m.encryptedKey = media.encryptedKey;
        // The history records the encrypted body length, as the service counts it.
        m.fileSize = media.body.size();
        m.timestamp = QDateTime::currentDateTimeUtc();
        const qint64 id = f.harness.service().insertMessage(m);
        // Reopening the chat loads the inserted message from the service's history.
        m_state = f.openChat(ConversationFixture::contactOf(m_peer, u"Анна"_s));
        const auto at = m_state->model()->positionOfId(id);
        QVERIFY(at);
        QCOMPARE(m_state->model()->at(*at).fileSize(), std::optional<qint64>(plain));
    }

    // Cut, trickling, damaged and empty bodies, a failed status: nothing stays, and a later tap
    // works.
    void failuresLeaveNothing_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("cut inside a record") << u"cut"_s;
        QTest::newRow("trickling after the head") << u"trickle"_s;
        QTest::newRow("bad tag") << u"tag"_s;
        QTest::newRow("empty body") << u"empty"_s;
        QTest::newRow("status 500") << u"500"_s;
        QTest::newRow("no key") << u"key"_s;
        QTest::newRow("disk full") << u"full"_s;
        QTest::newRow("disk full, no size known") << u"full, no size"_s;
    }
    void failuresLeaveNothing()
    {
        QFETCH(QString, fault);
        const bool sizeKnown = fault != u"full, no size"_s;
        // Two whole records and a short last one, which the disk has no room left for.
        const qint64 size = fault.startsWith(u"full"_s) ? 140000 : 150000;
        Stored s = store(u"clip.mp4"_s, size, u"clip.mp4"_s,
                         sizeKnown ? std::optional<qint64>(size) : std::nullopt, MessageType::video);
        const QString fileId = *s.message.fileId();
        if (!sizeKnown)
            f.harness.failNext(u"/media/size/"_s + fileId, 500);
        std::optional<FileSizeLimit> full;
        if (fault.startsWith(u"full"_s)) {
            full.emplace(size - 5000);
            QVERIFY(full->isActive());
        }
        devservice::MediaServing serving;
        const std::chrono::milliseconds idle = RestNetworkAccess::idleTimeout();
        const qint64 enough = RestNetworkAccess::minMovedBytes();
        // The network limits are process-wide, so the guard restores them even when a check fails
        // partway through.
        const auto limits = qScopeGuard([&] {
            RestNetworkAccess::setIdleTimeout(idle);
            RestNetworkAccess::setMinMovedBytes(enough);
        });
        if (fault == u"cut")
            serving.cutAt = 65536 + 100;
        if (fault == u"trickle") {
            RestNetworkAccess::setIdleTimeout(std::chrono::milliseconds(300));
            // At one byte every 40 ms, about seven bytes arrive in each 300 ms, far below the 64
            // set here.
            RestNetworkAccess::setMinMovedBytes(64);
            serving.chunkBytes = 1;
            serving.chunkIntervalMs = 40;
        }
        else if (fault == u"empty")
            serving.cutAt = 0;
        f.harness.service().setMediaServing(fileId, serving);
        if (fault == u"500")
            f.harness.failNext(u"/media/"_s + fileId, 500);
        MessageModel asked = s.message;
        if (fault == u"tag") {
            QByteArray damaged = s.body;
            // One bit flipped near the end of the body. The damaged copy is stored under a new id
            // and appended as its own message, so s.message stays intact for the retry.
            damaged[damaged.size() - 5] = char(damaged[damaged.size() - 5] ^ 0x40);
            const QString badId = f.harness.service().storeMedia(f.me.id, damaged, u"clip.mp4"_s, u"file"_s);
            MessageModel::Fields fields = s.message.fields();
            fields.fileId = badId;
            fields.id = ++m_nextId;
            asked = MessageModel(fields);
            m_state->model()->append({asked});
        }
        if (fault == u"key") {
            MessageModel::Fields fields = s.message.fields();
            // Without its wrapped key the file cannot be decrypted, and the failure is raised
            // before anything is kept.
            fields.encryptedKey.reset();
            asked = MessageModel(fields);
            m_state->model()->replace(*m_state->model()->positionOfId(*asked.id()), asked);
        }
        try {
            awaitTask(m_state->media()->ensureFileDecrypted(asked));
        } catch (const std::exception &) {
            // A failed request or key reaches the caller; the bubble logs it.
        }
        // The size limit is lifted before the checks, so the retry below can write.
        full.reset();
        verifyIdle(asked, "after the failure");
        // No cached path is left for the failed id.
        QVERIFY(!Preferences::instance()->containsKey(DecryptedFiles::cachedPathKey(*asked.fileId())));

        // A retry once the service is well again.
        f.harness.service().setMediaServing(fileId, {});
        awaitTask(m_state->media()->ensureFileDecrypted(s.message));
        QCOMPARE(contents(*current(s.message).localFile()), s.plain);
    }

    // A stop deletes the partial file and resets the progress; the next download starts afresh.
    void stopDeletesPartialFile()
    {
        const Stored s = store(u"big.bin"_s, 600000, u"big.bin"_s, 600000, MessageType::file);
        devservice::MediaServing slow;
        slow.chunkBytes = 32768;
        // 32768 bytes every 20 ms: a 600000-byte body takes about 0.4 s, long enough to stop it
        // partway.
        slow.chunkIntervalMs = 20;
        f.harness.service().setMediaServing(*s.message.fileId(), slow);
        auto running = m_state->media()->ensureFileDecrypted(s.message);
        const QString path = QDir(mediaFolder()).filePath(u"big.bin"_s);
        QVERIFY(QTest::qWaitFor([&] {
            return m_state->model()->transferProgress(*s.message.fileId()).value_or(0) > 0;
        }));
        m_state->media()->stopFileLoading(s.message);
        // The stop acts at once: the file and the progress are gone before the running task has
        // ended.
        QVERIFY(!QFile::exists(path));
        QVERIFY(!m_state->model()->transferProgress(*s.message.fileId()));
        // The stopped task still completes, and it leaves nothing behind.
        awaitTask(std::move(running));
        verifyIdle(s.message, "after the stop");

        f.harness.service().setMediaServing(*s.message.fileId(), {});
        awaitTask(m_state->media()->ensureFileDecrypted(s.message));
        QCOMPARE(contents(path), s.plain);
    }

    // Closing the conversation cancels its downloads and deletes what they wrote.
    void closingCancels()
    {
        const Stored s = store(u"big.bin"_s, 600000, u"big.bin"_s, 600000, MessageType::file);
        devservice::MediaServing slow;
        slow.chunkBytes = 32768;
        slow.chunkIntervalMs = 20;
        f.harness.service().setMediaServing(*s.message.fileId(), slow);
        auto running = m_state->media()->ensureFileDecrypted(s.message);
        QVERIFY(QTest::qWaitFor([&] {
            return m_state->model()->transferProgress(*s.message.fileId()).value_or(0) > 0;
        }));
        // Closing acts at once: no file of the download remains.
        m_state->close();
        QVERIFY(mediaFiles().isEmpty());
        awaitTask(std::move(running));
        // After the task ends and a short wait, nothing has been written late and no size has been
        // recorded.
        QTest::qWait(100);
        QVERIFY(mediaFiles().isEmpty());
        QVERIFY(!validSize(s.message));
    }

    // --- the viewer ---

    void openingBeforeTheKey()
    {
        const Stored s = store(u"p.jpg"_s, 1000, u"p.jpg"_s, 1000);
        // With no chat key the file cannot be decrypted, so the user is told before any download
        // starts and no dialog opens.
        m_state->setChatKey({});
        awaitTask(m_state->media()->openFullScreenMedia(s.message));
        QCOMPARE(SnackBarQueue::instance()->text(), u"Ошибка: Ключи шифрования недоступны"_s);
        QVERIFY(!m_state->media()->loadingDialogShown());
        QVERIFY(m_opened.isEmpty());
    }

    void openingDownloadsFirst()
    {
        const Stored s = store(u"p.jpg"_s, 90000, u"p.jpg"_s, 90000);
        QSignalSpy dialog(m_state->media(), &MediaTransfers::loadingDialogChanged);
        awaitTask(m_state->media()->openFullScreenMedia(s.message));
        // The viewer may be called after the task resolves, hence the wait for it.
        QVERIFY(QTest::qWaitFor([&] { return !m_opened.isEmpty(); }));
        QCOMPARE(m_opened, QStringList{QDir(mediaFolder()).filePath(u"p.jpg"_s)});
        // Two dialog changes: the loading dialog was shown once and closed once.
        QCOMPARE(dialog.size(), 2); // shown, closed
        QVERIFY(!m_state->media()->loadingDialogShown());
    }

    // Opened while its download runs: the viewer waits for the whole file.
    void openingMidDownloadWaits()
    {
        const Stored s = store(u"v.mp4"_s, 400000, u"v.mp4"_s, 400000, MessageType::video);
        devservice::MediaServing slow;
        slow.chunkBytes = 32768;
        slow.chunkIntervalMs = 10;
        f.harness.service().setMediaServing(*s.message.fileId(), slow);
        auto running = m_state->media()->ensureFileDecrypted(s.message);
        QVERIFY(QTest::qWaitFor([&] {
            return m_state->model()->transferProgress(*s.message.fileId()).value_or(0) > 0;
        }));
        // Opening joins the running download, so the dialog is shown and nothing is opened yet.
        auto opening = m_state->media()->openFullScreenMedia(s.message);
        QVERIFY(m_state->media()->loadingDialogShown());
        QVERIFY(m_opened.isEmpty());
        awaitTask(std::move(running));
        awaitTask(std::move(opening));
        QVERIFY(QTest::qWaitFor([&] { return !m_opened.isEmpty(); }));
        QCOMPARE(contents(m_opened.first()), s.plain);
        // A single download served both the transfer and the viewer.
        QCOMPARE(downloads(s.message), 1);
    }

    void failedOpeningTellsTheUser()
    {
        const Stored s = store(u"p.jpg"_s, 1000, u"p.jpg"_s, 1000);
        // The body request fails, so the user sees the generic load-or-decrypt error, and no file
        // is left.
        f.harness.failNext(u"/media/"_s + *s.message.fileId(), 500);
        awaitTask(m_state->media()->openFullScreenMedia(s.message));
        QCOMPARE(SnackBarQueue::instance()->text(), u"Не удалось загрузить или расшифровать файл"_s);
        QVERIFY(!m_state->media()->loadingDialogShown());
        QVERIFY(m_opened.isEmpty());
        QVERIFY(mediaFiles().isEmpty());
    }

    // --- copies ---

    void savedCopyIsNumbered()
    {
        const Stored s = store(u"photo.jpg"_s, 3000, u"photo.jpg"_s, 3000);
        awaitTask(m_state->media()->ensureFileDecrypted(s.message));
        // The copy is saved into the media folder next to the original, and it gets the next free
        // number.
        awaitTask(m_state->media()->saveFileToDownloads(current(s.message)));
        QCOMPARE(mediaFiles(), (QStringList{u"photo (1).jpg"_s, u"photo.jpg"_s}));
        QCOMPARE(contents(QDir(mediaFolder()).filePath(u"photo (1).jpg"_s)), s.plain);
        QCOMPARE(SnackBarQueue::instance()->text(),
                 u"Файл сохранён в: "_s + QDir(mediaFolder()).filePath(u"photo (1).jpg"_s));
    }

    // A disk that takes the copy only in part: the user is told, and no cut copy is left.
    void savedCopyOnFullDisk_data() { addFullDiskRows(); }
    void savedCopyOnFullDisk()
    {
        QFETCH(qint64, fits);
        const qint64 size = 6000;
        const Stored s = store(u"photo.jpg"_s, size, u"photo.jpg"_s, size);
        awaitTask(m_state->media()->ensureFileDecrypted(s.message));
        {
            FileSizeLimit full(fileSizeLimit(fits, size));
            QVERIFY(full.isActive());
            awaitTask(m_state->media()->saveFileToDownloads(current(s.message)));
        }
        // A copy cut short leaves nothing; only the original file remains.
        QCOMPARE(mediaFiles(), QStringList{u"photo.jpg"_s});
        // A reason the user can act on, whichever write the disk refused.
        const QString told = SnackBarQueue::instance()->text();
        // Either message passes, depending on which write the limit refused.
        QVERIFY2(told == u"Не удалось сохранить файл: на диске не хватило места"_s ||
                     told == u"Не удалось сохранить файл: File too large"_s,
                 qPrintable(told));
    }

    // The file manager on the session bus is asked to show the file, selected.
    void fileManagerIsAsked()
    {
        FakeFileManager manager;
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        // The fake is exported on the session bus under the file manager's object path and service
        // name. The guard removes both even when a check fails.
        QVERIFY(bus.registerObject(u"/org/freedesktop/FileManager1"_s, &manager, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(u"org.freedesktop.FileManager1"_s));
        const auto unregister = qScopeGuard([&bus] {
            bus.unregisterService(u"org.freedesktop.FileManager1"_s);
            bus.unregisterObject(u"/org/freedesktop/FileManager1"_s);
        });
        const Stored s = store(u"doc.txt"_s, 3000, u"doc.txt"_s, 3000, MessageType::file);
        awaitTask(m_state->media()->ensureFileDecrypted(s.message));
        awaitTask(m_state->media()->showInExplorer(current(s.message)));
        // The manager is asked for the local file's URL exactly once, and with nothing else.
        QCOMPARE(manager.shown, QStringList{QUrl::fromLocalFile(*current(s.message).localFile()).toString()});
    }
};

QTEST_MAIN(TstMediaTransfers)
#include "tst_media_transfers.moc"
