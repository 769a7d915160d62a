#include "core/strict_json.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <unordered_set>

namespace brokerly::json_doc {

ShapePtr any() { return std::make_shared<Shape>(); }

namespace {

ShapePtr scalar(Kind kind, Nullable nullable)
{
    auto shape = std::make_shared<Shape>();
    shape->kind = kind;
    shape->nullable = nullable;
    return shape;
}

}

ShapePtr string(Nullable nullable) { return scalar(Kind::String, nullable); }
ShapePtr boolean(Nullable nullable) { return scalar(Kind::Boolean, nullable); }
ShapePtr unsigned_integer(Nullable nullable) { return scalar(Kind::Unsigned, nullable); }
ShapePtr signed_integer(Nullable nullable) { return scalar(Kind::Signed, nullable); }

ShapePtr object(std::vector<Member> members, ArrayForm array_form, Nullable nullable)
{
    auto shape = std::make_shared<Shape>();
    shape->kind = Kind::Object;
    shape->members = std::move(members);
    shape->array_form = array_form;
    shape->nullable = nullable;
    return shape;
}

ShapePtr array(ShapePtr element, Nullable nullable)
{
    auto shape = std::make_shared<Shape>();
    shape->kind = Kind::Array;
    shape->element = std::move(element);
    shape->nullable = nullable;
    return shape;
}

namespace {

using json = nlohmann::json;

// An input iterator that tells how far the parser has read, so that errors
// found while building the document can name their line and column.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = char const*;
    using reference = char const&;

    CountingIterator() = default;
    CountingIterator(char const* p, char const** furthest)
        : m_p(p)
        , m_furthest(furthest)
    {
    }
    reference operator*() const { return *m_p; }
    CountingIterator& operator++()
    {
        ++m_p;
        if (m_furthest && m_p > *m_furthest)
            *m_furthest = m_p;
        return *this;
    }
    CountingIterator operator++(int)
    {
        auto copy = *this;
        ++*this;
        return copy;
    }
    bool operator==(CountingIterator const& other) const { return m_p == other.m_p; }
    bool operator!=(CountingIterator const& other) const { return m_p != other.m_p; }

private:
    char const* m_p { nullptr };
    char const** m_furthest { nullptr };
};

std::string kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Any: return "any value";
    case Kind::String: return "a string";
    case Kind::Boolean: return "a boolean";
    case Kind::Unsigned: return "an unsigned 64-bit integer";
    case Kind::Signed: return "a signed 64-bit integer";
    case Kind::Object: return "an object";
    case Kind::Array: return "an array";
    }
    return "a value";
}

struct Frame {
    json* value;                   // the container being filled
    Shape const* shape;            // its shape, or null when unchecked
    bool object_as_array { false };
    size_t index { 0 };            // elements seen, for arrays
    std::string key;               // the pending member name, for objects
    std::unordered_set<std::string> keys;
};

class Builder {
public:
    Builder(std::string_view text, Shape const& root, char const** furthest)
        : m_text(text)
        , m_root_shape(root)
        , m_furthest(furthest)
    {
    }

    bool null() { return scalar(json(nullptr), "null", Kind::Any, true); }
    bool boolean(bool v) { return scalar(json(v), v ? "boolean `true`" : "boolean `false`", Kind::Boolean); }
    bool number_integer(std::int64_t v) { return integer(json(v), std::to_string(v), v < 0); }
    bool number_unsigned(std::uint64_t v)
    {
        return integer(json(v), std::to_string(v), false, v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    }
    bool number_float(double v, std::string const& text)
    {
        bool store;
        Shape const* shape = expected_shape(store);
        if (m_too_long)
            return error("too many elements in array form of an object");
        if (shape && shape->kind != Kind::Any)
            return number_error("invalid type: floating point `" + text + "`, expected " + kind_name(shape->kind));
        return place(json(v));
    }
    bool string(std::string& v)
    {
        std::string what = "string \"" + v + "\"";
        return scalar(json(std::move(v)), what, Kind::String);
    }
    bool binary(json::binary_t&) { return error("unexpected binary value"); }

    bool start_object(std::size_t) { return open(json::object(), Kind::Object, "an object"); }
    bool start_array(std::size_t) { return open(json::array(), Kind::Array, "an array"); }

    bool key(std::string& name)
    {
        Frame& frame = m_stack.back();
        if (!frame.keys.insert(name).second)
            return error("duplicate member `" + name + "`");
        frame.key = name;
        return true;
    }

    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, std::string const& last_token, nlohmann::detail::exception const& ex)
    {
        std::string message = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " tag: users see the rest.
        if (auto end_of_tag = message.find("] "); message.rfind("[json.exception", 0) == 0 && end_of_tag != std::string::npos)
            message.erase(0, end_of_tag + 2);
        // The library quotes the text it read last, which may be a secret
        // in a damaged settings file; the line and column say enough.
        std::string const quoted = "; last read: '" + last_token + "'";
        if (auto at = message.find(quoted); at != std::string::npos)
            message.erase(at, quoted.size());
        m_error = message;
        return false;
    }

    std::string const& error_text() const { return m_error; }
    json take() { return std::move(m_result); }

private:
    // The shape expected for the value that arrives next; null when the
    // value is not checked (an unknown member, or inside an unchecked value).
    Shape const* expected_shape(bool& store)
    {
        store = true;
        if (m_stack.empty())
            return &m_root_shape;
        Frame& frame = m_stack.back();
        if (!frame.shape)
            return nullptr;
        if (frame.object_as_array) {
            if (frame.index >= frame.shape->members.size()) {
                store = false;
                m_too_long = true;
                return nullptr;
            }
            return frame.shape->members[frame.index].shape.get();
        }
        switch (frame.shape->kind) {
        case Kind::Object:
            for (auto const& member : frame.shape->members) {
                if (member.name == frame.key)
                    return member.shape.get();
            }
            return nullptr;
        case Kind::Array:
            return frame.shape->element.get();
        default:
            return nullptr;
        }
    }

    bool type_error(std::string const& got, Shape const& shape)
    {
        return error("invalid type: " + got + ", expected " + kind_name(shape.kind));
    }

    bool scalar(json value, std::string const& what, Kind kind, bool is_null = false)
    {
        bool store;
        Shape const* shape = expected_shape(store);
        if (m_too_long)
            return error("too many elements in array form of an object");
        if (shape && shape->kind != Kind::Any) {
            bool const ok = is_null ? shape->nullable == Nullable::Yes : shape->kind == kind;
            if (!ok)
                return type_error(what, *shape);
        }
        return place(std::move(value));
    }

    bool integer(json value, std::string const& digits, bool negative, bool above_signed = false)
    {
        bool store;
        Shape const* shape = expected_shape(store);
        if (m_too_long)
            return error("too many elements in array form of an object");
        if (shape) {
            switch (shape->kind) {
            case Kind::Any:
                break;
            case Kind::Unsigned:
                if (negative)
                    return number_error("invalid value: integer `" + digits + "`, expected " + kind_name(shape->kind));
                break;
            case Kind::Signed:
                if (above_signed)
                    return number_error("invalid value: integer `" + digits + "`, expected " + kind_name(shape->kind));
                break;
            default:
                return number_error("invalid type: integer `" + digits + "`, expected " + kind_name(shape->kind));
            }
        }
        return place(std::move(value));
    }

    bool open(json container, Kind kind, std::string const& what)
    {
        bool store;
        Shape const* shape = expected_shape(store);
        if (m_too_long)
            return error("too many elements in array form of an object");
        bool as_array = false;
        if (shape && shape->kind != Kind::Any) {
            as_array = kind == Kind::Array && shape->kind == Kind::Object && shape->array_form == ArrayForm::Accepted;
            if (shape->kind != kind && !as_array)
                return type_error(what, *shape);
        }
        if (shape && shape->kind == Kind::Any)
            shape = nullptr;
        json* slot = place_container(as_array ? json::object() : std::move(container));
        m_stack.push_back(Frame { slot, shape, as_array, 0, {}, {} });
        return true;
    }

    bool close()
    {
        m_stack.pop_back();
        advance();
        return true;
    }

    void advance()
    {
        if (!m_stack.empty())
            ++m_stack.back().index;
    }

    json* place_container(json value)
    {
        if (m_stack.empty()) {
            m_result = std::move(value);
            return &m_result;
        }
        Frame& frame = m_stack.back();
        if (frame.object_as_array) {
            auto const& name = frame.shape->members[frame.index].name;
            return &((*frame.value)[name] = std::move(value));
        }
        if (frame.value->is_array()) {
            frame.value->push_back(std::move(value));
            return &frame.value->back();
        }
        return &((*frame.value)[frame.key] = std::move(value));
    }

    bool place(json value)
    {
        place_container(std::move(value));
        advance();
        return true;
    }

    // Numbers are only known to end when the parser has read the character
    // after them; the error names the number's last character.
    bool number_error(std::string const& message)
    {
        char const* end = *m_furthest;
        if (end > m_text.data()) {
            char const last = end[-1];
            bool const part_of_number = (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' || last == '+' || last == '-';
            if (!part_of_number)
                --end;
        }
        return error_at(static_cast<size_t>(end - m_text.data()), message);
    }

    bool error(std::string const& message)
    {
        return error_at(static_cast<size_t>(*m_furthest - m_text.data()), message);
    }

    bool error_at(size_t offset, std::string const& message)
    {
        size_t line = 1, column = 0;
        for (size_t i = 0; i < offset && i < m_text.size(); ++i) {
            if (m_text[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        m_error = message + " at line " + std::to_string(line) + " column " + std::to_string(column);
        return false;
    }

    std::string_view m_text;
    Shape const& m_root_shape;
    char const** m_furthest;
    std::vector<Frame> m_stack;
    json m_result;
    std::string m_error;
    bool m_too_long { false };
};

}

Result<nlohmann::json> read(std::string_view text, Shape const& shape)
{
    // The library would skip a byte-order mark silently; a document with one
    // is refused, as the files we read never carry one.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        return fail("expected value at line 1 column 1");
    char const* furthest = text.data();
    Builder builder(text, shape, &furthest);
    CountingIterator first(text.data(), &furthest);
    CountingIterator last(text.data() + text.size(), nullptr);
    bool ok = false;
    try {
        ok = json::sax_parse(first, last, &builder, json::input_format_t::json, true);
    } catch (std::exception const& ex) {
        return fail(ex.what());
    }
    if (!ok)
        return fail(builder.error_text());
    return builder.take();
}

}
