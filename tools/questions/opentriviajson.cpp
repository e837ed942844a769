// The Open Trivia Database's JSON, read with nlohmann's parser.
#include <libxml/HTMLparser.h>

#include <iterator>
#include <optional>
#include <nlohmann/json.hpp>

#include "platform/cp437.h"
#include "tools/common/plural.h"
#include "tools/questions/questionimport.h"

namespace {

using nlohmann::json;

// Hands the text to the parser one character at a time and counts the lines
// passed, so that each question can be placed at the line where it begins.
class LineCountingIterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    LineCountingIterator(const char* at, int* line) : at_(at), line_(line) {}
    reference operator*() const { return *at_; }
    LineCountingIterator& operator++() {
        // A newline counts once it is passed, so while a character is being read the count is the
        // line it stands on.
        if (*at_ == '\n') ++*line_;
        ++at_;
        return *this;
    }
    // Goes through the other increment, so that a newline is counted here too, and just once.
    LineCountingIterator operator++(int) {
        LineCountingIterator before = *this;
        ++*this;
        return before;
    }
    // Only the places are compared; the end iterator shares the counter but never moves it.
    bool operator==(const LineCountingIterator& other) const { return at_ == other.at_; }

   private:
    const char* at_;
    // A pointer because the parser takes its iterators by value: all copies advance the one
    // counter, which ReadOpenTriviaJson reads while the parser is still running.
    int* line_;
};

// "&eacute;", "&#233;" and "&#xE9;" alike; the HTML 4 names as libxml2 knows
// them. What is not an entity stays as it is.
std::string DecodeHtml(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        // Takes everything up to the next ";" as a possible name. When there is none, or it is
        // more than 32 bytes away, the "&" is an ordinary character.
        std::size_t end = text[pos] == '&' ? text.find(';', pos) : std::string_view::npos;
        if (end == std::string_view::npos || end - pos > 32) {
            out += text[pos++];
            continue;
        }
        std::string name(text.substr(pos + 1, end - pos - 1));
        char32_t cp = 0;
        if (name.size() > 1 && name[0] == '#') {
            bool hex = name[1] == 'x' || name[1] == 'X';
            std::string digits = name.substr(hex ? 2 : 1);
            // The digits are checked before std::stoul sees them, since it throws on text without
            // a number and on overflow; seven digits fit in either base.
            if (!digits.empty() &&
                digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos &&
                digits.size() <= 7)
                cp = static_cast<char32_t>(std::stoul(digits, nullptr, hex ? 16 : 10));
        } else if (const htmlEntityDesc* entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()))) {
            cp = entity->value;
        }
        // 0 stands for "no entity found"; surrogates and values past the end of Unicode are
        // treated alike. Only the "&" is copied, so that an entity further on is still found: in
        // "R&D &amp; co" the first try is the name "D &amp", which fails, and the later "&amp;" is
        // decoded in its turn.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += text[pos++];
            continue;
        }
        AppendUtf8(out, cp);
        // Going on behind the ";" means that the result is not decoded again: "&amp;eacute;"
        // becomes "&eacute;".
        pos = end + 1;
    }
    return out;
}

// RFC 3986 percent escapes; "+" is a blank as in the older URL encoding.
std::string DecodeUrl(std::string_view text) {
    std::string out;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        // A "%" without two hex digits after it stays, as in "100%". Escapes give bytes, not
        // characters: "%C3%A9" becomes the two UTF-8 bytes of "é".
        if (text[pos] == '%' && pos + 2 < text.size() && hex(text[pos + 1]) >= 0 && hex(text[pos + 2]) >= 0) {
            out += static_cast<char>(hex(text[pos + 1]) * 16 + hex(text[pos + 2]));
            // Skips the two digits; the loop's own step passes the "%".
            pos += 2;
        } else {
            out += text[pos] == '+' ? ' ' : text[pos];
        }
    }
    return out;
}

// Standard base64, padding optional; nothing when the text is not base64.
std::optional<std::string> DecodeBase64(std::string_view text) {
    static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::string out;
    unsigned bits = 0, count = 0;
    for (char c : text) {
        std::size_t value = kDigits.find(c);
        if (value == std::string_view::npos) return std::nullopt;
        // Each digit brings six bits, and a byte is taken off the top as soon as eight are
        // waiting: "TW" makes 12 bits, giving "M" with 4 left for the next digit. Bits already
        // used shift out at the high end and are not read again.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    if (count >= 6) return std::nullopt;  // one digit too many for whole bytes
    return out;
}

enum class Encoding { Html, Url, Base64 };

// The database writes every text of a question in one encoding, and its
// type is a plain word: "multiple" or "boolean" as they stand, in base64 or
// URL encoding. A URL-encoded question has its blanks escaped.
Encoding EncodingOf(const std::string& type, const std::string& question) {
    // A plain type rules out base64 only, because the two words look the same with HTML entities
    // and in URL encoding; the question then decides.
    if (type != "multiple" && type != "boolean") {
        std::optional<std::string> decoded = DecodeBase64(type);
        if (decoded && (*decoded == "multiple" || *decoded == "boolean")) return Encoding::Base64;
    }
    // Both tests are needed: "What is 50%+1?" has a "%" but also blanks, so it is HTML, while
    // "Who+wrote+Emma%3F" is URL-encoded. A single word without escapes counts as HTML, which
    // leaves it unchanged.
    if (question.find(' ') == std::string::npos && question.find_first_of("%+") != std::string::npos)
        return Encoding::Url;
    return Encoding::Html;
}

std::string Decode(const std::string& text, Encoding encoding) {
    switch (encoding) {
        case Encoding::Html:
            return DecodeHtml(text);
        case Encoding::Url:
            return DecodeUrl(text);
        case Encoding::Base64:
            // A text that turns out not to be base64 is kept as it stands rather than lost.
            return DecodeBase64(text).value_or(text);
    }
    return text;
}

// Null both for a missing key and for a value that is not a string. The pointer leads into the
// entry itself, so it is good only as long as the entry is.
const std::string* StringField(const json& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// An entry that cannot be used is still returned, with the reason in unusable, so each element of
// the list yields one question and the reader can report it by its line.
ForeignQuestion ReadEntry(const json& entry, int line) {
    ForeignQuestion q;
    q.line = line;
    const std::string *type = nullptr, *question = nullptr, *right = nullptr;
    if (entry.is_object()) {
        type = StringField(entry, "type");
        question = StringField(entry, "question");
        right = StringField(entry, "correct_answer");
    }
    auto wrong = entry.is_object() ? entry.find("incorrect_answers") : entry.end();
    // For an entry that is no object the three pointers are still null, so this one test also
    // catches numbers, texts and lists among the questions.
    if (!type || !question || !right || wrong == entry.end() || !wrong->is_array()) {
        q.unusable =
            "not a question: it needs the texts \"type\", \"question\", \"correct_answer\" and a "
            "list \"incorrect_answers\"";
        return q;
    }
    Encoding encoding = EncodingOf(*type, *question);
    std::string kind = Decode(*type, encoding);
    if (const std::string* category = StringField(entry, "category")) q.category = Decode(*category, encoding);
    if (const std::string* difficulty = StringField(entry, "difficulty")) q.difficulty = Decode(*difficulty, encoding);
    q.question = Decode(*question, encoding);
    q.right = Decode(*right, encoding);
    for (const json& answer : *wrong) {
        if (!answer.is_string()) {
            q.unusable = "a wrong answer is not a text";
            return q;
        }
        q.wrong.push_back(Decode(answer.get<std::string>(), encoding));
    }
    // These checks come after the texts are decoded, so a question refused here still carries its
    // category, its wording and its answers.
    if (kind == "boolean")
        q.unusable = "a true or false question: the door asks with four answers";
    else if (kind != "multiple")
        q.unusable = "the type \"" + kind + "\" is not \"multiple\"";
    else if (q.wrong.size() != 3)
        q.unusable = Counted(q.wrong.size(), "wrong answer") + ", not three";
    return q;
}

}  // namespace

ForeignFile ReadOpenTriviaJson(std::string_view text, const std::string& name) {
    ForeignFile file;
    // Where each question begins: a value opened in the top-level list, or
    // in the list "results" of the top-level object.
    int line = 1;
    // Runs in step with the list of questions: the callback adds one line for each element, in
    // order, and the loop at the end pairs them by index.
    std::vector<int> starts;
    bool topIsList = false;
    std::string topKey;
    // The parser calls this while it reads, with the depth counted from 0 at the top-level value.
    // In {"results": [{...}]} the key comes at depth 1, the list opens at depth 1 and each
    // question at depth 2; in a bare list the questions open at depth 1. Keys inside a question
    // lie deeper and leave topKey alone.
    auto note = [&](int depth, json::parse_event_t event, json& parsed) {
        using Event = json::parse_event_t;
        if (depth == 0 && event == Event::array_start) topIsList = true;
        if (depth == 1 && event == Event::key) topKey = parsed.get<std::string>();
        // Plain values count as well as objects and lists: a stray number among the questions
        // becomes an entry too, and without its line all later ones would be off by one.
        bool opens = event == Event::object_start || event == Event::array_start || event == Event::value;
        if (opens && ((topIsList && depth == 1) || (!topIsList && depth == 2 && topKey == "results")))
            starts.push_back(line);
        // Returning false would make the parser drop the value from the document.
        return true;
    };
    json document;
    try {
        document = json::parse(LineCountingIterator(text.data(), &line),
                               LineCountingIterator(text.data() + text.size(), &line), note);
    } catch (const json::exception& e) {  // a syntax error, or a number beyond a double
        std::string message = e.what();
        // The library's messages begin with an identifier in square brackets and a blank; the
        // message is cut after both.
        message = message.substr(message.find(']') + 2);
        file.problems.push_back({true, name, "this is not JSON that can be read: " + message});
        return file;
    }
    const json* list = &document;
    if (document.is_object()) {
        auto results = document.find("results");
        // Null when the object has no "results"; the next test handles that together with a value
        // that is not a list.
        list = results != document.end() ? &*results : nullptr;
    }
    if (!list || !list->is_array()) {
        file.problems.push_back({true, name, "neither a list of questions nor an object with one as \"results\""});
        return file;
    }
    for (std::size_t i = 0; i < list->size(); ++i)
        file.questions.push_back(ReadEntry((*list)[i], i < starts.size() ? starts[i] : 0));
    return file;
}
