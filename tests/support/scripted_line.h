// A pc::Line for in-process tests: the caller's end of a COM port's cable.
//
// The test says what the caller sends, either at once (Send) or as a script
// of items released one at a time when the machine is about to wait (so the
// keys of an answer arrive after the door's flush of typed-ahead keys), and
// drives the caller's modem-status lines. It sees every byte the door sent
// and the door's DTR and RTS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pc/line.h"

struct ScriptedLine : pc::Line {
    struct Item {
        std::int64_t delayNs;  // after the previous item's release
        std::string bytes;
        // Held back, when not empty, until the door's output ends with this,
        // sent since the previous release (a prompt waiting for its key).
        std::string after = {};
    };

    // Bytes the caller has sent, there for the taking at once.
    void Send(std::string_view bytes);
    // Each item is released at the first wait at least its delay after the
    // previous release (the first: after this call), once every byte before
    // it has been taken.
    void Script(std::vector<Item> items);
    // Bytes sent or released that the UART has not taken yet.
    std::size_t Waiting() const { return waiting.size(); }

    // The caller's side of the modem-status lines.
    bool dcd = true;
    bool cts = true;
    bool dsr = true;
    bool ri = false;
    // The carrier drops once the door has sent this many bytes, at this time,
    // or (like a modem set to &D2) when DTR goes low.
    std::optional<std::size_t> dropCarrierAfterBytes;
    std::int64_t dropCarrierAtNs = pc::kNever;
    bool dropCarrierOnDtrLow = false;
    // A modem that knows the door's hang-up: it answers three Ctrl-A with
    // "0" (OK) and goes on hook, dropping the carrier, at "ATH" CR.
    bool answersHangUp = false;
    // A fake socket's send buffer: with a capacity, CTS is present only while
    // it has room; it drains one byte every drainNsPerByte (0: never).
    std::optional<std::size_t> socketCapacity;
    std::int64_t drainNsPerByte = 0;
    std::size_t socketFill = 0;
    // How often the socket filled up (CTS dropped).
    std::size_t ctsDrops = 0;

    // What the door did.
    std::string doorOutput;
    bool dtr = false;
    bool rts = false;
    std::vector<std::pair<std::int64_t, bool>> dtrChanges;  // time, new level

    bool Dcd() const override { return dcd; }
    bool Cts() const override;
    bool Dsr() const override { return dsr; }
    bool Ri() const override { return ri; }
    void SetDtr(bool on) override;
    void SetRts(bool on) override { rts = on; }
    std::optional<std::uint8_t> TakeByte() override;
    void PutByte(std::uint8_t byte) override;

    void Advance(std::int64_t nowNs) override;
    std::int64_t NextEventNs() const override;
    void BeforeWait(std::int64_t nowNs) override;

   private:
    bool FrontItemDue() const;

    std::deque<std::uint8_t> waiting;
    std::deque<Item> script;
    std::int64_t lastReleaseNs = 0;
    std::size_t outputAtRelease = 0;
    // Set by a release: the machine is to look again before it moves the
    // clock, so the port takes the bytes at the moment of their release.
    bool justReleased = false;
    std::int64_t drainedUntilNs = 0;
};
