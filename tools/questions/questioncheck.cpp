/*
 * Finds what is wrong with question records and words each finding as a problem. CheckRecord looks
 * at one decoded record and names the field concerned by number; ReadQuestionFile cuts a file into
 * records, decodes and checks each, and adds the place to every finding. Repeated questions are
 * sought only after the last record, since they need the whole list. A record with errors still
 * goes into the returned list, so the problems, not the records, tell whether a file is fit.
 */
#include "tools/questions/questioncheck.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "platform/cp437.h"
#include "tools/common/plural.h"
#include "tools/questions/cp437text.h"

namespace {

std::string FieldName(int field) {
    if (field < kAnswerField) return "question line " + std::to_string(field + 1);
    return "answer " + std::to_string(field - kAnswerField + 1);
}

bool HasNonBlank(std::string_view text) { return text.find_first_not_of(' ') != std::string_view::npos; }

// Lower-case letters and single blanks, so that "Who  wrote" and "who wrote"
// count as the same text.
std::string Normalized(std::string_view text) {
    std::string key;
    for (char c : text) {
        if (c == ' ') {
            // A blank is added only after a non-blank, which drops leading ones and shortens runs;
            // one may still be left at the end.
            if (!key.empty() && key.back() != ' ') key += ' ';
        } else {
            key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    if (!key.empty() && key.back() == ' ') key.pop_back();
    return key;
}

// Only the letters and digits of a question, in lower case, so that "What's
// the capital of Peru?" and "Whats the capital of peru" count as the same.
// Every code page 437 character beyond ASCII counts as a letter.
std::string QuestionKey(std::string_view text) {
    std::string key;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))
            key += c;
        else if (c >= 'A' && c <= 'Z')
            key += static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// Bytes below 32 and 127 are drawn as symbols on the PC's screen, but a
// caller's terminal acts on them (bell, line feed, escape) instead.
void CheckControls(std::string_view text, int field, std::vector<FieldProblem>& problems) {
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control codes
        // without this cast.
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) continue;
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", byte);
        problems.push_back({true, field,
                            FieldName(field) + " holds the control code " + hex + " (the PC draws it as " +
                                NameCodePoint(kCp437ToUnicode[byte]) +
                                "), which a caller's terminal acts on instead of showing"});
    }
}

template <std::size_t N>
void CheckQuestionLine(const CountedString<N>& line, int field, std::vector<FieldProblem>& problems) {
    // The marker counts by position alone, so the length is tested apart: a line that is just "\"
    // loses nothing, while "\Who" would lose its text and is an error.
    LineShow show = ShowOf(line);
    if (show != LineShow::Text && line.length > 1) {
        std::string effect = show == LineShow::Hidden ? "leaves the line out" : "shows an empty line instead";
        problems.push_back({true, field,
                            FieldName(field) + " begins with \"" + line.chars[0] + "\", which " + effect +
                                ", so the rest of it is never shown"});
    }
    CheckControls(line.View(), field, problems);
}

}  // namespace

std::string FormatProblem(const Problem& problem) {
    return problem.place + ": " + (problem.error ? "error: " : "warning: ") + problem.message;
}

bool HasErrors(const std::vector<Problem>& problems) {
    for (const Problem& p : problems)
        if (p.error) return true;
    return false;
}

std::vector<FieldProblem> CheckRecord(const QuestionRecord& record) {
    std::vector<FieldProblem> problems;
    bool visible = false;
    for (int i = 0; i < 2; ++i) {
        const auto& line = record.QuestionLines[i];
        CheckQuestionLine(line, i, problems);
        // One line with visible text is enough; the other may be hidden or empty.
        visible = visible || (ShowOf(line) == LineShow::Text && HasNonBlank(line.View()));
    }
    if (!visible)
        problems.push_back({true, kRecordField,
                            "the question shows no text: each line is empty, blank, or begins with the "
                            "marker \"\\\" (left out) or \";\" (empty line)"});

    // Holds the first answer of each text, since emplace leaves an existing entry alone: for Lima,
    // lima, LIMA, Cuzco, answers 2 and 3 are both said to repeat answer 1.
    std::map<std::string, int> seen;
    for (int i = 0; i < 4; ++i) {
        int field = kAnswerField + i;
        const auto& answer = record.Answers[i];
        CheckControls(answer.View(), field, problems);
        if (!HasNonBlank(answer.View())) {
            problems.push_back({true, field, FieldName(field) + " is empty"});
            // An empty answer stays out of the map, so two of them are not called repeats as well.
            continue;
        }
        auto [it, fresh] = seen.emplace(Normalized(answer.View()), i);
        if (!fresh)
            problems.push_back({false, field, FieldName(field) + " repeats answer " + std::to_string(it->second + 1)});
    }

    char right = record.CorrectAnswer;
    if (right < '1' || right > '4') {
        char text[64];
        std::snprintf(text, sizeof text, "the right answer is byte 0x%02X, not a digit 1 to 4",
                      static_cast<unsigned char>(right));
        problems.push_back({true, kRecordField, text});
    }
    return problems;
}

// Each later record is paired with the first of its kind, not the nearest: if records 0, 4 and 7
// are alike, the pairs are (4, 0) and (7, 0). A record is thus the later one at most once.
std::vector<std::pair<std::size_t, std::size_t>> FindDuplicateQuestions(const std::vector<QuestionRecord>& records) {
    std::vector<std::pair<std::size_t, std::size_t>> duplicates;
    std::map<std::string, std::size_t> seen;
    for (std::size_t r = 0; r < records.size(); ++r) {
        // Hidden and empty lines add nothing, and QuestionKey drops the blank put between lines,
        // so the same question broken at another word still matches.
        std::string text;
        for (const auto& line : records[r].QuestionLines)
            if (ShowOf(line) == LineShow::Text) text += line.Str() + ' ';
        std::string key = QuestionKey(text);
        // Without this, all questions that have no letters or digits would share the empty key and
        // count as the same.
        if (key.empty()) continue;
        auto [it, fresh] = seen.emplace(key, r);
        if (!fresh) duplicates.emplace_back(r, it->second);
    }
    return duplicates;
}

QuestionFile ReadQuestionFile(std::string_view bytes, const std::string& name) {
    QuestionFile file;
    auto place = [&](std::size_t r) { return name + ": record " + std::to_string(r + 1); };
    std::size_t count = bytes.size() / kQuestionRecordSize;
    std::size_t unusual = 0, firstUnusual = 0;
    for (std::size_t r = 0; r < count; ++r) {
        std::uint8_t raw[kQuestionRecordSize];
        std::memcpy(raw, bytes.data() + r * kQuestionRecordSize, kQuestionRecordSize);
        for (int field = 0; field < 6; ++field) {
            bool question = field < kAnswerField;
            // A question line takes 61 bytes and an answer 31, the length byte first, so the
            // length bytes stand at 0, 61, 122, 153, 184 and 215. They are read from the raw
            // bytes, before decoding.
            std::size_t offset = question ? 61 * field : 122 + 31 * (field - kAnswerField);
            unsigned limit = question ? 60 : 30;
            if (raw[offset] > limit)
                file.problems.push_back({true, place(r),
                                         FieldName(field) + " has the length byte " + std::to_string(raw[offset]) +
                                             ", beyond its field of " + std::to_string(limit) + " characters"});
        }
        QuestionRecord record = DecodeQuestionRecord(raw);
        for (const FieldProblem& p : CheckRecord(record)) file.problems.push_back({p.error, place(r), p.message});

        std::uint8_t again[kQuestionRecordSize];
        EncodeQuestionRecord(record, again);
        // The comparison comes first, so that unusual counts only records that do not encode back
        // to the same bytes; the old count of 0 then marks the first of them, where the single
        // warning is placed.
        if (std::memcmp(raw, again, kQuestionRecordSize) != 0 && unusual++ == 0) firstUnusual = r;
        file.records.push_back(record);
    }
    for (auto [later, earlier] : FindDuplicateQuestions(file.records))
        file.problems.push_back(
            {false, place(later), "asks the same question as record " + std::to_string(earlier + 1)});
    if (unusual > 0)
        file.problems.push_back({false, place(firstUnusual),
                                 Counted(unusual, "record") +
                                     (unusual == 1 ? ", this one, holds" : ", this one first, hold") +
                                     " bytes that the door never shows "
                                     "(past a text's length or a length byte beyond its field); a "
                                     "rebuild from the listing writes zeros there"});
    // The place is the offset of the first left-over byte, counted from 0. A file shorter than one
    // record gets this error and the next; an empty file gets only the next.
    if (std::size_t rest = bytes.size() % kQuestionRecordSize)
        file.problems.push_back({true, name + ": byte " + std::to_string(count * kQuestionRecordSize),
                                 "the file ends in " + Counted(rest, "byte") + ", less than a whole " +
                                     std::to_string(kQuestionRecordSize) + "-byte record"});
    if (count == 0) file.problems.push_back({true, name, "the file holds no whole question record"});
    return file;
}

// Records follow one another with nothing between them, as ReadQuestionFile expects. They are not
// checked here.
std::vector<std::uint8_t> EncodeQuestionFile(const std::vector<QuestionRecord>& records) {
    std::vector<std::uint8_t> bytes;
    for (const QuestionRecord& record : records) {
        std::uint8_t raw[kQuestionRecordSize];
        EncodeQuestionRecord(record, raw);
        bytes.insert(bytes.end(), raw, raw + kQuestionRecordSize);
    }
    return bytes;
}
