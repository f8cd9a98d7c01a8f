/*
 * Seeds the in-memory service with four demo accounts and chats between them, shaped as a client
 * would upload them. Each account gets a fresh X25519 key pair. The public key is stored as
 * Base64, and the private key is sealed under a key derived from the account's master password and
 * stored as its backup. Each message is sealed with AES-256-GCM under the X25519 shared secret of
 * the sender's private key and the receiver's public key. Accounts are created first because store
 * skips any pair of users whose keys were not kept.
 */
#include "dev_service_p.h"

#include "secrets.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

// Demo data for the local run. The key pairs and chat keys below exist only while seeding, so that
// the demo chats hold real end-to-end ciphertext; the service keeps nothing but public keys,
// master-password backups and ciphertext, exactly what a client would have uploaded.
namespace devservice {
namespace {

// One deleter covers the three OpenSSL handle types, chosen by overload. Each unique_ptr below
// therefore frees its handle on every exit, including when check throws partway through.
struct PkeyDeleter
{
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); }
};

// Turns any failed OpenSSL step into an exception. seedDemo does not catch it, so a crypto failure
// ends the seeding and reaches seedDemo's caller.
void check(bool ok)
{
    if (!ok)
        throw std::runtime_error("demo seed crypto failed");
}

struct DemoKeys
{
    QByteArray privateKey;
    QByteArray publicKey;
};

// Generates a fresh X25519 key and copies out both raw 32-byte halves. len is reset before the
// second call because each call writes the length it used back into it.
DemoKeys makeKeys()
{
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    check(key != nullptr);
    DemoKeys keys{QByteArray(32, '\0'), QByteArray(32, '\0')};
    size_t len = 32;
    check(EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char *>(keys.privateKey.data()), &len) == 1);
    len = 32;
    check(EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(keys.publicKey.data()), &len) == 1);
    return keys;
}

// Rebuilds both keys from raw bytes and derives the 32-byte secret, which is used directly as the
// AES-256 chat key. X25519 is symmetric: bob's private key with alice's public key yields the same
// secret as the reverse. One key therefore serves both directions of a chat.
QByteArray sharedSecret(const QByteArray &privateKey, const QByteArray &peerPublic)
{
    std::unique_ptr<EVP_PKEY, PkeyDeleter> own(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char *>(privateKey.constData()), 32));
    std::unique_ptr<EVP_PKEY, PkeyDeleter> peer(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char *>(peerPublic.constData()), 32));
    check(own && peer);
    std::unique_ptr<EVP_PKEY_CTX, PkeyDeleter> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    check(ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1);
    QByteArray secret(32, '\0');
    size_t len = 32;
    // The length check rejects a derivation that produced fewer bytes than the AES-256 key needs.
    check(EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char *>(secret.data()), &len) == 1 && len == 32);
    return secret;
}

// nonce (12) | tag (16) | ciphertext, the client's layout for texts and key backups.
QByteArray seal(const QByteArray &plain, const QByteArray &key)
{
    // Each call draws a fresh random nonce, so sealing the same text twice yields different bytes.
    const QByteArray nonce = randomBytes(12);
    std::unique_ptr<EVP_CIPHER_CTX, PkeyDeleter> ctx(EVP_CIPHER_CTX_new());
    check(ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                    reinterpret_cast<const unsigned char *>(key.constData()),
                                    reinterpret_cast<const unsigned char *>(nonce.constData())) == 1);
    // GCM output is no longer than its input. The 16 extra bytes are slack, and resize trims them
    // away to the total actually written.
    QByteArray cipher(plain.size() + 16, '\0');
    int len = 0, total = 0;
    check(EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(cipher.data()), &len,
                            reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size())) == 1);
    total = len;
    check(EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(cipher.data()) + total, &len) == 1);
    total += len;
    cipher.resize(total);
    QByteArray tag(16, '\0');
    // The tag is readable only after EncryptFinal. It is placed before the ciphertext to match the
    // layout above; for example, 5 plain bytes give 12 + 16 + 5 = 33 bytes before Base64.
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1);
    return nonce + tag + cipher;
}

// Derives a 32-byte AES key from the UTF-8 master password, then seals the raw private key with
// it. The result is Base64 text, the form stored in encryptedPrivateKey.
QString backupOf(const QByteArray &privateKey, const QString &masterPassword)
{
    // The client's backup format: PBKDF2-HMAC-SHA-256 with its fixed salt and 600,000 iterations.
    QByteArray key(32, '\0');
    const QByteArray password = masterPassword.toUtf8();
    const QByteArray salt = "deveruzuz_riraza";
    check(PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                            int(salt.size()), 600000, EVP_sha256(), 32, reinterpret_cast<unsigned char *>(key.data())) == 1);
    return QString::fromLatin1(seal(privateKey, key).toBase64());
}

} // namespace

// Creates the demo accounts and returns the credentials of those actually created. For example,
// alice gets password alice-demo-2 and master password master-alice-demo. A user's keys are kept
// only when createAccount succeeded, and every later message depends on them.
QList<DemoAccount> DevService::seedDemo()
{
    struct Demo { int id; QString username, first, last; };
    const QList<Demo> demos = {
        {1, u"admin"_s, u"Администратор"_s, QString()},
        {2, u"alice"_s, u"Алиса"_s, u"Иванова"_s},
        {3, u"bob"_s, u"Борис"_s, u"Петров"_s},
        {4, u"carol"_s, u"Карина"_s, u"Смирнова"_s},
    };
    QList<DemoAccount> out;
    QHash<int, DemoKeys> keys;
    for (const Demo &d : demos) {
        DemoAccount account{d.username, d.username + u"-demo-"_s + QString::number(d.id),
                            u"master-"_s + d.username + u"-demo"_s};
        const DemoKeys pair = makeKeys();
        AccountSpec accountSpec;
        accountSpec.id = d.id;
        accountSpec.username = d.username;
        accountSpec.password = account.password;
        accountSpec.firstName = d.first;
        accountSpec.lastName = d.last;
        accountSpec.publicKey = QString::fromLatin1(pair.publicKey.toBase64());
        accountSpec.encryptedPrivateKey = backupOf(pair.privateKey, account.masterPassword);
        // createAccount answers 0 when the name or id is already taken. That account is then
        // skipped, and store drops every chat line involving it.
        if (!createAccount(accountSpec))
            continue;
        keys.insert(d.id, pair);
        out.append(account);
    }

    const auto sealText = [](const QString &text, const QByteArray &chatKey) {
        return QString::fromLatin1(seal(text.toUtf8(), chatKey).toBase64());
    };
    // Returns the new message id, or 0 when either side has no kept keys. A returned 0 also
    // suppresses the next reply, because the reply check requires previous to be nonzero.
    const auto store = [&](int from, int to, const QString &text, const QDateTime &at, bool read,
                           qint64 replyTo = 0, const QString &replyText = {}) -> qint64 {
        if (!keys.contains(from) || !keys.contains(to))
            return 0;
        // By X25519 symmetry this gives the same key whichever of the two users sends.
        const QByteArray chatKey = sharedSecret(keys[from].privateKey, keys[to].publicKey);
        StoredMessage m;
        m.senderId = from;
        m.receiverId = to;
        m.content = sealText(text, chatKey);
        // Holds the first 500 characters, sealed separately under the same chat key with its own
        // nonce.
        m.content50 = sealText(text.left(500), chatKey);
        m.timestamp = at;
        m.deliveredAt = at;
        if (read)
            m.readAt = at.addSecs(60);
        if (replyTo) {
            m.replyToId = replyTo;
            m.replyToText = sealText(replyText, chatKey);
        }
        return insertMessage(m);
    };

    // A long conversation of alice and bob over the last days, the last message unread.
    const QStringList phrases = {
        u"Привет! Как дела?"_s,
        u"Нормально, работаю над отчётом."_s,
        u"Созвонимся вечером?"_s,
        u"Давай в восемь."_s,
        u"Ты видел новые макеты?"_s,
        u"Да, ссылка тут: https://example.org/designs/v3"_s,
        u"Мне нравится второй вариант, он спокойнее."_s,
        u"Согласен, но кнопку я бы сделал крупнее."_s,
        u"Завтра в офисе будешь?"_s,
        u"Буду после обеда, утром у врача."_s,
        u"Не забудь про встречу в пятницу 🙂"_s,
        u"Записал в календарь."_s,
        u"Можешь прислать презентацию ещё раз? Старая ссылка не открывается."_s,
        u"Отправил на почту."_s,
        u"Спасибо!"_s,
        u"Кстати, в кафе на углу открылась веранда, можно сходить в обед."_s,
        u"Отличная идея ☕"_s,
        u"Я сегодня задержусь, начинайте без меня."_s,
        u"Хорошо, расскажем потом, что решили."_s,
        u"Тесты наконец зелёные 🎉"_s,
    };
    const QDateTime last = now().addSecs(-300);
    constexpr int longChat = 360;
    // Bursts during the day, a night's gap after every sixty; counted back from the newest.
    QList<QDateTime> times(longChat);
    // The walk runs backward from the newest message. Index 359 sits two minutes before last. Each
    // step back subtracts 60 + (i*37)%900 seconds: from 359 to 358 that is 60 + 13283%900 = 743 s.
    // After every index that is a multiple of 60, the earlier message sits nine hours back
    // instead.
    QDateTime at = last.addSecs(-120);
    for (int i = longChat - 1; i >= 0; --i) {
        times[i] = at;
        at = at.addSecs(-(i % 60 == 0 ? 9 * 3600 : 60 + (i * 37) % 900));
    }
    qint64 previous = 0;
    QString previousText;
    for (int i = 0; i < longChat; ++i) {
        // Roughly two in five messages come from alice. For example, i=0 gives 0 (alice), i=1
        // gives 7%5=2 (bob), and i=5 gives (35+1)%5=1 (alice).
        const bool fromAlice = (i * 7 + i / 3) % 5 < 2;
        // Steps through the 20 phrases by 11. Indices with i%9==4 get their index appended; for
        // example, i=4 gives phrases[44%20=4] followed by " (4)".
        const QString text = phrases[(i * 11) % phrases.size()] + (i % 9 == 4 ? u" (%1)"_s.arg(i) : QString());
        // Now and then a reply to the message before.
        const bool reply = i % 17 == 8 && previous;
        previous = store(fromAlice ? 2 : 3, fromAlice ? 3 : 2, text, times[i], true, reply ? previous : 0,
                         reply ? previousText : QString());
        previousText = text;
    }
    // Stored at last, after the loop, and left unread, so bob's newest message to alice is unread.
    store(3, 2, u"Договорились 👍"_s, last, false);

    struct Line { int from, to; QString text; bool read; };
    const QList<Line> chats = {
        {4, 2, u"Алиса, пришли, пожалуйста, презентацию."_s, false},
        {4, 2, u"И список участников, если есть."_s, false},
        {1, 2, u"Добро пожаловать в Занторвейл!"_s, true},
    };
    // time advances by five minutes before each line is stored. The three lines therefore land 55,
    // 50 and 45 minutes ago.
    QDateTime time = now().addSecs(-3600);
    for (const Line &line : chats)
        store(line.from, line.to, line.text, time = time.addSecs(300), line.read);
    return out;
}

} // namespace devservice
