#pragma once

// The little of COM the window needs: owned interface pointers, and handler
// objects made from lambdas for WebView2's completion and event callbacks
// (each an interface with one Invoke).

#include "core/handle.h"

#include <atomic>
#include <functional>
#include <objbase.h>
#include <string_view>
#include <utility>

namespace brokerly::shell::webview2 {

template<typename T>
void release_com(T* object)
{
    object->Release();
}

// An interface pointer owning one reference.
template<typename T>
using ComPtr = Handle<T, &release_com<T>>;

// Takes one more reference to an object the caller only borrows.
template<typename T>
ComPtr<T> retain(T* object)
{
    if (object)
        object->AddRef();
    return ComPtr<T>(object);
}

// The interface `Iid` of an object, or null when it has none.
template<typename T>
ComPtr<T> query(IUnknown* object, IID const& iid)
{
    void* found = nullptr;
    if (!object || FAILED(object->QueryInterface(iid, &found)))
        return ComPtr<T>();
    return ComPtr<T>(static_cast<T*>(found));
}

// A COM object implementing one callback interface I, whose Invoke takes
// Args and runs a function. WebView2 calls it on the thread that
// registered it, so the count is the only thing shared.
template<typename I, IID const& Iid, typename... Args>
class Callback final : public I {
public:
    using Function = std::function<HRESULT(Args...)>;

    static ComPtr<I> make(Function function) { return ComPtr<I>(new Callback(std::move(function))); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
            *object = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG const left = --m_count;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return m_function ? m_function(args...) : S_OK; }

private:
    explicit Callback(Function function)
        : m_function(std::move(function))
    {
    }
    ~Callback() = default;

    std::atomic<ULONG> m_count { 1 };
    Function m_function;
};

// Text that WebView2 hands out in CoTaskMemAlloc'd memory, freed with it.
using CoTaskText = Handle<wchar_t, &CoTaskMemFree>;

// A copy of the text in CoTaskMemAlloc'd memory, as COM getters hand out;
// null when there is no memory for it.
LPWSTR co_task_copy(std::wstring_view text);

}
