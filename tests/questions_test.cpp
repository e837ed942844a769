// The question record codec, the question-file tool and the bundled questions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "game/questionrecord.h"
#include "platform/cp437.h"
#include "tools/questions/cp437text.h"
#include "tools/questions/questioncheck.h"
#include "tools/questions/questionimport.h"
#include "tools/questions/questionorder.h"
#include "tools/questions/questionsource.h"
#include "tools/questions/questionstool.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(TBQ_SOURCE_DIR) / "tests/fixtures/questions";

// Needs at least four answers, as they are indexed without a check. The right answer is the
// character '1' to '4', not an index. Nothing is validated, so tests can also build records that a
// check would refuse.
QuestionRecord MakeRecord(std::string_view line1, std::string_view line2, std::vector<std::string_view> answers,
                          char right) {
    QuestionRecord record;
    record.QuestionLines[0] = line1;
    record.QuestionLines[1] = line2;
    for (int i = 0; i < 4; ++i) record.Answers[i] = answers[i];
    record.CorrectAnswer = right;
    return record;
}

// A record that passes every check, used as the base that other tests spoil. The lone backslash is
// the marker that leaves the second question line out, and '2' points at "Four".
QuestionRecord Valid() { return MakeRecord("What is two and two?", "\\", {"Three", "Four", "Five", "Six"}, '2'); }

// Every byte, counted or not: decoding keeps the bytes past a text's length.
bool SameBytes(const QuestionRecord& a, const QuestionRecord& b) {
    // Compares the whole character array and not just the counted part, so two texts that read
    // alike but differ behind their length are unequal.
    auto same = [](const auto& x, const auto& y) {
        return x.length == y.length && std::memcmp(x.chars, y.chars, sizeof x.chars) == 0;
    };
    for (int i = 0; i < 2; ++i)
        if (!same(a.QuestionLines[i], b.QuestionLines[i])) return false;
    for (int i = 0; i < 4; ++i)
        if (!same(a.Answers[i], b.Answers[i])) return false;
    return a.CorrectAnswer == b.CorrectAnswer;
}

// The records as a question file's content. As a string it can be spoiled byte by byte, compared
// with a file read from disk, or used as a map key for a single record.
std::string Bytes(const std::vector<QuestionRecord>& records) {
    std::vector<std::uint8_t> bytes = EncodeQuestionFile(records);
    return std::string(bytes.begin(), bytes.end());
}

// Binary mode keeps each byte as it is. A file that cannot be opened gives "", so tests that
// compare two files check the tool's exit code first.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The stream is a temporary that is closed at the end of the
// statement, so the bytes are on their way to the file before the tool is run on it.
void WriteFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The problems as "PLACE: error: MESSAGE" lines, in the order they were found.
std::vector<std::string> Lines(const std::vector<Problem>& problems) {
    std::vector<std::string> lines;
    for (const Problem& p : problems) lines.push_back(FormatProblem(p));
    return lines;
}

bool AnyContains(const std::vector<std::string>& lines, const std::string& fragment) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(fragment) != l.npos; });
}

struct ToolRun {
    int code;
    std::string out, err;
};

// Gives each test an empty directory of its own and two ways to run the tool: Run calls it inside
// the test process and captures both streams, RunBinary starts the built program through the shell
// and leaves its streams in files there.
class QuestionTool : public ::testing::Test {
   protected:
    void SetUp() override {
        // The process id and the test's name together keep tests that run at the same time apart.
        // The directory is removed before it is made, because an earlier run that ended early may
        // have left one under the same name.
        dir_ = fs::temp_directory_path() / ("tbq_questions_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The arguments begin with the command, such as "build"; the program's name is not among them.
    // An empty list is therefore a call without any command.
    ToolRun Run(std::vector<std::string> args) {
        std::ostringstream out, err;
        int code = RunQuestionsTool(args, out, err);
        return {code, out.str(), err.str()};
    }
    // The installed program itself, for what only a real process shows: exit status and streams.
    int RunBinary(const std::string& args, const std::string& outFile, const std::string& errFile) {
        // The arguments go to the shell as they are, so a caller must quote each path in them. The
        // names for the two output files are bare names inside the test's directory and are quoted
        // here.
        std::string command = std::string("\"") + TBQ_QUESTIONS_TOOL + "\" " + args + " >\"" + Path(outFile) +
                              "\" 2>\"" + Path(errFile) + "\"";
        int status = std::system(command.c_str());
        // std::system gives a wait status, from which the exit code has to be taken. Anything but
        // a normal exit becomes -1, which no test expects.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // Sorted, because a directory iterator promises no order. Tests compare the full list to show
    // that a refused build leaves no extra file behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// ---- The record codec ----

TEST(QuestionRecordCodec, FieldsLieAtTheirOffsetsAndUnusedBytesAreZero) {
    QuestionRecord record = MakeRecord("Q1", "Line two", {"a", "bb", "ccc", "dddd"}, '3');
    std::uint8_t bytes[kQuestionRecordSize];
    // The buffer starts out filled with 0xAA, so a byte that the encoder leaves untouched shows up
    // as non-zero in the check of the unused parts.
    std::memset(bytes, 0xAA, sizeof bytes);
    EncodeQuestionRecord(record, bytes);

    struct Field {
        std::size_t offset, width;
        std::string text;
    };
    // Each text is a length byte followed by its full width, so the offsets add up: 0 + 1 + 60 =
    // 61, 61 + 61 = 122, then steps of 31 to 153, 184 and 215. The last answer ends before 246,
    // where the right answer's digit makes the record 247 bytes long.
    const Field fields[] = {{0, 60, "Q1"},   {61, 60, "Line two"}, {122, 30, "a"},
                            {153, 30, "bb"}, {184, 30, "ccc"},     {215, 30, "dddd"}};
    for (const Field& f : fields) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(bytes[f.offset], f.text.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + f.offset + 1, f.text.size()), f.text);
        for (std::size_t i = f.text.size(); i < f.width; ++i) ASSERT_EQ(bytes[f.offset + 1 + i], 0) << i;
    }
    EXPECT_EQ(bytes[246], '3');
}

TEST(QuestionRecordCodec, DecodeGivesBackWhatEncodeWrote) {
    // The extremes of each field: texts that fill their width, empty texts, bytes above 0x7F, and
    // a right answer of '0'. The codec carries them all unchanged; judging them is left to the
    // check.
    const QuestionRecord records[] = {
        Valid(),
        MakeRecord(";", "\\", {"1", "2", "3", "4"}, '4'),
        MakeRecord(std::string(60, '\xC9'), std::string(60, 'x'),
                   {std::string(30, 'a'), std::string(30, '\x82'), "", "d"}, '1'),
        MakeRecord("", "", {"", "", "", ""}, '0'),
    };
    for (const QuestionRecord& record : records) {
        std::uint8_t bytes[kQuestionRecordSize];
        EncodeQuestionRecord(record, bytes);
        EXPECT_TRUE(SameBytes(DecodeQuestionRecord(bytes), record)) << record.QuestionLines[0].Str();
    }
}

TEST(QuestionRecordCodec, LengthBytesBeyondTheFieldGiveTheWholeField) {
    std::uint8_t bytes[kQuestionRecordSize];
    EncodeQuestionRecord(Valid(), bytes);
    // 255 is far beyond the first line's 60 characters, and 31 is just one beyond the answer's 30.
    // Both have to be cut to the width of the field, or a reader would run into the bytes that
    // follow.
    bytes[0] = 255;
    bytes[215] = 31;
    // Fills exactly 216 to 245, the last answer's text. The digit at 246 stays as it was, so
    // reading '2' below shows that the longer length did not pull it into the answer.
    std::memset(bytes + 216, 'z', 30);
    QuestionRecord record = DecodeQuestionRecord(bytes);
    EXPECT_EQ(record.QuestionLines[0].Length(), 60u);
    EXPECT_EQ(record.QuestionLines[0].View().substr(0, 20), "What is two and two?");
    EXPECT_EQ(record.Answers[3].View(), std::string(30, 'z'));
    EXPECT_EQ(record.CorrectAnswer, '2');
}

TEST(QuestionRecordCodec, MarkerSurvivesAZeroLength) {
    std::uint8_t bytes[kQuestionRecordSize];
    EncodeQuestionRecord(Valid(), bytes);
    // The length is set to zero while the first character becomes the marker. ShowOf still has to
    // see the marker, so decoding may not wipe or ignore the bytes behind a text's length.
    bytes[61] = 0;
    bytes[62] = ';';
    QuestionRecord record = DecodeQuestionRecord(bytes);
    EXPECT_EQ(record.QuestionLines[1].Length(), 0u);
    EXPECT_EQ(ShowOf(record.QuestionLines[1]), LineShow::Empty);
}

// ---- Code page 437 ----

TEST(Cp437Text, CharactersConvertBothWays) {
    struct Case {
        const char* utf8;
        unsigned char byte;
    };
    // One or more characters from each region of the code page. The last two, 0x01 and 0x7F, are
    // control codes as bytes, which is why the way back asks for glyphs: 0x7F must return as the
    // house sign and not as DEL.
    const Case cases[] = {
        {"A", 'A'},       {"~", '~'},       {"\u00C7", 0x80}, {"\u00FC", 0x81}, {"\u00E9", 0x82}, {"\u00C4", 0x8E},
        {"\u00C9", 0x90}, {"\u00F1", 0xA4}, {"\u00BF", 0xA8}, {"\u00BD", 0xAB}, {"\u2591", 0xB0}, {"\u2502", 0xB3},
        {"\u2557", 0xBB}, {"\u2554", 0xC9}, {"\u2550", 0xCD}, {"\u256C", 0xCE}, {"\u2588", 0xDB}, {"\u03B1", 0xE0},
        {"\u00DF", 0xE1}, {"\u03C0", 0xE3}, {"\u221E", 0xEC}, {"\u00B0", 0xF8}, {"\u00B2", 0xFD}, {"\u25A0", 0xFE},
        {"\u00A0", 0xFF}, {"\u263A", 0x01}, {"\u2302", 0x7F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        Cp437Text text = Utf8ToCp437(c.utf8);
        EXPECT_TRUE(text.problems.empty());
        EXPECT_EQ(text.bytes, std::string(1, static_cast<char>(c.byte)));
        EXPECT_EQ(Cp437ToUtf8(text.bytes, Cp437Controls::Glyphs), c.utf8);
    }
}

TEST(Cp437Text, EveryByteButZeroComesBack) {
    std::string all;
    // The counter is an int, since an unsigned char would wrap from 255 to 0 and never end the
    // loop. Together with the table above this shows that no two bytes share a character.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    Cp437Text back = Utf8ToCp437(Cp437ToUtf8(all, Cp437Controls::Glyphs));
    EXPECT_TRUE(back.problems.empty());
    EXPECT_EQ(back.bytes, all);
}

TEST(Cp437Text, NothingUnmappableOrBrokenPassesSilently) {
    struct Case {
        std::string utf8, kept, problem;
    };
    // What cannot be converted is dropped from the bytes and named as a problem. The last three
    // are broken in different ways: a lead byte with nothing after it, an overlong form of the
    // slash, and an encoded surrogate, which UTF-8 forbids. Columns count from 1, so the byte
    // after "caf" is at column 4.
    const Case cases[] = {
        {"a\u2014b", "ab", "U+2014 (\u2014) has no code page 437 character"},
        {"\u20AC5", "5", "U+20AC (\u20AC) has no code page 437"},
        {"it\u2019s", "its", "U+2019 (\u2019)"},
        {"\U0001F600", "", "U+1F600"},
        {"caf\xE9", "caf", "byte 0xE9 at column 4 is not valid UTF-8"},
        {"\xC0\xAF", "", "byte 0xC0 at column 1"},
        {"\xED\xA0\x80", "", "byte 0xED at column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        Cp437Text text = Utf8ToCp437(c.utf8);
        EXPECT_EQ(text.bytes, c.kept);
        ASSERT_FALSE(text.problems.empty());
        // Just the first problem is compared, so the table leaves open how many more are reported
        // for the remaining bytes of a broken sequence.
        EXPECT_NE(text.problems.front().find(c.problem), std::string::npos) << text.problems.front();
    }
}

// ---- The source format ----

TEST(QuestionSource, ReadsBlocksMarksAndQuotes) {
    QuestionSource source = ParseQuestionSource(ReadFile(kFixtures / "roundtrip.txt"), "roundtrip.txt");
    EXPECT_TRUE(source.problems.empty()) << ::testing::PrintToString(Lines(source.problems));
    ASSERT_EQ(source.questions.size(), 7u);

    const QuestionRecord& oneLine = source.questions[0].record;
    EXPECT_EQ(oneLine.QuestionLines[0].Byte(18), 0xC9);
    // The source gave one question line, and the parser supplies the backslash marker for the
    // second. An empty text would not do, since it is a different thing to the door than a line
    // left out.
    EXPECT_EQ(oneLine.QuestionLines[1].View(), "\\");
    EXPECT_EQ(oneLine.CorrectAnswer, '1');

    // Outer blanks, a leading # and a leading * arrive here as plain text, although the format
    // otherwise trims, skips or marks by them. The first answer begins with a star and yet the
    // third is the right one, so the star inside the text did not count as a mark.
    const QuestionRecord& quoted = source.questions[2].record;
    EXPECT_EQ(quoted.QuestionLines[0].View(), "  Two leading blanks and two trailing  ");
    EXPECT_EQ(quoted.QuestionLines[1].View(), "# not a comment");
    EXPECT_EQ(quoted.Answers[0].View(), "*starred but wrong");
    EXPECT_EQ(quoted.Answers[1].View(), "\"Yesterday\"");
    EXPECT_EQ(quoted.Answers[2].View(), "He said \"hi\" twice");
    EXPECT_EQ(quoted.CorrectAnswer, '3');

    EXPECT_EQ(source.questions[3].record.QuestionLines[0].Length(), 0u);
    EXPECT_EQ(source.questions[4].record.QuestionLines[0].View(), ";");
    EXPECT_EQ(source.questions[5].record.QuestionLines[0].View(), "\\");
    EXPECT_EQ(source.questions[5].record.CorrectAnswer, '3');
    EXPECT_EQ(source.questions[5].lines[kAnswerField + 2], 46);
    EXPECT_EQ(source.questions[6].record.QuestionLines[0].Length(), 60u);
    EXPECT_EQ(source.questions[6].record.Answers[1].View(), std::string(30, '\x8E'));
}

TEST(QuestionSource, ListingExpressesEveryValidRecord) {
    // Texts that look like syntax to the source format: outer blanks, a hash, a star, whole and
    // half quotes, the two markers, an empty line in either place, and fields filled to their
    // width with characters that take several bytes in UTF-8.
    const std::vector<QuestionRecord> records = {
        Valid(),
        MakeRecord("  padded  ", "#hash", {"*star", "\"quoted\"", "\"half", "  x"}, '4'),
        MakeRecord("", "Second line", {"a", "b", "c", "d"}, '1'),
        MakeRecord(";", "After an empty line", {"a", "b", "c", "d"}, '2'),
        MakeRecord("\\", "Only this shows", {"a", "b", "c", "d"}, '3'),
        MakeRecord("Both", "", {"a", "b", "c", "d"}, '3'),
        MakeRecord(std::string(60, '\xCD'), std::string(60, '\xE1'),
                   {std::string(30, '\xB0'), std::string(30, '\xFF'), "\xAB\xBB", "\x9B\x9C"}, '1'),
    };
    // The listing is expected to express valid records, so each one is checked first. A record
    // that fails here is a mistake in the table and not in the formatter.
    for (const QuestionRecord& record : records) ASSERT_TRUE(CheckRecord(record).empty());
    std::string listing = FormatQuestionSource(records, "test");
    QuestionSource back = ParseQuestionSource(listing, "listing");
    EXPECT_TRUE(back.problems.empty()) << ::testing::PrintToString(Lines(back.problems));
    std::vector<QuestionRecord> parsed;
    for (const SourceQuestion& q : back.questions) parsed.push_back(q.record);
    // Comparing the encoded files covers the number of records, their order and each byte in them
    // at once.
    EXPECT_EQ(Bytes(parsed), Bytes(records)) << listing;
}

TEST(QuestionSource, ReportsEveryProblemAtItsLine) {
    QuestionSource source = ParseQuestionSource(ReadFile(kFixtures / "errors.txt"), "errors.txt");
    const std::vector<std::string> expected = {
        "errors.txt:3: error: question line is 66 characters long; at most 60 fit",
        "errors.txt:10: error: answer is 43 characters long; at most 30 fit",
        "errors.txt:15: error: no answer is marked right",
        "errors.txt:21: error: 2 answers are marked right",
        "errors.txt:27: error: U+2014 (\u2014) has no code page 437 character",
        "errors.txt:33: error: a question needs one or two question lines and four answers; this one has 4",
        "errors.txt:38: error: the question shows no text",
        "errors.txt:45: error: question line 1 begins with \"\\\", which leaves the line out",
        "errors.txt:45: error: the question shows no text",
        "errors.txt:53: error: answer 2 is empty",
        "errors.txt:57: error: question line 1 holds the control code 0x01 (the PC draws it as U+263A",
        "errors.txt:63: error: only an answer can be marked right",
    };
    std::vector<std::string> lines = Lines(source.problems);
    // An assertion, because the loop below indexes the found lines by the expected ones. Each is
    // compared just as far as the expected text goes, which lets some entries stop before the end
    // of the message.
    ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i].substr(0, expected[i].size()), expected[i]) << lines[i];
}

TEST(QuestionSource, LimitsCountCharactersAfterConversion) {
    std::string source = "Q\n* " + std::string(15, 'x');
    for (int i = 0; i < 15; ++i) source += "\u00E9";  // 30 characters, 45 bytes of UTF-8
    source += "\n  b\n  c\n  d\n";
    EXPECT_TRUE(ParseQuestionSource(source, "s").problems.empty());
}

TEST(QuestionSource, CategoryLinesNameTheCategoryOfWhatFollows) {
    std::string text;
    for (const char* part :
         {"# Not a category line\n", "Q1?\n* a\n  b\n  c\n  d\n\n", "#  CATEGORY:  Old maps \n",
          "Q2?\n* a\n  b\n# category: late\n  c\n  d\n\n", "# category:\n", "Q3?\n* a\n  b\n  c\n  d\n"})
        text += part;
    // The name is given with directories, to show that the category of a question before any
    // category line is the bare "world", without path or extension.
    QuestionSource source = ParseQuestionSource(text, "some/dir/world.txt");
    ASSERT_EQ(source.questions.size(), 3u);
    EXPECT_EQ(source.questions[0].category, "world");
    EXPECT_EQ(source.questions[1].category, "Old maps");  // a block's category is the one where it begins
    // The "late" line stood inside the second block, so it takes effect from the third. The
    // category line without a name is reported but changes nothing, or this would be empty or
    // "world".
    EXPECT_EQ(source.questions[2].category, "late");
    // Seven lines for the comment, the first block and its blank, then the "Old maps" line and the
    // second block with a line inside it, up to the blank at 15, put the nameless category line at
    // 16.
    EXPECT_EQ(Lines(source.problems),
              std::vector<std::string>{"some/dir/world.txt:16: error: \"# category:\" needs a name after it"});
}

// ---- The order of a build ----

// Categories named "A", "B", ... with the given numbers of questions, in source order.
std::vector<std::string> CategoriesOfSizes(const std::vector<int>& sizes) {
    // Sizes of 2 and 1 give A, A, B. A question is known by its index in this list, which is also
    // what MixedOrder returns.
    std::vector<std::string> categories;
    for (std::size_t c = 0; c < sizes.size(); ++c)
        categories.insert(categories.end(), sizes[c], std::string(1, static_cast<char>('A' + c)));
    return categories;
}

// Counts each place where a question has the category of the one before it, so three in a row
// count as two. The count starts at the second entry, and an empty or single list gives 0.
std::size_t SameCategoryNeighbours(const std::vector<std::string>& dealt) {
    std::size_t pairs = 0;
    for (std::size_t i = 1; i < dealt.size(); ++i) pairs += dealt[i] == dealt[i - 1];
    return pairs;
}

// The pairs that no order avoids: the largest category needs one other
// question between each two of its own.
std::size_t UnavoidableNeighbours(const std::vector<std::string>& categories) {
    std::map<std::string, std::size_t> counts;
    std::size_t largest = 0;
    for (const std::string& c : categories) largest = std::max(largest, ++counts[c]);
    // With sizes 6, 3 and 1 the largest needs five others between its own, but there are four, so
    // one pair stays: 2 * 6 - 10 - 1 = 1. With 5, 3 and 2 it fits, as 10 is not above 11. The
    // comparison comes first because the subtraction is unsigned and would wrap.
    return 2 * largest > categories.size() + 1 ? 2 * largest - categories.size() - 1 : 0;
}

TEST(QuestionOrder, DealsThreeCategoriesOfUnequalSizeInTurn) {
    struct Case {
        std::vector<int> sizes;
        std::size_t neighbours;
    };
    // The first row can be dealt without any neighbours, even where one category makes up half of
    // the file. In the second row one category has more than half, so some pairs are bound to
    // remain.
    const Case cases[] = {
        {{5, 3, 2}, 0}, {{2, 3, 5}, 0}, {{7, 6, 1}, 0},  {{14, 9, 4}, 0},
        {{6, 3, 1}, 1}, {{9, 2, 1}, 5}, {{12, 7, 2}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> categories = CategoriesOfSizes(c.sizes);
        // Checks the table against the formula that the starter set's test relies on, so that the
        // two cannot drift apart.
        ASSERT_EQ(UnavoidableNeighbours(categories), c.neighbours);
        for (std::uint64_t seed : {0u, 1u, 4242u}) {
            SCOPED_TRACE(::testing::PrintToString(c.sizes) + " seed " + std::to_string(seed));
            std::vector<std::size_t> order = MixedOrder(categories, seed);
            std::vector<std::string> dealt;
            std::map<std::string, std::size_t> lastOf;
            for (std::size_t i : order) {
                ASSERT_LT(i, categories.size());
                // On a category's first question try_emplace stores its index and there is nothing
                // to compare. From then on it finds the index of the previous one, which has to be
                // smaller, and the line after the check moves it forward.
                auto [it, fresh] = lastOf.try_emplace(categories[i], i);
                if (!fresh) {
                    EXPECT_GT(i, it->second) << "a category keeps its own order";
                }
                it->second = i;
                dealt.push_back(categories[i]);
            }
            // Sorted, the order has to read 0, 1, 2 and so on. An index dealt twice, or one left
            // out between others, shifts the rest and fails at that place.
            std::vector<std::size_t> sorted = order;
            std::sort(sorted.begin(), sorted.end());
            for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i) << "each question once";
            EXPECT_EQ(SameCategoryNeighbours(dealt), c.neighbours) << ::testing::PrintToString(dealt);
            // Spread over the whole file: at every point each category has had
            // about its share of the turns so far, not its questions all at the start.
            std::map<std::string, double> seen;
            for (std::size_t p = 0; p < dealt.size(); ++p) {
                seen[dealt[p]] += 1;
                for (std::size_t k = 0; k < c.sizes.size(); ++k) {
                    // With sizes 5, 3 and 2 the share of A after four turns is 5 * 4 / 10 = 2, so
                    // one, two or three of its questions may have been dealt by then. Dealing all
                    // five at the start would fail at the fourth turn, with 4 against 2.
                    double share = static_cast<double>(c.sizes[k]) * static_cast<double>(p + 1) /
                                   static_cast<double>(dealt.size());
                    EXPECT_LT(std::abs(seen[std::string(1, static_cast<char>('A' + k))] - share), 1.5)
                        << "after " << p + 1 << ": " << ::testing::PrintToString(dealt);
                }
            }
        }
    }
}

TEST(QuestionOrder, TheSeedAloneDecidesTheOrder) {
    std::vector<std::string> categories = CategoriesOfSizes({4, 4, 4, 3});
    // Reversing the sources changes which index belongs to which category. That is why the
    // comparison further down is between the dealt names and not between the indexes.
    std::vector<std::string> reversed(categories.rbegin(), categories.rend());
    std::set<std::vector<std::size_t>> orders;
    for (std::uint64_t seed = 0; seed < 10; ++seed) {
        std::vector<std::size_t> order = MixedOrder(categories, seed);
        EXPECT_EQ(MixedOrder(categories, seed), order);
        // The sources' order does not move the categories' turns.
        std::vector<std::string> dealt, dealtReversed;
        for (std::size_t i : order) dealt.push_back(categories[i]);
        for (std::size_t i : MixedOrder(reversed, seed)) dealtReversed.push_back(reversed[i]);
        EXPECT_EQ(dealtReversed, dealt);
        orders.insert(order);
    }
    // Asks for half of the ten seeds to give different orders and not for all, as two seeds may
    // well lead to the same one.
    EXPECT_GE(orders.size(), 5u);
}

// ---- Checking a question file ----

TEST(QuestionFileCheck, ReportsEachFaultWithItsRecord) {
    struct Case {
        const char* name;
        void (*spoil)(std::string& bytes);  // applied to record 2 of three, at offset 247
        std::string message;
    };
    // Record 2 starts at 247, and the second number is the field's offset inside the record, so
    // 247 + 184 is the length byte of answer 3. Its second question line is already left out, so
    // hiding the first one is enough to leave no text. The added bytes of the trailing case start
    // at 3 * 247 = 741.
    const Case cases[] = {
        {"question length", [](std::string& b) { b[247 + 0] = 61; },
         "record 2: error: question line 1 has the length byte 61, beyond its field of 60"},
        {"answer length", [](std::string& b) { b[247 + 184] = 200; },
         "record 2: error: answer 3 has the length byte 200, beyond its field of 30"},
        {"right answer 0", [](std::string& b) { b[247 + 246] = '0'; },
         "record 2: error: the right answer is byte 0x30, not a digit 1 to 4"},
        {"right answer 5", [](std::string& b) { b[247 + 246] = '5'; },
         "record 2: error: the right answer is byte 0x35"},
        {"both hidden", [](std::string& b) { b[247 + 1] = '\\'; }, "record 2: error: the question shows no text"},
        {"empty and hidden", [](std::string& b) { b[247 + 0] = 1, b[247 + 1] = ';'; },
         "record 2: error: the question shows no text"},
        {"marker hides text", [](std::string& b) { b[247 + 1] = ';'; },
         "record 2: error: question line 1 begins with \";\", which shows an empty line instead"},
        {"escape code", [](std::string& b) { b[247 + 123] = '\x1B'; },
         "record 2: error: answer 1 holds the control code 0x1B"},
        {"trailing part", [](std::string& b) { b += std::string(100, 'x'); },
         "byte 741: error: the file ends in 100 bytes, less than a whole 247-byte record"},
        {"repeated answer",
         [](std::string& b) {
             // Writes "Four" over "Five" as answer 3, whose text starts at 185 behind the length
             // byte at 184. Answer 2 is "Four" already, which makes the repeat.
             b[247 + 185] = 'F', b[247 + 186] = 'o', b[247 + 187] = 'u';
             b[247 + 188] = 'r', b[247 + 184] = 4;
         },
         "record 2: warning: answer 3 repeats answer 2"},
    };
    const std::string good = Bytes({MakeRecord("First", "\\", {"a", "b", "c", "d"}, '1'), Valid(),
                                    MakeRecord("Third", "\\", {"a", "b", "c", "d"}, '4')});
    // The unspoiled file must give no remark at all, or a case could pass on a message that was
    // there before its change.
    ASSERT_TRUE(ReadQuestionFile(good, "F").problems.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = good;
        c.spoil(bytes);
        QuestionFile file = ReadQuestionFile(bytes, "F");
        std::vector<std::string> lines = Lines(file.problems);
        EXPECT_TRUE(AnyContains(lines, "F: " + c.message)) << ::testing::PrintToString(lines);
        // A faulty record is still returned, and the trailing part is not counted as one. Record
        // numbers in messages therefore stay the same whatever is wrong in the file.
        EXPECT_EQ(file.records.size(), 3u);
    }
}

TEST(QuestionFileCheck, RepeatedQuestionsAreWarnings) {
    QuestionRecord again = MakeRecord("what is  TWO and two?", "\\", {"1", "2", "3", "4"}, '4');
    QuestionRecord split = MakeRecord("What is two,", "and two", {"1", "2", "3", "4"}, '4');
    QuestionRecord other = MakeRecord("What is two and twenty?", "\\", {"1", "2", "3", "4"}, '4');
    // Questions are compared without regard to case, repeated blanks, punctuation or where the
    // text is split over the two lines, and their answers do not matter. Record 4 asks about
    // twenty and is no repeat. Each repeat names the first record that asked, not the one just
    // before.
    QuestionFile file = ReadQuestionFile(Bytes({Valid(), Valid(), again, other, split}), "F");
    EXPECT_EQ(Lines(file.problems),
              (std::vector<std::string>{"F: record 2: warning: asks the same question as record 1",
                                        "F: record 3: warning: asks the same question as record 1",
                                        "F: record 5: warning: asks the same question as record 1"}));
    EXPECT_FALSE(HasErrors(file.problems));
}

TEST(QuestionFileCheck, FilesWithoutAWholeRecordAreErrors) {
    // Nothing at all, a single byte, and 246 bytes, which is one short of a record.
    for (std::size_t size : {0u, 1u, 246u}) {
        QuestionFile file = ReadQuestionFile(std::string(size, ' '), "F");
        EXPECT_TRUE(AnyContains(Lines(file.problems), "F: error: the file holds no whole question record")) << size;
    }
}

TEST(QuestionFileCheck, BytesTheDoorNeverShowsAreNoted) {
    std::string bytes = Bytes({Valid(), Valid()});
    // Answer 1 has its length byte at 122 and its text from 123. "Three" ends at 127, so offset
    // 130 lies behind the counted text but still inside the field, where the door does not show
    // it.
    bytes[247 + 130] = 'q';  // past the end of answer 1 of record 2
    QuestionFile file = ReadQuestionFile(bytes, "F");
    EXPECT_TRUE(AnyContains(Lines(file.problems), "F: record 2: warning: 1 record, this one, holds bytes"));
    EXPECT_FALSE(HasErrors(file.problems));
}

// ---- The tool's commands ----

TEST_F(QuestionTool, BuildListBuildGivesTheSameBytes) {
    ToolRun first = Run({"build", (kFixtures / "roundtrip.txt").string(), "-o", Path("a.dat")});
    ASSERT_EQ(first.code, 0) << first.err;
    ToolRun listed = Run({"list", Path("a.dat")});
    ASSERT_EQ(listed.code, 0) << listed.err;
    WriteFile(Path("a.txt"), listed.out);
    // The default mixed order can be used here because a listing is a single source: records carry
    // no category, so its questions share one, and a category keeps its own order.
    ToolRun second = Run({"build", Path("a.txt"), "-o", Path("b.dat")});
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(ReadFile(Path("a.dat")), ReadFile(Path("b.dat")));
    // Cuts off the first line, since the two listings are made from files with different names.
    // What is compared starts at the first line break; a listing without one would make substr
    // throw.
    auto body = [](const std::string& listing) { return listing.substr(listing.find('\n')); };
    EXPECT_EQ(body(Run({"list", Path("b.dat")}).out), body(listed.out));
    EXPECT_EQ(ReadFile(Path("a.dat")).size(), 7u * kQuestionRecordSize);
}

TEST_F(QuestionTool, BuildWithErrorsWritesNothing) {
    WriteFile(Path("old.dat"), "old");
    // One good source and one with errors, onto a file that exists. The good source must not be
    // built on its own, the old file has to keep its content, and the list of names shows that no
    // half-written file stays behind.
    ToolRun run = Run(
        {"build", (kFixtures / "roundtrip.txt").string(), (kFixtures / "errors.txt").string(), "-o", Path("old.dat")});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("errors.txt:27: error: U+2014"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("not written"), std::string::npos);
    EXPECT_EQ(ReadFile(Path("old.dat")), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"old.dat"});
}

TEST_F(QuestionTool, BuildWarnsOfRepeatsAcrossSources) {
    const std::string question = "Which is it?\n* a\n  b\n  c\n  d\n";
    WriteFile(Path("one.txt"), "# first\n" + question);
    WriteFile(Path("two.txt"), "\n\n" + question);
    ToolRun run = Run({"build", Path("one.txt"), Path("two.txt"), "-o", Path("q.dat")});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, Path("two.txt") + ":3: warning: asks the same question as " + Path("one.txt") + ":2\n");
    EXPECT_EQ(ReadFile(Path("q.dat")).size(), 2u * kQuestionRecordSize);
}

// Sources of numbered questions, "alpha 1?" and so on, one per category.
std::string NumberedSource(const std::string& name, int count) {
    // The heading is an ordinary comment and not a category line, so the questions take their
    // category from the file's name.
    std::string text = "# " + name + "\n";
    for (int i = 1; i <= count; ++i)
        text += "\n" + name + " " + std::to_string(i) + "?\n* right\n  wrong\n  other\n  fourth\n";
    return text;
}

TEST_F(QuestionTool, BuildDealsTheSourcesInTurnUnlessToldToKeepTheirOrder) {
    const std::vector<std::pair<std::string, int>> sources = {{"alpha", 6}, {"beta", 3}, {"gamma", 2}};
    std::vector<std::string> args = {"build"}, fileOrder;
    for (const auto& [name, count] : sources) {
        WriteFile(Path(name + ".txt"), NumberedSource(name, count));
        args.push_back(Path(name + ".txt"));
        for (int i = 1; i <= count; ++i) fileOrder.push_back(name + " " + std::to_string(i) + "?");
    }
    // Builds all three sources with the extra options and reads the result back, giving the first
    // line of each question in the order in which the door would meet them.
    auto build = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> command = args;
        command.push_back("-o");
        command.push_back(Path(out));
        command.insert(command.end(), extra.begin(), extra.end());
        ToolRun run = Run(command);
        EXPECT_EQ(run.code, 0) << run.err;
        std::vector<std::string> questions;
        for (const QuestionRecord& r : ReadQuestionFile(ReadFile(Path(out)), out).records)
            questions.push_back(r.QuestionLines[0].Str());
        return questions;
    };

    std::vector<std::string> mixed = build("mixed.dat", {});
    EXPECT_EQ(build("file.dat", {"--order", "file"}), fileOrder);
    // Spelling out the mixed order and seed 0 must give the same file as giving no option, which
    // pins down both defaults.
    EXPECT_EQ(build("again.dat", {"--order", "mixed", "--seed", "0"}), mixed);
    EXPECT_EQ(ReadFile(Path("again.dat")), ReadFile(Path("mixed.dat")));
    std::vector<std::string> categories;
    for (const std::string& q : mixed) categories.push_back(q.substr(0, q.find(' ')));
    // Alpha has 6 of the 11 questions and there are 5 others, just enough to put one between each
    // two of them, so no neighbours are allowed.
    EXPECT_EQ(SameCategoryNeighbours(categories), 0u) << ::testing::PrintToString(mixed);
    std::vector<std::string> sorted = mixed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, fileOrder);  // numbered below 10, so file order is sorted too

    std::vector<std::string> reseeded = build("seed.dat", {"--seed", "3"});
    // Another seed must change the order but not the content, so the reseeded list is sorted
    // before it is compared with the full set.
    EXPECT_NE(reseeded, mixed);
    std::sort(reseeded.begin(), reseeded.end());
    EXPECT_EQ(reseeded, fileOrder);
}

TEST_F(QuestionTool, CheckFindsRepeatsAcrossEverySource) {
    WriteFile(Path("one.txt"), "What's the capital of Peru?\n* Lima\n  Cusco\n  Quito\n  La Paz\n");
    // The first question differs from the one in one.txt by an apostrophe, case, blanks, the
    // question mark and a line break, and still counts as the same. The third is about a capital
    // too but asks something else. Counting lines, "rimac" is at 13, where it repeats the right
    // answer in lower case.
    WriteFile(Path("two.txt"),
              "# Another hand\n\nWhats the  CAPITAL\nof peru\n  Arequipa\n* Lima\n  Trujillo\n  Callao\n\n"
              "Which river flows through Lima?\n* Rimac\n  Amazon\n  rimac\n  Ucayali\n\n"
              "What is the capital of Peru's neighbour Chile?\n* Santiago\n  Lima\n  Quito\n  Bogota\n");
    ASSERT_EQ(Run({"build", Path("one.txt"), "-o", Path("one.dat")}).code, 0);

    ToolRun run = Run({"check", Path("one.txt"), Path("two.txt"), Path("one.dat")});
    EXPECT_EQ(run.code, 0);
    // The faults inside two.txt come before the repeats across files. A source is named by its
    // line and a question file by its record. The third file was built from the first, so its one
    // record repeats it.
    EXPECT_EQ(run.err, Path("two.txt") + ":13: warning: answer 3 repeats answer 1\n" + Path("two.txt") +
                           ":3: warning: asks the same question as " + Path("one.txt") + ":1\n" + Path("one.dat") +
                           ": record 1: warning: asks the same question as " + Path("one.txt") + ":1\n");
    // The totals are the sums of the three lines, 1 + 3 + 1 questions and 0 + 2 + 1 warnings. One
    // of a thing is written in the singular.
    EXPECT_EQ(run.out, Path("one.txt") + ": 1 question, 0 errors, 0 warnings\n" + Path("two.txt") +
                           ": 3 questions, 0 errors, 2 warnings\n" + Path("one.dat") +
                           ": 1 question, 0 errors, 1 warning\nall 3 files: 5 questions, 0 errors, 3 warnings\n");

    WriteFile(Path("bad.txt"), "Too few lines\n* a\n");
    EXPECT_EQ(Run({"check", Path("one.txt"), Path("bad.txt")}).code, 1);
}

TEST_F(QuestionTool, CommandLineMistakesExitWithTwo) {
    // Exit code 2 is for a command that cannot be carried out as written: no command or an unknown
    // one, no sources, no output or two of them, and options or values that do not exist. A seed
    // has no sign, so -1 is among them.
    const std::vector<std::vector<std::string>> mistakes = {{},
                                                            {"frobnicate"},
                                                            {"build", "-o", "x"},
                                                            {"build", "a.txt"},
                                                            {"build", "a.txt", "-o"},
                                                            {"build", "a", "-o", "x", "-o", "y"},
                                                            {"build", "a", "-o", "x", "--order", "random"},
                                                            {"build", "a", "-o", "x", "--seed", "-1"},
                                                            {"build", "a", "-o", "x", "--shuffle"},
                                                            {"list"},
                                                            {"check"}};
    for (const auto& args : mistakes) EXPECT_EQ(Run(args).code, 2) << ::testing::PrintToString(args);
    ToolRun help = Run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("build SOURCE... -o FILE"), std::string::npos);
    // The command is well formed here and the file is what fails, so the code is 1 and not 2.
    EXPECT_EQ(Run({"check", Path("missing.dat")}).code, 1);
}

TEST_F(QuestionTool, BuildReplacesOnlyARegularFileOrANewName) {
    const std::string source = (kFixtures / "roundtrip.txt").string();
    WriteFile(Path("victim"), "victim");
    fs::create_symlink(Path("victim"), Path("link.dat"));
    ASSERT_EQ(mkfifo(Path("fifo.dat").c_str(), 0644), 0);
    WriteFile(Path("readonly.dat"), "old");
    // Replacing a file by a rename needs write permission on its directory and not on the file, so
    // a read-only target is a case of its own that has to be refused as well.
    fs::permissions(Path("readonly.dat"), fs::perms::owner_read);
    fs::create_directory(Path("dir.dat"));
    for (const char* target : {"link.dat", "fifo.dat", "readonly.dat", "dir.dat"}) {
        ToolRun run = Run({"build", source, "-o", Path(target)});
        EXPECT_EQ(run.code, 1) << target;
        EXPECT_NE(run.err.find("not written"), std::string::npos) << run.err;
    }
    // It is not enough that the build fails. The link must still be a link with its target
    // unchanged, and the FIFO and the directory must not have been replaced by a regular file.
    EXPECT_EQ(ReadFile(Path("victim")), "victim");
    EXPECT_TRUE(fs::is_symlink(Path("link.dat")));
    EXPECT_TRUE(fs::is_fifo(Path("fifo.dat")));
    EXPECT_EQ(ReadFile(Path("readonly.dat")), "old");
    EXPECT_TRUE(fs::is_directory(Path("dir.dat")));
    // Its own source, by its name or another.
    WriteFile(Path("ok.txt"), ReadFile(source));
    // A hard link is the same file under another name, which a comparison of the two paths would
    // not notice. Building onto it would overwrite the source, so it is refused as a mistake in
    // the command, with 2.
    fs::create_hard_link(Path("ok.txt"), Path("same.txt"));
    for (const char* target : {"ok.txt", "same.txt"}) {
        ToolRun run = Run({"build", Path("ok.txt"), "-o", Path(target)});
        EXPECT_EQ(run.code, 2) << target;
        EXPECT_NE(run.err.find("is one of the sources"), std::string::npos) << run.err;
    }
    EXPECT_EQ(ReadFile(Path("ok.txt")), ReadFile(source));
    // The full list shows that none of the six refused builds left a file of its own in the
    // directory.
    EXPECT_EQ(Names(), (std::vector<std::string>{"dir.dat", "fifo.dat", "link.dat", "ok.txt", "readonly.dat",
                                                 "same.txt", "victim"}));
}

TEST_F(QuestionTool, ADirectoryIsNamedAsOne) {
    fs::create_directory(Path("dir"));
    // On Linux a directory can be opened for reading and fails only when it is read, so without a
    // check it could pass for an empty or damaged file. Each of the three commands has to give the
    // same plain message and nothing more.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"check", Path("dir")}, {"list", Path("dir")}, {"build", Path("dir"), "-o", Path("q.dat")}}) {
        ToolRun run = Run(args);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, Path("dir") + ": is a directory, not a file\n");
    }
}

TEST_F(QuestionTool, MoreRecordsThanTheDoorPlaysAreAWarning) {
    std::string text;
    // One question more than the 32768 the door plays. The number in each text keeps them from
    // being repeats of one another, which would fill the output with other warnings.
    for (int i = 0; i < 32769; ++i) text += "Question " + std::to_string(i) + "?\n* a\n  b\n  c\n  d\n\n";
    WriteFile(Path("many.txt"), text);
    const std::string warning = "warning: 32769 questions: the door plays only the first 32768";
    ToolRun built = Run({"build", Path("many.txt"), "-o", Path("many.dat")});
    EXPECT_EQ(built.code, 0);
    EXPECT_NE(built.err.find(Path("many.dat") + ": " + warning), std::string::npos) << built.err;
    ToolRun checked = Run({"check", Path("many.dat")});
    EXPECT_EQ(checked.code, 0);
    EXPECT_NE(checked.err.find(Path("many.dat") + ": " + warning), std::string::npos) << checked.err;
}

TEST_F(QuestionTool, TheProgramReportsThroughItsExitCode) {
    std::string bytes = Bytes({Valid(), Valid()});
    // Offset 246 is the right answer's digit in record 1. Two records take 494 bytes, so the added
    // "tail" begins at byte 494 and is four bytes long. These are the two errors of the summary;
    // the repeated question is its one warning, and is found even though record 1 is faulty.
    bytes[246] = 'x';
    WriteFile(Path("bad.dat"), bytes + "tail");
    EXPECT_EQ(RunBinary("check \"" + Path("bad.dat") + "\"", "out", "err"), 1);
    std::string err = ReadFile(Path("err"));
    EXPECT_NE(err.find("bad.dat: record 1: error: the right answer is byte 0x78"), std::string::npos) << err;
    EXPECT_NE(err.find("bad.dat: record 2: warning: asks the same question as record 1"), std::string::npos);
    EXPECT_NE(err.find("bad.dat: byte 494: error: the file ends in 4 bytes"), std::string::npos);
    EXPECT_EQ(ReadFile(Path("out")), Path("bad.dat") + ": 2 questions, 2 errors, 1 warning\n");
}

// ---- Importing foreign formats ----

TEST(Cp437Text, ImportsTakePlainFormsOfWhatThePcLacks) {
    struct Case {
        const char* utf8;
        const char* bytes;
    };
    // A character the PC has keeps its own byte, and an accented letter it lacks loses the accent.
    // Soft hyphens and direction marks vanish. A no-break space becomes an ordinary blank although
    // the strict conversion has the byte 0xFF for it, so that lines can be broken there.
    const Case cases[] = {
        {"\u201Cquoted\u201D \u2018single\u2019", "\"quoted\" 'single'"},
        {"1939\u20131945 \u2014 war\u2026", "1939-1945 - war..."},
        {"caf\u00E9 \u00DCber \u00C5",
         "caf\x82 \x9A"
         "ber \x8F"},  // these the PC has
        {"T\u014Dky\u014D \u0141\u00F3d\u017A Dvo\u0159\u00E1k",
         "Tokyo L\xA2"
         "dz Dvor\xA0k"},
        {"soft\u00ADhyphen\u200E", "softhyphen"},
        {"no\u00A0break\u2009thin", "no break thin"},
        {"\u2122 \u00A9", "(TM) (C)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        Cp437Text text = Utf8ToCp437Plain(c.utf8);
        EXPECT_TRUE(text.problems.empty()) << ::testing::PrintToString(text.problems);
        EXPECT_EQ(text.bytes, c.bytes);
    }
    // Characters with neither a byte nor a plain form are still reported, one problem for each, so
    // the importer can skip the question instead of showing it with a gap.
    Cp437Text none = Utf8ToCp437Plain("\u6C34 \u2211");
    EXPECT_EQ(none.problems,
              (std::vector<std::string>{"U+6C34 (\u6C34) has no code page 437 character, nor a plain form",
                                        "U+2211 (\u2211) has no code page 437 character, nor a plain form"}));
    // Sources stay strict: only an import makes such changes.
    EXPECT_FALSE(Utf8ToCp437("\u201Cquoted\u201D").problems.empty());
}

// A question as a reader of a foreign format would hand it over. The line is the place named in
// warnings, and what is not set here keeps its default.
ForeignQuestion Foreign(int line, std::string question, std::string right, std::vector<std::string> wrong,
                        std::string category = "Quiz") {
    ForeignQuestion q;
    q.line = line;
    q.question = std::move(question);
    q.right = std::move(right);
    q.wrong = std::move(wrong);
    q.category = std::move(category);
    return q;
}

// Reads an import's text back with the strict parser. It must accept every line, and find as many
// questions as the importer says it took, so each test that uses this also checks that the output
// is a proper source.
std::vector<SourceQuestion> ParseImported(const ImportedSource& imported) {
    QuestionSource source = ParseQuestionSource(imported.text, "imported.txt");
    EXPECT_TRUE(source.problems.empty()) << ::testing::PrintToString(Lines(source.problems)) << imported.text;
    EXPECT_EQ(source.questions.size(), imported.taken);
    return source.questions;
}

TEST(QuestionImport, TextsAreWrappedAtABlankOrSkipped) {
    const std::string sixty = "Which " + std::string(47, 'x') + " is it?";  // 60 characters
    struct Case {
        std::string question;
        std::string line1, line2, skip;
    };
    // The first line takes as many whole words as fit in 60. "Is Which ... is" is 59 characters
    // and the next word would make it 63, so the rest moves to the second line. The blank at the
    // break is dropped, which lets 60 + 1 + 60 characters fit, while one more makes 122 and is
    // skipped. Runs of blanks, tabs and line breaks count as one blank.
    const Case cases[] = {
        {sixty, sixty, "\\", ""},
        {"  Spaced \t out\nover lines  ", "Spaced out over lines", "\\", ""},
        {sixty + " Or this?", sixty, "Or this?", ""},
        {"Is " + sixty + " it?", "Is Which " + std::string(47, 'x') + " is", "it? it?", ""},
        {sixty + " " + sixty, sixty, sixty, ""},
        {sixty + " " + sixty + "!", "", "", "the question is 122 characters long, more than two lines of 60 hold"},
        {std::string(61, 'y') + " end", "", "",
         "the question is 65 characters long, with no blank to break it at within 60"},
        {"   ", "", "", "the question is empty"},
        {"; leads with the marker", "", "", "question line 1 begins with \";\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        ForeignFile file;
        file.questions.push_back(Foreign(7, c.question, "Right", {"Wrong", "Other", "Third"}));
        ImportedSource imported = ImportQuestions({file}, {"in.csv"}, 0);
        if (c.skip.empty()) {
            ASSERT_TRUE(imported.problems.empty()) << ::testing::PrintToString(Lines(imported.problems));
            std::vector<SourceQuestion> questions = ParseImported(imported);
            ASSERT_EQ(questions.size(), 1u);
            EXPECT_EQ(questions[0].record.QuestionLines[0].Str(), c.line1);
            EXPECT_EQ(questions[0].record.QuestionLines[1].Str(), c.line2);
        } else {
            // A skipped question must leave no trace in the output: with nothing taken the text is
            // empty, without even a heading, and one warning says why.
            EXPECT_EQ(imported.taken, 0u);
            EXPECT_EQ(imported.text, "");
            ASSERT_EQ(imported.problems.size(), 1u);
            std::string expected = "in.csv:7: warning: skipped: " + c.skip;
            EXPECT_EQ(FormatProblem(imported.problems[0]).substr(0, expected.size()), expected);
        }
    }
}

TEST(QuestionImport, AnswersMustFitAndDiffer) {
    struct Case {
        std::vector<std::string> wrong;
        std::string skip;
    };
    // 30 characters fit and 31 do not. A wrong answer may not equal the right one even in
    // different case, since the caller could not tell which is meant. The number in the message
    // counts the wrong answers alone, as they have no place in the record yet.
    const Case cases[] = {
        {{std::string(30, 'w'), "b", "c"}, ""},
        {{"b", std::string(31, 'w'), "c"},
         "wrong answer 2 \"" + std::string(31, 'w') + "\" is 31 characters long; at most 30 fit"},
        {{"b", "c", " \t "}, "wrong answer 3 is empty"},
        {{"b", "RIGHT", "c"}, "wrong answer 2 repeats the right answer"},
        {{"b", "c", "\u6C34"}, "wrong answer 3: U+6C34 (\u6C34) has no code page 437 character, nor a plain form"},
        {{"b", "c", "bell\x07"}, "wrong answer 3 holds the control code 0x07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skip);
        ForeignFile file;
        file.questions.push_back(Foreign(3, "Which?", "Right", c.wrong));
        ImportedSource imported = ImportQuestions({file}, {"in.json"}, 0);
        if (c.skip.empty()) {
            EXPECT_EQ(imported.taken, 1u);
            EXPECT_TRUE(imported.problems.empty());
        } else {
            EXPECT_EQ(Lines(imported.problems), std::vector<std::string>{"in.json:3: warning: skipped: " + c.skip});
        }
    }
}

TEST(QuestionImport, OpenTriviaJsonWithEntitiesTrueOrFalseAndTooLongEntries) {
    ForeignFile file = ReadOpenTriviaJson(ReadFile(kFixtures / "opentdb.json"), "opentdb.json");
    ASSERT_TRUE(file.problems.empty()) << ::testing::PrintToString(Lines(file.problems));
    ASSERT_EQ(file.questions.size(), 8u);
    EXPECT_EQ(file.questions[1].category, "Science & Nature");
    ImportedSource imported = ImportQuestions({file}, {"opentdb.json"}, 0);
    // Five of the eight entries are skipped, each for a different reason, and three remain. The
    // last one is a repeat inside the same file and names the place of the question that was kept.
    EXPECT_EQ(
        Lines(imported.problems),
        (std::vector<std::string>{
            "opentdb.json:12: warning: skipped: a true or false question: the door asks with four answers",
            "opentdb.json:28: warning: skipped: the question is 179 characters long, more than two lines of 60 hold",
            "opentdb.json:36: warning: skipped: wrong answer 2 \"Sodium hydrogen carbonate monohydrate\" is 37 "
            "characters long; at most 30 fit",
            "opentdb.json:44: warning: skipped: the question: U+6C34 (\u6C34) has no code page 437 character, "
            "nor a plain form",
            "opentdb.json:60: warning: skipped: it asks the same question as opentdb.json:4"}));
    EXPECT_EQ(imported.skipped, 5u);

    std::vector<SourceQuestion> questions = ParseImported(imported);
    ASSERT_EQ(questions.size(), 3u);
    const QuestionRecord& monet = questions[0].record;
    EXPECT_EQ(questions[0].category, "Art");
    EXPECT_EQ(monet.QuestionLines[0].Str(), "Which painter's works include \"Impression, Sunrise\"?");
    std::vector<std::string> answers;
    for (const auto& answer : monet.Answers) answers.push_back(answer.Str());
    std::vector<std::string> wrong = answers;
    // The importer chooses the place of the right answer, so the test does not fix it. The digit
    // minus '1' gives the index; with that answer taken out, the wrong ones must stand in the
    // order of the file.
    wrong.erase(wrong.begin() + (monet.CorrectAnswer - '1'));
    EXPECT_EQ(answers[monet.CorrectAnswer - '1'], "Claude Monet");
    // The string is split after the first byte because a hexadecimal escape takes in every hex
    // digit that follows, and the "d" of the name is one.
    EXPECT_EQ(wrong, (std::vector<std::string>{"\x90"
                                               "douard Manet",
                                               "Edgar Degas", "Pierre-Auguste Renoir"}));

    // The name has a colon of its own. It survives the way through the "# category:" line, so just
    // the first colon there ends the keyword.
    EXPECT_EQ(questions[1].category, "Entertainment: Books");
    EXPECT_EQ(questions[1].record.QuestionLines[0].Str(),
              "In the novel \"Moby-Dick\" - first published in 1851 ... what");
    EXPECT_EQ(questions[1].record.QuestionLines[1].Str(), "is the name of the whaling ship?");
    const QuestionRecord& dvorak = questions[2].record;
    EXPECT_EQ(dvorak.Answers[dvorak.CorrectAnswer - '1'].Str(), "Anton\xA1n Dvor\xA0k");
    // Each imported question is preceded by a comment with its place and its difficulty, so that
    // someone editing the source can find the entry it came from.
    EXPECT_NE(imported.text.find("\n# category: Entertainment: Music\n\n# opentdb.json:52, medium\n"),
              std::string::npos)
        << imported.text;
}

TEST(QuestionImport, OpenTriviaEncodingsAllReadTheSame) {
    const std::string html =
        R"({"type":"multiple","difficulty":"hard","category":"Science &amp; Nature","question":"What&#039;s the symbol of &quot;gold&quot; - Au or Ag?","correct_answer":"Au","incorrect_answers":["Ag","Gd","Go"]})";
    const std::string base64 =
        R"({"type":"bXVsdGlwbGU=","difficulty":"aGFyZA==","category":"U2NpZW5jZSAmIE5hdHVyZQ==","question":"V2hhdCdzIHRoZSBzeW1ib2wgb2YgImdvbGQiIC0gQXUgb3IgQWc/","correct_answer":"QXU=","incorrect_answers":["QWc=","R2Q=","R28="]})";
    const std::string url3986 =
        R"({"type":"multiple","difficulty":"hard","category":"Science%20%26%20Nature","question":"What%27s%20the%20symbol%20of%20%22gold%22%20-%20Au%20or%20Ag%3F","correct_answer":"Au","incorrect_answers":["Ag","Gd","Go"]})";
    const std::string legacy =
        R"({"type":"multiple","difficulty":"hard","category":"Science+%26+Nature","question":"What%27s+the+symbol+of+%22gold%22+-+Au+or+Ag%3F","correct_answer":"Au","incorrect_answers":["Ag","Gd","Go"]})";
    // The same entry in four encodings. The reader is not told which one it gets and has to find
    // out from the text. The apostrophe, the quotes, the ampersand and the blanks are what the
    // encodings write differently; in the base64 form the type and the difficulty are encoded too.
    for (const std::string& entry : {html, base64, url3986, legacy}) {
        SCOPED_TRACE(entry);
        // Each entry is tried both inside an object with a "results" list and as a bare list, as
        // both shapes are accepted.
        for (const std::string& text : {"{\"response_code\":0,\"results\":[" + entry + "]}", "[" + entry + "]"}) {
            ForeignFile file = ReadOpenTriviaJson(text, "dir/trivia.json");
            ASSERT_TRUE(file.problems.empty()) << ::testing::PrintToString(Lines(file.problems));
            ASSERT_EQ(file.questions.size(), 1u);
            const ForeignQuestion& q = file.questions[0];
            EXPECT_EQ(q.question, "What's the symbol of \"gold\" - Au or Ag?");
            EXPECT_EQ(q.category, "Science & Nature");
            EXPECT_EQ(q.difficulty, "hard");
            EXPECT_EQ(q.right, "Au");
            EXPECT_EQ(q.wrong, (std::vector<std::string>{"Ag", "Gd", "Go"}));
            EXPECT_EQ(q.unusable, "");
        }
    }
}

TEST(QuestionImport, OpenTriviaFilesThatCannotBeRead) {
    struct Case {
        std::string text, problem;
    };
    // A file cut short, proper JSON of the wrong shape, and a number too large for a double. The
    // last is well-formed and fails on its value, which has to end in a message like any syntax
    // error.
    const Case cases[] = {
        {"{\"results\": [1,\n", "t.json: error: this is not JSON that can be read: parse error at line 2"},
        {"{\"response_code\": 5}", "t.json: error: neither a list of questions nor an object with one as \"results\""},
        {"{\"results\": [1e999]}", "t.json: error: this is not JSON that can be read: number overflow parsing '1e999'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = Lines(ReadOpenTriviaJson(c.text, "t.json").problems);
        ASSERT_EQ(lines.size(), 1u) << c.text;
        EXPECT_EQ(lines[0].substr(0, c.problem.size()), c.problem);
    }
    // Entries that are no questions are named by their lines, and the rest are read.
    ForeignFile file = ReadOpenTriviaJson(
        "[\n\"text\",\n{\"type\": \"multiple\"},\n{\"type\": \"other\", \"question\": "
        "\"Q?\", \"correct_answer\": \"a\", \"incorrect_answers\": [\"b\"]}\n]",
        "t.json");
    ASSERT_EQ(file.questions.size(), 3u);
    EXPECT_EQ(file.questions[0].line, 2);
    EXPECT_EQ(file.questions[1].line, 3);
    EXPECT_EQ(file.questions[2].line, 4);
    EXPECT_NE(file.questions[1].unusable.find("not a question"), std::string::npos);
    EXPECT_EQ(file.questions[2].unusable, "the type \"other\" is not \"multiple\"");
}

TEST(QuestionImport, CsvWithQuotesCommasAndLineBreaks) {
    ForeignFile file = ReadQuestionCsv(ReadFile(kFixtures / "questions.csv"), "dir/questions.csv");
    ASSERT_TRUE(file.problems.empty()) << ::testing::PrintToString(Lines(file.problems));
    ImportedSource imported = ImportQuestions({file}, {"questions.csv"}, 0);
    // The right answer may be given as a number, as a letter or as the answer's own text.
    // "Gallium" is none of these for its row, and the row before it has too few fields to be read
    // as a question.
    EXPECT_EQ(Lines(imported.problems),
              (std::vector<std::string>{"questions.csv:8: warning: skipped: 5 fields, not 6 (the question, four "
                                        "answers, the right one) or 7 (and a category)",
                                        "questions.csv:9: warning: skipped: the right answer \"Gallium\" is neither 1 "
                                        "to 4, A to D, nor one of the answers"}));
    struct Expected {
        std::string question, right, category;
    };
    const Expected expected[] = {
        {"Which city, on the Bosporus, was once Constantinople?", "Istanbul", "Geography"},
        {"Who wrote \"The Raven\"?", "Edgar Allan Poe", "questions"},  // an empty category: the file's name
        {"What is the freezing point of water in degrees Fahrenheit?", "32", "questions"},
        {"How many sides has a hexagon?", "Six", "Maths"},
        {"Which planet is known as the \"Red Planet\"?", "Mars", "Space"},
    };
    std::vector<SourceQuestion> questions = ParseImported(imported);
    ASSERT_EQ(questions.size(), std::size(expected));
    for (std::size_t i = 0; i < questions.size(); ++i) {
        const QuestionRecord& r = questions[i].record;
        EXPECT_EQ(r.QuestionLines[0].Str(), expected[i].question);
        // The answers may have been moved by the importer, so the right one is looked up through
        // its digit and compared by its text.
        EXPECT_EQ(r.Answers[r.CorrectAnswer - '1'].Str(), expected[i].right);
        EXPECT_EQ(questions[i].category, expected[i].category);
    }
    // Each question is named by the line where its row begins, after a field that spans two lines too.
    for (const char* place : {"# questions.csv:2\n", "# questions.csv:5\n", "# questions.csv:7\n"})
        EXPECT_NE(imported.text.find(place), std::string::npos) << place;

    // A category with nothing to show in a comment line is the file's name, too.
    ImportedSource odd = ImportQuestions({ReadQuestionCsv("Q?,a,b,c,d,1,\x01\t\n", "x/odd.csv")}, {"x/odd.csv"}, 0);
    EXPECT_EQ(ParseImported(odd).at(0).category, "odd");

    std::vector<std::string> unclosed =
        Lines(ReadQuestionCsv("Q,a,b,c,d,1\n\"Open,a,b,c,d,1\nmore\n", "u.csv").problems);
    EXPECT_EQ(unclosed,
              std::vector<std::string>{"u.csv:2: error: the double quote that opens a field here is never closed"});
}

// A file of a million rows that cannot be taken keeps only the first
// warnings; the rest are counted, so the memory does not grow with them.
TEST(QuestionImport, TheWarningsOfManySkippedQuestionsAreCountedBeyondTheFirst) {
    // Rows of a single field, 500 more than are listed one by one, and then a good row that must
    // still be taken after all the skipped ones.
    std::string rows;
    for (std::size_t i = 0; i < QuestionImporter::kListedSkips + 500; ++i) rows += "q\n";
    rows += "Which is right?,Right,Wrong,Other,Third,1\n";
    QuestionImporter importer({"rows.csv"});
    // This form of the reader hands each question over as it is read and returns just the problems
    // of the file itself. No list of all rows is built, and rows that are skipped are no problem
    // of the file.
    EXPECT_TRUE(ReadQuestionCsv(rows, "rows.csv", [&](const ForeignQuestion& q) { importer.Add(q, 0); }).empty());
    ImportedSource imported = importer.Finish(0);
    EXPECT_EQ(imported.taken, 1u);
    EXPECT_EQ(imported.skipped, QuestionImporter::kListedSkips + 500);
    std::vector<std::string> lines = Lines(imported.problems);
    // One line for each listed skip and one more for the rest, which gives their number.
    ASSERT_EQ(lines.size(), QuestionImporter::kListedSkips + 1);
    EXPECT_EQ(lines.front(),
              "rows.csv:1: warning: skipped: 1 field, not 6 (the question, four answers, the right one) or 7 (and a "
              "category)");
    EXPECT_EQ(lines.back(), "rows.csv: warning: 500 more questions skipped, not listed");
}

TEST(QuestionImport, RightAnswersAreDealtEvenlyOverTheFourPlaces) {
    ForeignFile file;
    for (int i = 0; i < 41; ++i)
        file.questions.push_back(Foreign(i + 1, "Question number " + std::to_string(i) + "?", "Right",
                                         {"Wrong", "Other", "Third"}, i % 3 ? "Odd" : "Even"));
    std::set<std::string> orders;
    for (std::uint64_t seed : {0u, 1u, 2u}) {
        ImportedSource imported = ImportQuestions({file}, {"many.csv"}, seed);
        EXPECT_EQ(ImportQuestions({file}, {"many.csv"}, seed).text, imported.text);
        std::string places;
        for (const SourceQuestion& q : ParseImported(imported)) {
            places += q.record.CorrectAnswer;
            EXPECT_EQ(q.record.Answers[q.record.CorrectAnswer - '1'].Str(), "Right");
        }
        ASSERT_EQ(places.size(), 41u);
        // Each run of four questions must have its right answers on four different places. 41
        // questions make ten such runs, and the one left over is not checked. Choosing each place
        // by chance would miss this almost at once.
        for (std::size_t run = 0; run + 4 <= places.size(); run += 4) {
            std::string four = places.substr(run, 4);
            std::sort(four.begin(), four.end());
            EXPECT_EQ(four, "1234") << places;
        }
        orders.insert(places);
    }
    // The three seeds must give three different sequences, while the same seed gave the same text
    // above.
    EXPECT_EQ(orders.size(), 3u);
}

TEST_F(QuestionTool, ImportWritesASourceThatBuilds) {
    std::string json = (kFixtures / "opentdb.json").string(), csv = (kFixtures / "questions.csv").string();
    ToolRun run = Run({"import", json, csv, "-o", Path("imported.txt")});
    EXPECT_EQ(run.code, 0) << run.err;
    // The JSON file gives 3 questions and skips 5, the CSV file gives 5 and skips 2. The build
    // below must then accept all 8 without a remark.
    EXPECT_EQ(run.out, Path("imported.txt") + ": 8 questions imported, 7 skipped\n");
    EXPECT_NE(run.err.find(json + ":12: warning: skipped: a true or false question"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(csv + ":9: warning: skipped: the right answer"), std::string::npos) << run.err;
    ToolRun built = Run({"build", Path("imported.txt"), "-o", Path("imported.dat")});
    EXPECT_EQ(built.code, 0) << built.err;
    EXPECT_EQ(built.err, "");
    EXPECT_EQ(ReadFile(Path("imported.dat")).size(), 8u * kQuestionRecordSize);

    // Without an output file the source itself goes to the standard output, so the summary has to
    // move to the error stream, or it would end up inside the source. The heading is 32 characters
    // long, and the first 16 of the path make the 48 that are compared.
    ToolRun toOut = Run({"import", csv});
    EXPECT_EQ(toOut.code, 0);
    EXPECT_EQ(toOut.out.substr(0, 48), "# Imported by tbqquestions from " + csv.substr(0, 16));
    EXPECT_NE(toOut.err.find("5 questions imported, 2 skipped\n"), std::string::npos);

    WriteFile(Path("broken.json"), "{\"results\": [");
    WriteFile(Path("none.csv"), "Only,a,row\n");
    // Neither a file that cannot be parsed nor one without a usable row may leave an output, not
    // even an empty one.
    EXPECT_EQ(Run({"import", Path("broken.json"), "-o", Path("out.txt")}).code, 1);
    EXPECT_EQ(Run({"import", Path("none.csv"), "-o", Path("out.txt")}).code, 1);
    EXPECT_FALSE(fs::exists(Path("out.txt")));
    EXPECT_EQ(Run({"import"}).code, 2);
    // Never over one of its inputs or a question file (the door would play
    // the source text); a source from before is replaced.
    const struct {
        const char* target;
        const char* refusal;
    } refused[] = {
        {"none.csv", " is one of the files to import\n"},
        {"imported.dat", " is a question file; import writes a source to review and build: name another file\n"}};
    for (const auto& c : refused) {
        std::string before = ReadFile(Path(c.target));
        // For the first target the same file is both input and output. For the second the inputs
        // are in order and the content of the target alone decides, as it holds the question
        // records built above.
        ToolRun overwrite = Run({"import", Path("none.csv"), csv, "-o", Path(c.target)});
        EXPECT_EQ(overwrite.code, 2) << c.target;
        EXPECT_EQ(overwrite.err, "import: the output " + Path(c.target) + c.refusal);
        EXPECT_EQ(ReadFile(Path(c.target)), before);
    }
    EXPECT_EQ(Run({"import", csv, "-o", Path("imported.txt")}).code, 0);
    EXPECT_EQ(Run({"import", csv, "--seed", "x"}).code, 2);
}

// ---- The bundled questions ----

std::vector<fs::path> StarterSources() {
    // Sorted, because the order in which a directory is read is not fixed and the order of the
    // sources decides the indexes that MixedOrder works on.
    std::vector<fs::path> sources;
    for (const auto& entry : fs::directory_iterator(fs::path(TBQ_SOURCE_DIR) / "data/questions"))
        if (entry.path().extension() == ".txt") sources.push_back(entry.path());
    std::sort(sources.begin(), sources.end());
    return sources;
}

std::vector<SourceQuestion> StarterQuestionsInSources() {
    std::vector<SourceQuestion> questions;
    for (const fs::path& path : StarterSources()) {
        // The bare file name is enough here: it names the problems and gives the category of
        // questions that have no category line before them.
        QuestionSource source = ParseQuestionSource(ReadFile(path), path.filename().string());
        EXPECT_TRUE(source.problems.empty()) << ::testing::PrintToString(Lines(source.problems));
        questions.insert(questions.end(), source.questions.begin(), source.questions.end());
    }
    return questions;
}

TEST(StarterQuestions, PassCheckWithoutAnyRemark) {
    QuestionFile file = ReadQuestionFile(ReadFile(TBQ_QUESTION_FILE), "TBQUOMBL.DAT");
    EXPECT_TRUE(file.problems.empty()) << ::testing::PrintToString(Lines(file.problems));
    EXPECT_TRUE(FindDuplicateQuestions(file.records).empty());
    // Enough that a daily caller does not meet them all again within weeks, on many topics.
    EXPECT_GE(file.records.size(), 1000u);
    // The categories are counted in the sources, because a question file does not store them.
    std::set<std::string> categories;
    for (const SourceQuestion& q : StarterQuestionsInSources()) categories.insert(q.category);
    EXPECT_GE(categories.size(), 12u);
}

TEST(StarterQuestions, RightAnswersAreSpreadEvenly) {
    QuestionFile file = ReadQuestionFile(ReadFile(TBQ_QUESTION_FILE), "TBQUOMBL.DAT");
    ASSERT_FALSE(file.records.empty());
    // An even spread is a quarter for each place; a fifth to three tenths is allowed. The
    // assertion above keeps the division from having zero records under it.
    for (char digit = '1'; digit <= '4'; ++digit) {
        auto count = std::count_if(file.records.begin(), file.records.end(),
                                   [&](const QuestionRecord& r) { return r.CorrectAnswer == digit; });
        double share = static_cast<double>(count) / static_cast<double>(file.records.size());
        EXPECT_GE(share, 0.20) << digit;
        EXPECT_LE(share, 0.30) << digit;
    }
}

TEST(StarterQuestions, TheBuiltFileComesFromTheSourcesInTheMixedOrder) {
    std::vector<SourceQuestion> questions = StarterQuestionsInSources();
    std::vector<std::string> categories;
    for (const SourceQuestion& q : questions) categories.push_back(q.category);
    std::vector<QuestionRecord> records;
    // Does in memory what the tool's build does by default, with seed 0. A question file that was
    // not built again after a change to its sources, or was built in another way, differs here.
    for (std::size_t i : MixedOrder(categories, 0)) records.push_back(questions[i].record);
    EXPECT_EQ(Bytes(records), ReadFile(TBQ_QUESTION_FILE));
}

TEST(StarterQuestions, AGameMixesTheCategories) {
    std::map<std::string, std::string> categoryOf;
    std::vector<std::string> categories;
    for (const SourceQuestion& q : StarterQuestionsInSources()) {
        // A record does not say its category, so its encoded bytes serve as the key that leads
        // from the built file back to the sources. A record that no source holds makes the lookup
        // with at throw.
        categoryOf[Bytes({q.record})] = q.category;
        categories.push_back(q.category);
    }
    std::vector<std::string> dealt;
    for (const QuestionRecord& record : ReadQuestionFile(ReadFile(TBQ_QUESTION_FILE), "TBQUOMBL.DAT").records)
        dealt.push_back(categoryOf.at(Bytes({record})));
    // Does not ask for zero, since a category with more than half of the questions could not avoid
    // some pairs. The number must be exactly the least that is possible.
    EXPECT_EQ(SameCategoryNeighbours(dealt), UnavoidableNeighbours(categories));
    // Twenty questions from any start, wrapping from the last record to the
    // first as the door does, meet nearly every category.
    std::size_t fewest = dealt.size();
    // Tries every start, and the remainder carries a game past the end: from the last record it
    // goes on with records 0 to 18. The start with the fewest categories is what counts.
    for (std::size_t start = 0; start < dealt.size(); ++start) {
        std::set<std::string> met;
        for (std::size_t i = 0; i < 20; ++i) met.insert(dealt[(start + i) % dealt.size()]);
        fewest = std::min(fewest, met.size());
    }
    // Twelve categories in twenty questions, or all of them should there be fewer than twelve.
    EXPECT_GE(fewest, std::min<std::size_t>(12, std::set<std::string>(categories.begin(), categories.end()).size()));
}

TEST_F(QuestionTool, TheProgramBuildsTheStarterSetToTheSameBytesEachTime) {
    std::string sources;
    // The paths are quoted one by one, because RunBinary passes the string to the shell unchanged.
    for (const fs::path& path : StarterSources()) sources += "\"" + path.string() + "\" ";
    ASSERT_EQ(RunBinary("build " + sources + "-o \"" + Path("again.dat") + "\"", "out", "err"), 0)
        << ReadFile(Path("err"));
    EXPECT_EQ(ReadFile(Path("again.dat")), ReadFile(TBQ_QUESTION_FILE));
}

TEST_F(QuestionTool, TheProgramListsTheStarterSetBackIntoTheSameFile) {
    ASSERT_EQ(RunBinary(std::string("list \"") + TBQ_QUESTION_FILE + "\"", "all.txt", "err"), 0);
    // No option asks for the file's own order, yet the same bytes must come out: the listing has
    // one category, and within a category the mixed order keeps the questions as they stand.
    ASSERT_EQ(RunBinary("build \"" + Path("all.txt") + "\" -o \"" + Path("all.dat") + "\"", "out", "err"), 0)
        << ReadFile(Path("err"));
    EXPECT_EQ(ReadFile(Path("all.dat")), ReadFile(TBQ_QUESTION_FILE));
}

}  // namespace
