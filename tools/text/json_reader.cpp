/*
 * Reads one JSON value by recursive descent. read_value dispatches on the first non-blank
 * character and recurses for members and items. Every routine advances the shared position_ and
 * returns false at the first byte it does not accept, which leaves the value partly filled.
 */
#include "text/json_reader.h"

#include <cctype>
#include <cstring>

bool json_reader::read_document(json_value &value)
{
    // No blanks are skipped after the top value: "{}\n" passes, while "{} \n" and "{}" fail.
    return read_value(value, 0) && position_ + 1 == text_.size() && text_[position_] == '\n';
}

void json_reader::skip_blanks()
{
    while (position_ < text_.size() && std::strchr(" \t\r\n", text_[position_]) != nullptr)
        ++position_;
}

bool json_reader::take(char c)
{
    skip_blanks();
    if (position_ < text_.size() && text_[position_] == c) {
        ++position_;
        return true;
    }
    return false;
}

// No blanks are skipped here, because read_value has already done it. A shorter remainder compares
// unequal, so a lone "tru" at the end fails.
bool json_reader::take_word(const char *word)
{
    const std::size_t length = std::strlen(word);
    if (text_.compare(position_, length, word) != 0)
        return false;
    position_ += length;
    return true;
}

bool json_reader::read_string(std::string &out)
{
    if (!take('"'))
        return false;
    while (position_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[position_++]);
        if (c == '"')
            return true;
        if (c < 0x20)
            return false;
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        if (position_ >= text_.size())
            return false;
        static constexpr char escapes[] = "\"\\/bfnrt";
        static constexpr char escaped[] = "\"\\/\b\f\n\r\t";
        const char escape = text_[position_++];
        const char *const simple = std::strchr(escapes, escape);
        // strchr would match the terminating zero for a zero escape byte, so that byte is sent on
        // to the rejection below.
        if (simple != nullptr && escape != '\0') {
            out += escaped[simple - escapes];
            continue;
        }
        if (escape != 'u' || position_ + 4 > text_.size())
            return false;
        const std::string digits = text_.substr(position_, 4);
        if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        const unsigned long code = std::stoul(digits, nullptr, 16);
        if (code >= 0x80)
            return false; // the writer escapes only control bytes
        out += static_cast<char>(code);
        position_ += 4;
    }
    return false;
}

bool json_reader::read_number()
{
    const std::size_t start = position_;
    if (position_ < text_.size() && text_[position_] == '-')
        ++position_;
    const std::size_t digits = position_;
    while (position_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[position_])))
        ++position_;
    // Only integers are read, with no fraction or exponent: "0" and "-0" pass, "01" and "-" fail.
    // The first test guards the read of text_[digits].
    if (position_ == digits || (text_[digits] == '0' && position_ - digits > 1))
        return false;
    return position_ > start;
}

bool json_reader::read_value(json_value &value, int depth)
{
    skip_blanks();
    // The top value is depth 0, so values down to depth 16 are read and one at depth 17 fails,
    // which bounds the recursion.
    if (depth > 16 || position_ >= text_.size())
        return false;
    const char c = text_[position_];
    if (c == '{') {
        ++position_;
        value.type = json_value::object;
        if (take('}'))
            return true;
        do {
            std::string key;
            json_value member;
            // A repeated key fails the document, so find never sees two matches. A trailing comma
            // fails too, because read_string then meets '}' instead of a quote.
            if (!read_string(key) || !take(':') || !read_value(member, depth + 1) ||
                value.find(key) != nullptr)
                return false;
            value.members.emplace_back(std::move(key), std::move(member));
        } while (take(','));
        return take('}');
    }
    if (c == '[') {
        ++position_;
        value.type = json_value::array;
        if (take(']'))
            return true;
        do {
            json_value item;
            if (!read_value(item, depth + 1))
                return false;
            value.items.push_back(std::move(item));
        } while (take(','));
        return take(']');
    }
    if (c == '"') {
        value.type = json_value::string;
        return read_string(value.text);
    }
    if (take_word("true") || take_word("false")) {
        value.type = json_value::boolean;
        value.flag = c == 't';
        return true;
    }
    // null sets no type, so the fresh members and items keep their default, null.
    if (take_word("null"))
        return true;
    value.type = json_value::number;
    const std::size_t start = position_;
    if (!read_number())
        return false;
    value.text = text_.substr(start, position_ - start);
    return true;
}
