// What a remote caller can send during a visit: the input is the caller's
// bytes in pieces (each piece's first byte gives its length), each piece
// sent a moment after the door starts to wait. The caller hangs up when the
// door drops DTR, or after a minute (virtual).
#include <string>
#include <vector>

#include "fuzz/fuzzvisit.h"

namespace {

std::vector<std::string> pieces;

void Wire() {
    ScriptedLine& line = CallerOn(1, pieces);
    line.dropCarrierOnDtrLow = true;
    line.dropCarrierAtNs = 60 * pc::kNsPerSecond;
}

std::vector<std::string> Pieces(std::string_view bytes) {
    std::vector<std::string> result;
    while (!bytes.empty()) {
        std::size_t length = static_cast<unsigned char>(bytes[0]) % 32 + 1;
        bytes.remove_prefix(1);
        result.emplace_back(bytes.substr(0, length));
        bytes.remove_prefix(std::min(length, bytes.size()));
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return -1;
    pieces = Pieces(Bytes(data, size));
    TestVisit& v = FreshVisit();
    v.WriteQuestions({Question("Which is even?", "one", "two", "three", "five", '2'),
                      Question("Which has four sides?", "triangle", "square", "circle", "line", '2'),
                      Question("Which is a colour?", "salt", "blue", "iron", "wood", '3')});
    std::vector<std::string> dropFile(20, "0");
    dropFile[1] = "Fuzz Caller";
    dropFile[4] = dropFile[19] = "38400";
    dropFile[5] = "1";
    dropFile[10] = "10";
    dropFile[13] = "60";
    v.WriteLines("TBDOORS.DAT", dropFile);
    v.wire = Wire;
    Require(v.Run() == 0);
    return 0;
}
