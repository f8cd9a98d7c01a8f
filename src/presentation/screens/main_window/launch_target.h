#pragma once

#include <QtGlobal>

#include <optional>

class MainWindowContext;
class SelectedChat;

// The chat that the main window opens once its first chat-list load has ended: the one it was
// opened on (from the splash or a notification click), else the one a clicked notification
// left in the launch data, which is read once and removed. The face sets the target; the chat
// list opens it after its first load.
class LaunchTarget
{
public:
    LaunchTarget(MainWindowContext &context, SelectedChat &openChat);

    std::optional<qint64> targetChatId() const { return m_targetChatId; }
    void setTargetChatId(std::optional<qint64> id) { m_targetChatId = id; }

    // Opens the target chat when the list has it; nothing opens otherwise.
    void openTarget();

private:
    void checkSavedNotificationTarget();
    void navigateToTargetChatWithId(qint64 id);

    MainWindowContext &m_context;
    SelectedChat &m_selectedChat;
    std::optional<qint64> m_targetChatId;
};
