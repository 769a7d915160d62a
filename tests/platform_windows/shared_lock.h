#pragma once

#include <string>
#include <windows.h>

namespace brokerly::test {

// Held by one test process at a time, for tests that change something the
// whole prefix shares (a system program, a registry value) while ctest runs
// tests side by side. A holder that crashed releases it too.
class SharedLock {
public:
    explicit SharedLock(wchar_t const* name)
        : m_mutex(::CreateMutexW(nullptr, FALSE, name))
    {
        if (m_mutex)
            ::WaitForSingleObject(m_mutex, INFINITE);
    }
    ~SharedLock()
    {
        if (m_mutex) {
            ::ReleaseMutex(m_mutex);
            ::CloseHandle(m_mutex);
        }
    }
    SharedLock(SharedLock const&) = delete;
    SharedLock& operator=(SharedLock const&) = delete;

private:
    HANDLE m_mutex;
};

}
