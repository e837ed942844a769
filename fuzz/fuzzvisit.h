// What the fuzz targets that run the door share: the visit harness of the
// tests (a fresh machine and door on the virtual clock), and the fuzzer's
// bytes as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/comwiring.h"
#include "platform/pc/comports.h"
#include "tests/support/scripted_line.h"
#include "tests/support/visit.h"

// A fresh harness for each input: the last one's directory goes with it,
// and so does what it kept of the screens.
inline TestVisit& FreshVisit() {
    static std::optional<TestVisit> visit;
    visit.reset();
    return visit.emplace();
}

// For TestVisit::wire. Keys typed on the local keyboard, a fresh script for
// each run (the harness's own would carry over what a short run left).
inline void TypeLocally(std::string_view keys) {
    static std::optional<KeyScript> script;
    script.emplace().Type(keys);
    pc::AddComponent(&*script);
}

// For TestVisit::wire. A fresh caller on the COM port: its items are sent
// one at a time, each 50 ms after the door starts waiting (long enough for
// the UART's FIFO to hand the one before to the door).
inline ScriptedLine& CallerOn(int port, const std::vector<std::string>& items) {
    static std::optional<ScriptedLine> lines[kComPortCount];
    ScriptedLine& line = lines[port - 1].emplace();
    std::vector<ScriptedLine::Item> script;
    for (const std::string& bytes : items) script.push_back({50 * pc::kNsPerMs, bytes});
    line.Script(script);
    pc::AttachLine(port, &line);
    return line;
}

inline std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The pieces between separators; an empty input is one empty piece.
inline std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string_view::npos; start = end + 1)
        pieces.emplace_back(text.substr(start, end - start));
    pieces.emplace_back(text.substr(start));
    return pieces;
}

// A broken promise of the code under test: the fuzzer keeps the input.
inline void Require(bool holds) {
    if (!holds) std::abort();
}

// Exit codes a run may end with: the normal end (and a lost carrier) or a
// stop with the usage message. A run-time error (255) or a run past the
// harness's virtual limit (254) is a finding.
inline bool OrdinaryEnd(int code) { return code == 0 || code == 1; }
