#pragma once

#include "core/session_generation.h"
#include "data/models/contact_model.h"

#include <QObject>
#include <QPointer>

#include <optional>

class ChatListRows;
class ContactProvider;

// What the main window's parts share, handed to each by reference: the rows of the chat list,
// the services they reach through the screen environment, and the guard of a step that waits.
// The face makes one for its parts; no part sees the face itself.
class MainWindowContext
{
public:
    // A step began while the window was open, in one session. After each wait it goes on while
    // the window is still open (alive) and, where it writes what belongs to the account, while
    // no sign-out has begun since (current).
    struct Guard
    {
        QPointer<QObject> screen;
        SessionGeneration session;
        bool alive() const { return !screen.isNull(); }
        bool current() const { return alive() && session.isCurrent(); }
    };

    MainWindowContext(QObject &screen, ChatListRows &rows) : m_screen(screen), m_rows(rows) {}

    Guard guard() const { return {&m_screen, SessionGeneration()}; }
    ChatListRows &rows() const { return m_rows; }

    // The long-lived chat list and the signed-in user; none where the shell lends none.
    ContactProvider *provider() const;
    std::optional<qint64> signedInUserId() const;
    // The list's entry of a user.
    std::optional<Contact> entry(qint64 userId) const;

private:
    QObject &m_screen;
    ChatListRows &m_rows;
};
