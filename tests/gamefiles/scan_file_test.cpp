/*
 * Checks that reading the saved file hands over its bytes unchanged or fails with a definite
 * message. The fixture gives each test its own temporary folder and builds well-shaped paths in
 * it, so a case gets past the path check and reaches the actual reading unless it sets out not to.
 * Accepted and refused contents are both written to account A, one case overwriting the last.
 */
#include "gamefiles/gamefiles_commands.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using brokerly::gamefiles::read_scan_file;
using brokerly::test::TempDir;
using brokerly::test::write_file;

namespace {

class ScanFile : public testing::Test {
protected:
    // Only builds the path; the tests decide whether a file, a pipe, a folder or nothing is put
    // there.
    fs::path file(char const* account) const { return m_dir / "_retail_/WTF/Account" / account / "SavedVariables/Brokerly.lua"; }

    TempDir m_dir;
};

}

TEST_F(ScanFile, AnswersTheTextUnchanged)
{
    std::string large;
    // Grows line by line until the text has at least 3,145,745 bytes. The counter changes the line
    // length as it gains digits, so multi-byte letters do not keep to regular offsets.
    for (int i = 0; large.size() < 3 * 1024 * 1024 + 17; ++i)
        large += "[\"Épée \xe2\x9a\x94 " + std::to_string(i) + "\"] = {\r\n";
    struct Case {
        char const* name;
        std::string text;
    };
    Case const cases[] = {
        { "empty", "" },
        { "byte-order mark and line ends kept", "\xEF\xBB\xBF"
                                                "BrokerlyDB = {\r\n[\"a\"] = 1,\n}\r" },
        { "letters from every plane", "-- \xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\n" },
        { "several megabytes", large },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file("A"), c.text);
        auto const text = read_scan_file(file("A").string());
        ASSERT_TRUE(text.has_value()) << text.error();
        EXPECT_EQ(*text, c.text);
    }
}

TEST_F(ScanFile, ReadsToTheEndWhenTheLengthIsNotKnownAhead)
{
    // A pipe has no length up front, like a file that grows while it is read.
    std::string text;
    // 300 KiB is more than a Linux pipe holds by default, so the writer has to wait for the reader
    // and the text arrives in several pieces.
    while (text.size() < 300 * 1024)
        text += "[\"\xC3\x89p\xC3\xA9\x65\"] = 1,\n";
    fs::create_directories(file("A").parent_path());
    ASSERT_EQ(::mkfifo(file("A").c_str(), 0600), 0);
    // Needs a thread of its own: opening a pipe for writing blocks until someone opens it for
    // reading, which happens on the next line. The jthread joins when the test ends.
    std::jthread writer([&] { write_file(file("A"), text); });
    auto const read = read_scan_file(file("A").string());
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, text);
}

TEST_F(ScanFile, RefusesWhatItCannotHandOver)
{
    struct Case {
        char const* name;
        std::string content;
    };
    // The letter e is written \x65 because a plain e after \xE9 would be read as one more hex
    // digit of that escape. In the last case the bad byte is at index 8, just past a full
    // eight-byte word.
    Case const bad_bytes[] = {
        { "Latin-1 letter", "BrokerlyDB = { name = \"\xE9p\xE9\x65\" }" },
        { "sequence cut at the end", "x = \"\xE2\x9A\"" },
        { "encoded surrogate", "\xED\xA0\x80" },
        { "overlong slash", "\xC0\xAF" },
        { "after eight ASCII bytes", "12345678\xFF" },
    };
    for (auto const& c : bad_bytes) {
        SCOPED_TRACE(c.name);
        write_file(file("A"), c.content);
        EXPECT_ERROR(read_scan_file(file("A").string()), "stream did not contain valid UTF-8");
    }

    // Puts a folder where the file should be. Its path has the right shape, so the refusal comes
    // from reading it.
    fs::create_directories(file("FOLDER"));
    EXPECT_ERROR(read_scan_file(file("MISSING").string()), "No such file or directory (os error 2)");
    EXPECT_ERROR(read_scan_file(file("FOLDER").string()), "Is a directory (os error 21)");
    EXPECT_ERROR(read_scan_file((m_dir / "WTF/Account/A/Brokerly.lua").string()),
        "expected a path ending in WTF/Account/<account>/SavedVariables/Brokerly.lua");
}
