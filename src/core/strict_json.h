#pragma once

// The one reader for JSON documents whose shape the program knows: settings,
// service answers, the page's command arguments. It is strict where a lenient
// reader would hide a fault: a member given twice, a value of the wrong type,
// a byte-order mark or text after the document each fail the whole document
// with a message that names the line and column.

#include "core/result.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace brokerly::json_doc {

enum class Kind {
    Any,
    String,
    Boolean,
    Unsigned, // fits an unsigned 64-bit integer
    Signed,   // fits a signed 64-bit integer
    Object,
    Array,
};

enum class Nullable {
    No,
    Yes
};

// Whether an object may also be written as an array of its members' values,
// in the order the members are listed.
enum class ArrayForm {
    Refused,
    Accepted
};

// Whether an object must carry a member. Absent optional members stay
// absent: their defaults are the caller's business.
enum class Required {
    No,
    Yes
};

// Whether an object keeps the members it does not list, as read and
// unchecked, or drops them.
enum class Unlisted {
    Dropped,
    Kept
};

struct Shape;

struct Member {
    std::string name;
    std::shared_ptr<Shape const> shape;
    Required required { Required::No };
};

struct Shape {
    Kind kind { Kind::Any };
    Nullable nullable { Nullable::No };
    std::vector<Member> members;             // Kind::Object: the members checked
    Unlisted unlisted { Unlisted::Dropped }; // Kind::Object: what becomes of the others
    std::shared_ptr<Shape const> element;    // Kind::Array: the shape of every element
    ArrayForm array_form { ArrayForm::Refused };
};

using ShapePtr = std::shared_ptr<Shape const>;

ShapePtr any();
ShapePtr string(Nullable = Nullable::No);
ShapePtr boolean(Nullable = Nullable::No);
ShapePtr unsigned_integer(Nullable = Nullable::No);
ShapePtr signed_integer(Nullable = Nullable::No);
ShapePtr object(std::vector<Member> members, ArrayForm = ArrayForm::Refused, Nullable = Nullable::No);
ShapePtr array(ShapePtr element, Nullable = Nullable::No);
// An object whose members are the caller's to judge: all kept as read.
ShapePtr any_object(Nullable = Nullable::No);

// Reads exactly one JSON value of the given shape. Objects read in their
// array form come back as objects.
Result<nlohmann::json> read(std::string_view text, Shape const& shape);

enum class Fault {
    Other, // the text is not JSON, a member is given twice, a value is out of range
    Missing,
    WrongType,
};

// Why a document was refused, for callers that word the error themselves:
// the member judged (the innermost one; empty for the document itself) and
// what was wrong with it, next to the reader's own text.
struct Refusal {
    std::string text;
    Fault fault { Fault::Other };
    std::string member;
};

tl::expected<nlohmann::json, Refusal> read_or_refuse(std::string_view text, Shape const& shape);

}
