#pragma once

#include "data/models/message_model.h"

#include <QAbstractListModel>
#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QQmlEngine>

#include <functional>
#include <optional>

class QTimer;

// The messages of the open conversation and the list that shows them.
//
// The messages are kept oldest first. The list runs the other way, newest at row 0, as the view
// is drawn bottom up: while newer messages exist beyond the loaded window a loader takes row 0,
// and while older ones may exist a loader follows the oldest message. Every change reaches the
// view as row inserts, removals, moves and data changes, never as a reset, so the view keeps its
// delegates and its place.
//
// The open chat owns it; the conversation's parts change it, the view reads it.
class MessageListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The conversation's state owns its list.")
    Q_PROPERTY(int messageCount READ count NOTIFY countChanged)

public:
    enum class ItemKind
    {
        Message,
        OlderLoader,
        NewerLoader
    };
    Q_ENUM(ItemKind)

    // The bubble's inputs under its own property names, and what the row around it needs.
    enum Role
    {
        KindRole = Qt::UserRole + 1,
        MessageIdRole,
        TempIdRole,
        TextRole,
        CreatedAtRole,
        IsMeRole,
        StatusRole,
        ReplyToIdRole,
        ReplyToTextRole,
        EditedAtRole,
        MessageTypeRole,
        FileIdRole,
        FileNameRole,
        FileSizeRole,
        LocalFileRole,
        AutoDownloadRole,
        TransferProgressRole,
        HasReplyTapRole,
        DividerTextRole, // "" when the message opens no new day
        ItemKeyRole,     // the server id, else the temporary id, as text
        BubbleKeyRole,   // the item key, "_" and the local file ("none" without one)
        SealedRole,      // shown as not decrypted: its text is no text of the message
    };
    Q_ENUM(Role)

    // Images larger than this are not fetched until asked for.
    static constexpr qint64 autoDownloadLimit = 10 * 1024 * 1024;

    explicit MessageListModel(QObject *parent = nullptr);
    ~MessageListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // --- the messages, oldest first ---

    qsizetype count() const { return m_rows.size(); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    const MessageModel &at(qsizetype position) const { return m_rows.at(position).message; }
    QList<MessageModel> messages() const;

    std::optional<qsizetype> positionOfId(qint64 id) const;
    std::optional<qsizetype> positionOfTempId(qint64 tempId) const;
    bool containsId(qint64 id) const { return positionOfId(id).has_value(); }

    // --- the loaders ---

    bool hasMoreOlder() const { return m_hasMoreOlder; }
    bool hasMoreNewer() const { return m_hasMoreNewer; }
    void setHasMoreOlder(bool more);
    void setHasMoreNewer(bool more);

    // --- list index and position ---

    ItemKind kindAt(int listIndex) const;
    // The message shown at a list index; none for a loader or an index outside the list.
    std::optional<qsizetype> positionAt(int listIndex) const;
    int listIndexOf(qsizetype position) const;
    // The message shown at a list index; none for a loader.
    std::optional<MessageModel> messageAt(int listIndex) const;

    // --- changes ---

    // Empties the list of messages; the loaders stay as they are.
    void clear();
    // Makes the messages equal to target (oldest first) with as few row operations as it can.
    void setMessages(const QList<MessageModel> &target);
    // Inserts before the oldest message, in the order given.
    void prepend(const QList<MessageModel> &older);
    // Appends after the newest message, in the order given, without sorting.
    void append(const QList<MessageModel> &newer);
    void replace(qsizetype position, const MessageModel &message);
    void remove(qsizetype position);

    // Upload or download progress by file id text, 0 to 1; none when no transfer runs.
    void setTransferProgress(const QString &fileId, std::optional<double> fraction);
    std::optional<double> transferProgress(const QString &fileId) const;

    // Messages by server id shown as not decrypted; the conversation's events keep the set.
    void setSealed(qint64 id, bool sealed);
    void clearSealed();
    bool isSealed(qint64 id) const { return m_sealed.contains(id); }

    // --- dates ---

    // True for the oldest message, and for one whose day differs from the next older message's.
    bool isNewDay(qsizetype position) const;
    // "Сегодня", "Вчера" (the calendar day before today), else the day and the month's name, and
    // the year when it is not the current one.
    static QString formatDividerDate(const QDateTime &time, const QDateTime &now);
    static QString formatDividerDate(QDate day, QDate today);

    // The clock of "today"; tests set one. Divider texts are evaluated anew.
    void setClock(std::function<QDateTime()> now);
    // Sorts by creation time; equal times keep the order of their ids, then their given order.
    static void sortByCreatedAt(QList<MessageModel> &messages);

signals:
    void countChanged();

private:
    struct Row
    {
        MessageModel message;
        QDate day;          // local day of createdAt
        qint64 timeKey = 0; // createdAt in ms since the epoch
    };
    static Row rowOf(const MessageModel &message);
    int offset() const { return m_hasMoreNewer ? 1 : 0; }
    int firstListIndexOf(qsizetype position, qsizetype length) const;
    void insertRows(qsizetype position, const QList<Row> &rows);
    void removePositions(qsizetype first, qsizetype last);
    void movePosition(qsizetype from, qsizetype to);
    void touchDivider(qsizetype position);
    void changeRow(qsizetype position, Row row);
    QDate today() const;
    void scheduleMidnight();
    void invalidateLookups() const { m_lookupsValid = false; }
    void buildLookups() const;

    QList<Row> m_rows;
    bool m_hasMoreOlder = true;
    bool m_hasMoreNewer = false;
    QHash<QString, double> m_progress;
    QSet<qint64> m_sealed;
    std::function<QDateTime()> m_now;
    mutable QDate m_today;
    QTimer *m_midnight = nullptr;
    mutable bool m_lookupsValid = false;
    mutable QHash<qint64, qsizetype> m_byId;
    mutable QHash<qint64, qsizetype> m_byTempId;
};
