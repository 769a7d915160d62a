#pragma once

// The one reader for JSON documents whose shape the program knows: settings,
// service answers. It is strict where a lenient reader would hide a fault: a
// member given twice, a value of the wrong type, a byte-order mark or text
// after the document each fail the whole document with a message that names
// the line and column.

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

struct Shape;

struct Member {
    std::string name;
    std::shared_ptr<Shape const> shape;
};

struct Shape {
    Kind kind { Kind::Any };
    Nullable nullable { Nullable::No };
    std::vector<Member> members;          // Kind::Object: the members checked; others are ignored
    std::shared_ptr<Shape const> element; // Kind::Array: the shape of every element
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

// Reads exactly one JSON value of the given shape. Objects read in their
// array form come back as objects. Members that are absent stay absent:
// their defaults are the caller's business.
Result<nlohmann::json> read(std::string_view text, Shape const& shape);

}
