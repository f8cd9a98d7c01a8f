/*
 * Loads the main window's chat list and presents its state. onFirstFrame() passes the signed-in
 * user to the provider and arms a single-shot timer. When the timer fires, initContacts() loads
 * the contacts, reads local names, queues the update check and opens the launch target. It then
 * drops the timer and marks the list initialized. refreshData() reloads without those first-load
 * steps. Both check a context guard after their await, so a sign-out during the load skips the
 * follow-up work.
 */
#include "presentation/screens/main_window/chat_list.h"

#include "logic/contact_provider.h"
#include "logic/local_contact_names.h"
#include "platform/preferences.h"
#include "presentation/screens/main_window/launch_target.h"
#include "presentation/screens/main_window/main_window_context.h"
#include "presentation/screens/self_update.h"
#include "presentation/widgets/chat_list_rows.h"

#include <QTimer>

using namespace Qt::StringLiterals;

ChatList::ChatList(MainWindowContext &context, LaunchTarget &launch, SelfUpdate &selfUpdate)
    : m_context(context), m_launch(launch), m_selfUpdate(selfUpdate)
{
    // A local name given on a profile shows in the list at once.
    connect(LocalContactNames::instance(), &LocalContactNames::changed, this, [this] { loadLocalNames(); });
}

void ChatList::onFirstFrame()
{
    if (ContactProvider *contacts = m_context.provider())
        contacts->setCurrentUserId(m_context.signedInUserId());
    startContactsLoadTimer();
}

void ChatList::startContactsLoadTimer()
{
    // An armed timer or a finished first load makes this a no-op.
    if (m_contactsLoadTimer || m_contactsInitialized)
        return;
    // Owned here: a window closed before it fires never loads.
    m_contactsLoadTimer = new QTimer(this);
    m_contactsLoadTimer->setSingleShot(true);
    // A coarse timer may fire up to a twentieth of its delay early or late.
    m_contactsLoadTimer->setTimerType(Qt::PreciseTimer);
    connect(m_contactsLoadTimer, &QTimer::timeout, this, [this] { initContacts(); });
    m_contactsLoadTimer->start(firstLoadDelay);
}

QCoro::Task<void> ChatList::initContacts()
{
    // Once the first load has finished, a later call does nothing.
    if (m_contactsInitialized)
        co_return;
    const MainWindowContext::Guard guard = m_context.guard();
    if (ContactProvider *contacts = m_context.provider())
        co_await contacts->loadContacts(true);
    // The guard taken before the await tells whether the session is still the same. A sign-out
    // meanwhile skips names, update check and launch target.
    if (!guard.current())
        co_return;
    loadLocalNames();
    // After the list's frame, not waited for.
    QTimer::singleShot(0, &m_selfUpdate, [update = &m_selfUpdate] { update->checkAppUpdate(); });
    m_launch.openTarget();
    if (m_contactsLoadTimer) {
        // deleteLater, because this coroutine was started from this timer's own timeout.
        m_contactsLoadTimer->deleteLater();
        m_contactsLoadTimer = nullptr;
    }
    m_contactsInitialized = true;
    emit changed();
}

void ChatList::refreshData()
{
    refreshInBackground();
}

QCoro::Task<void> ChatList::refreshInBackground()
{
    const MainWindowContext::Guard guard = m_context.guard();
    if (ContactProvider *contacts = m_context.provider())
        co_await contacts->loadContacts(true);
    if (guard.current())
        loadLocalNames();
}

bool ChatList::listLoading() const
{
    ContactProvider *contacts = m_context.provider();
    if (!contacts)
        return false;
    // Before the delayed first load has ended, an empty list only means it has not come yet.
    const bool awaitingFirstLoad =
        !m_contactsInitialized && contacts->contacts().isEmpty() && contacts->errorMessage().isNull();
    // For example, an empty list with no error reads as loading before the first load ends, and as
    // empty after it.
    return contacts->isLoading() || awaitingFirstLoad;
}

QString ChatList::listError() const
{
    ContactProvider *contacts = m_context.provider();
    if (!contacts || contacts->errorMessage().isNull())
        return QString();
    // Every "Exception: " is removed from the shown copy only. The provider's text is untouched.
    return QString(contacts->errorMessage()).remove(u"Exception: "_s);
}

bool ChatList::listEmpty() const
{
    ContactProvider *contacts = m_context.provider();
    return !contacts || contacts->contacts().isEmpty();
}

void ChatList::loadLocalNames()
{
    ContactProvider *contacts = m_context.provider();
    std::shared_ptr<Preferences> prefs;
    try {
        // Without preferences the names stay as they were, and nothing is emitted.
        prefs = Preferences::instance();
    } catch (const std::exception &) {
        return;
    }
    QHash<qint64, QString> names;
    if (contacts) {
        for (const Contact &c : contacts->contacts()) {
            const QString id = QString::number(c.id());
            const auto first = prefs->getString(u"firstname_"_s + id);
            const auto last = prefs->getString(u"lastname_"_s + id);
            // A stored empty value still adds an entry. For example, first "Ann" with no last name
            // gives "Ann".
            if (first || last)
                names.insert(c.id(),
                             QString(first.value_or(QString()) + u' ' + last.value_or(QString())).trimmed());
        }
    }
    m_localNames = names;
    m_context.rows().setLocalNames(m_localNames);
    emit changed();
}

void ChatList::forgetLocalNames()
{
    m_localNames.clear();
    // Unlike loadLocalNames, this emits nothing.
    m_context.rows().setLocalNames(m_localNames);
}
