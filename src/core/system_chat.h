#pragma once

#include <QtGlobal>

// The service's own account, user id 0: it writes the administrator's broadcasts. Broadcasts are
// plain text by design, so the chat with it is the one chat whose texts are shown as they came,
// with no chat key and no decryption; every other chat's texts are shown only once they decrypt.
namespace SystemChat {

inline constexpr qint64 userId = 0;

// The texts of the chat with this user (content, preview and reply quote) are plain.
constexpr bool textsArePlain(qint64 peerId)
{
    return peerId == userId;
}

} // namespace SystemChat
