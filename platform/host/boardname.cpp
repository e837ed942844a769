/*
 * Converts the setting to code page 437 first and checks the result, throwing at the first rule it
 * breaks.
 */
#include "platform/host/boardname.h"

#include <optional>
#include <stdexcept>

#include "common/boardname.h"
#include "platform/cp437.h"

namespace host {

std::string BoardName(std::string_view setting, std::string_view value) {
    auto refuse = [&](const std::string& why) {
        throw std::invalid_argument(std::string(setting) + ": the board's name " + why);
    };
    std::optional<std::string> name = SettingToCp437(value);
    if (!name) refuse("has a character that code page 437 lacks");
    // Counted after the conversion, where a character is one byte: "Ç" counts as 1, though it
    // takes two bytes in UTF-8.
    if (name->size() > kMaxBoardNameLength)
        refuse("has " + std::to_string(name->size()) + " characters; at most " + std::to_string(kMaxBoardNameLength) +
               " fit");
    for (unsigned char c : *name)
        if (c < 32 || c == 127) refuse("has a control character");
    return *name;
}

}  // namespace host
