#pragma once

#include "service_harness.h"

#include <QMetaObject>
#include <QThread>

#include <type_traits>

// The in-process service on a thread of its own, as a remote one would answer: its work is not
// counted as the client's interface-thread time.
class ThreadedService
{
public:
    ThreadedService()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(&m_context, [this] { harness(); }, Qt::BlockingQueuedConnection);
    }

    ~ThreadedService()
    {
        QMetaObject::invokeMethod(&m_context, [this] { delete m_harness; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    // Runs f on the service's thread and waits for its answer.
    template <typename F> auto call(F f)
    {
        using Result = std::invoke_result_t<F, ServiceHarness &>;
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(&m_context, [&] { f(harness()); }, Qt::BlockingQueuedConnection);
        } else {
            Result result{};
            QMetaObject::invokeMethod(&m_context, [&] { result = f(harness()); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

    // Runs f on the service's thread without waiting.
    template <typename F> void post(F f)
    {
        QMetaObject::invokeMethod(&m_context, [this, f] { f(harness()); });
    }

private:
    // Made on the service's thread, so its sockets live there.
    ServiceHarness &harness()
    {
        if (!m_harness)
            m_harness = new ServiceHarness;
        return *m_harness;
    }

    QThread m_thread;
    QObject m_context;
    ServiceHarness *m_harness = nullptr;
};
