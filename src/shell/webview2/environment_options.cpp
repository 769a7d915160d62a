#include "shell/webview2/environment_options.h"

#include "platform/windows/wide_text.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace brokerly::shell::webview2 {

LPWSTR co_task_copy(std::wstring_view text)
{
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
    copy[text.size()] = L'\0';
    return copy;
}

namespace {

HRESULT answer_text(std::wstring_view text, LPWSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = co_task_copy(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The reference counting and interface lookup every object here shares.
template<typename Derived>
class RefCounted {
public:
    ULONG add_ref() { return ++m_count; }
    ULONG release()
    {
        ULONG const left = --m_count;
        if (left == 0)
            delete static_cast<Derived*>(this);
        return left;
    }

private:
    std::atomic<ULONG> m_count { 1 };
};

class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration, RefCounted<SchemeRegistration> {
public:
    explicit SchemeRegistration(std::wstring scheme)
        : m_scheme(std::move(scheme))
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2CustomSchemeRegistration)) {
            *object = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return answer_text(m_scheme, name); }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override { return answer_flag(m_secure, value); }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override
    {
        m_secure = value;
        return S_OK;
    }
    // No other origin may load the page's files.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override
    {
        if (!count || !origins)
            return E_POINTER;
        *count = 0;
        *origins = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override { return answer_flag(m_authority, value); }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override
    {
        m_authority = value;
        return S_OK;
    }

private:
    friend class RefCounted<SchemeRegistration>;
    ~SchemeRegistration() = default;

    static HRESULT answer_flag(BOOL flag, BOOL* out)
    {
        if (!out)
            return E_POINTER;
        *out = flag;
        return S_OK;
    }

    std::wstring m_scheme;
    BOOL m_secure { FALSE };
    BOOL m_authority { FALSE };
};

class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4,
                                 RefCounted<EnvironmentOptions> {
public:
    explicit EnvironmentOptions(std::wstring arguments)
        : m_arguments(std::move(arguments))
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions))
            *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4))
            *object = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        add_ref();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return answer_text(m_arguments, value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return store(value, m_arguments); }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return answer_text(m_language, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return store(value, m_language); }
    // The runtime must be at least as new as the SDK the program was built
    // with, so that every interface the window asks for is there.
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override { return answer_text(m_target_version, value); }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override { return store(value, m_target_version); }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override
    {
        if (!value)
            return E_POINTER;
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override
    {
        if (!count || !registrations)
            return E_POINTER;
        *count = 0;
        *registrations = nullptr;
        if (m_schemes.empty())
            return S_OK;
        auto* array = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            CoTaskMemAlloc(m_schemes.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (!array)
            return E_OUTOFMEMORY;
        for (std::size_t i = 0; i < m_schemes.size(); ++i) {
            array[i] = m_schemes[i].get();
            array[i]->AddRef();
        }
        *count = static_cast<UINT32>(m_schemes.size());
        *registrations = array;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override
    {
        m_schemes.clear();
        for (UINT32 i = 0; i < count; ++i)
            m_schemes.push_back(retain(registrations[i]));
        return S_OK;
    }

private:
    friend class RefCounted<EnvironmentOptions>;
    ~EnvironmentOptions() = default;

    static HRESULT store(LPCWSTR value, std::wstring& into)
    {
        into = value ? value : L"";
        return S_OK;
    }

    std::wstring m_arguments;
    std::wstring m_language;
    std::wstring m_target_version { BROKERLY_WEBVIEW2_TARGET_VERSION };
    std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> m_schemes;
};

}

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring browser_arguments, char const* scheme)
{
    ComPtr<ICoreWebView2EnvironmentOptions> options(new EnvironmentOptions(std::move(browser_arguments)));
    ComPtr<ICoreWebView2CustomSchemeRegistration> registration(new SchemeRegistration(platform::to_wide(scheme).value_or(std::wstring())));
    registration->put_TreatAsSecure(TRUE);
    registration->put_HasAuthorityComponent(TRUE);
    ICoreWebView2CustomSchemeRegistration* schemes[] = { registration.get() };
    if (auto registrations = query<ICoreWebView2EnvironmentOptions4>(options.get(), IID_ICoreWebView2EnvironmentOptions4))
        registrations->SetCustomSchemeRegistrations(1, schemes);
    return options;
}

}
