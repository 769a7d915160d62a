#include "platform/file_watcher.h"

namespace brokerly::platform {

FileWatcher::FileWatcher(StatePointer state)
    : m_state(std::move(state))
{
}

FileWatcher::FileWatcher(FileWatcher&&) noexcept = default;
FileWatcher& FileWatcher::operator=(FileWatcher&&) noexcept = default;
FileWatcher::~FileWatcher() = default;

}
