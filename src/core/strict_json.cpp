/*
 * Reads JSON text into a document while checking it against a tree of shapes, so that an error can
 * name the member and the position. The library's parser pulls characters through a counting
 * iterator and sends events to a builder, which keeps a stack of open containers, looks up what is
 * expected at the current place, and stores, drops or refuses each value. A handler that returns
 * false ends the parse. Iterator and builder share one pointer to the furthest character read,
 * from which error positions come. Text with a huge number inside ignored content is read a second
 * time.
 */
#include "core/strict_json.h"

#include "core/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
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

// The order of the members matters when the array form is accepted: element i of the array is then
// read as members[i].
ShapePtr object(std::vector<Member> members, ArrayForm array_form, Nullable nullable)
{
    auto shape = std::make_shared<Shape>();
    shape->kind = Kind::Object;
    shape->members = std::move(members);
    shape->array_form = array_form;
    shape->nullable = nullable;
    return shape;
}

// Lists no members and keeps unlisted ones, so next_slot hands out an unchecked slot for each
// member and its value is stored as it comes.
ShapePtr any_object(Nullable nullable)
{
    auto shape = std::make_shared<Shape>();
    shape->kind = Kind::Object;
    shape->unlisted = Unlisted::Kept;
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
    // The end iterator is given a null `furthest`, as it has no progress to record.
    CountingIterator(char const* p, char const** furthest)
        : m_p(p)
        , m_furthest(furthest)
    {
    }
    reference operator*() const { return *m_p; }
    CountingIterator& operator++()
    {
        ++m_p;
        // Iterator copies share the same pointer, so it is moved forward only; a copy that lags
        // behind cannot pull the position back.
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
    // Compares positions alone, so the reading iterator meets the end iterator although their
    // `furthest` pointers differ.
    bool operator==(CountingIterator const& other) const { return m_p == other.m_p; }
    bool operator!=(CountingIterator const& other) const { return m_p != other.m_p; }

private:
    char const* m_p { nullptr };
    char const** m_furthest { nullptr };
};

// The names carry their article because they are put straight after "expected " in error texts.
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

// Quoted text from a document is cut to this many bytes: a member name or a
// number from the service may be as long as the whole reply.
constexpr std::size_t longest_quote = 40;

std::string excerpt(std::string_view text)
{
    return shortened_text(text, longest_quote);
}

struct Frame {
    // Points into the parent's storage. It stays valid because the parent takes no further value
    // until this container is closed and its frame popped.
    json* value;        // the container being filled; null when skipped
    Shape const* shape; // its shape, or null when unchecked
    bool object_as_array { false };
    bool skipped { false }; // an unknown member's value: read as JSON only
    size_t index { 0 };     // elements seen, for arrays
    std::string key;        // the pending member name, for objects
    // Names seen so far, used both to refuse duplicates and to find missing members at the end of
    // the object.
    std::unordered_set<std::string> keys;
};

// A number too large for a double, replaced in a second reading.
struct Neutralised {
    // Replacing a number keeps the text's length, so these offsets hold in the original text and
    // in the neutralised one.
    std::size_t start;
    std::size_t length;
};

// Where the next value goes, as the reader sees it.
struct Slot {
    Shape const* shape { nullptr }; // null: not checked
    bool skipped { false };         // an unknown member's content
    bool too_long { false };        // past the last member of an object's array form
};

class Builder {
public:
    // Keeps the text, the shape, the pointer and the list by reference, so they must outlive the
    // builder.
    Builder(std::string_view text, Shape const& root, char const** furthest, std::vector<Neutralised> const& neutralised)
        : m_text(text)
        , m_root_shape(root)
        , m_furthest(furthest)
        , m_neutralised(neutralised)
    {
    }

    // For null the kind is not compared; the shape's `nullable` decides.
    bool null() { return scalar(json(nullptr), "null", Kind::Any, true); }
    bool boolean(bool v) { return scalar(json(v), "a boolean", Kind::Boolean); }
    // The sign comes from the value, not the spelling, so "-0" passes where an unsigned integer is
    // expected.
    bool number_integer(std::int64_t v) { return integer(json(v), std::to_string(v), v < 0); }
    bool number_unsigned(std::uint64_t v)
    {
        // Marks values above 9223372036854775807, which fit an unsigned member but not a signed
        // one.
        return integer(json(v), std::to_string(v), false, v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    }
    bool number_float(double v, std::string const& text)
    {
        Slot const slot = next_slot();
        if (slot.too_long)
            return error("too many elements in array form of an object");
        // Comes before the check for replaced numbers, because a huge number in ignored content is
        // allowed.
        if (slot.skipped)
            return skip();
        // In the second reading a huge number arrives as 0.0. Without this check a member that is
        // kept would silently become zero. The position is the end of the original number, not of
        // the shorter "0.0".
        if (auto original = neutralised_here())
            return error_at(original->start + original->length, out_of_range_text());
        // No integer shape takes a floating-point number, so 1.0 is refused for an unsigned
        // member. An integer too large for 64 bits also arrives here, as the library hands it over
        // as a double.
        if (slot.shape && slot.shape->kind != Kind::Any)
            return number_type_error("floating point `" + excerpt(text) + "`", *slot.shape);
        return place(json(v));
    }
    bool string(std::string& v)
    {
        // A string's value is never repeated: it may be a secret.
        return scalar(json(std::move(v)), "a string", Kind::String);
    }
    // JSON text has no binary values; the parser's interface demands the handler.
    bool binary(json::binary_t&) { return error("unexpected binary value"); }

    bool start_object(std::size_t) { return open(json::object(), Kind::Object, "an object"); }
    bool start_array(std::size_t) { return open(json::array(), Kind::Array, "an array"); }

    bool key(std::string& name)
    {
        // A name arrives only inside an open object, so the stack is not empty here.
        Frame& frame = m_stack.back();
        if (frame.skipped)
            return true;
        // Runs before the name is looked up in the shape, so a repeated unlisted name is refused
        // too.
        if (!frame.keys.insert(name).second)
            return error("duplicate member `" + excerpt(name) + "`");
        // next_slot uses this name to find the shape of the coming value, and place_container to
        // store it.
        frame.key = name;
        return true;
    }

    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, std::string const& last_token, nlohmann::detail::exception const& ex)
    {
        // A number too large for a double: the library stops here. Inside
        // content that is skipped it is well-formed JSON all the same, and
        // the caller reads the text again with such numbers neutralised.
        if (ex.id == 406) {
            // The library reports such a number here instead of calling number_float, so the place
            // it would have gone to is looked up now.
            Slot const slot = next_slot();
            if (slot.skipped) {
                m_skipped_overflow = true;
                return false;
            }
            return out_of_range_number();
        }
        std::string message = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " tag: users see the rest.
        if (auto end_of_tag = message.find("] "); message.rfind("[json.exception", 0) == 0 && end_of_tag != std::string::npos)
            message.erase(0, end_of_tag + 2);
        // The library quotes the text it read last, which may be a secret
        // in a damaged settings file; the line and column say enough.
        std::string const quoted_token = "; last read: '" + last_token + "'";
        if (auto at = message.find(quoted_token); at != std::string::npos)
            message.erase(at, quoted_token.size());
        // Keeps the library's own position in the message, so error_at is not used, and the fault
        // stays Fault::Other.
        m_error = message;
        return false;
    }

    std::string const& error_text() const { return m_error; }
    Fault fault() const { return m_fault; }
    std::string const& faulty_member() const { return m_faulty_member; }
    bool skipped_overflow() const { return m_skipped_overflow; }
    // Moves the document out, so it is meant for one call after a successful parse.
    json take() { return std::move(m_result); }

private:
    // Looks up what is expected at the current place without changing any state, so parse_error
    // can ask as well. It must be called before advance, which moves the place on.
    Slot next_slot()
    {
        if (m_stack.empty())
            return { &m_root_shape };
        Frame& frame = m_stack.back();
        // Being skipped passes down to everything inside an ignored container.
        if (frame.skipped)
            return { nullptr, true };
        // No shape means unchecked but kept, unlike skipped, where the content is dropped.
        if (!frame.shape)
            return {};
        if (frame.object_as_array) {
            // An array with more elements than the object has members is refused rather than cut
            // short.
            if (frame.index >= frame.shape->members.size())
                return { nullptr, false, true };
            return { frame.shape->members[frame.index].shape.get() };
        }
        switch (frame.shape->kind) {
        case Kind::Object:
            for (auto const& member : frame.shape->members) {
                if (member.name == frame.key)
                    return { member.shape.get() };
            }
            if (frame.shape->unlisted == Unlisted::Kept)
                return {};
            // A member that the shape neither lists nor keeps is read for its syntax and then
            // dropped.
            return { nullptr, true };
        case Kind::Array:
            return { frame.shape->element.get() };
        // open pushes a shape only for objects and arrays and turns Kind::Any into null, so this
        // is a fallback.
        default:
            return {};
        }
    }

    // The member whose value is judged, so that the user learns which one
    // is wrong; none for the document itself and values of top-level arrays.
    std::optional<std::string> judged_member() const
    {
        // Walks outwards from the innermost container and passes through plain arrays, so a wrong
        // element in {"a":{"b":["x"]}} is reported for `b`.
        for (auto frame = m_stack.rbegin(); frame != m_stack.rend(); ++frame) {
            if (frame->object_as_array && frame->index < frame->shape->members.size())
                return frame->shape->members[frame->index].name;
            if (frame->value && frame->value->is_object() && !frame->object_as_array)
                return frame->key;
        }
        return std::nullopt;
    }

    // " for `name`", or nothing when no member is judged.
    std::string where() const
    {
        auto const member = judged_member();
        return member ? " for `" + excerpt(*member) + "`" : "";
    }

    // Called before the error text is made. Errors that do not come through here keep Fault::Other
    // and an empty member name.
    void blame(Fault fault, std::optional<std::string> member)
    {
        m_fault = fault;
        m_faulty_member = member.value_or("");
    }

    bool type_error(std::string const& got, Shape const& shape)
    {
        blame(Fault::WrongType, judged_member());
        return error("invalid type" + where() + ": " + got + ", expected " + kind_name(shape.kind));
    }

    // Differs from type_error in the position: the parser has usually read one character past a
    // number, and number_error takes that back.
    bool number_type_error(std::string const& got, Shape const& shape)
    {
        blame(Fault::WrongType, judged_member());
        return number_error("invalid type" + where() + ": " + got + ", expected " + kind_name(shape.kind));
    }

    bool scalar(json value, std::string const& what, Kind kind, bool is_null = false)
    {
        Slot const slot = next_slot();
        if (slot.too_long)
            return error("too many elements in array form of an object");
        if (slot.skipped)
            return skip();
        if (slot.shape && slot.shape->kind != Kind::Any) {
            // A null is accepted by `nullable` alone, any other value by its kind alone.
            bool const ok = is_null ? slot.shape->nullable == Nullable::Yes : slot.shape->kind == kind;
            if (!ok)
                return type_error(what, *slot.shape);
        }
        return place(std::move(value));
    }

    bool integer(json value, std::string const& digits, bool negative, bool above_signed = false)
    {
        Slot const slot = next_slot();
        if (slot.too_long)
            return error("too many elements in array form of an object");
        if (slot.skipped)
            return skip();
        if (Shape const* shape = slot.shape) {
            switch (shape->kind) {
            case Kind::Any:
                break;
            case Kind::Unsigned:
                // The kind fits here but the range does not, so no blame is recorded and the text
                // says "invalid value" instead of "invalid type".
                if (negative)
                    return number_error("invalid value" + where() + ": integer `" + excerpt(digits) + "`, expected " + kind_name(shape->kind));
                break;
            case Kind::Signed:
                if (above_signed)
                    return number_error("invalid value" + where() + ": integer `" + excerpt(digits) + "`, expected " + kind_name(shape->kind));
                break;
            default:
                return number_type_error("integer `" + excerpt(digits) + "`", *shape);
            }
        }
        return place(std::move(value));
    }

    bool open(json container, Kind kind, std::string const& what)
    {
        Slot const slot = next_slot();
        if (slot.too_long)
            return error("too many elements in array form of an object");
        if (slot.skipped) {
            // The frame is pushed even for ignored content, so that each closing bracket finds its
            // own frame to pop.
            m_stack.push_back(Frame { nullptr, nullptr, false, true, 0, {}, {} });
            return true;
        }
        Shape const* shape = slot.shape;
        bool as_array = false;
        if (shape && shape->kind != Kind::Any) {
            // An array may stand for an object only where the shape says so; the reverse is a type
            // error.
            as_array = kind == Kind::Array && shape->kind == Kind::Object && shape->array_form == ArrayForm::Accepted;
            if (shape->kind != kind && !as_array)
                return type_error(what, *shape);
        }
        // Dropping the shape turns checking off for everything inside, while the content is still
        // stored.
        if (shape && shape->kind == Kind::Any)
            shape = nullptr;
        // The array form is stored as an object, so callers see one layout: [1,2] for members a
        // and b becomes {"a":1,"b":2}. This has to happen before the push, because place_container
        // takes the top frame as the parent.
        json* slot_value = place_container(as_array ? json::object() : std::move(container));
        m_stack.push_back(Frame { slot_value, shape, as_array, false, 0, {}, {} });
        return true;
    }

    bool close()
    {
        // Ignored and unchecked containers have no shape, so nothing can be missing from them.
        if (auto missing = first_missing_member(m_stack.back())) {
            blame(Fault::Missing, missing->name);
            return error("missing member `" + missing->name + "`");
        }
        // The pop comes before advance, so that the parent's index is the one that moves. Until
        // then the parent still points at this container, which lets judged_member name it.
        m_stack.pop_back();
        advance();
        return true;
    }

    static Member const* first_missing_member(Frame const& frame)
    {
        if (!frame.shape || frame.shape->kind != Kind::Object)
            return nullptr;
        auto const& members = frame.shape->members;
        for (size_t i = 0; i < members.size(); ++i) {
            if (members[i].required == Required::No)
                continue;
            // In array form presence goes by position: [1] for two required members leaves index
            // at 1, so the first is present and the second is reported. In object form a member
            // given as null counts as present.
            bool const present = frame.object_as_array ? i < frame.index : frame.keys.contains(members[i].name);
            if (!present)
                return &members[i];
        }
        return nullptr;
    }

    void advance()
    {
        // After the outermost value the stack is empty and there is nothing to count.
        if (!m_stack.empty())
            ++m_stack.back().index;
    }

    bool skip()
    {
        advance();
        return true;
    }

    // Stores the value in the innermost open container and returns its address there, which open
    // keeps for filling it.
    json* place_container(json value)
    {
        if (m_stack.empty()) {
            m_result = std::move(value);
            return &m_result;
        }
        Frame& frame = m_stack.back();
        // Must come before the general object case: an array form has no pending key, so its
        // elements would all land under the empty name.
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

    // The number too large for a double that the one just read stands in
    // for, if any: such a number is "0.0" padded with spaces, and the parser
    // has read one character past it.
    std::optional<Neutralised> neutralised_here() const
    {
        // "0.0" takes three characters and the parser has read one more, so a number at offset 10
        // is recognised when 14 have been read. The first reading passes an empty list and finds
        // nothing.
        auto const end = static_cast<std::size_t>(*m_furthest - m_text.data());
        if (end < 4)
            return std::nullopt;
        // The binary search relies on the list being sorted by start, which
        // neutralise_huge_numbers ensures by scanning from front to back.
        auto const it = std::lower_bound(m_neutralised.begin(), m_neutralised.end(), end - 4,
            [](Neutralised const& n, std::size_t start) { return n.start < start; });
        if (it == m_neutralised.end() || it->start != end - 4)
            return std::nullopt;
        return *it;
    }

    std::string out_of_range_text() const { return "invalid value" + where() + ": a number too large to read"; }
    bool out_of_range_number() { return number_error(out_of_range_text()); }

    // Numbers are only known to end when the parser has read the character
    // after them; the error names the number's last character.
    bool number_error(std::string const& message)
    {
        char const* end = *m_furthest;
        if (end > m_text.data()) {
            char const last = end[-1];
            bool const part_of_number = (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' || last == '+' || last == '-';
            // At the end of the text no character follows the number, so the last one read is its
            // own and nothing is taken back.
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
    std::vector<Neutralised> const& m_neutralised;
    std::vector<Frame> m_stack;
    // Frames hold pointers into this document, so it must not be moved while containers are open.
    json m_result;
    std::string m_error;
    Fault m_fault { Fault::Other };
    std::string m_faulty_member;
    // Tells read_or_refuse that the parse stopped at a huge number in ignored content, not at a
    // real error; m_error is left empty then.
    bool m_skipped_overflow { false };
};

// The text with every number too large for a double replaced by "0.0" and
// spaces, so that lines and columns stay where they were; `numbers` gets
// where each replaced number was, in order.
std::string neutralise_huge_numbers(std::string_view text, std::vector<Neutralised>& numbers)
{
    std::string out(text);
    std::size_t i = 0;
    while (i < out.size()) {
        char const c = out[i];
        // Strings are stepped over whole, so digits inside them stay as they are. A backslash
        // skips the character after it, so an escaped quote does not end the string.
        if (c == '"') {
            for (++i; i < out.size() && out[i] != '"'; ++i) {
                if (out[i] == '\\')
                    ++i;
            }
            ++i;
            continue;
        }
        if (c != '-' && !(c >= '0' && c <= '9')) {
            ++i;
            continue;
        }
        std::size_t const start = i;
        while (i < out.size() && std::string_view("0123456789+-.eE").find(out[i]) != std::string_view::npos)
            ++i;
        std::string const token = out.substr(start, i - start);
        // A number needs at least five characters to overflow, as in 1e309, so there is room for
        // "0.0" and a space after it. Negative overflow counts as infinite too.
        if (i - start >= 5 && std::isinf(std::strtod(token.c_str(), nullptr))) {
            // The length stays the same, so `i` still points just past the number: "1e999" becomes
            // "0.0" and two spaces.
            out.replace(start, i - start, "0.0" + std::string(i - start - 3, ' '));
            numbers.push_back({ start, i - start });
        }
    }
    return out;
}

bool parse(std::string_view text, Builder& builder, char const*& furthest, std::string& thrown)
{
    // Starts the position afresh for this text. The builder subtracts its own text's start from
    // the pointer, so both must refer to the same buffer.
    furthest = text.data();
    CountingIterator first(text.data(), &furthest);
    CountingIterator last(text.data() + text.size(), nullptr);
    try {
        // The last argument makes the parser refuse anything but white space after the document.
        return json::sax_parse(first, last, &builder, json::input_format_t::json, true);
    } catch (std::exception const& ex) {
        // Syntax errors go through the builder's parse_error; this catches exceptions thrown while
        // parsing and passes their text on separately.
        thrown = ex.what();
        return false;
    }
}

}

Result<nlohmann::json> read(std::string_view text, Shape const& shape)
{
    // The same reading, with the fault and the member name dropped for callers that need the text
    // alone.
    auto document = read_or_refuse(text, shape);
    if (!document)
        return fail(std::move(document.error().text));
    return std::move(*document);
}

tl::expected<nlohmann::json, Refusal> read_or_refuse(std::string_view text, Shape const& shape)
{
    auto const refused = [](Builder const& builder) {
        return tl::unexpected(Refusal { builder.error_text(), builder.fault(), builder.faulty_member() });
    };
    // The library would skip a byte-order mark silently; a document with one
    // is refused, as the files we read never carry one.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        return tl::unexpected(Refusal { "expected value at line 1 column 1" });
    // A named variable, because the builder keeps a reference to it.
    std::vector<Neutralised> const none;
    char const* furthest = nullptr;
    std::string thrown;
    Builder builder(text, shape, &furthest, none);
    if (parse(text, builder, furthest, thrown))
        return builder.take();
    if (!thrown.empty())
        return tl::unexpected(Refusal { thrown });
    // An ordinary refusal ends here; the second reading is for the one case where the document may
    // still be good.
    if (!builder.skipped_overflow())
        return refused(builder);

    std::vector<Neutralised> numbers;
    // Must outlive the second builder, which holds a view of it.
    std::string const neutral = neutralise_huge_numbers(text, numbers);
    // A fresh builder is needed because the first one stopped with containers still open. This
    // pass goes through the whole text, so a later huge number in a member that is kept is found
    // now and refused by number_float.
    Builder again(neutral, shape, &furthest, numbers);
    if (parse(neutral, again, furthest, thrown))
        return again.take();
    if (!thrown.empty())
        return tl::unexpected(Refusal { thrown });
    return refused(again);
}

}
