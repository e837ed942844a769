// The report a door leaves for its host, read back as the host reads it.
#include <gtest/gtest.h>

#include "common/visitreport.h"

namespace {

TEST(VisitReport, TheDoorsLineReadsBack) {
    const VisitReport report{.answers = 23, .right = 20, .wrong = 3, .exitCode = 1, .ended = VisitEnd::SentBack};
    EXPECT_EQ(FormatVisitReport(report), "answers=23 right=20 wrong=3 exit=1 ended=sent-back\n");
    // Walks the whole name table, so an ending added there is checked in both directions without a
    // change here.
    for (const VisitEndName& name : kVisitEndNames) {
        SCOPED_TRACE(name.word);
        VisitReport ended = report;
        ended.ended = name.end;
        std::optional<VisitReport> read = ParseVisitReport(FormatVisitReport(ended));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->answers, 23);
        EXPECT_EQ(read->right, 20);
        EXPECT_EQ(read->wrong, 3);
        EXPECT_EQ(read->exitCode, 1);
        EXPECT_EQ(read->ended, name.end);
    }
}

// A door older than the reason, or newer with a reason this reader lacks:
// the numbers still count.
TEST(VisitReport, AReportWithoutAKnownReasonKeepsItsNumbers) {
    // The first text has no ended field and the second a word outside the table; both parse, with
    // ended left empty.
    for (const char* text : {"answers=5 right=4 wrong=1 exit=0", "answers=5 right=4 wrong=1 exit=0 ended=eaten"}) {
        SCOPED_TRACE(text);
        std::optional<VisitReport> read = ParseVisitReport(text);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->answers, 5);
        EXPECT_FALSE(read->ended);
    }
}

TEST(VisitReport, AReportCutShortOrDamagedIsNone) {
    // Each text breaks one rule: nothing at all, exit missing, exit without a number, a letter
    // inside a number, a bare word without =, a number past the 32-bit range, a line end in front.
    for (const char* text : {"", "answers=23 right=20 wrong=3", "answers=23 right=20 wrong=3 exit=",
                             "answers=2x right=20 wrong=3 exit=0", "answers=23 right=20 wrong=3 exit=0 garbage",
                             "answers=99999999999 right=0 wrong=0 exit=0", "\nanswers=1 right=1 wrong=0 exit=0"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseVisitReport(text));
    }
    // Fields are matched by name, not by place, and later=7, a pair with an unknown name, is
    // passed over where the bare word garbage was refused.
    std::optional<VisitReport> reordered = ParseVisitReport("exit=255 wrong=0 right=0 answers=0 later=7");
    ASSERT_TRUE(reordered);
    EXPECT_EQ(reordered->exitCode, 255);
}

}  // namespace
