/*
 * Keeps a chat's messages oldest first in m_rows and shows them to a Qt list view reversed, newest
 * at the top, with an optional loader row above the newest message and another below the oldest.
 * setMessages reconciles a whole new list against the rows by server or temporary id, moving,
 * inserting, changing and removing rows in place, while prepend, append, replace and remove make
 * single edits. Every edit goes through insertRows, removePositions, movePosition or changeRow,
 * which emit the model signals, mark the id lookups stale and refresh the day divider of the row
 * whose older neighbour changed. data() derives dividers, transfer progress and sealed marks from
 * the rows, m_progress, m_sealed and a cached today that a single-shot timer resets after each
 * local midnight.
 */
#include "presentation/screens/chat/message_list_model.h"

#include "presentation/screens/chat/decrypted_files.h"

#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <array>
#include <numeric>

using namespace Qt::StringLiterals;

namespace {

// An absent value becomes a QVariant holding nullptr, so the view reads an explicit null rather
// than an invalid variant.
QVariant nullable(const std::optional<qint64> &v)
{
    return v ? QVariant(*v) : QVariant::fromValue(nullptr);
}

QVariant nullable(const std::optional<QDateTime> &v)
{
    return v ? QVariant(*v) : QVariant::fromValue(nullptr);
}

QVariant nullable(const std::optional<double> &v)
{
    return v ? QVariant(*v) : QVariant::fromValue(nullptr);
}

// What identifies an item across updates: its server id, else its temporary id. Items with
// neither are never matched.
struct ItemKey
{
    // The kind keeps server id 5 and temporary id 5 apart, so the two never match each other.
    enum Kind : quint8
    {
        none,
        server,
        temporary
    } kind = none;
    qint64 value = 0;

    bool operator==(const ItemKey &) const = default;
};

// Mixes the kind into the hash, matching operator== which compares both members.
size_t qHash(const ItemKey &key, size_t seed = 0)
{
    return qHashMulti(seed, quint8(key.kind), key.value);
}

// A server id takes precedence: a message holding both is keyed by its server id only.
ItemKey keyOf(const MessageModel &m)
{
    if (m.id())
        return {ItemKey::server, *m.id()};
    if (m.tempId())
        return {ItemKey::temporary, *m.tempId()};
    return {};
}

// Gives the bare number with no mark of its kind, and an empty string when the message has neither
// id.
QString itemKeyText(const MessageModel &m)
{
    if (m.id())
        return QString::number(*m.id());
    if (m.tempId())
        return QString::number(*m.tempId());
    return QString();
}

// Maps each differing field to every role derived from it; for example a new fileSize also changes
// AutoDownloadRole, and a new localFile changes BubbleKeyRole because that key embeds the file
// path.
QList<int> changedRoles(const MessageModel::Fields &a, const MessageModel::Fields &b)
{
    using M = MessageListModel;
    QList<int> roles;
    const auto check = [&](bool differs, std::initializer_list<int> affected) {
        if (differs)
            roles.append(affected);
    };
    check(a.id != b.id, {M::MessageIdRole, M::ItemKeyRole, M::BubbleKeyRole});
    check(a.tempId != b.tempId, {M::TempIdRole, M::ItemKeyRole, M::BubbleKeyRole});
    check(a.text != b.text, {M::TextRole});
    // Only this row's divider; the newer neighbour's divider is refreshed by changeRow when the
    // day changes.
    check(a.createdAt != b.createdAt, {M::CreatedAtRole, M::DividerTextRole});
    check(a.isMe != b.isMe, {M::IsMeRole});
    check(a.status != b.status, {M::StatusRole});
    check(a.replyToId != b.replyToId, {M::ReplyToIdRole, M::HasReplyTapRole});
    check(a.replyToText != b.replyToText, {M::ReplyToTextRole});
    check(a.editedAt != b.editedAt, {M::EditedAtRole});
    check(a.localFile != b.localFile, {M::LocalFileRole, M::BubbleKeyRole});
    check(a.messageType != b.messageType, {M::MessageTypeRole, M::AutoDownloadRole});
    check(a.fileId != b.fileId, {M::FileIdRole, M::TransferProgressRole});
    check(a.fileName != b.fileName, {M::FileNameRole});
    check(a.fileSize != b.fileSize, {M::FileSizeRole, M::AutoDownloadRole});
    return roles;
}

// Month names in the form used after a day number, indexed by month minus one.
constexpr std::array<QStringView, 12> monthNames{u"января", u"февраля", u"марта",    u"апреля",
                                                 u"мая",    u"июня",    u"июля",     u"августа",
                                                 u"сентября", u"октября", u"ноября", u"декабря"};

} // namespace

// The default clock is the system clock; scheduleMidnight arms the divider refresh from the start.
MessageListModel::MessageListModel(QObject *parent)
    : QAbstractListModel(parent), m_now([] { return QDateTime::currentDateTime(); })
{
    scheduleMidnight();
}

MessageListModel::~MessageListModel() = default;

// An invalid createdAt leaves day as a null QDate and timeKey at 0, so such rows share one "day"
// with each other.
MessageListModel::Row MessageListModel::rowOf(const MessageModel &message)
{
    Row row{message, {}, 0};
    if (message.createdAt().isValid()) {
        const QDateTime local = message.createdAt().toLocalTime();
        row.day = local.date();
        row.timeKey = message.createdAt().toMSecsSinceEpoch();
    }
    return row;
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // One list row per message plus one for each loader currently shown.
    return int(m_rows.size()) + (m_hasMoreOlder ? 1 : 0) + (m_hasMoreNewer ? 1 : 0);
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {
        {KindRole, "kind"},
        {MessageIdRole, "messageId"},
        {TempIdRole, "tempId"},
        {TextRole, "text"},
        {CreatedAtRole, "createdAt"},
        {IsMeRole, "isMe"},
        {StatusRole, "status"},
        {ReplyToIdRole, "replyToId"},
        {ReplyToTextRole, "replyToText"},
        {EditedAtRole, "editedAt"},
        {MessageTypeRole, "messageType"},
        {FileIdRole, "fileId"},
        {FileNameRole, "fileName"},
        {FileSizeRole, "fileSize"},
        {LocalFileRole, "localFile"},
        {AutoDownloadRole, "autoDownload"},
        {TransferProgressRole, "transferProgress"},
        {HasReplyTapRole, "hasReplyTap"},
        {DividerTextRole, "dividerText"},
        {ItemKeyRole, "itemKey"},
        {BubbleKeyRole, "bubbleKey"},
        {SealedRole, "sealed"},
    };
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    // KindRole is answered for loader rows too; every other role answers only for message rows.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == KindRole)
        return int(kindAt(index.row()));
    const std::optional<qsizetype> position = positionAt(index.row());
    if (!position)
        return {};
    const MessageModel &m = m_rows.at(*position).message;
    switch (role) {
    case MessageIdRole:
        return nullable(m.id());
    case TempIdRole:
        return nullable(m.tempId());
    case TextRole:
        return m.text();
    case CreatedAtRole:
        return m.createdAt();
    case IsMeRole:
        return m.isMe();
    case StatusRole:
        return int(m.status());
    case ReplyToIdRole:
        return nullable(m.replyToId());
    case ReplyToTextRole:
        return m.replyToText().value_or(QString());
    case EditedAtRole:
        return nullable(m.editedAt());
    case MessageTypeRole:
        return int(m.messageType());
    case FileIdRole:
        return m.fileId().value_or(QString());
    case FileNameRole:
        // The name the copy gets on disk: a peer's name can hold a path, line breaks or marks
        // that turn the text around.
        return m.fileName() && !m.fileName()->isEmpty()
                   ? DecryptedFiles::safeBaseName(m.fileName(), m.fileId().value_or(QString()))
                   : QString();
    case FileSizeRole:
        return nullable(m.fileSize());
    case LocalFileRole:
        return m.localFile().value_or(QString());
    case AutoDownloadRole:
        // False only for an image whose size is known and above autoDownloadLimit; an unknown size
        // still downloads.
        return !(m.messageType() == MessageType::image && m.fileSize() && *m.fileSize() > autoDownloadLimit);
    case TransferProgressRole:
        // Null when the message has no file or no progress is recorded for its file id.
        return nullable(m.fileId() ? transferProgress(*m.fileId()) : std::nullopt);
    case HasReplyTapRole:
        return m.replyToId().has_value();
    case DividerTextRole:
        // Text only on the oldest message of each local day, which the reversed view shows above
        // that day's messages.
        return isNewDay(*position) ? formatDividerDate(m_rows.at(*position).day, today()) : QString();
    case ItemKeyRole:
        return itemKeyText(m);
    case BubbleKeyRole:
        return QString(itemKeyText(m) + u'_' + m.localFile().value_or(u"none"_s));
    case SealedRole:
        // Only messages with a server id can carry the sealed mark.
        return m.id() && m_sealed.contains(*m.id());
    default:
        return {};
    }
}

QList<MessageModel> MessageListModel::messages() const
{
    // A copy in storage order, oldest first, without loader rows.
    QList<MessageModel> out;
    out.reserve(m_rows.size());
    for (const Row &row : m_rows)
        out.append(row.message);
    return out;
}

// Built lazily on first lookup after any edit that shifts positions or changes ids; the maps and
// the flag are written from const methods.
void MessageListModel::buildLookups() const
{
    if (m_lookupsValid)
        return;
    m_byId.clear();
    m_byTempId.clear();
    m_byId.reserve(m_rows.size());
    // The first item with an id wins, as a search from the oldest would find it.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        const MessageModel &m = m_rows.at(i).message;
        if (m.id())
            m_byId.insert(*m.id(), i);
        if (m.tempId())
            m_byTempId.insert(*m.tempId(), i);
    }
    m_lookupsValid = true;
}

std::optional<qsizetype> MessageListModel::positionOfId(qint64 id) const
{
    buildLookups();
    const auto it = m_byId.constFind(id);
    return it == m_byId.cend() ? std::nullopt : std::optional(*it);
}

std::optional<qsizetype> MessageListModel::positionOfTempId(qint64 tempId) const
{
    buildLookups();
    const auto it = m_byTempId.constFind(tempId);
    return it == m_byTempId.cend() ? std::nullopt : std::optional(*it);
}

// --- loaders and the index mapping ---

void MessageListModel::setHasMoreOlder(bool more)
{
    if (more == m_hasMoreOlder)
        return;
    // The older loader sits just after the last message row; the flag changes between begin and
    // end so rowCount matches what the view is told.
    const int row = offset() + int(m_rows.size());
    if (more) {
        beginInsertRows({}, row, row);
        m_hasMoreOlder = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, row, row);
        m_hasMoreOlder = false;
        endRemoveRows();
    }
}

void MessageListModel::setHasMoreNewer(bool more)
{
    if (more == m_hasMoreNewer)
        return;
    if (more) {
        // The newer loader is always list row 0, pushing every message row down by one.
        beginInsertRows({}, 0, 0);
        m_hasMoreNewer = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, 0, 0);
        m_hasMoreNewer = false;
        endRemoveRows();
    }
}

MessageListModel::ItemKind MessageListModel::kindAt(int listIndex) const
{
    if (m_hasMoreNewer && listIndex == 0)
        return ItemKind::NewerLoader;
    // The older loader is the row right after the oldest message, i.e. one past the last message
    // row.
    if (m_hasMoreOlder && listIndex - offset() == m_rows.size())
        return ItemKind::OlderLoader;
    return ItemKind::Message;
}

std::optional<qsizetype> MessageListModel::positionAt(int listIndex) const
{
    // Reverses storage order: with three rows and offset 0, list index 0 is position 2 (newest)
    // and 2 is position 0; loader rows give none.
    const qsizetype p = listIndex - offset();
    if (listIndex < 0 || p < 0 || p >= m_rows.size())
        return std::nullopt;
    return m_rows.size() - 1 - p;
}

int MessageListModel::listIndexOf(qsizetype position) const
{
    // The inverse of positionAt for a valid position.
    return offset() + int(m_rows.size() - 1 - position);
}

std::optional<MessageModel> MessageListModel::messageAt(int listIndex) const
{
    const std::optional<qsizetype> position = positionAt(listIndex);
    return position ? std::optional(m_rows.at(*position).message) : std::nullopt;
}

// The first list index of `length` positions starting at `position`, as it is once they are there.
int MessageListModel::firstListIndexOf(qsizetype position, qsizetype length) const
{
    // Uses the current size: removing positions 1..2 of 5 with offset 0 gives list rows 2..3, the
    // range beginRemoveRows expects.
    return offset() + int(m_rows.size() - position - length);
}

// --- changes ---

void MessageListModel::insertRows(qsizetype position, const QList<Row> &rows)
{
    if (rows.isEmpty())
        return;
    // Computed with the size before insertion: appending 2 rows to 3 with offset 0 gives list rows
    // 0..1, as the new rows are the newest.
    const int first = offset() + int(m_rows.size() - position);
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    // Makes room with default rows and then copies, so the rows land at positions
    // position..position+count-1 in their given order.
    m_rows.insert(position, rows.size(), Row{});
    std::copy(rows.cbegin(), rows.cend(), m_rows.begin() + position);
    invalidateLookups();
    endInsertRows();
    // The next newer message has another older neighbour now.
    touchDivider(position + rows.size());
    emit countChanged();
}

void MessageListModel::removePositions(qsizetype first, qsizetype last)
{
    // Precondition: 0 ≤ first ≤ last < size; the public callers check the range.
    const int firstRow = firstListIndexOf(first, last - first + 1);
    beginRemoveRows({}, firstRow, firstRow + int(last - first));
    m_rows.remove(first, last - first + 1);
    invalidateLookups();
    endRemoveRows();
    // The row now at first had a removed row as its older neighbour, so its divider may appear or
    // vanish.
    touchDivider(first);
    emit countChanged();
}

void MessageListModel::movePosition(qsizetype from, qsizetype to)
{
    if (from == to)
        return;
    const int fromRow = listIndexOf(from);
    const int toRow = listIndexOf(to);
    // Rows are numbered the other way: a message moving to an older position moves down the list.
    const int destination = toRow > fromRow ? toRow + 1 : toRow;
    beginMoveRows({}, fromRow, fromRow, {}, destination);
    m_rows.move(from, to);
    invalidateLookups();
    endMoveRows();
    // Dividers compare each row with its older neighbour, so the rows at and just after both ends
    // of the move are refreshed.
    for (qsizetype p : {from, from + 1, to, to + 1})
        touchDivider(p);
}

void MessageListModel::touchDivider(qsizetype position)
{
    // Out-of-range positions, such as one past the newest row, are ignored so callers need not
    // check.
    if (position < 0 || position >= m_rows.size())
        return;
    const QModelIndex i = index(listIndexOf(position));
    emit dataChanged(i, i, {DividerTextRole});
}

void MessageListModel::changeRow(qsizetype position, Row row)
{
    Row &current = m_rows[position];
    // Identical fields mean no signal and no write.
    if (current.message.fields() == row.message.fields())
        return;
    // Fields no role shows (the wrapped file key, sender, receiver) are taken all the same.
    const QList<int> roles = changedRoles(current.message.fields(), row.message.fields());
    const bool keysChanged = current.message.id() != row.message.id() ||
                             current.message.tempId() != row.message.tempId();
    const bool dayChanged = current.day != row.day;
    current = std::move(row);
    // Only a changed id or temporary id shifts the lookup maps; other edits keep them.
    if (keysChanged)
        invalidateLookups();
    // Fields that map to no role are stored but announce nothing.
    if (roles.isEmpty())
        return;
    const QModelIndex i = index(listIndexOf(position));
    emit dataChanged(i, i, roles);
    if (dayChanged)
        touchDivider(position + 1);
}

void MessageListModel::clear()
{
    if (m_rows.isEmpty())
        return;
    // One removal signal for all rows; an empty model emits nothing.
    removePositions(0, m_rows.size() - 1);
}

void MessageListModel::setMessages(const QList<MessageModel> &given)
{
    // An item shows once: a later copy of the same id is dropped.
    QList<MessageModel> target;
    target.reserve(given.size());
    QSet<ItemKey> wanted;
    wanted.reserve(given.size());
    for (const MessageModel &m : given) {
        const ItemKey key = keyOf(m);
        if (key.kind != ItemKey::none) {
            if (wanted.contains(key))
                continue;
            wanted.insert(key);
        }
        target.append(m);
    }
    // Rows that go, newest first, in runs.
    for (qsizetype i = m_rows.size() - 1; i >= 0;) {
        const ItemKey key = keyOf(m_rows.at(i).message);
        if (key.kind != ItemKey::none && wanted.contains(key)) {
            --i;
            continue;
        }
        qsizetype first = i;
        while (first > 0) {
            const ItemKey before = keyOf(m_rows.at(first - 1).message);
            if (before.kind != ItemKey::none && wanted.contains(before))
                break;
            --first;
        }
        removePositions(first, i);
        // Continues below the removed run, whose first row was already checked as wanted or
        // position 0.
        i = first - 1;
    }
    // What stays is a subset of the target: walk the target, moving, inserting and changing.
    QSet<ItemKey> present;
    present.reserve(m_rows.size());
    for (const Row &row : std::as_const(m_rows))
        present.insert(keyOf(row.message));
    for (qsizetype i = 0; i < target.size();) {
        const ItemKey key = keyOf(target.at(i));
        // The row already in place keeps its identity and only its fields are updated.
        if (i < m_rows.size() && keyOf(m_rows.at(i).message) == key) {
            changeRow(i, rowOf(target.at(i)));
            ++i;
            continue;
        }
        if (key.kind != ItemKey::none && present.contains(key)) {
            // Positions before i already hold target items with other keys, so the search starts
            // after i.
            qsizetype from = i + 1;
            while (from < m_rows.size() && keyOf(m_rows.at(from).message) != key)
                ++from;
            if (from < m_rows.size()) {
                movePosition(from, i);
                changeRow(i, rowOf(target.at(i)));
                ++i;
                continue;
            }
            // Not found further on: dropped from present so the item goes in as new below.
            present.remove(key);
        }
        // A run of new items goes in with one insert.
        QList<Row> run;
        // The run stops at the first target item that is already in the list, which the next pass
        // moves or matches.
        qsizetype end = i;
        while (end < target.size()) {
            const ItemKey k = keyOf(target.at(end));
            if (k.kind != ItemKey::none && present.contains(k))
                break;
            run.append(rowOf(target.at(end)));
            ++end;
        }
        insertRows(i, run);
        i = end;
    }
    // Copies of one item that the list held twice.
    if (m_rows.size() > target.size())
        removePositions(target.size(), m_rows.size() - 1);
}

// Older messages go in below the oldest row, given oldest first.
void MessageListModel::prepend(const QList<MessageModel> &older)
{
    QList<Row> rows;
    rows.reserve(older.size());
    for (const MessageModel &m : older)
        rows.append(rowOf(m));
    insertRows(0, rows);
}

// Newer messages go in above the newest row, given oldest first.
void MessageListModel::append(const QList<MessageModel> &newer)
{
    QList<Row> rows;
    rows.reserve(newer.size());
    for (const MessageModel &m : newer)
        rows.append(rowOf(m));
    insertRows(m_rows.size(), rows);
}

// Positions out of range are ignored.
void MessageListModel::replace(qsizetype position, const MessageModel &message)
{
    if (position >= 0 && position < m_rows.size())
        changeRow(position, rowOf(message));
}

// Positions out of range are ignored.
void MessageListModel::remove(qsizetype position)
{
    if (position >= 0 && position < m_rows.size())
        removePositions(position, position);
}

void MessageListModel::setTransferProgress(const QString &fileId, std::optional<double> fraction)
{
    const std::optional<double> before = transferProgress(fileId);
    // Same value, or clearing a file with none, signals nothing.
    if (before == fraction)
        return;
    if (fraction)
        m_progress.insert(fileId, *fraction);
    else
        m_progress.remove(fileId);
    // Every row carrying this file id is notified, since several rows can share one file.
    for (qsizetype p = 0; p < m_rows.size(); ++p) {
        if (m_rows.at(p).message.fileId() == fileId) {
            const QModelIndex i = index(listIndexOf(p));
            emit dataChanged(i, i, {TransferProgressRole});
        }
    }
}

std::optional<double> MessageListModel::transferProgress(const QString &fileId) const
{
    const auto it = m_progress.constFind(fileId);
    return it == m_progress.cend() ? std::nullopt : std::optional(*it);
}

void MessageListModel::setSealed(qint64 id, bool sealed)
{
    // Marking an already marked id, or clearing an unmarked one, signals nothing.
    if (m_sealed.contains(id) == sealed)
        return;
    if (sealed)
        m_sealed.insert(id);
    else
        m_sealed.remove(id);
    // Marks an id even when no row holds it yet; a row that arrives later reads it through data().
    if (const std::optional<qsizetype> at = positionOfId(id)) {
        const QModelIndex i = index(listIndexOf(*at));
        emit dataChanged(i, i, {SealedRole});
    }
}

void MessageListModel::clearSealed()
{
    // The set is emptied before the signals, so data() already answers false when views re-read.
    const QSet<qint64> ids = std::exchange(m_sealed, {});
    for (const qint64 id : ids) {
        if (const std::optional<qsizetype> at = positionOfId(id)) {
            const QModelIndex i = index(listIndexOf(*at));
            emit dataChanged(i, i, {SealedRole});
        }
    }
}

// --- dates ---

bool MessageListModel::isNewDay(qsizetype position) const
{
    // The oldest loaded message always opens a day.
    if (position == 0)
        return true;
    return m_rows.at(position).day != m_rows.at(position - 1).day;
}

QString MessageListModel::formatDividerDate(const QDateTime &time, const QDateTime &now)
{
    // Both times are compared as local calendar days.
    return formatDividerDate(time.toLocalTime().date(), now.toLocalTime().date());
}

QString MessageListModel::formatDividerDate(QDate day, QDate today)
{
    if (day == today)
        return u"Сегодня"_s;
    // The calendar day before: a day 86,400 s back is another one around a daylight-saving change.
    if (day == today.addDays(-1))
        return u"Вчера"_s;
    // Checked after today and yesterday; an invalid day yields empty text.
    if (!day.isValid())
        return QString();
    QString text = QString::number(day.day()) + u' ' + monthNames.at(size_t(day.month() - 1));
    // The year is added only for days outside the current year.
    if (day.year() != today.year())
        text += u' ' + QString::number(day.year());
    return text.trimmed();
}

QDate MessageListModel::today() const
{
    // Cached until setClock or the midnight timer resets it to invalid.
    if (!m_today.isValid())
        m_today = m_now().toLocalTime().date();
    return m_today;
}

// Replacing the clock drops the cached day, refreshes every divider and rearms the timer from the
// new clock.
void MessageListModel::setClock(std::function<QDateTime()> now)
{
    m_now = std::move(now);
    m_today = QDate();
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(rowCount() - 1), {DividerTextRole});
    scheduleMidnight();
}

// "Сегодня" becomes "Вчера" at midnight without anything else changing.
void MessageListModel::scheduleMidnight()
{
    // The timer and its connection are made once; later calls only restart it.
    if (!m_midnight) {
        m_midnight = new QTimer(this);
        m_midnight->setSingleShot(true);
        connect(m_midnight, &QTimer::timeout, this, [this] {
            m_today = QDate();
            if (!m_rows.isEmpty())
                emit dataChanged(index(0), index(rowCount() - 1), {DividerTextRole});
            scheduleMidnight();
        });
    }
    const QDateTime now = m_now();
    const QDateTime midnight(now.toLocalTime().date().addDays(1), QTime(0, 0), Qt::LocalTime);
    // One second past local midnight so today() reads the new day; at 23:59:30 the delay is 31,000
    // ms, and the clamp keeps it between 1 s and 24 h.
    const qint64 ms = std::clamp<qint64>(now.msecsTo(midnight) + 1000, 1000, 24 * 3600 * 1000);
    m_midnight->start(std::chrono::milliseconds(ms));
}

// Orders oldest first by creation time, then by server id; an invalid time counts as 0 and a
// missing id as the largest, so with equal times id 7 precedes a message without id, and full ties
// keep input order.
void MessageListModel::sortByCreatedAt(QList<MessageModel> &messages)
{
    struct Keyed
    {
        qint64 time;
        qint64 id;
        qsizetype index;
    };
    QList<Keyed> keys;
    keys.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MessageModel &m = messages.at(i);
        keys.append({m.createdAt().isValid() ? m.createdAt().toMSecsSinceEpoch() : 0,
                     m.id().value_or(std::numeric_limits<qint64>::max()), i});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed &a, const Keyed &b) {
        return a.time != b.time ? a.time < b.time : a.id < b.id;
    });
    QList<MessageModel> sorted;
    sorted.reserve(messages.size());
    for (const Keyed &k : keys)
        sorted.append(std::move(messages[k.index]));
    messages = std::move(sorted);
}
