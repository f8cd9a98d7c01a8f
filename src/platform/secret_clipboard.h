#pragma once

#include <QString>

// The clipboard for a secret the user asked to copy: it is taken back later, but only while the
// clipboard still holds what this client put there, so nothing the user copied since is lost.
namespace SecretClipboard {

void put(const QString &secret);
// Clears the clipboard when it still holds the secret put there last; forgets it either way.
void clearIfOurs();

} // namespace SecretClipboard
