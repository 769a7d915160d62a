/*
 * Pins down a JSON reader that checks text against a shape while parsing it and returns either a
 * document or an error with a position. Tests build a shape from nested object, array and scalar
 * parts, pass it with the text to read, and compare values or the exact message. Members the shape
 * knows are held to its types, while others are skipped as long as they are valid JSON. The exact
 * messages are part of what is tested, so rewording one in the reader breaks cases here.
 */
#include "core/strict_json.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace jd = brokerly::json_doc;

namespace {

// Shared by most tests below. No member is marked required, so texts may leave any of them out,
// and "rank" alone accepts null.
jd::ShapePtr settings_like()
{
    return jd::object({
        { "name", jd::string() },
        { "on", jd::boolean() },
        { "count", jd::unsigned_integer() },
        { "rank", jd::unsigned_integer(jd::Nullable::Yes) },
        { "tags", jd::array(jd::unsigned_integer()) },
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
    // A known member that the text leaves out stays absent from the result; it is not filled in
    // with null.
    EXPECT_FALSE(doc->contains("rank"));
}

TEST(StrictJson, RefusesWithLineAndColumn)
{
    struct Case {
        char const* name;
        char const* text;
        char const* error;
    };
    // The column is that of the last character read when the fault shows. In {"name":null} the
    // null spans columns 9 to 12, so 12 is reported; a duplicate is reported at the closing quote
    // of its second name. An array is refused at its opening bracket. A wrong element is reported
    // under the member that holds the array, here `tags`.
    Case const cases[] = {
        { "duplicate member", "{\n  \"name\": \"a\",\n  \"name\": \"b\"\n}", "duplicate member `name` at line 3 column 8" },
        { "number for a string", "{\n  \"name\": 5\n}", "invalid type for `name`: integer `5`, expected a string at line 2 column 11" },
        { "null for a string", "{\"name\":null}", "invalid type for `name`: null, expected a string at line 1 column 12" },
        { "string for a boolean", "{\"on\":\"yes\"}", "invalid type for `on`: a string, expected a boolean at line 1 column 11" },
        { "negative count", "{\"count\":-1}", "invalid value for `count`: integer `-1`, expected an unsigned 64-bit integer at line 1 column 11" },
        { "fraction for a count", "{\"count\":1.5}", "invalid type for `count`: floating point `1.5`, expected an unsigned 64-bit integer at line 1 column 12" },
        { "byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1" },
        { "array for an object", "[]", "invalid type: an array, expected an object at line 1 column 1" },
        { "number too large for a double", "{\"count\":1e999}", "invalid value for `count`: a number too large to read at line 1 column 14" },
        { "wrong type in an element", "{\"name\":\"a\",\"tags\":[1,\"x\"]}", "invalid type for `tags`: a string, expected an unsigned 64-bit integer at line 1 column 25" },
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
    // In array form, elements are matched to members by their order in the shape, so reordering
    // members here would change what the text below means: null becomes "rank" and the inner list
    // "items".
    auto shape = jd::object({ { "rank", jd::unsigned_integer(jd::Nullable::Yes) }, { "items", jd::array(item) } }, jd::ArrayForm::Accepted);
    auto doc = jd::read(R"([null, [{"id": 3}, [4]]])", *shape);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_TRUE((*doc)["rank"].is_null());
    EXPECT_EQ((*doc)["items"][0]["id"], 3);
    // Both forms may be mixed within one list: [4] reads the same as {"id": 4}.
    EXPECT_EQ((*doc)["items"][1]["id"], 4);
    // A third element has no member to go to, so the array is refused rather than cut.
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
    // The text holds a marker word so that any echo of the input in a message can be spotted. In
    // the first case the opening quote is column 10 and the 14 letters fill columns 11 to 24,
    // which puts the control character at 25. The unterminated string reports 25 too, one past its
    // last character.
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
        // Kept apart from the exact comparison below so that the rule itself, no input text in a
        // syntax error, still holds if the wording changes.
        EXPECT_EQ(doc.error().find("hunter2"), std::string::npos) << doc.error();
        EXPECT_EQ(doc.error(), c.error);
    }
}

TEST(StrictJson, UnknownMembersAreReadAsWellFormedJsonOnly)
{
    struct Case {
        char const* name;
        std::string text;
    };
    // Each fault here would be refused in a known member, but sits inside "extra", which the shape
    // lacks. The 400-digit integer is also beyond the range of a double, so skipping must not
    // depend on converting numbers.
    Case const cases[] = {
        { "a member twice inside", R"({"name":"a","extra":{"x":1,"x":2}})" },
        { "a number too large for a double", R"({"extra":[1e999],"name":"a"})" },
        { "a negative one, deep down", "{\"extra\":{\"a\":[[-2e400, 3]]},\n\"name\":\"a\"}" },
        { "a huge integer", std::string(R"({"name":"a","extra":)") + std::string(400, '9') + "}" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = jd::read(c.text, *settings_like());
        ASSERT_TRUE(doc) << doc.error();
        EXPECT_EQ((*doc)["name"], "a");
        EXPECT_FALSE(doc->contains("extra"));
    }
    // Known members stay strict, with the same lines and columns.
    EXPECT_ERROR(jd::read("{\"extra\":[1e999],\n\"count\":-5e999}", *settings_like()),
        "invalid value for `count`: a number too large to read at line 2 column 14");
    // The repeated "x" is passed over because it lies in the unknown member, yet its characters
    // still count: the second "name" closes at column 40.
    EXPECT_ERROR(jd::read(R"({"extra":{"x":1,"x":2},"name":"a","name":"b"})", *settings_like()),
        "duplicate member `name` at line 1 column 40");
    // Still JSON: a syntax error inside an unknown member is an error.
    EXPECT_FALSE(jd::read(R"({"extra":[1,,2],"name":"a"})", *settings_like()));
}

TEST(StrictJson, QuotedTextIsCut)
{
    // Input quoted in a message is limited, so a huge name or number cannot swell it: 40
    // characters of the 200 are kept, followed by an ellipsis.
    std::string const name(200, 'n');
    auto doc = jd::read("{\"" + name + "\":1,\"" + name + "\":2}", *settings_like());
    ASSERT_FALSE(doc);
    EXPECT_LT(doc.error().size(), 120u) << doc.error();
    EXPECT_TRUE(doc.error().starts_with("duplicate member `" + name.substr(0, 40) + "…`")) << doc.error();

    // 300 digits still fit the range of a double, so the refusal is about the type, a number where
    // a string is expected.
    auto number = jd::read("{\"name\":" + std::string(300, '5') + "}", *settings_like());
    ASSERT_FALSE(number);
    EXPECT_LT(number.error().size(), 140u) << number.error();
}

TEST(StrictJson, RequiredMembersMustBePresent)
{
    auto item = jd::object({ { "id", jd::unsigned_integer(), jd::Required::Yes }, { "note", jd::string() } }, jd::ArrayForm::Accepted);
    auto shape = jd::object({ { "name", jd::string(), jd::Required::Yes }, { "items", jd::array(item) } });
    // [2] is accepted because the member it leaves out, "note", is optional; "id" comes first and
    // is present.
    EXPECT_TRUE(jd::read(R"({"name":"a","items":[{"id":1},[2],[3,"x"]]})", *shape));
    struct Case {
        char const* name;
        char const* text;
        char const* error;
    };
    // Absence is known only when the object or array ends, so the position is that of its closing
    // bracket: column 12 is the brace ending {"items":[]}.
    Case const cases[] = {
        { "absent at the top", "{\"items\":[]}", "missing member `name` at line 1 column 12" },
        { "absent in an element", "{\"name\":\"a\",\n\"items\":[{\"note\":\"n\"}]}", "missing member `id` at line 2 column 21" },
        { "array form too short", "{\"name\":\"a\",\"items\":[[]]}", "missing member `id` at line 1 column 23" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ERROR(jd::read(c.text, *shape), c.error);
    }
}

TEST(StrictJson, RefusalNamesTheMemberAndTheFault)
{
    auto shape = jd::object({ { "name", jd::string(), jd::Required::Yes }, { "on", jd::boolean() }, { "count", jd::unsigned_integer() } });
    struct Case {
        char const* name;
        char const* text;
        jd::Fault fault;
        char const* member;
    };
    // Callers can tell a missing or mistyped member from the rest without parsing the message. The
    // member is empty when the document itself has the wrong type, and also for Fault::Other, even
    // where the message names one, as with a negative count.
    Case const cases[] = {
        { "missing", "{}", jd::Fault::Missing, "name" },
        { "string for a boolean", R"({"name":"a","on":"yes"})", jd::Fault::WrongType, "on" },
        { "number for a string", R"({"name":5})", jd::Fault::WrongType, "name" },
        { "fraction for a count", R"({"name":"a","count":1.5})", jd::Fault::WrongType, "count" },
        { "not an object", "[]", jd::Fault::WrongType, "" },
        { "null for the document", "null", jd::Fault::WrongType, "" },
        { "negative count", R"({"name":"a","count":-1})", jd::Fault::Other, "" },
        { "duplicate", R"({"name":"a","name":"b"})", jd::Fault::Other, "" },
        { "not JSON", "{", jd::Fault::Other, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = jd::read_or_refuse(c.text, *shape);
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().fault, c.fault);
        EXPECT_EQ(doc.error().member, c.member);
        // Both entry points must give the same message for the same text.
        EXPECT_EQ(doc.error().text, jd::read(c.text, *shape).error());
    }
}

TEST(StrictJson, AnyObjectKeepsEveryMemberAsRead)
{
    auto shape = jd::object({ { "value", jd::any_object() } });
    auto doc = jd::read(R"({"value":{"a":[1,{"b":null}],"c":"d"},"other":1})", *shape);
    ASSERT_TRUE(doc) << doc.error();
    // Comparing the whole document shows that nested nulls survive and that "other", unknown to
    // the outer shape, is dropped.
    EXPECT_EQ(*doc, nlohmann::json::parse(R"({"value":{"a":[1,{"b":null}],"c":"d"}})"));
    EXPECT_ERROR(jd::read(R"({"value":[]})", *shape), "invalid type for `value`: an array, expected an object at line 1 column 10");
    // Keeping whatever members come does not relax the duplicate check inside the object.
    EXPECT_ERROR(jd::read(R"({"value":{"a":1,"a":2}})", *shape), "duplicate member `a` at line 1 column 19");
}
