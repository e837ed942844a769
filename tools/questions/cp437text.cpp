#include "tools/questions/cp437text.h"

#include <iconv.h>
#include <locale.h>

#include <cstdio>
#include <optional>

#include "platform/cp437.h"

namespace {

// digits is a minimum width: 0xE9 with 4 gives "00E9", while 0x1F600 keeps its five digits.
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The plain forms that imported questions need most, kept here because
// glibc's differ ("—" is "--" there, a no-break blank stays one) and the
// invisible characters have none there.
std::optional<std::string_view> PunctuationForm(char32_t cp) {
    // The characters of one form on one line.
    // clang-format off
    switch (cp) {
        case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: case 0x02BC: return "'";
        case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: return "\"";
        case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212: return "-";
        case 0x2026: return "...";
        case 0x00A0: case 0x202F: case 0x205F: case 0x3000: return " ";
        case 0x00AD: case 0x2060: case 0xFEFF: return "";
        default: break;
    }
    // clang-format on
    if (cp >= 0x2000 && cp <= 0x200A) return " ";
    // An empty form is still a form: the character vanishes without a problem, unlike nullopt,
    // which sends Convert on to its next attempt.
    if (cp >= 0x200B && cp <= 0x200F) return "";
    return std::nullopt;
}

// glibc's transliteration to ASCII, as the locale C.UTF-8 has it (the one
// locale every Debian system holds, so the result is the same everywhere).
class AsciiTransliterator {
   public:
    AsciiTransliterator()
        : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))),
          converter_(iconv_open("ASCII//TRANSLIT", "UTF-8")) {}
    ~AsciiTransliterator() {
        if (converter_ != kNoConverter) iconv_close(converter_);
        if (locale_) freelocale(locale_);
    }
    AsciiTransliterator(const AsciiTransliterator&) = delete;
    AsciiTransliterator& operator=(const AsciiTransliterator&) = delete;

    // Nothing when glibc knows no form: it writes "?" then, or nothing at all.
    std::optional<std::string> Form(char32_t cp) {
        // If either resource could not be had, every lookup finds nothing and the character is
        // reported as a problem.
        if (!locale_ || converter_ == kNoConverter) return std::nullopt;
        std::string utf8;
        AppendUtf8(utf8, cp);
        char out[32];
        char* in = utf8.data();
        char* to = out;
        std::size_t inLeft = utf8.size(), outLeft = sizeof out;
        // glibc takes its transliteration rules from the calling thread's locale, so this one is
        // in force for the conversion only and the caller's is put back straight after.
        locale_t previous = uselocale(locale_);
        // Resets the converter, which is reused, so that a failed character leaves no state behind
        // for the next.
        iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        std::size_t done = iconv(converter_, &in, &inLeft, &to, &outLeft);
        uselocale(previous);
        std::string form(out, to);
        // A form longer than the 32-byte buffer also ends here, as iconv then returns -1.
        if (done == static_cast<std::size_t>(-1) || form.empty() || form.find('?') != std::string::npos)
            return std::nullopt;
        return form;
    }

   private:
    static inline const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
    locale_t locale_;
    iconv_t converter_;
};

Cp437Text Convert(std::string_view utf8, AsciiTransliterator* plain) {
    Cp437Text result;
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp;
        std::size_t length = DecodeUtf8(utf8, pos, cp);
        if (length == 0) {
            // The column counts bytes, not characters: a bad byte right after "é", which takes
            // two, is at column 3.
            result.problems.push_back("byte 0x" + Hex(static_cast<unsigned char>(utf8[pos]), 2) + " at column " +
                                      std::to_string(pos + 1) + " is not valid UTF-8");
            ++pos;
            continue;
        }
        pos += length;
        // Looked up before the code page, so a no-break blank becomes an ordinary one although
        // code page 437 has it at 0xFF.
        std::optional<std::string_view> punctuation = plain ? PunctuationForm(cp) : std::nullopt;
        int byte = UnicodeToCp437(cp);
        std::optional<std::string> form;
        if (punctuation) {
            result.bytes += *punctuation;
        } else if (byte >= 0) {
            result.bytes += static_cast<char>(byte);
        } else if (plain && (form = plain->Form(cp))) {
            // The form is pure ASCII, which has the same bytes in code page 437.
            result.bytes += *form;
        } else {
            result.problems.push_back(NameCodePoint(cp) + " has no code page 437 character" +
                                      (plain ? ", nor a plain form" : ""));
        }
    }
    return result;
}

}  // namespace

std::string NameCodePoint(char32_t cp) {
    std::string name = "U+" + Hex(cp, 4);
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return name;
    name += " (";
    AppendUtf8(name, cp);
    return name + ")";
}

Cp437Text Utf8ToCp437(std::string_view utf8) { return Convert(utf8, nullptr); }

// One for the process: opening a locale and a converter for every text
// cost far more than converting it.
Cp437Text Utf8ToCp437Plain(std::string_view utf8) {
    static AsciiTransliterator plain;
    return Convert(utf8, &plain);
}
