// Queueing a packet in a Binkley-style outbound, the way FTN mailers
// (binkd among them) take files to send: the packet file beside the
// destination's NNNNnnnn.flo, listed there with "^" so that the mailer
// deletes it once it is sent.
//
// Against a kill at any moment, and against the mailer:
// - The destination's NNNNnnnn.bsy is held (created exclusively, as every
//   BSO mailer does while it is in a session with that node) while the
//   .flo and the packets are changed; a busy node is left for the next run.
//   A .bsy whose process is gone is stale and removed.
// - A packet is written beside its place and renamed there whole, fsync'ed;
//   then listed in the .flo with one appended line.
// - A packet of ours still waiting in the .flo is not sent beside a new one
//   but replaced (renamed over) with the new contents, which hold all it
//   held and more: a board that is away gets one packet when it is back.
// - A packet of ours that no .flo lists (a send killed between its rename
//   and its line) is removed: the packet queued now holds what it held.
#pragma once

#include <string>
#include <vector>

#include "tools/league/ftnaddress.h"

struct Outbound {
    std::string directory;  // the outbound of the default zone
    int defaultZone = 0;
};

// The unique file name of a packet: who sends it, to whom, its sequence.
std::string PacketFileName(const std::string& league, const FtnAddress& from, const FtnAddress& to, long long sequence);

// Queues the packet for the address; false (with why) when the node is
// busy or the outbound cannot be written, and nothing was queued; throws
// when the .flo is there but cannot be read (a FIFO, a link, a huge file).
bool QueuePacket(const Outbound& outbound, const std::string& league, const FtnAddress& from, const FtnAddress& to,
                 long long sequence, const std::string& text, std::string& why);

// The packets of ours that wait in the address's .flo.
std::vector<std::string> WaitingPackets(const Outbound& outbound, const std::string& league, const FtnAddress& from,
                                        const FtnAddress& to);
