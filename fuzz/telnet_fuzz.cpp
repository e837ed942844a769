// The telnet byte stream from a caller's client, in pieces of the sizes a
// socket read may give (the first byte of the input sets them). The door
// gets no more than the caller sent. The same bytes as the door's data
// for the caller, coded for the wire, decode back unchanged (CRs left out:
// the decoder folds the ends of line they start).
#include <string>

#include "fuzz/fuzzvisit.h"
#include "platform/host/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return -1;
    const std::size_t piece = data[0] % 16 + 1;
    std::string_view stream = Bytes(data + 1, size - 1);

    host::Telnet door;
    std::string wire;
    door.Offer(wire);
    std::string received;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        std::string_view part = stream.substr(at, piece);
        door.Receive(part.data(), part.size(), received, wire);
    }
    Require(received.size() <= stream.size());

    std::string forCaller(stream);
    std::erase(forCaller, '\r');
    std::string coded, unused;
    door.Send(forCaller.data(), forCaller.size(), coded);
    host::Telnet reader;
    std::string decoded;
    reader.Receive(coded.data(), coded.size(), decoded, unused);
    Require(decoded == forCaller);
    return 0;
}
