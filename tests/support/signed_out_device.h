#pragma once

#include "data/datasources/ws_client.h"
#include "logic/auth_provider.h"
#include "platform/protected_storage.h"

#include <chrono>
#include <memory>

// A computer with nothing stored yet: protected storage in memory, a fresh AuthProvider, the
// real-time socket closed and without timers of its own.
struct SignedOutDevice
{
    std::shared_ptr<MemoryProtectedStorage> storage = std::make_shared<MemoryProtectedStorage>();
    std::unique_ptr<AuthProvider> auth;

    SignedOutDevice()
    {
        using namespace std::chrono_literals;
        SocketService::instance().disconnect();
        SocketService::instance().delays.reconnectDelay = 1h;
        SocketService::instance().delays.watchdogInterval = 1h;
        ProtectedStorage::setInstance(storage);
        AuthProvider::setShellHooks({.hasMountedNavigator = [] { return false; },
                                     .clearContactProviderCache = [] {},
                                     .showLoginScreen = [] {}});
        auth = std::make_unique<AuthProvider>();
    }
    ~SignedOutDevice() { SocketService::instance().disconnect(); }

    QString stored(const QString &key) const { return storage->values.value(key); }
};
