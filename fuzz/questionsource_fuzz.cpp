// The question tool's source text, as a sysop writes it. A source that
// builds without an error is listed and built again to a file the door
// shows the same, the round trip the tool promises; a question file read
// back by the tool lists and rebuilds the same way. (The bytes may differ
// where the door shows nothing: past a text's length, and a marker that
// stands past a zero length byte, which the rebuild counts.)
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

// What the door shows of each record: the question lines by their markers,
// the answers, the right one.
template <std::size_t N>
std::string Shown(const CountedString<N>& line) {
    switch (ShowOf(line)) {
        case LineShow::Hidden:
            return "hidden\n";
        case LineShow::Empty:
            return "empty\n";
        case LineShow::Text:
            break;
    }
    return "text " + line.Str() + "\n";
}

std::string Shown(const std::vector<QuestionRecord>& records) {
    std::string shown;
    for (const QuestionRecord& record : records) {
        for (const auto& line : record.QuestionLines) shown += Shown(line);
        for (const auto& answer : record.Answers) shown += answer.Str() + "\n";
        shown += record.CorrectAnswer;
    }
    return shown;
}

// Lists the records and builds the listing: no error, and the same to see.
void ExpectRoundTrip(const std::vector<QuestionRecord>& records) {
    QuestionSource listed = ParseQuestionSource(FormatQuestionSource(records, "fuzz"), "listed.txt");
    Require(!HasErrors(listed.problems));
    Require(Shown(Records(listed)) == Shown(records));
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
