#include "logic/contact_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <random>

using namespace Qt::StringLiterals;

namespace {

Contact contact(qint64 id, const QString &lastMessage = {})
{
    Contact::Fields f;
    f.id = id;
    f.name = u"Name%1"_s.arg(id);
    if (!lastMessage.isNull())
        f.lastMessage = lastMessage;
    return Contact(std::move(f));
}

QList<Contact> contacts(std::initializer_list<qint64> ids)
{
    QList<Contact> list;
    for (qint64 id : ids)
        list.append(contact(id));
    return list;
}

QList<qint64> ids(const ContactListModel &model)
{
    QList<qint64> out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(model.data(model.index(row), ContactListModel::UserIdRole).toLongLong());
    return out;
}

QList<qint64> ids(const QList<Contact> &list)
{
    QList<qint64> out;
    for (const Contact &c : list)
        out.append(c.id());
    return out;
}

// Counts the kinds of change signals a view would see.
struct Signals
{
    explicit Signals(ContactListModel &model)
        : reset(&model, &QAbstractItemModel::modelReset), inserted(&model, &QAbstractItemModel::rowsInserted),
          removed(&model, &QAbstractItemModel::rowsRemoved), moved(&model, &QAbstractItemModel::rowsMoved),
          dataChanged(&model, &QAbstractItemModel::dataChanged)
    {
    }
    QSignalSpy reset, inserted, removed, moved, dataChanged;
};

} // namespace

// The chat-list model: every update ends in the target list, told to views in row signals.
class TestContactListModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reachesTarget_data()
    {
        QTest::addColumn<QList<qint64>>("from");
        QTest::addColumn<QList<qint64>>("to");
        QTest::addColumn<int>("inserts");
        QTest::addColumn<int>("removes");
        QTest::addColumn<int>("moves");
        QTest::newRow("first fill") << QList<qint64>{} << QList<qint64>{1, 2, 3} << 1 << 0 << 0;
        QTest::newRow("cleared") << QList<qint64>{1, 2, 3} << QList<qint64>{} << 0 << 1 << 0;
        QTest::newRow("same order") << QList<qint64>{1, 2, 3} << QList<qint64>{1, 2, 3} << 0 << 0 << 0;
        QTest::newRow("bottom row to the top")
            << QList<qint64>{1, 2, 3, 4} << QList<qint64>{4, 1, 2, 3} << 0 << 0 << 1;
        QTest::newRow("top row to the bottom")
            << QList<qint64>{1, 2, 3, 4} << QList<qint64>{2, 3, 4, 1} << 0 << 0 << 1;
        QTest::newRow("middle row up")
            << QList<qint64>{1, 2, 3, 4, 5} << QList<qint64>{1, 4, 2, 3, 5} << 0 << 0 << 1;
        QTest::newRow("new row sorted in")
            << QList<qint64>{1, 2, 3} << QList<qint64>{1, 9, 2, 3} << 1 << 0 << 0;
        QTest::newRow("two new rows at the top")
            << QList<qint64>{1, 2} << QList<qint64>{8, 9, 1, 2} << 1 << 0 << 0;
        QTest::newRow("row removed") << QList<qint64>{1, 2, 3} << QList<qint64>{1, 3} << 0 << 1 << 0;
        QTest::newRow("removed, added and moved")
            << QList<qint64>{1, 2, 3, 4, 5} << QList<qint64>{5, 1, 7, 3, 4} << 1 << 1 << 1;
        QTest::newRow("reversed") << QList<qint64>{1, 2, 3, 4} << QList<qint64>{4, 3, 2, 1} << 0 << 0 << 3;
        QTest::newRow("repeated ids, one moved")
            << QList<qint64>{1, 1, 2} << QList<qint64>{2, 1, 1} << 0 << 0 << 1;
        QTest::newRow("new row at the bottom") << QList<qint64>{1, 2} << QList<qint64>{1, 2, 3} << 1 << 0 << 0;
        QTest::newRow("bottom row removed") << QList<qint64>{1, 2, 3} << QList<qint64>{1, 2} << 0 << 1 << 0;
        QTest::newRow("two rows swapped apart")
            << QList<qint64>{1, 2, 3, 4} << QList<qint64>{4, 2, 3, 1} << 0 << 0 << 2;
    }

    void reachesTarget()
    {
        QFETCH(QList<qint64>, from);
        QFETCH(QList<qint64>, to);
        QFETCH(int, inserts);
        QFETCH(int, removes);
        QFETCH(int, moves);
        ContactListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<Contact> start;
        for (qint64 id : from)
            start.append(contact(id));
        model.setContacts(start);

        Signals s(model);
        QList<Contact> target;
        for (qint64 id : to)
            target.append(contact(id));
        model.setContacts(target);
        QCOMPARE(ids(model), to);
        QCOMPARE(s.reset.size(), 0);
        QCOMPARE(s.inserted.size(), inserts);
        QCOMPARE(s.removed.size(), removes);
        QCOMPARE(s.moved.size(), moves);
        QCOMPARE(s.dataChanged.size(), 0);
    }

    void changedFieldsAreOneDataChange()
    {
        ContactListModel model;
        model.setContacts({contact(1, u"a"_s), contact(2, u"b"_s), contact(3, u"c"_s), contact(4, u"d"_s)});
        Signals s(model);

        Contact::Fields f = model.contacts()[2].fields();
        f.isOnline = true;
        QList<Contact> next = model.contacts();
        next[2] = Contact(f);
        model.setContacts(next);

        QCOMPARE(s.dataChanged.size(), 1);
        const QList<QVariant> args = s.dataChanged.first();
        QCOMPARE(args[0].toModelIndex().row(), 2);
        QCOMPARE(args[1].toModelIndex().row(), 2);
        QCOMPARE(args[2].value<QList<int>>(), QList<int>{ContactListModel::IsOnlineRole});
        QCOMPARE(model.data(model.index(2), ContactListModel::IsOnlineRole).toBool(), true);
        QCOMPARE(s.moved.size() + s.inserted.size() + s.removed.size() + s.reset.size(), 0);
    }

    void movedRowCarriesItsNewData()
    {
        ContactListModel model;
        model.setContacts({contact(1, u"a"_s), contact(2, u"b"_s), contact(3, u"c"_s)});
        Signals s(model);
        model.setContacts({contact(3, u"new"_s), contact(1, u"a"_s), contact(2, u"b"_s)});
        QCOMPARE(s.moved.size(), 1);
        QCOMPARE(s.dataChanged.size(), 1);
        QCOMPARE(model.data(model.index(0), ContactListModel::LastMessageRole).toString(), u"new"_s);
    }

    // A new message in a long list: one move, and only the risen row reads as changed.
    void newMessageInLongListIsOneMove()
    {
        QList<Contact> list;
        for (int i = 0; i < 1000; ++i)
            list.append(contact(i, u"old"_s));
        ContactListModel model;
        model.setContacts(list);
        Signals s(model);
        QList<Contact> next = model.contacts();
        const Contact risen = next.takeAt(700).copyWith({.lastMessage = u"new"_s});
        next.prepend(risen);
        model.setContacts(next);
        QCOMPARE(s.moved.size(), 1);
        QCOMPARE(s.moved.first()[1].toInt(), 700);
        QCOMPARE(s.moved.first()[4].toInt(), 0);
        QCOMPARE(s.dataChanged.size(), 1);
        QCOMPARE(s.dataChanged.first()[0].toModelIndex().row(), 0);
        QCOMPARE(s.dataChanged.first()[1].toModelIndex().row(), 0);
        QCOMPARE(s.reset.size() + s.inserted.size() + s.removed.size(), 0);
        QCOMPARE(ids(model), ids(next));
    }

    void wholesaleReorderResets()
    {
        QList<Contact> list;
        for (int i = 0; i < 1000; ++i)
            list.append(contact(i));
        ContactListModel model;
        model.setContacts(list);
        std::mt19937 random(7);
        std::shuffle(list.begin(), list.end(), random);
        Signals s(model);
        model.setContacts(list);
        QCOMPARE(s.reset.size(), 1);
        QCOMPARE(s.moved.size(), 0);
        QCOMPARE(ids(model), ids(list));
    }

    // Random edits against the model tester: whatever the signals, the rows end as the target.
    void randomEditsStayConsistent()
    {
        ContactListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        std::mt19937 random(42);
        QList<Contact> list = contacts({1, 2, 3, 4, 5, 6, 7, 8});
        model.setContacts(list);
        qint64 nextId = 100;
        for (int round = 0; round < 300; ++round) {
            switch (random() % 4) {
            case 0:
                list.insert(qsizetype(random() % (list.size() + 1)), contact(nextId++));
                break;
            case 1:
                if (!list.isEmpty())
                    list.removeAt(qsizetype(random() % list.size()));
                break;
            case 2:
                if (list.size() > 1)
                    list.move(qsizetype(random() % list.size()), qsizetype(random() % list.size()));
                break;
            default:
                if (!list.isEmpty()) {
                    const qsizetype at = qsizetype(random() % list.size());
                    list[at] = list[at].copyWith({.unreadCount = qint64(round)});
                }
            }
            model.setContacts(list);
            QCOMPARE(ids(model), ids(list));
            for (qsizetype i = 0; i < list.size(); ++i)
                QCOMPARE(model.contacts()[i].fields(), list[i].fields());
        }
    }

    void rolesReadTheEntry()
    {
        Contact::Fields f;
        f.id = 5;
        f.name = u"Анна"_s;
        f.avatarUrl = u"https://127.0.0.1/a.png"_s;
        f.unreadCount = 3;
        f.firstUnreadMessageId = 40;
        f.isLastMsgDecrypted = true;
        f.lastMessageType = MessageType::voiceNote;
        ContactListModel model;
        model.setContacts({Contact(f)});
        const QModelIndex i = model.index(0);
        QCOMPARE(model.data(i, ContactListModel::UserIdRole).toLongLong(), 5);
        QCOMPARE(model.data(i, ContactListModel::NameRole).toString(), u"Анна"_s);
        QCOMPARE(model.data(i, ContactListModel::AvatarUrlRole).toString(), u"https://127.0.0.1/a.png"_s);
        QCOMPARE(model.data(i, ContactListModel::UnreadCountRole).toLongLong(), 3);
        QCOMPARE(model.data(i, ContactListModel::FirstUnreadMessageIdRole).toLongLong(), 40);
        QCOMPARE(model.data(i, ContactListModel::IsLastMsgDecryptedRole).toBool(), true);
        QCOMPARE(model.data(i, ContactListModel::LastMessageTypeRole).toInt(), int(MessageType::voiceNote));
        QVERIFY(model.data(i, ContactListModel::LastMessageRole).isNull());
        QVERIFY(model.roleNames().values().contains("userId"));
    }
};

QTEST_GUILESS_MAIN(TestContactListModel)
#include "tst_contact_list_model.moc"
