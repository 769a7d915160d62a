#pragma once

#include <string>

namespace brokerly::platform {

// Asks the system to back the string's reserved room with huge pages where
// it offers them on request. Scan files, tables and the data file run to tens of
// megabytes, and faulting them in 4 KiB pages costs more than filling them.
// A hint only: nothing changes when the system declines.
void prefer_huge_pages(std::string& buffer);

}
