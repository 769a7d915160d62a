#pragma once

#include <utility>
#include <windows.h>

namespace brokerly::platform {

// Owns one kernel handle and closes it when it goes. Both of the system's
// "no handle" values (null, and INVALID_HANDLE_VALUE from CreateFileW) count
// as empty.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle = nullptr)
        : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle)
    {
    }
    UniqueHandle(UniqueHandle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr))
    {
    }
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    UniqueHandle(UniqueHandle const&) = delete;
    UniqueHandle& operator=(UniqueHandle const&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != nullptr; }

    // Closes now, so that a failing close can be reported rather than lost.
    bool close()
    {
        bool const closed = ::CloseHandle(m_handle) != 0;
        m_handle = nullptr;
        return closed;
    }

private:
    void reset()
    {
        if (m_handle)
            ::CloseHandle(m_handle);
        m_handle = nullptr;
    }

    HANDLE m_handle;
};

}
