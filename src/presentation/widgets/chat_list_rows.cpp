/*
 * Wraps the contact list model row for row and adds the texts a chat list row draws: display name
 * with local names, initials, preview, time and the open flag, all computed from m_contacts on
 * each read. The user id role comes out as text. The three setters feed the extra roles. Changes
 * to local names or the selection re-announce only the roles they affect, across every row. Source
 * changes are re-announced for all extra roles.
 */
#include "presentation/widgets/chat_list_rows.h"

#include "logic/contact_list_model.h"
#include "presentation/qml_id.h"
#include "presentation/widgets/chat_list_texts.h"

ChatListRows::ChatListRows(QObject *parent) : QIdentityProxyModel(parent) {}

void ChatListRows::setContacts(ContactListModel *contacts)
{
    m_contacts = contacts;
    setSourceModel(contacts);
    // The row texts derive from the provider's roles: a change of those changes them too.
    connect(contacts, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                // An empty role list already means every role, and the identity proxy forwards the
                // source's own signal for it.
                if (roles.isEmpty())
                    return;
                emit dataChanged(mapFromSource(from), mapFromSource(to),
                                 {DisplayNameRole, InitialsRole, PreviewTextRole, PreviewIsPlaceholderRole,
                                  HasLastMessageRole, TimeTextRole, IsSelectedRole});
            });
}

void ChatListRows::setLocalNames(const QHash<qint64, QString> &names)
{
    if (names == m_localNames)
        return;
    m_localNames = names;
    // Only the name-based roles depend on local names; the preview and time stay as they were.
    allRowsChanged({DisplayNameRole, InitialsRole});
}

void ChatListRows::setSelectedId(std::optional<qint64> id)
{
    if (id == m_selectedId)
        return;
    m_selectedId = id;
    allRowsChanged({IsSelectedRole});
}

void ChatListRows::allRowsChanged(const QList<int> &roles)
{
    // With no rows, index(-1, 0) would be invalid, so nothing is sent.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), roles);
}

QVariant ChatListRows::data(const QModelIndex &index, int role) const
{
    if (role == ContactListModel::UserIdRole) {
        const QVariant id = QIdentityProxyModel::data(index, role);
        // An invalid id from the source passes through unchanged rather than becoming text.
        return id.isValid() ? QVariant(QmlId::text(id.toLongLong())) : id;
    }
    // Roles below the added range, and any call before setContacts(), go to the source model
    // untouched.
    if (role < DisplayNameRole || !m_contacts || !index.isValid())
        return QIdentityProxyModel::data(index, role);
    const auto &list = m_contacts->contacts();
    // The proxy row is mapped back and checked against the list, so an index beyond contacts()
    // gives an empty value rather than a crash.
    const int row = mapToSource(index).row();
    if (row < 0 || row >= list.size())
        return {};
    const Contact &contact = list.at(row);
    switch (Role(role)) {
    case DisplayNameRole:
        return ChatListTexts::displayName(contact, m_localNames.value(contact.id()));
    case InitialsRole:
        return ChatListTexts::initials(ChatListTexts::displayName(contact, m_localNames.value(contact.id())));
    case PreviewTextRole:
        return ChatListTexts::preview(contact).text;
    case PreviewIsPlaceholderRole:
        return ChatListTexts::preview(contact).isPlaceholder;
    case HasLastMessageRole:
        return ChatListTexts::preview(contact).hasMessage;
    case TimeTextRole:
        return ChatListTexts::timeText(contact.lastMessageTime());
    case IsSelectedRole:
        // With no selection the optional is empty and every row answers false.
        return m_selectedId == contact.id();
    }
    return {};
}

QHash<int, QByteArray> ChatListRows::roleNames() const
{
    QHash<int, QByteArray> names = QIdentityProxyModel::roleNames();
    names.insert(DisplayNameRole, "displayName");
    names.insert(InitialsRole, "initials");
    names.insert(PreviewTextRole, "previewText");
    names.insert(PreviewIsPlaceholderRole, "previewIsPlaceholder");
    names.insert(HasLastMessageRole, "hasLastMessage");
    names.insert(TimeTextRole, "timeText");
    names.insert(IsSelectedRole, "isSelected");
    return names;
}
