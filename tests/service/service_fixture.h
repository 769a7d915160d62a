#pragma once

// A temporary home whose settings point the upload API at a stand-in
// service that knows the key.

#include "support/standin.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>
#include <string>

namespace brokerly::test {

inline constexpr char const* test_key_id = "brk_0123456789abcdef";
inline constexpr char const* test_secret = "s3cret-Secret_0123456789abcdefghijklmnop";

// Writes settings.json as an older program would: every member, the secret
// in plain text.
inline void write_settings_file(TempHome const& home, nlohmann::json const& members)
{
    nlohmann::ordered_json doc = {
        { "apiUrl", "" },
        { "keyId", "" },
        { "secret", "" },
        { "savedVariablesPath", "" },
        { "game", "forever" },
        { "region", "us" },
        { "autoUpload", true },
    };
    for (auto const& [name, value] : members.items())
        doc[name] = value;
    write_file(home.config_dir() / "settings.json", doc.dump(2));
}

struct ServiceHome {
    TempHome home;
    std::unique_ptr<StandIn> service = StandIn::start();

    ServiceHome()
    {
        service->set_key(test_key_id, test_secret);
        use_settings({});
    }

    // The usual settings with some members replaced.
    void use_settings(nlohmann::json const& members)
    {
        nlohmann::json all = { { "apiUrl", service->base_url() }, { "keyId", test_key_id }, { "secret", test_secret } };
        if (members.is_object())
            all.update(members);
        write_settings_file(home, all);
    }
};

}
