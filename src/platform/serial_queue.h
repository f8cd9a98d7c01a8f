#pragma once

#include <coroutine>
#include <deque>

// Lets asynchronous operations run one at a time, in the order they asked:
//     auto turn = co_await queue.acquire();
// The turn passes to the next waiter when `turn` goes out of scope. The next waiter is
// resumed from the event loop, not from inside the previous operation's frame.
class SerialQueue
{
public:
    class Turn
    {
    public:
        explicit Turn(SerialQueue *queue) : m_queue(queue) {}
        Turn(Turn &&other) noexcept : m_queue(other.m_queue) { other.m_queue = nullptr; }
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        Turn &operator=(Turn &&) = delete;
        ~Turn()
        {
            if (m_queue)
                m_queue->release();
        }

    private:
        SerialQueue *m_queue;
    };

    auto acquire()
    {
        struct Awaiter
        {
            SerialQueue *queue;
            bool await_ready() noexcept
            {
                if (queue->m_busy)
                    return false;
                queue->m_busy = true;
                return true;
            }
            void await_suspend(std::coroutine_handle<> waiter) { queue->m_waiting.push_back(waiter); }
            Turn await_resume() noexcept { return Turn(queue); }
        };
        return Awaiter{this};
    }

private:
    void release();

    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};
