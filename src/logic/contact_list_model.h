#pragma once

#include "data/models/contact_model.h"

#include <QAbstractListModel>
#include <QList>

// The chat list as the views read it. setContacts() turns a new list into row removals,
// insertions, moves and data changes, so a view keeps its delegates and scroll position; only
// a wholesale reorder falls back to a reset.
class ContactListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role
    {
        UserIdRole = Qt::UserRole + 1,
        UsernameRole,
        NameRole,
        SurnameRole,
        AvatarUrlRole, // effectiveAvatarUrl
        AvatarFileIdRole,
        IsOnlineRole,
        LastMessageRole,
        LastMessageTimeRole,
        LastMessageIdRole,
        LastMessageTypeRole,
        IsLastMsgDecryptedRole,
        UnreadCountRole,
        FirstUnreadMessageIdRole,
        PhoneRole,
    };
    Q_ENUM(Role)

    // Moves and inserts beyond this many per update cost a view more than one reset does.
    static constexpr int maxRowOperations = 64;

    explicit ContactListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Contact> &contacts() const { return m_contacts; }
    void setContacts(const QList<Contact> &contacts);

private:
    // Applies a target that differs by one row moved, inserted or removed (or by none), which is
    // what nearly every update is; false, untouched, for anything else.
    bool applyOneRowChange(const QList<Contact> &target);
    void removeAbsent(const QList<Contact> &target);
    // False when the update grew too large and the model was reset instead.
    bool moveAndInsert(const QList<Contact> &target);
    void emitChangedRows(const QList<Contact> &target);

    QList<Contact> m_contacts;
};
