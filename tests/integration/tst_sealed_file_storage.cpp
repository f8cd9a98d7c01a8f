#include "file_bytes.h"
#include "file_size_limit.h"
#include "file_watch.h"
#include "platform/sealed_file_storage.h"
#include "task_errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <qt6keychain/keychain.h>

#include <atomic>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using zvtest::fileBytes;

namespace {
void putBytes(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// One step of a burst: issued without waiting for the ones before it, except where it says so.
struct Step
{
    enum Kind
    {
        write,
        remove,
        read,
        readAll,
        deleteAll,
        settle,
        replaceFile,
        rewriteInPlace,
        deleteFile,
        failSaves
    };
    // store: which of the two stores on the file asks. answer: what the operation answers: a
    // value, "<none>", "ok", the map as "k=v;…", or "error: " and a part of the message.
    Step(Kind kind = settle, int store = 0, QString key = {}, QString value = {}, QString answer = u"ok"_s)
        : kind(kind), store(store), key(std::move(key)), value(std::move(value)), answer(std::move(answer))
    {
    }

    Kind kind;
    int store;
    QString key;
    QString value;
    QString answer;
};

Step write(const QString &key, const QString &value, int store = 0)
{
    return {Step::write, store, key, value};
}
Step read(const QString &key, const QString &answer, int store = 0)
{
    return {Step::read, store, key, {}, answer};
}
Step failing(Step step)
{
    step.answer = u"error: Не удалось записать защищённое хранилище"_s;
    return step;
}

QString mapText(const QMap<QString, QString> &map)
{
    QString text;
    for (auto it = map.begin(); it != map.end(); ++it)
        text += it.key() + u'=' + it.value() + u';';
    return text;
}

template <typename T> QString textOf(const T &value)
{
    if constexpr (std::is_same_v<T, std::optional<QString>>)
        return value ? *value : u"<none>"_s;
    else
        return mapText(value);
}

// The operation's answer as a step writes it.
template <typename T> QCoro::Task<QString> answerOf(QCoro::Task<T> task)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return u"ok"_s;
        } else {
            const T value = co_await std::move(task);
            co_return textOf(value);
        }
    } catch (const AppError &e) {
        co_return u"error: "_s + e.message();
    }
}
} // namespace

Q_DECLARE_METATYPE(QList<Step>)

namespace {

// Keychain entries of one test never meet those of another running at the same time.
QString freshService()
{
    return u"zv-test-sealed-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
}
} // namespace

using zvtest::errorOf;

class TstSealedFileStorage : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_service;
    QString path() const { return m_dir->filePath(u"store/protected_storage.sealed"_s); }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_service = freshService();
    }

    void roundTripAndFirstUseCreatesFile()
    {
        SealedFileStorage s(path(), m_service);
        QVERIFY(!QCoro::waitFor(s.read(u"access_token"_s)));
        QVERIFY(QFile::exists(path()));
        QCoro::waitFor(s.write(u"access_token"_s, u"a.b.c"_s));
        QCoro::waitFor(s.write(u"theme_mode"_s, u"dark"_s));
        QCoro::waitFor(s.write(u"access_token"_s, u"d.e.f"_s));
        QCOMPARE(QCoro::waitFor(s.read(u"access_token"_s)), u"d.e.f"_s);
        QCoro::waitFor(s.remove(u"access_token"_s));
        QCoro::waitFor(s.remove(u"never_there"_s));
        QVERIFY(!QCoro::waitFor(s.read(u"access_token"_s)));
        QCOMPARE(QCoro::waitFor(s.read(u"theme_mode"_s)), u"dark"_s);

        // Owner only, even when the file had been opened up in between.
        QVERIFY(QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                  QFile::ReadOther));
        QCoro::waitFor(s.write(u"theme_mode"_s, u"light"_s));
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    // A full disk refuses the new map at any byte: the write fails and the old map stays.
    void fullDiskKeepsTheOldMap_data()
    {
        addFullDiskRows();
    }

    void fullDiskKeepsTheOldMap()
    {
        QFETCH(qint64, fits);
        const QMap<QString, QString> old{{u"access_token"_s, u"a.b.c"_s}, {u"refresh_token"_s, u"r1"_s}};
        const QString longer(4000, u'r');
        {
            SealedFileStorage s(path(), m_service);
            for (auto it = old.begin(); it != old.end(); ++it)
                QCoro::waitFor(s.write(it.key(), it.value()));
            const QByteArray before = fileBytes(path());
            // magic, nonce and tag around the compact JSON of the new map
            const qint64 newSize =
                32 + qint64(R"({"access_token":"a.b.c","refresh_token":""})"_L1.size()) + longer.size();
            QString error;
            {
                const FileSizeLimit full(fileSizeLimit(fits, newSize));
                QVERIFY(full.isActive());
                error = errorOf(s.write(u"refresh_token"_s, longer));
            }
            QVERIFY2(error.contains(u"Не удалось записать защищённое хранилище"_s), qPrintable(error));
            QCOMPARE(fileBytes(path()), before);
            QCOMPARE(QCoro::waitFor(s.readAll()), old);
            QCOMPARE(QDir(m_dir->filePath(u"store"_s)).entryList(QDir::Files),
                     QStringList{u"protected_storage.sealed"_s});
            // Once there is room again the same write goes through.
            QCoro::waitFor(s.write(u"refresh_token"_s, longer));
            QCOMPARE(qint64(fileBytes(path()).size()), newSize);
            QCoro::waitFor(s.write(u"refresh_token"_s, u"r1"_s));
        }
        // A store opened afresh, as at the next start, reads the map from the file.
        QCOMPARE(QCoro::waitFor(SealedFileStorage(path(), m_service).readAll()), old);
    }

    // A full disk takes not even the empty map: the erase removes the file, and the store reads
    // empty then and at the next start.
    void fullDiskStillErases()
    {
        SealedFileStorage s(path(), m_service);
        QCoro::waitFor(s.write(u"access_token"_s, u"a.b.c"_s));
        QCoro::waitFor(s.write(u"private_key"_s, u"a2V5"_s));
        QString error;
        {
            const FileSizeLimit full(0);
            QVERIFY(full.isActive());
            error = errorOf(s.deleteAll());
        }
        QCOMPARE(error, QString());
        QVERIFY(!QFile::exists(path()));
        QVERIFY(QCoro::waitFor(s.readAll()).isEmpty());
        QVERIFY(QCoro::waitFor(SealedFileStorage(path(), m_service).readAll()).isEmpty());
        QCoro::waitFor(s.write(u"theme_mode"_s, u"dark"_s));
        QCOMPARE(QCoro::waitFor(SealedFileStorage(path(), m_service).readAll()).keys(), QStringList{u"theme_mode"_s});
    }

    void readAllAndDeleteAll()
    {
        SealedFileStorage s(path(), m_service);
        const QMap<QString, QString> values{
            {u"a"_s, u"1"_s}, {u"contact_shared_key_abc_7"_s, u"Zm9v"_s}, {u"пустое"_s, QString()}};
        for (auto it = values.begin(); it != values.end(); ++it)
            QCoro::waitFor(s.write(it.key(), it.value()));
        QCOMPARE(QCoro::waitFor(s.readAll()), values);
        QCoro::waitFor(s.deleteAll());
        QVERIFY(QCoro::waitFor(s.readAll()).isEmpty());
        QCoro::waitFor(s.write(u"after"_s, u"x"_s));
        QCOMPARE(QCoro::waitFor(s.readAll()).keys(), QStringList{u"after"_s});
    }

    void secondStoreSeesWrites()
    {
        SealedFileStorage first(path(), m_service);
        SealedFileStorage second(path(), m_service);
        QCoro::waitFor(first.write(u"k1"_s, u"one"_s));
        QCOMPARE(QCoro::waitFor(second.read(u"k1"_s)), u"one"_s);
        QCoro::waitFor(second.write(u"k2"_s, u"two"_s));
        QCoro::waitFor(first.remove(u"k1"_s));
        const QMap<QString, QString> expected{{u"k2"_s, u"two"_s}};
        QCOMPARE(QCoro::waitFor(second.readAll()), expected);
        // A store opened later, with nothing cached, reads the same.
        QCOMPARE(QCoro::waitFor(SealedFileStorage(path(), m_service).readAll()), expected);
    }

    // A read that has nothing to wait for answers without a turn of the event loop, so that a
    // start-up request behind it goes out before the window's first frame holds the loop up.
    // A read behind a change, or of a file changed on disk, still waits for its turn.
    void readsAnswerAtOnceOnlyWhenNothingIsPending()
    {
        SealedFileStorage s(path(), m_service);
        SealedFileStorage other(path(), m_service);
        QCoro::waitFor(s.write(u"k"_s, u"1"_s));

        auto read = other.read(u"k"_s);
        auto all = s.readAll();
        QVERIFY(read.isReady());
        QVERIFY(all.isReady());
        QCOMPARE(QCoro::waitFor(std::move(read)), u"1"_s);
        QCOMPARE(QCoro::waitFor(std::move(all)).value(u"k"_s), u"1"_s);

        auto write = s.write(u"k"_s, u"2"_s);
        auto behindWrite = other.read(u"k"_s);
        QVERIFY(!behindWrite.isReady());
        QCOMPARE(QCoro::waitFor(std::move(behindWrite)), u"2"_s);
        QCoro::waitFor(std::move(write));

        // Replaced from outside: the same size, so only the inode and time tell it apart.
        const QString elsewhere = m_dir->filePath(u"elsewhere.sealed"_s);
        QCoro::waitFor(SealedFileStorage(elsewhere, m_service).write(u"k"_s, u"3"_s));
        QVERIFY(::rename(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path()).constData()) == 0);
        auto afterReplace = s.read(u"k"_s);
        QVERIFY(!afterReplace.isReady());
        QCOMPARE(QCoro::waitFor(std::move(afterReplace)), u"3"_s);
        QVERIFY(s.read(u"k"_s).isReady());
    }

    void operationsRunInCallOrder()
    {
        SealedFileStorage s(path(), m_service);
        SealedFileStorage other(path(), m_service);
        std::vector<QCoro::Task<void>> writes;
        std::vector<QCoro::Task<std::optional<QString>>> reads;
        constexpr int n = 40;
        for (int i = 0; i < n; ++i) {
            // Alternate the two stores: both share one order on the file.
            SealedFileStorage &w = i % 2 ? other : s;
            writes.push_back(w.write(u"k"_s, QString::number(i)));
            writes.push_back(w.write(u"k"_s + QString::number(i), QString::number(i)));
            reads.push_back(s.read(u"k"_s));
        }
        writes.push_back(s.remove(u"k"_s));
        auto last = s.read(u"k"_s);
        auto all = s.readAll();

        for (int i = 0; i < n; ++i)
            QCOMPARE(QCoro::waitFor(std::move(reads[size_t(i)])), QString::number(i));
        for (auto &w : writes)
            QCoro::waitFor(std::move(w));
        QVERIFY(!QCoro::waitFor(std::move(last)));
        QCOMPARE(QCoro::waitFor(std::move(all)).size(), n);
    }

    // Each row starts from a file holding seed=x that both stores have already read. Answers are
    // those of one operation at a time; saves are the atomic replacements of the file, loads the
    // reads of it after the first.
    void bursts_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<int>("saves");
        QTest::addColumn<int>("loads");
        QTest::addColumn<QString>("onDisk");

        QList<Step> tenWrites;
        for (int i = 1; i <= 10; ++i)
            tenWrites.append(write(u"k"_s, QString::number(i)));
        QTest::newRow("ten writes not awaited, then a read")
            << tenWrites + QList<Step>{read(u"k"_s, u"10"_s)} << 1 << 0 << u"k=10;seed=x;"_s;
        QTest::newRow("a write then a delete of the same key")
            << QList<Step>{write(u"k"_s, u"v"_s), {Step::remove, 0, u"k"_s}, read(u"k"_s, u"<none>"_s)} << 1
            << 0 << u"seed=x;"_s;
        QTest::newRow("a burst whose save fails") << QList<Step>{{Step::failSaves},
                                                                 failing(write(u"a"_s, u"1"_s)),
                                                                 failing({Step::remove, 0, u"seed"_s}),
                                                                 failing(write(u"b"_s, u"2"_s)),
                                                                 read(u"a"_s, u"<none>"_s),
                                                                 {Step::readAll, 0, {}, {}, u"seed=x;"_s},
                                                                 write(u"c"_s, u"3"_s)}
                                                  << 2 << 0 << u"c=3;seed=x;"_s;
        QTest::newRow("two stores on one file") << QList<Step>{write(u"a"_s, u"1"_s, 0),
                                                               write(u"b"_s, u"2"_s, 1),
                                                               {Step::remove, 0, u"seed"_s},
                                                               read(u"a"_s, u"1"_s, 1),
                                                               {Step::readAll, 0, {}, {}, u"a=1;b=2;"_s}}
                                                << 1 << 0 << u"a=1;b=2;"_s;
        QTest::newRow("a read between writes parts them")
            << QList<Step>{write(u"a"_s, u"1"_s), read(u"a"_s, u"1"_s), write(u"b"_s, u"2"_s, 1)} << 2 << 0
            << u"a=1;b=2;seed=x;"_s;
        QTest::newRow("deletions that find nothing save nothing")
            << QList<Step>{{Step::remove, 0, u"absent"_s},
                           {Step::remove, 1, u"absent"_s},
                           read(u"seed"_s, u"x"_s)}
            << 0 << 0 << u"seed=x;"_s;
        QTest::newRow("the file replaced from outside between two reads")
            << QList<Step>{read(u"seed"_s, u"x"_s),
                           {Step::settle},
                           {Step::replaceFile, 0, u"seed"_s, u"y"_s},
                           read(u"seed"_s, u"y"_s, 1),
                           read(u"seed"_s, u"y"_s)}
            << 0 << 1 << u"seed=y;"_s;
        QTest::newRow("the file rewritten in place between two reads")
            << QList<Step>{read(u"seed"_s, u"x"_s),
                           {Step::settle},
                           {Step::rewriteInPlace, 0, u"seed"_s, u"longer"_s},
                           read(u"seed"_s, u"longer"_s)}
            << 0 << 1 << u"seed=longer;"_s;
        // As before the map was kept: a store whose file is gone starts a new, empty one.
        QTest::newRow("the file deleted from outside") << QList<Step>{{Step::settle},
                                                                      {Step::deleteFile},
                                                                      read(u"seed"_s, u"<none>"_s),
                                                                      write(u"a"_s, u"1"_s)}
                                                       << 2 << 0 << u"a=1;"_s;
        QTest::newRow("a write replaced from outside before the burst")
            << QList<Step>{{Step::replaceFile, 0, u"outside"_s, u"1"_s}, write(u"a"_s, u"1"_s)} << 1 << 1
            << u"a=1;outside=1;"_s;
    }

    void bursts()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(int, saves);
        QFETCH(int, loads);
        QFETCH(QString, onDisk);

        SealedFileStorage first(path(), m_service);
        SealedFileStorage second(path(), m_service);
        QCoro::waitFor(first.write(u"seed"_s, u"x"_s));
        QCOMPARE(QCoro::waitFor(second.read(u"seed"_s)), u"x"_s);

        // Counted from here on. At every save the file in place is still a whole sealed map.
        std::atomic<int> savesSeen = 0;
        std::atomic<int> copies = 0;
        std::atomic<int> toFail = 0;
        QStringList inPlace;
        QMutex inPlaceMutex;
        first.setBeforeCommit([&] {
            const QString copy = m_dir->filePath(u"at-save-%1.sealed"_s.arg(++savesSeen));
            if (QFile::copy(path(), copy)) {
                ++copies;
                QMutexLocker lock(&inPlaceMutex);
                inPlace.append(copy);
            }
            if (toFail > 0) {
                --toFail;
                return false;
            }
            return true;
        });
        FileWatch watch(path());
        QVERIFY(watch.isValid());
        int outsideOpens = 0;
        int outsideReplacements = 0;

        // Another file sealed under the same key, put in place the way the step says.
        const auto sealedMap = [&](const QString &key, const QString &value) {
            const QString elsewhere = m_dir->filePath(u"elsewhere/protected_storage.sealed"_s);
            QFile::remove(elsewhere);
            QCoro::waitFor(SealedFileStorage(elsewhere, m_service).write(key, value));
            return fileBytes(elsewhere);
        };

        SealedFileStorage *stores[] = {&first, &second};
        std::vector<std::pair<QCoro::Task<QString>, Step>> pending;
        const auto settle = [&] {
            for (auto &[task, step] : pending) {
                const QString answer = awaitTask(std::move(task));
                if (step.answer.startsWith(u"error: "_s))
                    QVERIFY2(answer.startsWith(u"error: "_s) && answer.contains(step.answer.mid(7)),
                             qPrintable(answer));
                else
                    QCOMPARE(answer, step.answer);
            }
            pending.clear();
        };
        for (const Step &step : steps) {
            SealedFileStorage &s = *stores[step.store];
            switch (step.kind) {
            case Step::write:
                pending.emplace_back(answerOf(s.write(step.key, step.value)), step);
                break;
            case Step::remove:
                pending.emplace_back(answerOf(s.remove(step.key)), step);
                break;
            case Step::read:
                pending.emplace_back(answerOf(s.read(step.key)), step);
                break;
            case Step::readAll:
                pending.emplace_back(answerOf(s.readAll()), step);
                break;
            case Step::deleteAll:
                pending.emplace_back(answerOf(s.deleteAll()), step);
                break;
            case Step::settle:
                settle();
                break;
            case Step::replaceFile: {
                const QString next = path() + u".next"_s;
                putBytes(next, sealedMap(step.key, step.value));
                QVERIFY(::rename(QFile::encodeName(next).constData(),
                                 QFile::encodeName(path()).constData()) == 0);
                ++outsideReplacements;
                break;
            }
            case Step::rewriteInPlace: {
                const QByteArray bytes = sealedMap(step.key, step.value);
                QVERIFY(bytes.size() != QFileInfo(path()).size());
                putBytes(path(), bytes);
                ++outsideOpens;
                break;
            }
            case Step::deleteFile:
                QVERIFY(QFile::remove(path()));
                break;
            case Step::failSaves:
                toFail = 1;
                break;
            }
        }
        settle();

        const int failed = int(std::count_if(steps.begin(), steps.end(),
                                             [](const Step &s) { return s.kind == Step::failSaves; }));
        QCOMPARE(savesSeen.load(), saves);
        QCOMPARE(watch.count(FileWatch::replaced) - outsideReplacements, saves - failed);
        QCOMPARE(watch.count(FileWatch::opened) - outsideOpens - copies.load(), loads);
        for (const QString &copy : std::as_const(inPlace))
            QVERIFY2(errorOf(SealedFileStorage(copy, m_service).readAll()).isNull(), qPrintable(copy));
        const QString final = m_dir->filePath(u"final.sealed"_s);
        QVERIFY(QFile::copy(path(), final));
        QCOMPARE(mapText(QCoro::waitFor(SealedFileStorage(final, m_service).readAll())), onDisk);
    }

    void nothingInTheClear()
    {
        const QString token = u"eyJhbGciOiJIUzI1NiJ9.c2VjcmV0LXRva2Vu.sig-1234567890"_s;
        SealedFileStorage s(path(), m_service);
        QCoro::waitFor(s.write(u"refresh_token"_s, token));
        QCoro::waitFor(s.write(u"private_key"_s, u"Привет-секрет"_s));
        const QByteArray onDisk = fileBytes(path());
        QVERIFY(!onDisk.isEmpty());
        for (const QString &needle : {token, u"refresh_token"_s, u"private_key"_s, u"Привет-секрет"_s}) {
            QVERIFY(!onDisk.contains(needle.toUtf8()));
            QVERIFY(!onDisk.contains(needle.toLatin1().toBase64()));
        }
        // Every write seals under a fresh nonce.
        QCoro::waitFor(s.write(u"refresh_token"_s, token));
        QVERIFY(fileBytes(path()) != onDisk);
        // Nothing but the store itself is left in the folder.
        QCOMPARE(QDir(m_dir->filePath(u"store"_s)).entryList(QDir::Files),
                 QStringList{u"protected_storage.sealed"_s});
    }

    // Opened ahead, on the Secret Service's thread, while this one is busy: the first read answers
    // at once from the map read there, and nothing is saved for it. Not waited for, the first
    // operation takes it; a file that is not there yet is made by the first operation.
    void openingAhead()
    {
        QCoro::waitFor(SealedFileStorage(path(), m_service).write(u"k"_s, u"1"_s));
        for (const bool waited : {true, false}) {
            std::atomic<int> saves = 0;
            SealedFileStorage s(path(), m_service);
            s.setBeforeCommit([&saves] {
                ++saves;
                return true;
            });
            s.beginOpening();
            if (waited) {
                QVERIFY(s.finishOpening(std::chrono::seconds(10)));
                QVERIFY(s.read(u"k"_s).isReady());
            }
            QCOMPARE(QCoro::waitFor(s.read(u"k"_s)), u"1"_s);
            QCOMPARE(saves.load(), 0);
            s.setBeforeCommit({});
        }

        const QString fresh = m_dir->filePath(u"fresh/protected_storage.sealed"_s);
        SealedFileStorage s(fresh, m_service);
        s.beginOpening();
        QVERIFY(!s.finishOpening(std::chrono::seconds(10)));
        QVERIFY(!QCoro::waitFor(s.read(u"k"_s)));
        QVERIFY(QFile::exists(fresh));
        QCoro::waitFor(s.write(u"k"_s, u"2"_s));
        QCOMPARE(QCoro::waitFor(SealedFileStorage(fresh, m_service).read(u"k"_s)), u"2"_s);
    }

    // A file replaced after the opening read it, before its map is taken: that map is not taken.
    void openingAheadOfAReplacedFile()
    {
        QCoro::waitFor(SealedFileStorage(path(), m_service).write(u"k"_s, u"1"_s));
        const QString link = m_dir->filePath(u"link"_s);
        QVERIFY(QFile::link(m_dir->filePath(u"store"_s), link));
        SealedFileStorage ahead(link + u"/protected_storage.sealed"_s, m_service);
        ahead.beginOpening();
        // A store on the same file under another name: the Secret Service's jobs run one after the
        // other, so the opening has read the file before this store has the key to replace it.
        QCoro::waitFor(SealedFileStorage(path(), m_service).write(u"k"_s, u"2"_s));
        QCOMPARE(QCoro::waitFor(ahead.read(u"k"_s)), u"2"_s);
    }

    // Opened ahead with "r" to save again: the map is saved there as it is, and the first write
    // that changes nothing is answered by that save, at once; the next one saves again. A save ahead that
    // fails (a full disk) answers nothing: the write then saves, and fails, itself.
    void savedAgainAhead_data()
    {
        QTest::addColumn<bool>("holdsKey");
        QTest::addColumn<bool>("diskFull");
        QTest::addColumn<int>("savesAhead");
        QTest::addColumn<QString>("firstWrite"); // empty: it succeeds; else a part of its error
        QTest::addColumn<int>("savesAfterFirstWrite");
        QTest::newRow("holds the key") << true << false << 1 << QString() << 1;
        QTest::newRow("does not hold it") << false << false << 0 << QString() << 1;
        QTest::newRow("full disk") << true << true << 1 << u"Не удалось записать"_s << 2;
    }

    void savedAgainAhead()
    {
        QFETCH(bool, holdsKey);
        QFETCH(bool, diskFull);
        QFETCH(int, savesAhead);
        QFETCH(QString, firstWrite);
        QFETCH(int, savesAfterFirstWrite);
        QCoro::waitFor(SealedFileStorage(path(), m_service).write(holdsKey ? u"r"_s : u"x"_s, u"1"_s));
        const QByteArray before = fileBytes(path());

        std::atomic<int> saves = 0;
        SealedFileStorage s(path(), m_service);
        s.setBeforeCommit([&saves, diskFull] {
            ++saves;
            return !diskFull;
        });
        s.beginOpening(u"r"_s);
        QVERIFY(s.finishOpening(std::chrono::seconds(10)));
        QCOMPARE(saves.load(), savesAhead);
        QCOMPARE(fileBytes(path()) == before, savesAhead == 0 || diskFull);

        const QString key = holdsKey ? u"r"_s : u"x"_s;
        // Answered by the save ahead: at once, before the request that waits for it can be held up.
        auto write = s.write(key, u"1"_s);
        QCOMPARE(write.isReady(), savesAhead == 1 && !diskFull);
        const QString error = errorOf(std::move(write));
        QVERIFY2(firstWrite.isEmpty() ? error.isEmpty() : error.contains(firstWrite), qPrintable(error));
        QCOMPARE(saves.load(), savesAfterFirstWrite);
        if (diskFull) {
            QCOMPARE(fileBytes(path()), before);
        } else {
            // Once only: the next write that changes nothing saves.
            QCoro::waitFor(s.write(key, u"1"_s));
            QCOMPARE(saves.load(), savesAfterFirstWrite + 1);
        }
        s.setBeforeCommit({});
    }

    void damagedFileIsSetAside_data()
    {
        QTest::addColumn<int>("damage");
        QTest::addColumn<bool>("ahead");
        const char *const names[] = {"flipped ciphertext byte", "flipped tag byte", "cut short", "empty file",
                                     "other key", "key gone from the Secret Service",
                                     "key in the Secret Service damaged"};
        for (const bool ahead : {false, true}) {
            for (int damage = 0; damage < int(std::size(names)); ++damage)
                QTest::addRow("%s%s", names[damage], ahead ? ", opened ahead" : "") << damage << ahead;
        }
    }

    // The user must be able to sign in again: the store starts empty (nobody signed in) and takes
    // writes, while the damaged bytes stay beside it until the store is erased.
    void damagedFileIsSetAside()
    {
        QFETCH(int, damage);
        QFETCH(bool, ahead);
        QCoro::waitFor(SealedFileStorage(path(), m_service).write(u"access_token"_s, u"t"_s));
        QByteArray data = fileBytes(path());
        QString service = m_service;
        switch (damage) {
        case 0:
            data[20] = char(data[20] ^ 0x01);
            break;
        case 1:
            data[data.size() - 1] = char(data[data.size() - 1] ^ 0x80);
            break;
        case 2:
            data.truncate(20);
            break;
        case 3:
            data.clear();
            break;
        case 4: {
            // A file sealed under another store's key.
            const QString otherPath = m_dir->filePath(u"other.sealed"_s);
            QCoro::waitFor(SealedFileStorage(otherPath, freshService()).write(u"x"_s, u"y"_s));
            data = fileBytes(otherPath);
            break;
        }
        case 5:
            service = freshService();
            break;
        case 6: {
            // A new store on the file, so that the key is read again.
            QVERIFY(SealedFileStorage::writeKeyEntry(m_service, QByteArray(7, 'k')));
            break;
        }
        }
        putBytes(path(), data);

        const QDir folder(m_dir->filePath(u"store"_s));
        const QStringList asideFilter{u"protected_storage.sealed"_s + SealedFileStorage::damagedMark + u'*'};
        {
            SealedFileStorage s(path(), service);
            if (ahead) {
                s.beginOpening();
                QVERIFY(!s.finishOpening(std::chrono::seconds(10)));
            }
            QCOMPARE(textOf(QCoro::waitFor(s.read(u"access_token"_s))), u"<none>"_s);
            QCOMPARE(errorOf(s.write(u"access_token"_s, u"new"_s)), QString());
            const QStringList aside = folder.entryList(asideFilter, QDir::Files);
            QCOMPARE(aside.size(), 1);
            QCOMPARE(fileBytes(folder.filePath(aside.first())), data);
        }
        // What was written after is on disk under the store's own name.
        SealedFileStorage again(path(), service);
        QCOMPARE(textOf(QCoro::waitFor(again.read(u"access_token"_s))), u"new"_s);
        QCOMPARE(errorOf(again.deleteAll()), QString());
        QCOMPARE(folder.entryList(asideFilter, QDir::Files), QStringList());
    }

    // A file that cannot even be read is no proof of damage: it is reported and left.
    void unreadableFileIsReportedAndKept()
    {
        QVERIFY(QDir().mkpath(path()));
        SealedFileStorage s(path(), m_service);
        const QString error = errorOf(s.write(u"access_token"_s, u"new"_s));
        QVERIFY2(error.contains(path()), qPrintable(error));
        QVERIFY(QFileInfo(path()).isDir());
    }
};

QTEST_GUILESS_MAIN(TstSealedFileStorage)
#include "tst_sealed_file_storage.moc"
