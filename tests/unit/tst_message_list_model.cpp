/*
 * Exercises MessageListModel, the list model behind the chat view: its row layout, row-by-row
 * updates, id lookups, day dividers, automatic download flag, shown file names and roles. Small
 * helpers build messages with chosen ids and times. RowMirror rebuilds what a view would hold from
 * the model's change signals alone, so a randomized run can compare it with a fresh read after
 * every step. Most cases also attach QAbstractItemModelTester, which fails the case on any breach
 * of the item-model contract. main fixes the local zone to one with daylight saving, because
 * divider texts and day boundaries depend on local time.
 */
#include "presentation/screens/chat/message_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include <ctime>
#include <random>

using namespace Qt::StringLiterals;

namespace {

using Kind = MessageListModel::ItemKind;

// Fixed local reference time. Every helper offsets from it, so results never depend on the real
// clock.
const QDateTime base(QDate(2026, 5, 10), QTime(12, 0), Qt::LocalTime);

// Builds a message with only an id, a creation time and a text. Only a null text, which is the
// default, is replaced by "m" plus the id; for example, id 4 gives "m4". Any other text is kept as
// given.
MessageModel message(qint64 id, const QDateTime &at, const QString &text = {})
{
    MessageModel::Fields f;
    f.id = id;
    f.createdAt = at;
    f.text = text.isNull() ? u"m%1"_s.arg(id) : text;
    return MessageModel(std::move(f));
}

// Ids one minute apart; the id orders them.
QList<MessageModel> messages(std::initializer_list<qint64> ids)
{
    QList<MessageModel> list;
    // Id n is stamped n minutes after base, so ids 1, 2 and 3 land at 12:01, 12:02 and 12:03 and
    // sort in id order.
    for (qint64 id : ids)
        list.append(message(id, base.addSecs(60 * id)));
    return list;
}

// Reads one role of a row through index() and data(), the same path a view uses, so the cases see
// what QML would see.
QVariant role(const MessageListModel &model, int row, int role)
{
    return model.data(model.index(row), role);
}

// What a view holds, kept up to date from the model's signals alone: the key and divider of each
// row it was told about. A row number a signal gets wrong, or a divider change it is not told of,
// makes the mirror differ from the model.
class RowMirror : public QObject
{
public:
    // One row as a view sees it. Defaulted equality lets whole lists of rows be compared with
    // QCOMPARE.
    struct Row
    {
        QString key;
        int kind;
        QString divider;
        QString text;
        bool operator==(const Row &) const = default;
    };

    // Takes one full read at construction and afterwards only patches m_rows from signals. It
    // holds a reference, so the model must outlive the mirror.
    explicit RowMirror(MessageListModel &model) : m_model(model)
    {
        m_rows = current();
        // Inserted rows are read after the insertion, when rows first..last already hold their new
        // data.
        connect(&model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
            for (int r = first; r <= last; ++r)
                m_rows.insert(r, read(r));
        });
        // Both bounds are inclusive, so first..last covers last - first + 1 rows.
        connect(&model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
            m_rows.remove(first, last - first + 1);
        });
        connect(&model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex &, int first, int last, const QModelIndex &, int destination) {
                    QList<Row> moving = m_rows.mid(first, last - first + 1);
                    m_rows.remove(first, moving.size());
                    // Qt gives the destination as a row index from before the move. When rows move
                    // down, taking them out shifts that index. Example: moving rows 0..1 to
                    // destination 5 removes two rows, so they are reinserted at 3 and 4.
                    const int at = destination > first ? destination - int(moving.size()) : destination;
                    for (qsizetype i = 0; i < moving.size(); ++i)
                        m_rows.insert(at + i, moving[i]);
                });
        // Every row in the range is reread, whatever roles the signal names. A divider change
        // therefore shows up here only if the model announces that row.
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &from, const QModelIndex &to) {
                    for (int r = from.row(); r <= to.row(); ++r)
                        m_rows[r] = read(r);
                });
        // A reset rebuilds everything and is counted, so the randomized case can require that no
        // reset happens.
        connect(&model, &QAbstractItemModel::modelReset, this, [this] { ++resets; m_rows = current(); });
    }

    // A fresh read of every row. After any step, the mirror must equal this.
    QList<Row> current() const
    {
        QList<Row> rows;
        for (int r = 0; r < m_model.rowCount(); ++r)
            rows.append(read(r));
        return rows;
    }
    const QList<Row> &rows() const { return m_rows; }
    int resets = 0;

private:
    // Row fields in the same order as the Row struct: key, kind, divider, text.
    Row read(int r) const
    {
        return {role(m_model, r, MessageListModel::ItemKeyRole).toString(),
                role(m_model, r, MessageListModel::KindRole).toInt(),
                role(m_model, r, MessageListModel::DividerTextRole).toString(),
                role(m_model, r, MessageListModel::TextRole).toString()};
    }

    MessageListModel &m_model;
    QList<Row> m_rows;
};

// Ids by position, oldest first as at(i) holds them. A message without a server id appears as -1.
QList<qint64> idsOf(const MessageListModel &model)
{
    QList<qint64> ids;
    for (qsizetype i = 0; i < model.count(); ++i)
        ids.append(model.at(i).id().value_or(-1));
    return ids;
}

// Same as above, for a plain list, so a target can be compared with the model's order.
QList<qint64> idsOf(const QList<MessageModel> &list)
{
    QList<qint64> ids;
    for (const MessageModel &m : list)
        ids.append(m.id().value_or(-1));
    return ids;
}

} // namespace

// Each private slot is one QtTest case. A slot ending in _data supplies the rows for the slot of
// the same name.
class TstMessageListModel : public QObject
{
    Q_OBJECT

private slots:
    // Row 0 is the newest message, or the newer loader in front of it; the older loader follows
    // the oldest message.
    void indexMapping_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("older");
        QTest::addColumn<bool>("newer");
        QTest::addColumn<QString>("rows"); // N newer loader, O older loader, digits positions

        QTest::newRow("empty, loader at the oldest end") << 0 << true << false << u"O"_s;
        QTest::newRow("empty, nothing") << 0 << false << false << u""_s;
        QTest::newRow("empty, both loaders") << 0 << true << true << u"NO"_s;
        // Positions 0..2 are shown newest first, so the expected string reads 210.
        QTest::newRow("three") << 3 << false << false << u"210"_s;
        QTest::newRow("three, older") << 3 << true << false << u"210O"_s;
        QTest::newRow("three, newer") << 3 << false << true << u"N210"_s;
        QTest::newRow("three, both") << 3 << true << true << u"N210O"_s;
    }
    void indexMapping()
    {
        QFETCH(int, count);
        QFETCH(bool, older);
        QFETCH(bool, newer);
        QFETCH(QString, rows);
        MessageListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<MessageModel> list;
        // Message i + 1 is i seconds after base, so position i holds id i + 1, oldest first.
        for (int i = 0; i < count; ++i)
            list.append(message(i + 1, base.addSecs(i)));
        model.setMessages(list);
        model.setHasMoreOlder(older);
        model.setHasMoreNewer(newer);

        QCOMPARE(model.rowCount(), rows.size());
        for (int r = 0; r < rows.size(); ++r) {
            const QChar c = rows[r];
            // Decodes the expected layout character into the kind the row must report, both
            // through kindAt and through KindRole.
            const Kind kind = c == u'N' ? Kind::NewerLoader : c == u'O' ? Kind::OlderLoader : Kind::Message;
            QCOMPARE(model.kindAt(r), kind);
            QCOMPARE(role(model, r, MessageListModel::KindRole).toInt(), int(kind));
            if (kind != Kind::Message) {
                // Loader rows carry neither a position nor a message.
                QVERIFY(!model.positionAt(r));
                QVERIFY(!model.messageAt(r));
                continue;
            }
            // The digit in the layout string is the expected position of that row.
            const qsizetype position = c.digitValue();
            QCOMPARE(model.positionAt(r), std::optional<qsizetype>(position));
            // listIndexOf must invert positionAt, mapping the position back to this same row.
            QCOMPARE(model.listIndexOf(position), r);
            QCOMPARE(role(model, r, MessageListModel::MessageIdRole).toLongLong(), position + 1);
        }
        // Rows before the first and past the last yield an empty result rather than a failure.
        QVERIFY(!model.positionAt(-1));
        QVERIFY(!model.positionAt(int(rows.size())));
    }

    // Every way the list changes reaches a view as row operations on the right rows, with the
    // dividers of the neighbours refreshed, and never as a reset.
    void changesReachTheViewRowByRow()
    {
        MessageListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        RowMirror mirror(model);
        // A fixed seed keeps the 400-step sequence repeatable, so a failure reproduces on rerun.
        std::mt19937 random(20260510);
        // Returns a value from 0 to n - 1. Callers pass a positive n; steps that pick a position
        // first check that the list is not empty.
        const auto pick = [&](int n) { return int(random() % unsigned(n)); };
        // Messages on a few days, so that dividers come and go.
        const auto make = [&](qint64 id) {
            // Each id is seven hours after the previous one, so neighbouring ids often fall on
            // different days. The random suffix from 0 to 2 lets a remake of the same id carry a
            // changed text.
            return message(id, base.addSecs(3600 * 7 * id), u"t%1-%2"_s.arg(id).arg(pick(3)));
        };
        // Prepends count down from 1000 and appends count up from 2001, so those two operations
        // never reuse an id.
        qint64 nextOlder = 1000;
        qint64 nextNewer = 2000;
        for (int step = 0; step < 400; ++step) {
            // Eight kinds of step, numbered 0 to 7.
            const int what = pick(8);
            QList<MessageModel> now = model.messages();
            if (what == 0) {
                // A new target: some kept (texts changing), some dropped, some new, sorted.
                QList<MessageModel> target;
                for (const MessageModel &m : now) {
                    if (pick(4) != 0)
                        target.append(pick(3) == 0 ? make(*m.id()) : m);
                }
                for (int i = pick(6); i > 0; --i)
                    target.append(make(nextOlder - 500 + pick(1500)));
                MessageListModel::sortByCreatedAt(target);
                model.setMessages(target);
                // The expected order is the target's ids with later repeats dropped, keeping each
                // id where it first appears.
                QList<qint64> expected;
                for (qint64 id : idsOf(target))
                    if (!expected.contains(id))
                        expected.append(id);
                QCOMPARE(idsOf(model), expected);
            } else if (what == 1) {
                // Times changed: a shuffled target moves rows.
                std::shuffle(now.begin(), now.end(), random);
                model.setMessages(now);
                QCOMPARE(idsOf(model), idsOf(now));
            } else if (what == 2) {
                QList<MessageModel> older;
                for (int i = pick(4) + 1; i > 0; --i)
                    older.prepend(make(--nextOlder));
                model.prepend(older);
            } else if (what == 3) {
                QList<MessageModel> newer;
                for (int i = pick(4) + 1; i > 0; --i)
                    newer.append(make(++nextNewer));
                model.append(newer);
            } else if (what == 4 && !now.isEmpty()) {
                const int at = pick(int(now.size()));
                // Keeps the id but gives a new text and a creation day from 0 to 8 days after
                // base. This can change the divider of this row and of its neighbours.
                model.replace(at, make(*now[at].id()).copyWith({.createdAt = base.addDays(pick(9))}));
            } else if (what == 5 && !now.isEmpty()) {
                model.remove(pick(int(now.size())));
            } else if (what == 6) {
                // Toggling the loaders adds or removes rows at either end of the list.
                model.setHasMoreOlder(pick(2));
                model.setHasMoreNewer(pick(2));
            } else if (what == 7 && pick(10) == 0) {
                model.clear();
            }
            // After every step, the mirror built from signals must equal a fresh read.
            QCOMPARE(mirror.rows(), mirror.current());
        }
        // Not one step may have been delivered as a reset.
        QCOMPARE(mirror.resets, 0);
    }

    void lookupsFollowChanges()
    {
        MessageListModel model;
        model.setMessages(messages({1, 2, 3}));
        // A pending message: it has a temporary id and no server id. It is one hour after base, so
        // it sorts after ids 1..3, which are minutes after base.
        MessageModel::Fields pending;
        pending.tempId = 1700000000123;
        pending.createdAt = base.addSecs(3600);
        model.append({MessageModel(pending)});
        // Positions count from the oldest message, so id 2 is at 1 and the pending message is at
        // 3.
        QCOMPARE(model.positionOfId(2), std::optional<qsizetype>(1));
        QCOMPARE(model.positionOfTempId(1700000000123), std::optional<qsizetype>(3));
        QVERIFY(!model.positionOfId(4));

        // Prepending one older message shifts every position up by one.
        model.prepend(messages({0}));
        QCOMPARE(model.positionOfId(2), std::optional<qsizetype>(2));
        QCOMPARE(model.positionOfTempId(1700000000123), std::optional<qsizetype>(4));
        // Confirmed: found by its server id from now on, and no longer by the temporary one.
        model.replace(4, MessageModel(pending).copyWith({.id = 99}));
        QCOMPARE(model.positionOfId(99), std::optional<qsizetype>(4));
        QCOMPARE(model.positionOfTempId(1700000000123), std::optional<qsizetype>(4));
        // Removing position 0 shifts every later position down by one.
        model.remove(0);
        QCOMPARE(model.positionOfId(99), std::optional<qsizetype>(3));
        QVERIFY(!model.containsId(0));
    }

    // A merge or a replace takes every changed field, also those no role shows: the fresh copy
    // of a message is the one the forward and the download read next.
    void changesWithoutARoleAreTaken_data()
    {
        QTest::addColumn<bool>("byMerge");
        QTest::addColumn<QString>("field");
        // Each of the three fields is tried both through a merge and through a replace, which
        // makes six rows.
        for (const bool byMerge : {true, false}) {
            const char *how = byMerge ? "merged" : "replaced";
            for (const char *field : {"encryptedKey", "senderId", "receiverId"})
                QTest::newRow(qPrintable(u"%1 %2"_s.arg(QLatin1StringView(how), QLatin1StringView(field))))
                    << byMerge << QString::fromLatin1(field);
        }
    }
    void changesWithoutARoleAreTaken()
    {
        QFETCH(bool, byMerge);
        QFETCH(QString, field);
        MessageListModel model;
        QList<MessageModel> stored = messages({1, 2, 3});
        // Message id 2 gets values in fields that, according to the comment above, no role shows.
        MessageModel::Fields old = stored[1].fields();
        old.encryptedKey = u"stored-key"_s;
        old.senderId = 7;
        old.receiverId = 8;
        stored[1] = MessageModel(old);
        model.setMessages(stored);
        // The spy is attached only after the first fill, so it records only the change under test.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // The fresh copy differs from the stored one in the chosen field alone.
        MessageModel::Fields fresh = old;
        if (field == u"encryptedKey")
            fresh.encryptedKey = u"service-key"_s;
        else if (field == u"senderId")
            fresh.senderId = 9;
        else
            fresh.receiverId = 9;
        if (byMerge) {
            // A merge is a whole new target that equals the stored list except at position 1.
            QList<MessageModel> page = stored;
            page[1] = MessageModel(fresh);
            model.setMessages(page);
        } else {
            model.replace(1, MessageModel(fresh));
        }
        // All fields are compared, not only the roles, so a change that no role shows must still
        // be taken.
        QCOMPARE(model.at(1).fields(), fresh);
        QVERIFY(changed.isEmpty()); // nothing the view shows has changed
    }

    // A target that holds one id twice shows it once.
    void duplicatesShowOnce()
    {
        MessageListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The id 2 appears twice in the target.
        QList<MessageModel> twice = messages({1, 2, 2, 3});
        model.setMessages(twice);
        QCOMPARE(idsOf(model), QList<qint64>({1, 2, 3}));
    }

    void isNewDay()
    {
        MessageListModel model;
        const QDate day(2026, 5, 10);
        // The three messages are two minutes apart across midnight: 23:58, 23:59 and 00:01 on the
        // next day.
        model.setMessages({message(1, QDateTime(day, QTime(23, 58), Qt::LocalTime)),
                           message(2, QDateTime(day, QTime(23, 59), Qt::LocalTime)),
                           message(3, QDateTime(day.addDays(1), QTime(0, 1), Qt::LocalTime))});
        QVERIFY(model.isNewDay(0)); // the oldest loaded message always opens a day
        QVERIFY(!model.isNewDay(1));
        QVERIFY(model.isNewDay(2)); // 23:59 and 00:01 are two days
        // Rows run newest first.
        QVERIFY(!role(model, 0, MessageListModel::DividerTextRole).toString().isEmpty());
        // A row that does not open a day has an empty divider.
        QCOMPARE(role(model, 1, MessageListModel::DividerTextRole).toString(), QString());
        QVERIFY(!role(model, 2, MessageListModel::DividerTextRole).toString().isEmpty());
    }

    // Dividers read against a fixed clock in a zone with daylight saving (the test runs in
    // Europe/Berlin: summer time began on 29 March 2026 and ended on 25 October 2026).
    void dividerDates_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("text");
        // Builds a local wall-clock time, which the zone set in main turns into an instant.
        const auto at = [](int y, int m, int d, int h, int min) {
            return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
        };
        // Any time on the same calendar day as now counts as today, however many hours apart.
        QTest::newRow("today") << at(2026, 5, 10, 0, 0) << at(2026, 5, 10, 23, 59) << u"Сегодня"_s;
        // Two minutes apart, but across midnight, so the text is yesterday.
        QTest::newRow("yesterday") << at(2026, 5, 9, 23, 59) << at(2026, 5, 10, 0, 1) << u"Вчера"_s;
        // Older than yesterday, in the same year: day and month name, without the year.
        QTest::newRow("two days ago") << at(2026, 5, 8, 12, 0) << at(2026, 5, 10, 12, 0) << u"8 мая"_s;
        QTest::newRow("March") << at(2026, 3, 3, 12, 0) << at(2026, 5, 10, 12, 0) << u"3 марта"_s;
        // In another year, the year is added.
        QTest::newRow("another year") << at(2025, 12, 31, 23, 0) << at(2026, 1, 2, 9, 0) << u"31 декабря 2025"_s;
        // The day count goes by calendar days, not by year, so the last day of one year read on
        // the first day of the next is yesterday.
        QTest::newRow("last year's yesterday") << at(2025, 12, 31, 23, 0) << at(2026, 1, 1, 9, 0) << u"Вчера"_s;
        // 23 hours long: 86,400 s before 00:30 on the 30th is still the 28th.
        QTest::newRow("after the spring change") << at(2026, 3, 29, 1, 0) << at(2026, 3, 30, 0, 30) << u"Вчера"_s;
        // Only 24 real hours apart, because the day of the change lasts 23 hours, yet two calendar
        // days. A day count built from elapsed seconds would say yesterday here.
        QTest::newRow("two days before it") << at(2026, 3, 28, 23, 30) << at(2026, 3, 30, 0, 30) << u"28 марта"_s;
        // 25 hours long: 86,400 s before 23:30 on the 25th is still the 25th.
        QTest::newRow("on the autumn change") << at(2026, 10, 24, 22, 0) << at(2026, 10, 25, 23, 30) << u"Вчера"_s;
        // The UTC time is converted to local time before its day is taken: 22:30 UTC is 00:30 in
        // local summer time, one day later than its UTC date.
        QTest::newRow("a UTC time") << QDateTime(QDate(2026, 5, 9), QTime(22, 30), Qt::UTC)
                                    << at(2026, 5, 11, 8, 0) << u"Вчера"_s; // 00:30 on the 10th in Berlin
    }
    void dividerDates()
    {
        QFETCH(QDateTime, time);
        QFETCH(QDateTime, now);
        QFETCH(QString, text);
        // The static formatter is checked first, with now passed in explicitly.
        QCOMPARE(MessageListModel::formatDividerDate(time, now), text);

        MessageListModel model;
        // The injected clock replaces the real time, so the role must produce the same text as the
        // static formatter.
        model.setClock([now] { return now; });
        model.setMessages({message(1, time)});
        QCOMPARE(role(model, 0, MessageListModel::DividerTextRole).toString(), text);
    }

    // A new clock re-reads every divider; a view is told.
    void clockChangeRefreshesDividers()
    {
        MessageListModel model;
        const QDateTime morning(QDate(2026, 5, 10), QTime(9, 0), Qt::LocalTime);
        model.setClock([morning] { return morning; });
        model.setMessages({message(1, morning.addSecs(-60))});
        // The mirror is built after the fill, so from here on it learns of changes only through
        // signals.
        RowMirror mirror(model);
        QCOMPARE(mirror.rows().first().divider, u"Сегодня"_s);
        // One day later, today turns into yesterday. The mirror sees this only if setClock emits
        // dataChanged for the row.
        model.setClock([morning] { return morning.addDays(1); });
        QCOMPARE(mirror.rows().first().divider, u"Вчера"_s);
    }

    void autoDownload_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("size");
        QTest::addColumn<bool>("automatic");
        // 10485760 is 10 × 1024 × 1024. The test expects images up to and including this size to
        // download automatically, and one byte more not to.
        QTest::newRow("image of 10 MiB") << int(MessageType::image) << QVariant(qint64(10485760)) << true;
        QTest::newRow("image one byte more") << int(MessageType::image) << QVariant(qint64(10485761)) << false;
        // An image whose size is unknown is still expected to download automatically.
        QTest::newRow("image of unknown size") << int(MessageType::image) << QVariant() << true;
        // In these rows the limit applies only to images. A video over it still downloads
        // automatically.
        QTest::newRow("video one byte more") << int(MessageType::video) << QVariant(qint64(10485761)) << true;
    }
    void autoDownload()
    {
        QFETCH(int, type);
        QFETCH(QVariant, size);
        QFETCH(bool, automatic);
        MessageModel::Fields f = message(1, base).fields();
        f.messageType = MessageType(type);
        f.fileId = u"f1"_s;
        // An invalid QVariant in the data row means fileSize is left unset.
        if (size.isValid())
            f.fileSize = size.toLongLong();
        MessageListModel model;
        model.setMessages({MessageModel(f)});
        QCOMPARE(role(model, 0, MessageListModel::AutoDownloadRole).toBool(), automatic);
    }

    // A peer's file name is shown as the name its copy gets on disk: never a path, a line break
    // or a mark that turns the text around.
    void shownFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << u"отчёт.pdf"_s << u"отчёт.pdf"_s;
        // No name gives a null text, not the fallback.
        QTest::newRow("none") << QString() << QString();
        // A name that would climb directories is replaced by "file_" plus the file id.
        QTest::newRow("climbing") << u"../../.bashrc"_s << u"file_f1"_s;
        QTest::newRow("line break") << u"a\nb.txt"_s << u"file_f1"_s;
        // Only the override character is removed; the rest of the name stays.
        QTest::newRow("right-to-left override") << u"счёт\u202Efdp.exe"_s << u"счётfdp.exe"_s;
        // A name made only of dots also falls back to the file id form.
        QTest::newRow("only dots") << u"..."_s << u"file_f1"_s;
    }
    void shownFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        MessageModel::Fields f = message(1, base).fields();
        f.messageType = MessageType::file;
        f.fileId = u"f1"_s;
        // The "none" row leaves fileName unset, rather than setting it to an empty text.
        if (!name.isNull())
            f.fileName = name;
        MessageListModel model;
        model.setMessages({MessageModel(f)});
        QCOMPARE(role(model, 0, MessageListModel::FileNameRole).toString(), shown);
    }

    // The bubble's inputs as QML reads them: nulls for what is missing.
    void roles()
    {
        // A pending file message: it has a temporary id and no server id.
        MessageModel::Fields f;
        f.tempId = 1700000000123;
        f.text = u"привет"_s;
        f.createdAt = base;
        f.isMe = true;
        f.status = MessageStatus::sending;
        f.messageType = MessageType::file;
        f.fileId = u"1700000000123"_s;
        f.fileName = u"отчёт.pdf"_s;
        MessageListModel model;
        model.setMessages({MessageModel(f)});
        model.setHasMoreOlder(false);
        // Every lookup reads row 0. With older loading turned off, that row is the only message.
        const auto value = [&](int r) { return role(model, 0, r); };
        // Missing values come back as null variants, which QML reads as null.
        QVERIFY(value(MessageListModel::MessageIdRole).isNull());
        QCOMPARE(value(MessageListModel::TempIdRole).toLongLong(), 1700000000123);
        // Status and type are read as their ordinals; the test expects 1 for sending and 3 for
        // file.
        QCOMPARE(value(MessageListModel::StatusRole).toInt(), 1);
        QCOMPARE(value(MessageListModel::MessageTypeRole).toInt(), 3);
        QVERIFY(value(MessageListModel::ReplyToIdRole).isNull());
        QCOMPARE(value(MessageListModel::ReplyToTextRole).toString(), QString());
        QVERIFY(value(MessageListModel::EditedAtRole).isNull());
        QVERIFY(value(MessageListModel::FileSizeRole).isNull());
        QCOMPARE(value(MessageListModel::HasReplyTapRole).toBool(), false);
        // With no server id, the item key is the temporary id as text.
        QCOMPARE(value(MessageListModel::ItemKeyRole).toString(), u"1700000000123"_s);
        // The test expects the bubble key to be the item key followed by "_none".
        QCOMPARE(value(MessageListModel::BubbleKeyRole).toString(), u"1700000000123_none"_s);
        QVERIFY(value(MessageListModel::TransferProgressRole).isNull());

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Progress is looked up by file id. Here it matches row 0, which gets exactly one
        // dataChanged.
        model.setTransferProgress(u"1700000000123"_s, 0.25);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(value(MessageListModel::TransferProgressRole).toDouble(), 0.25);
        // A file id that no row holds emits nothing.
        model.setTransferProgress(u"other"_s, 0.5);
        QCOMPARE(changed.size(), 1);
        // Passing nullopt clears the progress back to a null role.
        model.setTransferProgress(u"1700000000123"_s, std::nullopt);
        QVERIFY(value(MessageListModel::TransferProgressRole).isNull());
    }
};

int main(int argc, char **argv)
{
    // Before anything reads the local zone.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library reread TZ now, before QCoreApplication or any case reads the local zone.
    tzset();
    QCoreApplication app(argc, argv);
    // The test object runs through qExec, which parses the command line, so single cases can be
    // selected.
    TstMessageListModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_message_list_model.moc"
