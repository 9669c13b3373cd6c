#pragma once
// A value that can only be reached while its mutex is held.

#include <mutex>

namespace webshell {

template <class T>
class Mutex {
public:
    class Guard {
    public:
        T* operator->() { return m_value; }
        T& operator*() { return *m_value; }

    private:
        friend class Mutex;
        Guard(std::mutex& mutex, T* value) : m_lock(mutex), m_value(value) {}
        std::unique_lock<std::mutex> m_lock;
        T* m_value;
    };

    template <class... Args>
    explicit Mutex(Args&&... args) : m_value(std::forward<Args>(args)...) {}

    Guard lock() { return Guard(m_mutex, &m_value); }

private:
    std::mutex m_mutex;
    T m_value;
};

}  // namespace webshell
