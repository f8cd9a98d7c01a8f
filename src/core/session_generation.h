#pragma once

#include <QString>
#include <QtGlobal>

// Sign-out moves the session on. An operation that began before (a sign-in, a setup, a key
// restore, a token refresh, a chat-list load, an incoming message) takes a mark when it starts
// and checks it after each wait: once a sign-out has begun, it writes nothing of the old account
// into protected storage, the chat list or the notifications any more. Interface thread only.
class SessionGeneration
{
public:
    // The session as it is now.
    SessionGeneration();

    // No sign-out has begun since this mark was taken, and none is running.
    bool isCurrent() const;
    // Throws AppError(endedText()) when the mark is no longer current.
    void ensureCurrent() const;

    static bool signOutUnderWay();
    // A sign-out moves the session on when it begins and again when it ends, so that an
    // operation started while it runs is stale as well.
    static void beginSignOut();
    static void endSignOut();

    // What an operation overtaken by a sign-out ends with.
    static QString endedText();

private:
    quint64 m_value;
};
