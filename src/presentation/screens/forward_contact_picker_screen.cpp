/*
 * Backs the page that picks a chat to forward a message to. ForwardPickerRows wraps the chat-list
 * rows and replaces only the preview text. The state object binds those rows to the provider's
 * model, relays the provider's changed signal, and loads contacts followed by device-local names
 * from preferences. It keeps one selected Contact. proceed() and goBack() share m_finished, so
 * together they emit finished at most once.
 */
#include "presentation/screens/forward_contact_picker_screen.h"

#include "core/failure_text.h"
#include "logic/contact_list_model.h"
#include "logic/contact_provider.h"
#include "platform/preferences.h"
#include "presentation/screen_environment.h"
#include "presentation/widgets/chat_list_texts.h"

#include <QDebug>

using namespace Qt::StringLiterals;

void ForwardPickerRows::bind(ContactListModel *contacts)
{
    // m_list is kept so data() can reach the raw Contact of a row. Being a QPointer, it turns null
    // if the model goes away, and data() then falls back to the base rows.
    m_list = contacts;
    setContacts(contacts);
}

QVariant ForwardPickerRows::data(const QModelIndex &index, int role) const
{
    // Only the preview role is replaced. Every other role, any call before bind(), and any invalid
    // index is answered by ChatListRows.
    if (role != PreviewTextRole || !m_list || !index.isValid())
        return ChatListRows::data(index, role);
    // The view row is translated through mapToSource, so a sorted or filtered view still reads the
    // right contact. A source row outside the list gives an empty QVariant.
    const int row = mapToSource(index).row();
    if (row < 0 || row >= m_list->contacts().size())
        return {};
    return previewLine(m_list->contacts().at(row));
}

QString ForwardPickerRows::previewLine(const Contact &contact)
{
    // The order of checks matters. A missing message wins over the decryption state, so a chat
    // with nothing in it reads "Нет сообщений" whatever its decryption flag says.
    if (!contact.lastMessage())
        return u"Нет сообщений"_s;
    if (!contact.isLastMsgDecrypted())
        return u"Ожидание дешифровки..."_s;
    // trimmed() drops the blank when the placeholder is empty. For example, an empty label and the
    // text "hi" give "hi", not " hi".
    return QString(ChatListTexts::typePlaceholder(contact.lastMessageType()) + u' ' + *contact.lastMessage())
        .trimmed();
}

ForwardContactPickerScreenState::ForwardContactPickerScreenState(QObject *parent)
    : QObject(parent), m_rows(new ForwardPickerRows(this))
{
    // Without a provider the rows stay unbound. isEmpty() then reports true and toggle() ignores
    // every row.
    m_provider = provider();
    if (m_provider) {
        m_rows->bind(m_provider->model());
        connect(m_provider, &ContactProvider::changed, this, &ForwardContactPickerScreenState::changed);
    }
}

ContactProvider *ForwardContactPickerScreenState::provider() const
{
    const auto &hook = ScreenEnvironment::current().contactProvider;
    return hook ? hook() : nullptr;
}

QCoro::Task<void> ForwardContactPickerScreenState::load()
{
    // The page may be destroyed while the load is awaited. self turns null in that case, and no
    // member is touched after the await.
    const QPointer<ForwardContactPickerScreenState> self(this);
    try {
        if (m_provider)
            co_await m_provider->loadContacts();
        if (self)
            self->loadLocalNames();
    } catch (const std::exception &e) {
        // Failures are only logged, so the task never throws into componentComplete, which does
        // not await it.
        qInfo().noquote() << u"Ошибка при загрузке данных для пересылки: "_s + failureText(e);
    }
    if (!self)
        co_return;
    // This is cleared after success and failure alike. isLoading() can still be true while the
    // provider itself reports loading.
    m_isLoading = false;
    emit changed();
}

void ForwardContactPickerScreenState::loadLocalNames()
{
    std::shared_ptr<Preferences> prefs = Preferences::instance();
    if (!prefs || !m_provider)
        return;
    QHash<qint64, QString> names;
    for (const Contact &c : m_provider->contacts()) {
        const QString id = QString::number(c.id());
        // A missing key counts as empty. For example, only "firstname_7" = "Ann" gives "Ann" after
        // trimming, and with both keys missing id 7 gets no entry.
        const QString first = prefs->getString(u"firstname_"_s + id).value_or(QString());
        const QString last = prefs->getString(u"lastname_"_s + id).value_or(QString());
        const QString name = QString(first + u' ' + last).trimmed();
        if (!name.isEmpty())
            names.insert(c.id(), name);
    }
    m_rows->setLocalNames(names);
}

bool ForwardContactPickerScreenState::isLoading() const
{
    return m_isLoading || (m_provider && m_provider->isLoading());
}

QString ForwardContactPickerScreenState::errorText() const
{
    if (!m_provider || m_provider->errorMessage().isNull())
        return QString();
    return u"Ошибка: "_s + m_provider->errorMessage();
}

bool ForwardContactPickerScreenState::isEmpty() const
{
    return !m_provider || m_provider->contacts().isEmpty();
}

QVariant ForwardContactPickerScreenState::selectedContactIdValue() const
{
    return m_selectedContact ? QVariant(m_selectedContact->id()) : QVariant::fromValue(nullptr);
}

void ForwardContactPickerScreenState::toggle(int row)
{
    // row indexes the provider's contact list directly, not a proxy of the rows.
    if (!m_provider || row < 0 || row >= m_provider->contacts().size())
        return;
    const Contact &tapped = m_provider->contacts().at(row);
    // Identity is by id. Tapping the selected chat again clears it even if the provider has
    // reloaded a fresh copy since.
    if (m_selectedContact && m_selectedContact->id() == tapped.id())
        m_selectedContact.reset();
    else
        m_selectedContact = tapped;
    // The rows get only the id to highlight. The full Contact copy stays here for proceed().
    m_rows->setSelectedId(m_selectedContact ? std::optional(m_selectedContact->id()) : std::nullopt);
    emit changed();
}

void ForwardContactPickerScreenState::proceed()
{
    // A second "Далее", or a back tap after one, emits nothing.
    if (!m_selectedContact || m_finished)
        return;
    m_finished = true;
    // The copy taken at tap time is sent, even if the list has been reloaded since.
    emit finished(QVariant::fromValue(*m_selectedContact));
}

void ForwardContactPickerScreenState::goBack()
{
    if (m_finished)
        return;
    m_finished = true;
    emit finished(QVariant::fromValue(nullptr));
}
