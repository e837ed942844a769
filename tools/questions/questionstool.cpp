#include "tools/questions/questionstool.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/host/replacefile.h"
#include "tools/questions/questioncheck.h"
#include "tools/questions/questionsource.h"

namespace {

constexpr const char* kUsage =
    "Usage: tbqquestions COMMAND ...\n"
    "Makes and checks the trivia door's question file (TBQUOMBL.DAT).\n"
    "\n"
    "  build SOURCE... -o FILE  turn question sources (UTF-8 text) into a question file;\n"
    "                           nothing is written when a source has an error\n"
    "  list FILE                print a question file as source text; building that text\n"
    "                           gives the same file again\n"
    "  check FILE               report every problem of a question file\n"
    "  --help                   show this text\n"
    "\n"
    "A source holds one question per block, blocks separated by blank lines:\n"
    "one or two question lines (at most 60 characters each), then four answers\n"
    "(at most 30 characters each), the right one marked with a leading \"*\".\n"
    "Lines beginning with \"#\" are comments. A text between double quotes is\n"
    "taken exactly, blanks and all. Characters must exist in code page 437.\n"
    "\n"
    "Problems name the source line or the record (counted from 1). Errors give\n"
    "exit code 1, a wrong command line 2; warnings (such as a repeated question)\n"
    "leave the exit code at 0.\n";

// The door's question index is 16 bits: it plays the first 32768 records.
constexpr std::size_t kRecordsPlayed = 32768;

void WarnBeyondPlayed(std::size_t records, const std::string& place, std::vector<Problem>& problems) {
    if (records > kRecordsPlayed)
        problems.push_back({false, place,
                            std::to_string(records) + " questions: the door plays only the first " +
                                std::to_string(kRecordsPlayed)});
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::ostream& err) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        err << path << ": is a directory, not a file\n";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err << path << ": cannot be read\n";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
    return true;
}

// Written beside the target and renamed over it, so a failed write never
// leaves a half file where the door looks for its questions. Only a
// regular file that may be written, or a new name, is replaced: not a
// link, a FIFO, a device or a read-only file.
bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::ostream& err) {
    std::string failure = host::ReplaceFileWith(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), host::LinkRule::Refuse);
    if (failure.empty()) return true;
    err << failure << ": not written\n";
    return false;
}

void Report(const std::vector<Problem>& problems, std::ostream& err) {
    for (const Problem& p : problems) err << FormatProblem(p) << "\n";
}

int Build(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> sources;
    std::string target;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "-o") {
            sources.push_back(args[i]);
        } else if (i + 1 < args.size() && target.empty()) {
            target = args[++i];
        } else {
            err << "build: \"-o\" takes one output file, once\n";
            return 2;
        }
    }
    if (sources.empty() || target.empty()) {
        err << "build: needs at least one source and \"-o FILE\"\n";
        return 2;
    }
    for (const std::string& source : sources) {
        if (SameFile(source, target)) {
            err << "build: the output " << target << " is one of the sources\n";
            return 2;
        }
    }

    std::vector<QuestionRecord> records;
    std::vector<std::string> places;
    std::vector<Problem> problems;
    for (const std::string& path : sources) {
        std::string text;
        if (!ReadWholeFile(path, text, err)) return 1;
        QuestionSource source = ParseQuestionSource(text, path);
        problems.insert(problems.end(), source.problems.begin(), source.problems.end());
        for (const SourceQuestion& q : source.questions) {
            records.push_back(q.record);
            places.push_back(path + ":" + std::to_string(q.lines[0]));
        }
    }
    for (auto [later, earlier] : FindDuplicateQuestions(records))
        problems.push_back({false, places[later], "asks the same question as " + places[earlier]});
    if (records.empty()) problems.push_back({true, sources.front(), "the sources hold no question"});
    WarnBeyondPlayed(records.size(), target, problems);
    Report(problems, err);
    if (HasErrors(problems)) {
        err << target << ": not written, because of the errors above\n";
        return 1;
    }
    if (!WriteWholeFile(target, EncodeQuestionFile(records), err)) return 1;
    out << target << ": " << records.size() << " questions\n";
    return 0;
}

int List(const std::string& path, std::ostream& out, std::ostream& err) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes, err)) return 1;
    QuestionFile file = ReadQuestionFile(bytes, path);
    out << FormatQuestionSource(file.records, std::to_string(file.records.size()) + " questions listed from " + path);
    Report(file.problems, err);
    return HasErrors(file.problems) ? 1 : 0;
}

int Check(const std::string& path, std::ostream& out, std::ostream& err) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes, err)) return 1;
    QuestionFile file = ReadQuestionFile(bytes, path);
    WarnBeyondPlayed(file.records.size(), path, file.problems);
    Report(file.problems, err);
    std::size_t errors = 0;
    for (const Problem& p : file.problems) errors += p.error;
    out << path << ": " << file.records.size() << " questions, " << errors << " errors, "
        << file.problems.size() - errors << " warnings\n";
    return errors > 0 ? 1 : 0;
}

}  // namespace

int RunQuestionsTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        out << kUsage;
        return 0;
    }
    if (!args.empty() && args[0] == "build") return Build(args, out, err);
    if (args.size() == 2 && args[0] == "list") return List(args[1], out, err);
    if (args.size() == 2 && args[0] == "check") return Check(args[1], out, err);
    err << kUsage;
    return 2;
}
