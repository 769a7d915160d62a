#include "service/root_certificates.h"

namespace brokerly::service {

std::span<EmbeddedFile const> test_roots()
{
    return {};
}

}
