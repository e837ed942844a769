// Questions in CSV, as spreadsheets write it.
#include "tools/common/plural.h"
#include "tools/questions/plaintext.h"
#include "tools/questions/questionimport.h"

#include <functional>

namespace {

struct CsvRow {
    int line;  // where the row begins
    std::vector<std::string> fields;
};

// RFC 4180 rows: fields split at commas, rows at CR LF, LF or CR; a field
// that begins with a double quote runs to the next lone one and may hold
// commas, line breaks and doubled quotes. Text after a closing quote joins
// the field as it stands, as spreadsheets read it. An empty line is no row.
// Each row is handed on as it ends, so that only one is held at a time.
void SplitCsv(std::string_view text, const std::string& name, std::vector<Problem>& problems,
              const std::function<void(const CsvRow&)>& take) {
    int line = 1;
    CsvRow row{line, {""}};
    bool quoted = false, openedQuote = false;
    int quoteLine = 0;
    auto endRow = [&] {
        if (row.fields.size() > 1 || !row.fields[0].empty() || openedQuote) take(row);
        row.line = line;
        row.fields.assign(1, "");
        openedQuote = false;
    };
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        char c = text[pos];
        bool lineBreak = c == '\n' || (c == '\r' && (pos + 1 == text.size() || text[pos + 1] != '\n'));
        if (quoted) {
            if (c == '"' && pos + 1 < text.size() && text[pos + 1] == '"') {
                row.fields.back() += '"';
                ++pos;
            } else if (c == '"') {
                quoted = false;
            } else {
                row.fields.back() += c;
                line += lineBreak;
            }
        } else if (c == '"' && row.fields.back().empty()) {
            quoted = openedQuote = true;
            quoteLine = line;
        } else if (c == ',') {
            row.fields.emplace_back();
        } else if (lineBreak) {
            ++line;
            endRow();
        } else if (c != '\r') {
            row.fields.back() += c;
        }
    }
    if (quoted) {
        problems.push_back(
            {true, name + ":" + std::to_string(quoteLine), "the double quote that opens a field here is never closed"});
        return;
    }
    endRow();
}

// The right answer's place among the four: a digit 1 to 4, a letter A to D,
// or the text of one of them (case aside); -1 when it is none of these.
int RightIndex(const std::string& right, const std::vector<std::string>& fields) {
    std::string given = LowerAscii(Trimmed(right));
    if (given.size() == 1 && given[0] >= '1' && given[0] <= '4') return given[0] - '1';
    if (given.size() == 1 && given[0] >= 'a' && given[0] <= 'd') return given[0] - 'a';
    for (int i = 0; i < 4; ++i)
        if (!given.empty() && LowerAscii(Trimmed(fields[1 + i])) == given) return i;
    return -1;
}

}  // namespace

std::vector<Problem> ReadQuestionCsv(std::string_view text, const std::string& name, const TakeQuestion& take) {
    std::vector<Problem> problems;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    bool first = true;
    SplitCsv(text, name, problems, [&](const CsvRow& row) {
        bool header = first && LowerAscii(Trimmed(row.fields[0])) == "question";
        first = false;
        if (header) return;
        ForeignQuestion q;
        q.line = row.line;
        if (row.fields.size() != 6 && row.fields.size() != 7) {
            q.unusable = Counted(row.fields.size(), "field") +
                         ", not 6 (the question, four answers, the right one) or 7 (and a category)";
            take(q);
            return;
        }
        q.question = row.fields[0];
        if (row.fields.size() == 7) q.category = row.fields[6];
        int right = RightIndex(row.fields[5], row.fields);
        if (right < 0) {
            q.unusable = "the right answer \"" + row.fields[5] + "\" is neither 1 to 4, A to D, nor one of the answers";
        } else {
            q.right = row.fields[1 + right];
            for (int i = 0; i < 4; ++i)
                if (i != right) q.wrong.push_back(row.fields[1 + i]);
        }
        take(q);
    });
    return problems;
}

ForeignFile ReadQuestionCsv(std::string_view text, const std::string& name) {
    ForeignFile file;
    file.problems = ReadQuestionCsv(text, name, [&](const ForeignQuestion& q) { file.questions.push_back(q); });
    return file;
}
