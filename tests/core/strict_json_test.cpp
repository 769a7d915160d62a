#include "core/strict_json.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace jd = brokerly::json_doc;

namespace {

jd::ShapePtr settings_like()
{
    return jd::object({
        { "name", jd::string() },
        { "on", jd::boolean() },
        { "count", jd::unsigned_integer() },
        { "rank", jd::unsigned_integer(jd::Nullable::Yes) },
    });
}

}

TEST(StrictJson, ReadsKnownMembersAndIgnoresOthers)
{
    auto doc = jd::read(R"( {"name":"a","extra":[1,{"x":null}],"on":true,"count":7} )", *settings_like());
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ((*doc)["name"], "a");
    EXPECT_EQ((*doc)["on"], true);
    EXPECT_EQ((*doc)["count"], 7);
    EXPECT_FALSE(doc->contains("rank"));
}

TEST(StrictJson, RefusesWithLineAndColumn)
{
    struct Case {
        char const* name;
        char const* text;
        char const* error;
    };
    Case const cases[] = {
        { "duplicate member", "{\n  \"name\": \"a\",\n  \"name\": \"b\"\n}", "duplicate member `name` at line 3 column 8" },
        { "number for a string", "{\n  \"name\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 11" },
        { "null for a string", "{\"name\":null}", "invalid type: null, expected a string at line 1 column 12" },
        { "string for a boolean", "{\"on\":\"yes\"}", "invalid type: string \"yes\", expected a boolean at line 1 column 11" },
        { "negative count", "{\"count\":-1}", "invalid value: integer `-1`, expected an unsigned 64-bit integer at line 1 column 11" },
        { "fraction for a count", "{\"count\":1.5}", "invalid type: floating point `1.5`, expected an unsigned 64-bit integer at line 1 column 12" },
        { "byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1" },
        { "array for an object", "[]", "invalid type: an array, expected an object at line 1 column 1" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ERROR(jd::read(c.text, *settings_like()), c.error);
    }
}

TEST(StrictJson, RefusesTrailingTextWithTheParserPosition)
{
    auto doc = jd::read("{} x", *settings_like());
    ASSERT_FALSE(doc);
    EXPECT_NE(doc.error().find("line 1, column 4"), std::string::npos) << doc.error();
}

TEST(StrictJson, AcceptsNullWhereAllowedAndTheArrayFormOfObjects)
{
    auto item = jd::object({ { "id", jd::unsigned_integer() } }, jd::ArrayForm::Accepted);
    auto shape = jd::object({ { "rank", jd::unsigned_integer(jd::Nullable::Yes) }, { "items", jd::array(item) } }, jd::ArrayForm::Accepted);
    auto doc = jd::read(R"([null, [{"id": 3}, [4]]])", *shape);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_TRUE((*doc)["rank"].is_null());
    EXPECT_EQ((*doc)["items"][0]["id"], 3);
    EXPECT_EQ((*doc)["items"][1]["id"], 4);
    EXPECT_FALSE(jd::read(R"([null, [], 1])", *shape));
    EXPECT_FALSE(jd::read(R"({"items": null})", *shape));
}

TEST(StrictJson, SyntaxErrorsDoNotQuoteTheText)
{
    struct Case {
        char const* name;
        char const* text;
        char const* error;
    };
    Case const cases[] = {
        { "control character in a string", "{\"name\": \"hunter2-secret\x01\"}",
            "parse error at line 1, column 25: syntax error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001" },
        { "unfinished literal", "{\"name\": \"a\"}\nhunter2",
            "parse error at line 2, column 1: syntax error while parsing value - invalid literal; expected end of input" },
        { "unterminated string", "{\"name\": \"hunter2-secret",
            "parse error at line 1, column 25: syntax error while parsing value - invalid string: missing closing quote" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = jd::read(c.text, *settings_like());
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().find("hunter2"), std::string::npos) << doc.error();
        EXPECT_EQ(doc.error(), c.error);
    }
}
