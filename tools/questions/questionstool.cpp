/*
 * Runs the build, list, check and import commands and turns their outcome into an exit code.
 * RunQuestionsTool picks the command; build, check and import then parse their options before they
 * read any file, so a wrong command line gives 2 before work starts. Build and check gather their
 * inputs in a Collection, where repeated questions can be found across files, while import passes
 * foreign questions to a QuestionImporter. Problems are collected as data and printed to err, and
 * build and import write their output only after the errors have been looked at.
 */
#include "tools/questions/questionstool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/replacefile.h"
#include "platform/safefile.h"
#include "tools/common/plural.h"
#include "tools/common/version.h"
#include "tools/questions/questioncheck.h"
#include "tools/questions/questionimport.h"
#include "tools/questions/questionorder.h"
#include "tools/questions/questionsource.h"

namespace {

// The limits and defaults named here are plain text, not taken from the constants in the code, so
// a change to either must be made in both places.
constexpr const char* kUsage =
    "Usage: tbqquestions COMMAND ...\n"
    "Makes and checks the trivia door's question file (TBQUOMBL.DAT).\n"
    "\n"
    "  build SOURCE... -o FILE [--order mixed|file] [--seed N]\n"
    "        turn question sources (UTF-8 text) into a question file; nothing is\n"
    "        written when a source has an error. The mixed order (the default)\n"
    "        deals the categories in turn, each keeping its own order; the file\n"
    "        order keeps the sources' order. The seed moves the categories' turns.\n"
    "  list FILE\n"
    "        print a question file as source text; building that text gives the\n"
    "        same file again\n"
    "  check FILE...\n"
    "        report every problem of question files and sources, and every\n"
    "        question asked twice among them\n"
    "  import FILE... [-o SOURCE] [--seed N]\n"
    "        turn questions in Open Trivia Database JSON or in CSV (question, four\n"
    "        answers, the right one as 1 to 4, A to D or its text, a category if\n"
    "        wanted) into a source to review and build (on standard output\n"
    "        without -o); each question that cannot be taken is named with its\n"
    "        line and the reason. The seed deals the right answers' places.\n"
    "  --help\n"
    "        show this text\n"
    "  --version\n"
    "        show the program's version\n"
    "\n"
    "A source holds one question per block, blocks separated by blank lines:\n"
    "one or two question lines (at most 60 characters each), then four answers\n"
    "(at most 30 characters each), the right one marked with a leading \"*\".\n"
    "Lines beginning with \"#\" are comments; \"# category: NAME\" names the\n"
    "category of the questions after it (else it is the source's file name).\n"
    "A text between double quotes is taken exactly, blanks and all.\n"
    "Characters must exist in code page 437.\n"
    "\n"
    "Problems name the source line or the record (counted from 1). Errors give\n"
    "exit code 1, a wrong command line 2; warnings (such as a repeated question)\n"
    "leave the exit code at 0.\n";

// The door's question index is 16 bits: it plays the first 32768 records.
constexpr std::size_t kRecordsPlayed = 32768;
// Far beyond the questions the door plays, in any source's form.
constexpr std::size_t kMaxSourceBytes = 256 * 1024 * 1024;

// A warning and not an error, so a build still writes the file. 32768 questions pass silently;
// 32769 bring the message.
void WarnBeyondPlayed(std::size_t records, const std::string& place, std::vector<Problem>& problems) {
    if (records > kRecordsPlayed)
        problems.push_back(
            {false, place,
             Counted(records, "question") + ": the door plays only the first " + std::to_string(kRecordsPlayed)});
}

// Compares device and inode instead of names, so "a.txt", "./a.txt" and a link to it all count as
// one file. If either path cannot be looked up the answer is no, which lets a new output name
// through.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The files are the user's own, named on the command line: a link to one
// is followed, but what it leads to must be a file.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::ostream& err) {
    host::FileText file = host::ReadFileWhole(path, kMaxSourceBytes, host::LinkRule::Through);
    // On failure bytes is left as it was and the reason has been printed, so callers only have to
    // return their exit code.
    if (!file.read) {
        err << file.why << "\n";
        return false;
    }
    bytes = std::move(file.text);
    return true;
}

// Written beside the target and renamed over it, so a failed write never
// leaves a half file where the door looks for its questions. Only a
// regular file that may be written, or a new name, is replaced: not a
// link, a FIFO, a device or a read-only file.
bool WriteWholeFile(const std::string& path, std::string_view bytes, std::ostream& err) {
    // An empty string means success; anything else is the reason for the failure.
    std::string failure = host::ReplaceFileWith(path, bytes, host::LinkRule::Refuse);
    if (failure.empty()) return true;
    err << failure << ": not written\n";
    return false;
}

void Report(const std::vector<Problem>& problems, std::ostream& err) {
    for (const Problem& p : problems) err << FormatProblem(p) << "\n";
}

// The files and options of one command. Every option takes one value and
// may be given once; "--help" aside, anything else beginning with "--" is a
// mistake.
struct CommandLine {
    std::vector<std::string> files;
    std::map<std::string, std::string> options;

    // An option given with an empty value returns that empty value, not the fallback. For "-o" the
    // callers treat this the same as leaving it out.
    std::string Option(const std::string& name, const std::string& otherwise = "") const {
        auto it = options.find(name);
        return it == options.end() ? otherwise : it->second;
    }
};

// args[0] must be the command's name; it is used in the messages. "build a.txt -o out.dat" gives
// files = {a.txt} and options["-o"] = out.dat. After a false the message is already printed and
// line may be partly filled.
bool ParseCommandLine(const std::vector<std::string>& args, const std::vector<std::string>& known, CommandLine& line,
                      std::ostream& err) {
    const std::string& command = args[0];
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool option = std::find(known.begin(), known.end(), arg) != known.end();
        // A lone "-" passes as a file name. Anything longer that begins with a dash is refused
        // here unless the command knows it.
        if (!option && arg.size() > 1 && arg[0] == '-') {
            err << command << ": unknown option \"" << arg << "\"\n";
            return false;
        }
        if (!option) {
            line.files.push_back(arg);
        } else if (i + 1 < args.size() && !line.options.count(arg)) {
            // Stepping i past the value keeps it from being read as a file or an option in the
            // next round, even when it begins with a dash.
            line.options[arg] = args[++i];
        } else {
            err << command << ": \"" << arg << "\" takes one value, once\n";
            return false;
        }
    }
    return true;
}

// An output that would replace one of the command's own inputs.
bool OutputIsAnInput(const CommandLine& line, const std::string& command, const std::string& inputs,
                     std::ostream& err) {
    // True means the command must stop, and the message is already printed. Without "-o" the
    // target is empty and nothing can clash.
    std::string target = line.Option("-o");
    for (const std::string& input : line.files) {
        if (!target.empty() && SameFile(input, target)) {
            err << command << ": the output " << target << " is one of the " << inputs << "\n";
            return true;
        }
    }
    return false;
}

// Sets seed only when it returns true, or callers would go on with an unset number. The whole text
// must be used up: "12x" stops early, "-1" and " 7" do not start, and a number past 64 bits is out
// of range, so all four fail.
bool ParseSeed(const CommandLine& line, std::uint64_t& seed, std::ostream& err) {
    std::string text = line.Option("--seed", "0");
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
    if (ec == std::errc() && end == text.data() + text.size()) return true;
    err << "\"--seed\" takes a whole number from 0 to 18446744073709551615, not \"" << text << "\"\n";
    return false;
}

// The questions of every file named on a command line, with their places
// for messages and their categories, and the problems found in each file.
struct Collection {
    // records, places, categories and fileOf run in parallel: entry i of each belongs to the same
    // question, so whatever adds a question must push to all four. fileOf holds an index into
    // problems, which follows the order of the command line.
    std::vector<QuestionRecord> records;
    std::vector<std::string> places, categories;
    std::vector<std::size_t> fileOf;
    std::vector<std::vector<Problem>> problems;  // one list per file
};

// A question file has length bytes from 0 to 30 before its answers, so it
// always holds control bytes that a text source never has.
bool LooksLikeQuestionFile(std::string_view bytes) {
    return bytes.empty() || std::any_of(bytes.begin(), bytes.end(), [](char c) {
               // Where char is signed, the bytes of a UTF-8 letter would be negative and pass for
               // control bytes without this cast.
               auto byte = static_cast<unsigned char>(c);
               return byte < 0x20 && c != '\t' && c != '\n' && c != '\r';
           });
}

// The first record tells a question file: its answers' length bytes are
// control bytes. A file that cannot be opened here is no question file;
// the write says what is wrong with it.
bool HoldsAQuestionFile(const std::string& path) {
    std::string why;
    int fd = host::OpenFileToRead(path, host::LinkRule::Through, why);
    if (fd < 0) return false;
    char record[kQuestionRecordSize];
    ssize_t got = read(fd, record, sizeof record);
    close(fd);
    // LooksLikeQuestionFile says yes to no bytes at all, so the test for got > 0 is what lets
    // import replace an empty file. It also covers a failed read.
    return got > 0 && LooksLikeQuestionFile({record, static_cast<std::size_t>(got)});
}

void AddSource(Collection& all, const std::string& path, std::string_view text) {
    QuestionSource source = ParseQuestionSource(text, path);
    // The file's problem list goes in before its questions, because fileOf takes the index of the
    // last list.
    all.problems.push_back(source.problems);
    for (const SourceQuestion& q : source.questions) {
        all.records.push_back(q.record);
        all.places.push_back(path + ":" + std::to_string(q.lines[0]));
        all.categories.push_back(q.category);
        all.fileOf.push_back(all.problems.size() - 1);
    }
}

void AddQuestionFile(Collection& all, const std::string& path, std::string_view bytes) {
    QuestionFile file = ReadQuestionFile(bytes, path);
    all.problems.push_back(file.problems);
    for (std::size_t r = 0; r < file.records.size(); ++r) {
        all.records.push_back(file.records[r]);
        all.places.push_back(path + ": record " + std::to_string(r + 1));
        // A question file carries no categories, so its path fills the slot and keeps the lists
        // parallel.
        all.categories.push_back(path);
        all.fileOf.push_back(all.problems.size() - 1);
    }
}

// Questions asked twice anywhere in the collection, reported at the later
// place. A question file reports its own repeats as it is read.
void FindRepeats(Collection& all, const std::vector<bool>& reportsOwnRepeats) {
    for (auto [later, earlier] : FindDuplicateQuestions(all.records)) {
        std::size_t file = all.fileOf[later];
        // Skips only pairs within one file that has already reported them. A pair that spans two
        // files is still reported, even when both are question files.
        if (file == all.fileOf[earlier] && reportsOwnRepeats[file]) continue;
        all.problems[file].push_back({false, all.places[later], "asks the same question as " + all.places[earlier]});
    }
}

// The order matters: command line checks, reading, checks over all questions together, and only
// then ordering, encoding and writing. Every return before WriteWholeFile leaves the target
// untouched.
int Build(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine line;
    if (!ParseCommandLine(args, {"-o", "--order", "--seed"}, line, err)) return 2;
    std::string target = line.Option("-o"), order = line.Option("--order", "mixed");
    std::uint64_t seed;
    if (line.files.empty() || target.empty()) {
        err << "build: needs at least one source and \"-o FILE\"\n";
        return 2;
    }
    if (OutputIsAnInput(line, "build", "sources", err)) return 2;
    if (order != "mixed" && order != "file") {
        err << "build: \"--order\" is \"mixed\" or \"file\", not \"" << order << "\"\n";
        return 2;
    }
    if (!ParseSeed(line, seed, err)) return 2;

    Collection all;
    for (const std::string& path : line.files) {
        std::string text;
        if (!ReadWholeFile(path, text, err)) return 1;
        AddSource(all, path, text);
    }
    // Sources do not report their own repeats, so no file is marked as doing so and pairs within
    // one source are reported too.
    FindRepeats(all, std::vector<bool>(line.files.size(), false));
    std::vector<Problem> problems;
    for (const auto& fileProblems : all.problems)
        problems.insert(problems.end(), fileProblems.begin(), fileProblems.end());
    // Makes an empty result an error, so that an existing question file is not replaced by one
    // without questions.
    if (all.records.empty()) problems.push_back({true, line.files.front(), "the sources hold no question"});
    WarnBeyondPlayed(all.records.size(), target, problems);
    Report(problems, err);
    if (HasErrors(problems)) {
        err << target << ": not written, because of the errors above\n";
        return 1;
    }
    std::vector<QuestionRecord> records = all.records;
    if (order == "mixed") {
        std::vector<std::size_t> mixed = MixedOrder(all.categories, seed);
        // mixed[i] is the source position of the question to write at place i: {2, 0, 1} writes
        // the third question first. Reading from all.records, not from records, keeps an entry
        // from being overwritten before it is used.
        for (std::size_t i = 0; i < mixed.size(); ++i) records[i] = all.records[mixed[i]];
    }
    std::vector<std::uint8_t> bytes = EncodeQuestionFile(records);
    if (!WriteWholeFile(target, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, err)) return 1;
    out << target << ": " << Counted(records.size(), "question") << "\n";
    return 0;
}

// The records that could be read are printed even when the file has errors. Problems go to err, so
// out holds nothing but source text and can be redirected to a file.
int List(const std::string& path, std::ostream& out, std::ostream& err) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes, err)) return 1;
    QuestionFile file = ReadQuestionFile(bytes, path);
    out << FormatQuestionSource(file.records, Counted(file.records.size(), "question") + " listed from " + path);
    Report(file.problems, err);
    return HasErrors(file.problems) ? 1 : 0;
}

std::string Tally(std::size_t questions, const std::vector<Problem>& problems) {
    std::size_t errors = 0;
    // An error adds 1 and a warning 0, so the rest are warnings: three problems with one error
    // give 1 error and 2 warnings.
    for (const Problem& p : problems) errors += p.error;
    return Counted(questions, "question") + ", " + Counted(errors, "error") + ", " +
           Counted(problems.size() - errors, "warning");
}

// Question files and sources alike, and the questions repeated across them.
int Check(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine line;
    // With no known options, any argument that begins with a dash and is longer than that is
    // refused.
    if (!ParseCommandLine(args, {}, line, err)) return 2;
    if (line.files.empty()) {
        err << "check: needs at least one question file or source\n";
        return 2;
    }
    Collection all;
    std::vector<bool> questionFiles;
    for (const std::string& path : line.files) {
        std::string bytes;
        if (!ReadWholeFile(path, bytes, err)) return 1;
        // The contents decide the kind, not the file's name, and both kinds may be mixed in one
        // run.
        questionFiles.push_back(LooksLikeQuestionFile(bytes));
        if (questionFiles.back())
            AddQuestionFile(all, path, bytes);
        else
            AddSource(all, path, bytes);
    }
    // Has to run before the printing loop, since it adds to the lists that are reported and
    // tallied there.
    FindRepeats(all, questionFiles);
    // Only question files are measured, each by its own count; for sources, build measures the
    // total it is about to write.
    for (std::size_t f = 0; f < line.files.size(); ++f)
        if (questionFiles[f])
            WarnBeyondPlayed(std::count(all.fileOf.begin(), all.fileOf.end(), f), line.files[f], all.problems[f]);
    std::vector<Problem> everything;
    for (std::size_t f = 0; f < line.files.size(); ++f) {
        const std::vector<Problem>& problems = all.problems[f];
        Report(problems, err);
        out << line.files[f] << ": " << Tally(std::count(all.fileOf.begin(), all.fileOf.end(), f), problems) << "\n";
        everything.insert(everything.end(), problems.begin(), problems.end());
    }
    if (line.files.size() > 1)
        out << "all " << Counted(line.files.size(), "file") << ": " << Tally(all.records.size(), everything) << "\n";
    return HasErrors(everything) ? 1 : 0;
}

// Open Trivia Database JSON begins with a list or an object; anything else
// is taken for CSV.
bool LooksLikeJson(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // The byte order mark is gone by now, or it would be taken for the first character. A text of
    // blanks alone finds none and goes to the CSV reader.
    std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && (text[first] == '{' || text[first] == '[');
}

// Questions reach the importer while the files are read, but the source text is made only in
// Finish, after every file has been read without an error. One bad file therefore stops the whole
// import.
int Import(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine line;
    if (!ParseCommandLine(args, {"-o", "--seed"}, line, err)) return 2;
    std::uint64_t seed;
    if (line.files.empty()) {
        err << "import: needs at least one file to import\n";
        return 2;
    }
    if (OutputIsAnInput(line, "import", "files to import", err) || !ParseSeed(line, seed, err)) return 2;
    if (HoldsAQuestionFile(line.Option("-o"))) {
        err << "import: the output " << line.Option("-o")
            << " is a question file; import writes a source to review and build: name another file\n";
        return 2;
    }

    // One file's text at a time, and of its questions only those taken.
    QuestionImporter importer(line.files);
    std::vector<Problem> problems;
    for (std::size_t f = 0; f < line.files.size(); ++f) {
        const std::string& path = line.files[f];
        std::string text;
        if (!ReadWholeFile(path, text, err)) return 1;
        std::vector<Problem> found;
        if (LooksLikeJson(text)) {
            ForeignFile file = ReadOpenTriviaJson(text, path);
            for (const ForeignQuestion& q : file.questions) importer.Add(q, f);
            found = std::move(file.problems);
        } else {
            // The CSV reader hands over each question as it goes, whereas the JSON reader returns
            // a list that is freed before the next file is read.
            found = ReadQuestionCsv(text, path, [&](const ForeignQuestion& q) { importer.Add(q, f); });
        }
        problems.insert(problems.end(), found.begin(), found.end());
    }
    if (HasErrors(problems)) {
        Report(problems, err);
        err << "import: nothing written, because of the errors above\n";
        return 1;
    }
    ImportedSource source = importer.Finish(seed);
    Report(source.problems, err);
    if (source.taken == 0) {
        err << "import: no question could be taken, so nothing is written\n";
        return 1;
    }
    std::string target = line.Option("-o");
    std::string tally = Counted(source.taken, "question") + " imported, " + std::to_string(source.skipped) +
                        " skipped\n";
    // When the source itself goes to out, the tally goes to err, so redirected output stays a
    // source that can be built.
    if (target.empty()) {
        out << source.text;
        err << tally;
    } else {
        if (!WriteWholeFile(target, source.text, err)) return 1;
        out << target << ": " << tally;
    }
    return 0;
}

}  // namespace

int RunQuestionsTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (PrintedVersion(args, "tbqquestions", out)) return 0;
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        out << kUsage;
        return 0;
    }
    if (!args.empty() && args[0] == "build") return Build(args, out, err);
    // Takes exactly one file; with any other count the call falls through to the usage text and
    // exit code 2.
    if (args.size() == 2 && args[0] == "list") return List(args[1], out, err);
    if (!args.empty() && args[0] == "check") return Check(args, out, err);
    if (!args.empty() && args[0] == "import") return Import(args, out, err);
    err << kUsage;
    return 2;
}
