#include "logic/contact_list_model.h"

#include "core/iso_time.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <set>

namespace {

template <typename T> QVariant variant(const std::optional<T> &v)
{
    return v ? QVariant::fromValue(*v) : QVariant();
}

QList<int> changedRoles(const Contact::Fields &a, const Contact::Fields &b)
{
    using R = ContactListModel;
    QList<int> roles;
    const auto check = [&](bool differs, int role) {
        if (differs)
            roles.append(role);
    };
    check(a.username != b.username, R::UsernameRole);
    check(a.name != b.name, R::NameRole);
    check(a.surname != b.surname, R::SurnameRole);
    check(a.avatarFileId != b.avatarFileId || a.avatarUrl != b.avatarUrl, R::AvatarUrlRole);
    check(a.avatarFileId != b.avatarFileId, R::AvatarFileIdRole);
    check(a.isOnline != b.isOnline, R::IsOnlineRole);
    check(a.lastMessage != b.lastMessage, R::LastMessageRole);
    check(a.lastMessageTime != b.lastMessageTime, R::LastMessageTimeRole);
    check(a.lastMessageId != b.lastMessageId, R::LastMessageIdRole);
    check(a.lastMessageType != b.lastMessageType, R::LastMessageTypeRole);
    check(a.isLastMsgDecrypted != b.isLastMsgDecrypted, R::IsLastMsgDecryptedRole);
    check(a.unreadCount != b.unreadCount, R::UnreadCountRole);
    check(a.firstUnreadMessageId != b.firstUnreadMessageId, R::FirstUnreadMessageIdRole);
    check(a.phone != b.phone, R::PhoneRole);
    return roles;
}

bool hasDuplicateIds(const QList<Contact> &list)
{
    QSet<qint64> seen;
    seen.reserve(list.size());
    for (const Contact &c : list) {
        if (seen.contains(c.id()))
            return true;
        seen.insert(c.id());
    }
    return false;
}

// Positions (into sequence) of one longest strictly increasing subsequence.
QList<qsizetype> longestIncreasing(const QList<qsizetype> &sequence)
{
    QList<qsizetype> tails; // positions of the smallest tail of each length
    QList<qsizetype> parent(sequence.size(), -1);
    for (qsizetype i = 0; i < sequence.size(); ++i) {
        const auto it =
            std::lower_bound(tails.begin(), tails.end(), sequence[i],
                             [&](qsizetype pos, qsizetype value) { return sequence[pos] < value; });
        const qsizetype length = it - tails.begin();
        if (length > 0)
            parent[i] = tails[length - 1];
        if (it == tails.end())
            tails.append(i);
        else
            *it = i;
    }
    QList<qsizetype> result(tails.size());
    for (qsizetype pos = tails.isEmpty() ? -1 : tails.last(), k = tails.size() - 1; pos >= 0;
         pos = parent[pos])
        result[k--] = pos;
    return result;
}

} // namespace

ContactListModel::ContactListModel(QObject *parent) : QAbstractListModel(parent) {}

int ContactListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_contacts.size());
}

QVariant ContactListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Contact &c = m_contacts.at(index.row());
    switch (role) {
    case UserIdRole:
        return c.id();
    case UsernameRole:
        return c.username();
    case Qt::DisplayRole:
    case NameRole:
        return c.name();
    case SurnameRole:
        return c.surname();
    case AvatarUrlRole:
        return variant(c.effectiveAvatarUrl());
    case AvatarFileIdRole:
        return variant(c.avatarFileId());
    case IsOnlineRole:
        return c.isOnline();
    case LastMessageRole:
        return variant(c.lastMessage());
    case LastMessageTimeRole:
        return variant(c.lastMessageTime());
    case LastMessageIdRole:
        return variant(c.lastMessageId());
    case LastMessageTypeRole:
        return int(c.lastMessageType());
    case IsLastMsgDecryptedRole:
        return c.isLastMsgDecrypted();
    case UnreadCountRole:
        return c.unreadCount();
    case FirstUnreadMessageIdRole:
        return variant(c.firstUnreadMessageId());
    case PhoneRole:
        return variant(c.phone());
    default:
        return {};
    }
}

QHash<int, QByteArray> ContactListModel::roleNames() const
{
    // "userId", not "id": a delegate cannot declare a property called id.
    return {
        {UserIdRole, "userId"},
        {UsernameRole, "username"},
        {NameRole, "name"},
        {SurnameRole, "surname"},
        {AvatarUrlRole, "avatarUrl"},
        {AvatarFileIdRole, "avatarFileId"},
        {IsOnlineRole, "isOnline"},
        {LastMessageRole, "lastMessage"},
        {LastMessageTimeRole, "lastMessageTime"},
        {LastMessageIdRole, "lastMessageId"},
        {LastMessageTypeRole, "lastMessageType"},
        {IsLastMsgDecryptedRole, "isLastMsgDecrypted"},
        {UnreadCountRole, "unreadCount"},
        {FirstUnreadMessageIdRole, "firstUnreadMessageId"},
        {PhoneRole, "phone"},
    };
}

void ContactListModel::setContacts(const QList<Contact> &contacts)
{
    if (m_contacts.isEmpty() && contacts.isEmpty())
        return;
    if (applyOneRowChange(contacts)) {
        emitChangedRows(contacts);
        return;
    }
    if (hasDuplicateIds(m_contacts) || hasDuplicateIds(contacts)) {
        // Rows cannot be matched by id: start over.
        beginResetModel();
        m_contacts = contacts;
        endResetModel();
        return;
    }
    removeAbsent(contacts);
    if (moveAndInsert(contacts))
        emitChangedRows(contacts);
}

bool ContactListModel::applyOneRowChange(const QList<Contact> &target)
{
    // Rows are matched by position here, so repeated ids need no special care.
    const qsizetype n = m_contacts.size();
    const qsizetype m = target.size();
    qsizetype head = 0;
    while (head < n && head < m && m_contacts[head].id() == target[head].id())
        ++head;
    qsizetype tail = 0;
    while (tail < n - head && tail < m - head && m_contacts[n - 1 - tail].id() == target[m - 1 - tail].id())
        ++tail;
    const qsizetype before = n - head - tail; // rows between the common ends, now and in target
    const qsizetype after = m - head - tail;
    const auto sameRun = [&](qsizetype from, qsizetype to, qsizetype count) {
        for (qsizetype i = 0; i < count; ++i) {
            if (m_contacts[from + i].id() != target[to + i].id())
                return false;
        }
        return true;
    };
    if (before == 0 && after == 0)
        return true;
    if (before == 0 && after == 1) {
        beginInsertRows({}, int(head), int(head));
        m_contacts.insert(head, target[head]);
        endInsertRows();
        return true;
    }
    if (before == 1 && after == 0) {
        beginRemoveRows({}, int(head), int(head));
        m_contacts.remove(head);
        endRemoveRows();
        return true;
    }
    if (before != after || before < 2)
        return false;
    const qsizetype last = head + before - 1;
    if (m_contacts[last].id() == target[head].id() && sameRun(head, head + 1, before - 1)) {
        // The last row of the run went to its front: an entry with a new message rising.
        beginMoveRows({}, int(last), int(last), {}, int(head));
        m_contacts.move(last, head);
        endMoveRows();
        return true;
    }
    if (m_contacts[head].id() == target[last].id() && sameRun(head + 1, head, before - 1)) {
        beginMoveRows({}, int(head), int(head), {}, int(last + 1));
        m_contacts.move(head, last);
        endMoveRows();
        return true;
    }
    return false;
}

void ContactListModel::removeAbsent(const QList<Contact> &target)
{
    QSet<qint64> kept;
    kept.reserve(target.size());
    for (const Contact &c : target)
        kept.insert(c.id());
    // From the bottom, one signal per run of removed rows.
    for (qsizetype last = m_contacts.size() - 1; last >= 0;) {
        if (kept.contains(m_contacts[last].id())) {
            --last;
            continue;
        }
        qsizetype first = last;
        while (first > 0 && !kept.contains(m_contacts[first - 1].id()))
            --first;
        beginRemoveRows({}, int(first), int(last));
        m_contacts.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }
}

bool ContactListModel::moveAndInsert(const QList<Contact> &target)
{
    QHash<qint64, qsizetype> targetIndex;
    targetIndex.reserve(target.size());
    for (qsizetype i = 0; i < target.size(); ++i)
        targetIndex.insert(target[i].id(), i);

    // Rows on one longest run already in target order stay; every other row moves once.
    QList<qsizetype> order(m_contacts.size());
    for (qsizetype row = 0; row < m_contacts.size(); ++row)
        order[row] = targetIndex.value(m_contacts[row].id());
    std::set<qsizetype> settled; // target indices of rows in their final relative order
    for (qsizetype pos : longestIncreasing(order))
        settled.insert(order[pos]);

    QSet<qint64> present;
    present.reserve(m_contacts.size());
    for (const Contact &c : std::as_const(m_contacts))
        present.insert(c.id());

    int operations = int(m_contacts.size() - qsizetype(settled.size()));
    for (qsizetype i = 0; i < target.size(); ++i) {
        if (!present.contains(target[i].id()) && (i == 0 || present.contains(target[i - 1].id())))
            ++operations; // one insertion per run of new rows
    }
    if (operations > maxRowOperations) {
        beginResetModel();
        m_contacts = target;
        endResetModel();
        return false;
    }
    if (operations == 0)
        return true;

    const auto rowOf = [this](qint64 id) {
        for (qsizetype row = 0; row < m_contacts.size(); ++row) {
            if (m_contacts[row].id() == id)
                return row;
        }
        return qsizetype(-1);
    };
    // Each unsettled entry goes right before the next settled one in target order, which keeps
    // the settled rows in order and places it after its settled predecessor.
    for (qsizetype i = 0; i < target.size();) {
        if (settled.count(i)) {
            ++i;
            continue;
        }
        const auto next = settled.upper_bound(i);
        const qsizetype before = next == settled.end() ? m_contacts.size() : rowOf(target[*next].id());
        const qint64 id = target[i].id();
        if (present.contains(id)) {
            const qsizetype from = rowOf(id);
            if (from != before && from + 1 != before) {
                beginMoveRows({}, int(from), int(from), {}, int(before));
                m_contacts.move(from, from < before ? before - 1 : before);
                endMoveRows();
            }
            settled.insert(i);
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < target.size() && !present.contains(target[end].id()) && !settled.count(end))
            ++end;
        beginInsertRows({}, int(before), int(before + end - i - 1));
        for (qsizetype k = i; k < end; ++k) {
            m_contacts.insert(before + (k - i), target[k]);
            settled.insert(k);
        }
        endInsertRows();
        i = end;
    }
    return true;
}

void ContactListModel::emitChangedRows(const QList<Contact> &target)
{
    Q_ASSERT(m_contacts.size() == target.size());
    qsizetype first = -1;
    QList<int> roles;
    const auto flush = [&](qsizetype last) {
        if (first < 0)
            return;
        Q_EMIT dataChanged(index(int(first)), index(int(last)), roles);
        first = -1;
        roles.clear();
    };
    for (qsizetype row = 0; row < target.size(); ++row) {
        if (m_contacts[row].sharesFieldsWith(target[row])) {
            flush(row - 1);
            continue;
        }
        const QList<int> rowRoles = changedRoles(m_contacts[row].fields(), target[row].fields());
        m_contacts[row] = target[row];
        if (rowRoles.isEmpty()) {
            flush(row - 1);
            continue;
        }
        if (first < 0)
            first = row;
        for (int role : rowRoles) {
            if (!roles.contains(role))
                roles.append(role);
        }
    }
    flush(target.size() - 1);
}
