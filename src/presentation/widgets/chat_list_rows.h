#pragma once

#include <QHash>
#include <QIdentityProxyModel>

#include <optional>

class ContactListModel;

// The chat list's rows as the delegates draw them: the provider's roles plus the texts of the
// row (display name with the local names, initials, preview, time) and whether it is open. The
// user id goes out as decimal text.
class ChatListRows : public QIdentityProxyModel
{
    Q_OBJECT
public:
    enum Role
    {
        DisplayNameRole = Qt::UserRole + 100,
        InitialsRole,
        PreviewTextRole,
        PreviewIsPlaceholderRole,
        HasLastMessageRole,
        TimeTextRole,
        IsSelectedRole,
    };

    explicit ChatListRows(QObject *parent = nullptr);

    void setContacts(ContactListModel *contacts);
    void setLocalNames(const QHash<qint64, QString> &names);
    void setSelectedId(std::optional<qint64> id);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void allRowsChanged(const QList<int> &roles);

    ContactListModel *m_contacts = nullptr;
    QHash<qint64, QString> m_localNames;
    std::optional<qint64> m_selectedId;
};
