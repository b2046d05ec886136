// A strict reader of one JSON value, enough to tell the package tool's own output valid and look
// its fields up: what info --json wrote is read back by verify --against, and by the tests.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct json_value {
    enum { null, boolean, number, string, array, object } type = null;
    bool flag = false;
    std::string text; // a string's text, or a number as it is written
    std::vector<json_value> items;
    std::vector<std::pair<std::string, json_value>> members;

    const json_value *find(const std::string &key) const
    {
        for (const auto &member : members)
            if (member.first == key)
                return &member.second;
        return nullptr;
    }
};

class json_reader
{
  public:
    explicit json_reader(const std::string &text) : text_(text) {}

    // The one value the text holds, followed by a newline and nothing else.
    bool read_document(json_value &value);

  private:
    void skip_blanks();
    bool take(char c);
    bool take_word(const char *word);
    bool read_string(std::string &out);
    bool read_number();
    bool read_value(json_value &value, int depth);

    const std::string &text_;
    std::size_t position_ = 0;
};
