// The question tool's source text, as a sysop writes it. A source that
// builds without an error is listed and built again to the same file, the
// round trip the tool promises; a question file read back by the tool
// lists and rebuilds the same way.
#include <string>
#include <vector>

#include "fuzz/fuzzvisit.h"
#include "tools/questions/questioncheck.h"
#include "tools/questions/questionsource.h"

namespace {

std::vector<QuestionRecord> Records(const QuestionSource& source) {
    std::vector<QuestionRecord> records;
    for (const SourceQuestion& question : source.questions) records.push_back(question.record);
    return records;
}

// Lists the records and builds the listing: the same bytes, no error.
void ExpectRoundTrip(const std::vector<QuestionRecord>& records) {
    QuestionSource listed = ParseQuestionSource(FormatQuestionSource(records, "fuzz"), "listed.txt");
    Require(!HasErrors(listed.problems));
    Require(EncodeQuestionFile(Records(listed)) == EncodeQuestionFile(records));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return -1;
    QuestionSource source = ParseQuestionSource(Bytes(data, size), "fuzz.txt");
    if (!HasErrors(source.problems)) ExpectRoundTrip(Records(source));

    QuestionFile file = ReadQuestionFile(Bytes(data, size), "TBQUOMBL.DAT");
    if (!HasErrors(file.problems)) ExpectRoundTrip(file.records);
    return 0;
}
