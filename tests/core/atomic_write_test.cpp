/*
 * Checks how the temporary name beside a target is formed, and that writing through it swaps the
 * content and leaves no temporary behind.
 */
#include "platform/atomic_write.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using brokerly::test::read_file;
using brokerly::test::TempDir;
using brokerly::test::write_file;

TEST(AtomicWrite, NamesTheTemporaryFile)
{
    struct Case {
        char const* target;
        char const* extension;
        char const* temporary;
    };
    // The given extension replaces what follows the last dot, so "two.dots.txt" with "x" gives
    // "two.dots.x". A leading dot starts no extension, so ".hidden" gains ".tmp" whole.
    Case const cases[] = {
        { "/a/settings.json", "json.tmp", "/a/settings.json.tmp" },
        { "/a/Brokerly_Data.lua", "lua.tmp", "/a/Brokerly_Data.lua.tmp" },
        { "/a/noext", "tmp", "/a/noext.tmp" },
        { "/a/.hidden", "tmp", "/a/.hidden.tmp" },
        { "/a/two.dots.txt", "x", "/a/two.dots.x" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(brokerly::temporary_path(c.target, c.extension), c.temporary);
    }
}

TEST(AtomicWrite, ReplacesExistingFileAndDeletesALeftover)
{
    TempDir dir;
    write_file(dir / "settings.json", "old");
    // Sits at the very name the write will use, so a stale temporary must not block it.
    write_file(dir / "settings.json.tmp", "leftover");
    ASSERT_TRUE(brokerly::atomic_write(dir / "settings.json", "json.tmp", "new"));
    EXPECT_EQ(read_file(dir / "settings.json"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}
