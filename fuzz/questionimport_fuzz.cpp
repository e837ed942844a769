// The importer's inputs, Open Trivia Database JSON and CSV from anywhere:
// whatever the bytes, the source it writes builds without an error and
// holds the questions it says it took.
#include <string>

#include "fuzz/fuzzvisit.h"
#include "tools/questions/questionimport.h"
#include "tools/questions/questionsource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return -1;
    std::string_view text = Bytes(data, size);
    for (const ForeignFile& file : {ReadOpenTriviaJson(text, "fuzz.json"), ReadQuestionCsv(text, "fuzz.csv")}) {
        ImportedSource imported = ImportQuestions({file}, {"fuzz"}, size);
        QuestionSource source = ParseQuestionSource(imported.text, "imported.txt");
        Require(!HasErrors(source.problems));
        Require(source.questions.size() == imported.taken);
    }
    return 0;
}
