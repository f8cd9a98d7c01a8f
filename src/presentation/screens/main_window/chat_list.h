#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>

class LaunchTarget;
class MainWindowContext;
class QTimer;
class SelfUpdate;

// The chat list as the main window shows it: the delayed first load after the window's first
// frame, which ends with the update check and the launch target; the reload when a page above
// the window went away; the device-local names over the rows; and what the pane shows while
// nothing is listed. The face starts and refreshes it; the search and the live events read and
// reload its names. Each change is announced with changed().
class ChatList : public QObject
{
    Q_OBJECT
public:
    ChatList(MainWindowContext &context, LaunchTarget &launch, SelfUpdate &selfUpdate);

    // The window has drawn its first frame: the signed-in user goes to the provider, and the
    // first load waits for firstLoadDelay.
    void onFirstFrame();
    bool contactsInitialized() const { return m_contactsInitialized; }
    bool contactsLoadPending() const { return m_contactsLoadTimer != nullptr; }
    // The delay of the first load after the first frame; tests shorten it.
    std::chrono::milliseconds firstLoadDelay{std::chrono::seconds(2)};

    // A route above the window was popped: the list and the local names again, not awaited.
    void refreshData();

    // The provider is loading, or the first load has not ended while nothing is listed yet.
    bool listLoading() const;
    // The provider's load failure without its "Exception: ".
    QString listError() const;
    bool listEmpty() const;

    const QHash<qint64, QString> &localNames() const { return m_localNames; }
    // Device-local names of every entry, from "firstname_" and "lastname_" + id.
    void loadLocalNames();
    // Sign-out emptied the list: its names go, not announced.
    void forgetLocalNames();

signals:
    void changed();

private:
    void startContactsLoadTimer();
    QCoro::Task<void> initContacts();
    QCoro::Task<void> refreshInBackground();

    MainWindowContext &m_context;
    LaunchTarget &m_launch;
    SelfUpdate &m_selfUpdate;
    bool m_contactsInitialized = false;
    QTimer *m_contactsLoadTimer = nullptr;
    QHash<qint64, QString> m_localNames;
};
