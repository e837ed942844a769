/*
 * Reads a setting as on or off by comparing it with two short word lists, and throws for a word in
 * neither.
 */
#include "platform/host/onoff.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace host {

namespace {

bool SameWord(std::string_view value, std::string_view word) {
    if (value.size() != word.size()) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Only the value is lowered, and only A to Z, so the words in the lists must be written in
        // lower case.
        char c = value[i] >= 'A' && value[i] <= 'Z' ? static_cast<char>(value[i] - 'A' + 'a') : value[i];
        if (c != word[i]) return false;
    }
    return true;
}

}  // namespace

bool ParseOnOff(std::string_view name, std::string_view value) {
    for (std::string_view on : {"1", "yes", "true", "on"})
        if (SameWord(value, on)) return true;
    for (std::string_view off : {"0", "no", "false", "off"})
        if (SameWord(value, off)) return false;
    throw std::invalid_argument(std::string(name) + ": on or off (1, yes, true, on or 0, no, false, off), not \"" +
                                std::string(value) + "\"");
}

bool OnOffFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // The empty value is caught here because ParseOnOff would throw for it.
    return value && *value && ParseOnOff(name, value);
}

}  // namespace host
