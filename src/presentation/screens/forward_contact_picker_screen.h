#pragma once

#include "data/models/contact_model.h"
#include "presentation/widgets/chat_list_rows.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariant>

#include <optional>

class ContactListModel;
class ContactProvider;

// The picker's rows: the chat list's rows, with the preview line of the picker (a type label
// before the text; a preview still encrypted waits for its decryption).
class ForwardPickerRows : public ChatListRows
{
    Q_OBJECT
public:
    using ChatListRows::ChatListRows;
    void bind(ContactListModel *contacts);
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // "Нет сообщений" without a preview; the type's label, a blank and the preview when it is
    // decrypted; "Ожидание дешифровки..." while it is not.
    static QString previewLine(const Contact &contact);

private:
    QPointer<ContactListModel> m_list;
};

// The page that chooses the chat a message is forwarded to: every chat of the list, the open
// one included; "Далее" closes it with the chosen chat, the back arrow with none.
class ForwardContactPickerScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel *rows READ rows CONSTANT)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    // "Ошибка: " and the list's load error; empty when there is none.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY changed)
    Q_PROPERTY(bool canProceed READ canProceed NOTIFY changed)
    Q_PROPERTY(QVariant selectedContactId READ selectedContactIdValue NOTIFY changed)

public:
    explicit ForwardContactPickerScreenState(QObject *parent = nullptr);

    void classBegin() override {}
    // The first load starts once the page is built.
    void componentComplete() override { load(); }

    // Loads the chats with their previews, then the local names; never throws.
    QCoro::Task<void> load();

    QAbstractItemModel *rows() const { return m_rows; }
    bool isLoading() const;
    QString errorText() const;
    bool isEmpty() const;
    bool canProceed() const { return m_selectedContact.has_value(); }
    const std::optional<Contact> &selectedContact() const { return m_selectedContact; }
    QVariant selectedContactIdValue() const;

    // A tap on a row: selects it, or clears the selection when it is the selected one.
    Q_INVOKABLE void toggle(int row);
    // "Далее" and the back arrow: the page closes with the chosen chat, or with none.
    Q_INVOKABLE void proceed();
    Q_INVOKABLE void goBack();

signals:
    void changed();
    // A Contact in a QVariant, or null.
    void finished(const QVariant &contact);

private:
    ContactProvider *provider() const;
    void loadLocalNames();

    ForwardPickerRows *m_rows;
    QPointer<ContactProvider> m_provider;
    std::optional<Contact> m_selectedContact;
    bool m_isLoading = true;
    bool m_finished = false;
};
