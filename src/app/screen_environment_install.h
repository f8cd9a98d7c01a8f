#pragma once

// Lends the screens' state classes what they need of the shell: the open-chat id and the
// long-lived objects. Idempotent.
void installScreenEnvironment();
