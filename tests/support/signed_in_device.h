#pragma once

#include "await_task.h"
#include "service_harness.h"
#include "signed_out_device.h"

#include "core/storage_keys.h"

#include <QJsonObject>

// A SignedOutDevice after a sign-in: the session's tokens stored and the profile read.
struct SignedInDevice : SignedOutDevice
{
    ServiceHarness::TestUser user;

    void signIn(ServiceHarness &harness, const ServiceHarness::TestUser &account)
    {
        user = account;
        const devservice::IssuedSession session = harness.signIn(account);
        storage->values.insert(StorageKeys::accessToken, session.accessToken);
        storage->values.insert(StorageKeys::refreshToken, session.refreshToken);
        awaitTask(auth->refreshMe());
    }

    // The next profile read answers this one, and it is read at once.
    void showProfile(ServiceHarness &harness, const QJsonObject &profile)
    {
        harness.failNext(QStringLiteral("/users/me"), 200, 1, profile);
        awaitTask(auth->refreshMe());
    }
};
