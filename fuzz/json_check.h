// A strict reader of one JSON text, written for the fuzzers apart from the
// tool's own writer: what the tool prints under -j must be JSON that any
// parser takes, in valid UTF-8, with its strings' code points given back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace json_check {

// One parsed JSON value: only the fields for its kind are filled, and the rest keep their
// defaults; numbers are whole numbers held as a double.
struct Value {
    enum Kind { null, boolean, number, string, array, object } kind = null;
    bool truth = false;
    double numeral = 0;
    std::u32string text;  // code points of a string
    std::vector<Value> items;
    std::map<std::string, Value> members;  // names in UTF-8
};

class Reader {
public:
    // The reader keeps a reference to the input, so the string must outlive it; every read method
    // moves at_ forward over the bytes it takes.
    explicit Reader(const std::string& input) : in_(input) {}

    // The value the whole input holds, with nothing but white space after it.
    bool read_document(Value* value) {
        if (!read_value(value, 0)) return false;
        skip_space();
        // Any byte left after the value and its trailing white space makes the whole document
        // fail, e.g. "1 2" or "{}x".
        return at_ == in_.size();
    }

private:
    const std::string& in_;
    std::size_t at_ = 0;

    // Bytes are read as unsigned, so 0x80 to 0xFF come back as 128 to 255, and -1 marks the end;
    // -1 matches no character test, so every loop stops at the end.
    int peek() const { return at_ < in_.size() ? static_cast<unsigned char>(in_[at_]) : -1; }
    void skip_space() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++at_;
    }
    // at_ moves past each byte that matched, so a false return leaves it inside the word; every
    // caller then abandons the read.
    bool take(const char* word) {
        for (const char* c = word; *c != '\0'; ++c, ++at_) {
            if (peek() != static_cast<unsigned char>(*c)) return false;
        }
        return true;
    }

    bool read_value(Value* value, int depth) {
        // The outermost value is at depth 0 and each array or object adds one, so any value at
        // depth 17 is refused, which bounds the recursion.
        if (depth > 16) return false;
        skip_space();
        switch (peek()) {
            case '{': return read_object(value, depth);
            case '[': return read_array(value, depth);
            case '"': value->kind = Value::string; return read_string(&value->text);
            case 't': value->kind = Value::boolean; value->truth = true; return take("true");
            case 'f': value->kind = Value::boolean; return take("false");
            case 'n': value->kind = Value::null; return take("null");
            // Any other byte, the end of input included, is tried as a number; read_number refuses
            // anything not starting with '-' or a digit.
            default: value->kind = Value::number; return read_number(&value->numeral);
        }
    }

    bool read_number(double* number) {
        const std::size_t start = at_;
        if (peek() == '-') ++at_;
        if (peek() == '0') {
            ++at_;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9') ++at_;
        } else {
            return false;
        }
        // A leading zero ends the number, so "01" reads as 0 and the following '1' then fails the
        // caller's check for a separator or the end.
        if (peek() == '.' || peek() == 'e' || peek() == 'E') return false;  // the tool writes whole numbers
        *number = std::stod(in_.substr(start, at_ - start));
        return true;
    }

    // The value is built most significant digit first: "00e9" gives 0xE9; a non-hex byte or the
    // end of input gives false.
    bool read_hex4(std::uint32_t* unit) {
        *unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = peek();
            ++at_;
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) return false;
            *unit = *unit * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // One UTF-8 sequence, its lead byte already read.
    bool read_utf8(int lead, std::u32string* text) {
        int more = 0;
        std::uint32_t point = 0;
        // C0 and C1 can only start overlong forms and F5 and up only points past U+10FFFF, so they
        // are refused as leads; e.g. C3 A9 gives 3 << 6 | 0x29 = 0xE9.
        if (lead >= 0xC2 && lead <= 0xDF) { more = 1; point = lead & 0x1F; }
        else if (lead >= 0xE0 && lead <= 0xEF) { more = 2; point = lead & 0x0F; }
        else if (lead >= 0xF0 && lead <= 0xF4) { more = 3; point = lead & 0x07; }
        else return false;
        for (int i = 0; i < more; ++i) {
            const int c = peek();
            if (c < 0x80 || c > 0xBF) return false;
            point = point << 6 | static_cast<std::uint32_t>(c & 0x3F);
            ++at_;
        }
        // smallest[more] is the least point that needs more continuation bytes, so E0 80 80 (point
        // 0) is refused as overlong; surrogates and points above U+10FFFF fail as well.
        const std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (point < smallest[more] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        text->push_back(point);
        return true;
    }

    bool read_escape(std::u32string* text) {
        const int c = peek();
        ++at_;
        switch (c) {
            case '"': case '\\': case '/': text->push_back(static_cast<char32_t>(c)); return true;
            case 'b': text->push_back(U'\b'); return true;
            case 'f': text->push_back(U'\f'); return true;
            case 'n': text->push_back(U'\n'); return true;
            case 'r': text->push_back(U'\r'); return true;
            case 't': text->push_back(U'\t'); return true;
            case 'u': {
                std::uint32_t unit = 0;
                if (!read_hex4(&unit) || (unit >= 0xD800 && unit <= 0xDFFF)) return false;  // no pairs written
                text->push_back(unit);
                return true;
            }
            default: return false;
        }
    }

    bool read_string(std::u32string* text) {
        ++at_;  // the opening quote
        for (;;) {
            const int c = peek();
            if (c < 0) return false;
            ++at_;
            if (c == '"') return true;
            // A raw control byte must come escaped; this test runs after the quote test and before
            // the UTF-8 branch.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (!read_escape(text)) return false;
            } else if (c >= 0x80) {
                if (!read_utf8(c, text)) return false;
            } else {
                text->push_back(static_cast<char32_t>(c));
            }
        }
    }

    bool read_array(Value* value, int depth) {
        value->kind = Value::array;
        ++at_;
        skip_space();
        // "[]" is an empty array; a trailing comma as in "[1,]" fails because ']' is then read as
        // a number.
        if (peek() == ']') return ++at_, true;
        for (;;) {
            // The item is added before it is read, so after a false return the array holds a
            // partly filled last item; only a true result is meaningful.
            value->items.emplace_back();
            if (!read_value(&value->items.back(), depth + 1)) return false;
            skip_space();
            const int c = peek();
            ++at_;
            if (c == ']') return true;
            if (c != ',') return false;
        }
    }

    bool read_object(Value* value, int depth) {
        value->kind = Value::object;
        ++at_;
        skip_space();
        if (peek() == '}') return ++at_, true;
        for (;;) {
            skip_space();
            std::u32string name;
            if (peek() != '"' || !read_string(&name)) return false;
            std::string key;
            for (char32_t point : name) {
                // Since every name is ASCII, each key byte equals its code point, and a name with
                // any point above 0x7F refuses the object.
                if (point > 0x7F) return false;  // the tool's names are ASCII
                key += static_cast<char>(point);
            }
            skip_space();
            if (peek() != ':') return false;
            ++at_;
            // The test comes before members[key], which would insert the name, so a repeated name
            // is caught and never overwritten.
            if (value->members.count(key) != 0) return false;  // a name given twice
            if (!read_value(&value->members[key], depth + 1)) return false;
            skip_space();
            const int c = peek();
            ++at_;
            if (c == '}') return true;
            if (c != ',') return false;
        }
    }
};

// The bytes a string of code points up to U+00FF stands for; false past it.
inline bool latin1_bytes(const std::u32string& text, std::string* bytes) {
    // Each point becomes one byte, e.g. U+00E9 gives byte 0xE9; on a false return bytes holds the
    // prefix read before the larger point.
    bytes->clear();
    for (char32_t point : text) {
        if (point > 0xFF) return false;
        bytes->push_back(static_cast<char>(point));
    }
    return true;
}

// Why the string member `name` does not give back the bytes `expected`, with
// `hex_name` beside it holding their lower-case hex exactly when a byte is
// not printable ASCII; null when it does.
inline const char* text_member_mismatch(const Value& object, const char* name, const char* hex_name,
                                        const std::string& expected) {
    const auto text = object.members.find(name);
    if (text == object.members.end() || text->second.kind != Value::string) return "no such string member";
    std::string bytes;
    if (!latin1_bytes(text->second.text, &bytes) || bytes != expected) return "not the bytes expected";
    bool plain = true;
    std::string hex;
    for (unsigned char c : expected) {
        // plain stays true only while every byte is in 0x20 to 0x7E; e.g. "a\n" gives hex "610a"
        // and plain false.
        plain = plain && c >= 0x20 && c <= 0x7E;
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 0x0F];
    }
    const auto given = object.members.find(hex_name);
    // The hex member must be present exactly when the text is not plain; otherwise the message
    // names which side is wrong.
    if ((given != object.members.end()) != !plain) return plain ? "hex given for plain text" : "hex missing";
    if (given == object.members.end()) return nullptr;
    std::string hex_text;
    if (given->second.kind != Value::string || !latin1_bytes(given->second.text, &hex_text) || hex_text != hex) {
        return "hex is not the bytes expected";
    }
    return nullptr;
}

}  // namespace json_check
