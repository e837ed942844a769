// The shared-mode text-file device and the text layer over it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "sharedtext/sharedtext.h"
#include "sharedtext/textfile.h"
#include "support/visit.h"

namespace {

// DOS reports its version with the minor number in the high byte: 0x1E is 30 and 0x03 is 3, so
// 3.30.
constexpr std::uint16_t kDos330 = 0x1E03;
// 0x0B is 11 and 0x02 is 2, so 2.11, which predates the sharing modes.
constexpr std::uint16_t kDos211 = 0x0B02;

class SharedTextTest : public ::testing::Test {
   protected:
    void UseDosVersion(std::uint16_t version) {
        visit.settings.dosVersion = version;
        visit.ResetAll();
    }

    // Every line of a file read through the device, until the end-of-file test says so.
    std::vector<std::string> ReadLines(const std::string& name, std::uint8_t max) {
        TextFileRecord file;
        AssignShared(file, name);
        EXPECT_EQ(TextReset(file), kDosOk);
        std::vector<std::string> lines;
        char text[255];
        std::uint8_t length = 0;
        // The cap on lines ends the loop even if the end-of-file test never turns true, so such an
        // error shows as a failure and not a hang.
        while (!TextEof(file) && lines.size() < 10'000) {
            TextReadLine(file, text, length, max);
            // Built from the length, so zero bytes within a line survive.
            lines.emplace_back(text, length);
        }
        // Reads at the end give empty text.
        TextReadLine(file, text, length, max);
        EXPECT_EQ(length, 0);
        EXPECT_TRUE(TextEof(file));
        TextClose(file);
        return lines;
    }

    TestVisit visit;
};

TEST_F(SharedTextTest, SelectorsSetTheOpenModeByDosVersion) {
    struct Case {
        std::uint16_t version;
        ShareSelector selector;
        std::uint8_t openMode;
    } cases[] = {
        {kDos330, ShareReadDenyWrite, 0x20}, {kDos330, ShareCompatReadWrite, 2}, {kDos330, ShareReadDenyNone, 0x40},
        {kDos211, ShareReadDenyWrite, 0},    {kDos211, ShareCompatReadWrite, 2}, {kDos211, ShareReadDenyNone, 0},
    };
    for (const Case& c : cases) {
        UseDosVersion(c.version);
        SetShareMode(c.selector);
        EXPECT_EQ(sharedText.OpenMode, c.openMode) << std::hex << c.version << " " << int(c.selector);
    }
}

TEST_F(SharedTextTest, OpenModeIsTwoAfterEveryOpenAndClose) {
    visit.WriteFile("TBDOORS.DAT", "line\r\n");
    struct Case {
        std::string name;
        bool output;
        std::uint16_t error;
    } cases[] = {
        {"TBDOORS.DAT", false, kDosOk},
        {"tbdoors.dat", true, kDosOk},
        {"MISSING.LMT", false, kDosFileNotFound},
        {"NODIR\\TBQUOMBL.TOP", true, kDosPathNotFound},
        {std::string(65, 'L'), false, kDosPathNotFound},
        {std::string(65, 'L'), true, kDosPathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextFileRecord file;
        AssignShared(file, c.name);
        // Moves the mode away from 2, so that the open, whether it succeeds or fails, has
        // something to put back. The same is done again before the close.
        SetShareMode(ShareReadDenyWrite);
        EXPECT_EQ(c.output ? TextRewrite(file) : TextReset(file), c.error);
        EXPECT_EQ(sharedText.OpenMode, 2);
        EXPECT_EQ(sharedText.LastDosError, c.error);
        if (c.error) {
            EXPECT_EQ(file.Handle, 0xFFFF);
            EXPECT_EQ(file.Mode, TextMode::Closed);
            // A failed open leaves nothing to close, so closing reports an invalid handle.
            EXPECT_EQ(TextClose(file), kDosInvalidHandle);
            continue;
        }
        SetShareMode(ShareReadDenyWrite);
        EXPECT_EQ(TextClose(file), kDosOk);
        EXPECT_EQ(sharedText.OpenMode, 2);
    }
}

TEST_F(SharedTextTest, LongNamesAreRefusedNotCut) {
    std::string name = std::string(60, 'B') + ".BBS1";  // 65 characters
    // This file has the name that cutting to 64 characters would give. A rewrite of the cut name
    // would empty it.
    visit.WriteFile(name.substr(0, 64), "someone else's file");
    TextFileRecord file;
    AssignShared(file, name);
    EXPECT_TRUE(file.NameTooLong);
    EXPECT_EQ(TextRewrite(file), kDosPathNotFound);
    EXPECT_EQ(visit.ReadFile(name.substr(0, 64)), "someone else's file");
    EXPECT_FALSE(visit.FileExists(name));

    AssignShared(file, name.substr(0, 64));  // the longest name that is kept
    EXPECT_FALSE(file.NameTooLong);
    EXPECT_EQ(TextReset(file), kDosOk);
}

TEST_F(SharedTextTest, OutputEmptiesOrCreatesAndReachesDiskAtClose) {
    visit.WriteFile("TBQUOMBL.TOP", std::string(1000, 'o'));
    // The first file exists with 1000 old bytes, the second doesn't exist yet; both must end up
    // with the same content.
    for (const char* name : {"TBQUOMBL.TOP", "TBQUOMBL.CLR"}) {
        SCOPED_TRACE(name);
        TextFileRecord file;
        AssignShared(file, name);
        ASSERT_EQ(TextRewrite(file), kDosOk);
        for (const char* line : {"one", "two", "three"}) TextWriteLn(file, line);
        // The old content is gone as soon as the file is opened, but the 17 new characters fit in
        // the 128-byte buffer and wait there.
        EXPECT_EQ(visit.ReadFile(name), "");  // still in the buffer
        TextClose(file);
        EXPECT_EQ(visit.ReadFile(name), "one\r\ntwo\r\nthree\r\n");
    }
}

TEST_F(SharedTextTest, ReadingLines) {
    struct Case {
        const char* what;
        // Data with zero bytes needs an explicit length, and some Ctrl-Z literals are split
        // because a following letter such as d would be read as part of the hex escape.
        std::string data;
        // Characters beyond this count are dropped up to the line end; they don't become another
        // line.
        std::uint8_t max;
        // A CR ends a line and takes at most one LF with it, so "\r\n\r\r\n" is three empty lines.
        // With 127 characters before it, the CR is the last byte of one block and its LF the first
        // of the next.
        std::vector<std::string> lines;
    } cases[] = {
        {"CR alone", "a\rb\r", 255, {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", 255, {"a", "b"}},
        {"lone LF is a character", "a\nb\r\n", 255, {"a\nb"}},
        {"one LF skipped", "a\r\n\nb", 255, {"a", "\nb"}},
        {"empty lines", "\r\n\r\r\n", 255, {"", "", ""}},
        {"Ctrl-Z ends the file",
         "abc\x1A"
         "def\r\n",
         255,
         {"abc"}},
        {"Ctrl-Z first",
         "\x1A"
         "abc",
         255,
         {}},
        {"over-long lines keep the start", "abcdef\r\nxy\r\n", 3, {"abc", "xy"}},
        {"Ctrl-Z in the skipped rest", "abcdef\x1Agh\r\n", 3, {"abc"}},
        {"no line end at the end", "first\r\nlast", 255, {"first", "last"}},
        {"empty file", "", 255, {}},
        {"binary bytes", std::string("\0\1\xFF\r\n\x7F\x80", 7), 255, {std::string("\0\1\xFF", 3), "\x7F\x80"}},
        {"CR LF across blocks", std::string(127, 'x') + "\r\ny", 255, {std::string(127, 'x'), "y"}},
        {"line of 100,000", std::string(100'000, 'x') + "\r\nnext", 255, {std::string(255, 'x'), "next"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        visit.WriteFile("TBDOORS.DAT", c.data);
        EXPECT_EQ(ReadLines("TBDOORS.DAT", c.max), c.lines);
    }
}

// A device over memory, to see what the text layer hands it.
struct MemoryDevice {
    std::string data;
    std::size_t readPos = 0;
    int reads = 0;
    std::vector<std::string> blocks;
    int flushes = 0;
};
// The device routines receive just the file record, so what they serve and count is kept here.
MemoryDevice device;

// Hands over the next block, at most one buffer full. At the end of the data n is 0, and BufferEnd
// equal to BufferPos then tells the text layer that nothing is left.
std::uint16_t MemoryRead(TextFileRecord& file) {
    ++device.reads;
    std::size_t n = std::min<std::size_t>(file.BufferSize, device.data.size() - device.readPos);
    std::memcpy(file.BufferPtr, device.data.data() + device.readPos, n);
    device.readPos += n;
    file.BufferEnd = static_cast<std::uint16_t>(n);
    file.BufferPos = 0;
    return 0;
}
// BufferPos is the number of characters waiting. It must go back to 0, or the same characters
// would be written again with the next block.
std::uint16_t MemoryWrite(TextFileRecord& file) {
    device.blocks.emplace_back(file.BufferPtr, file.BufferPos);
    file.BufferPos = 0;
    return 0;
}
// Counts the call and moves no data, so a test can see that flushing between lines writes no
// partial block.
std::uint16_t MemoryFlush(TextFileRecord&) {
    ++device.flushes;
    return 0;
}
std::uint16_t MemoryClose(TextFileRecord&) { return 0; }
// Picks the transfer routine by Mode, so the text layer has to set Mode before it calls this.
std::uint16_t MemoryOpen(TextFileRecord& file) {
    file.TransferRoutine = file.Mode == TextMode::Input ? MemoryRead : MemoryWrite;
    file.FlushRoutine = MemoryFlush;
    file.CloseRoutine = MemoryClose;
    return 0;
}

// Takes the place of AssignShared: it ties the record to the memory device and starts the counters
// afresh. TextReset or TextRewrite must follow to open it.
void BindMemory(TextFileRecord& file, std::string data) {
    device = MemoryDevice{};
    device.data = std::move(data);
    file.BufferPtr = file.TextBuffer;
    file.OpenRoutine = MemoryOpen;
}

TEST(TextLayer, ReadsWholeBlocksOnlyWhateverTheLines) {
    // Byte 26 is left out because Ctrl-Z would end the file early. 200 rounds of 255 bytes make
    // 51,000.
    std::string binary;
    for (int round = 0; round < 200; ++round)
        for (int byte = 0; byte < 256; ++byte)
            if (byte != 26) binary += static_cast<char>(byte);
    for (const std::string& data : {std::string(100'000, 'x') + "\r\nnext\r\n", binary}) {
        TextFileRecord file;
        BindMemory(file, data);
        ASSERT_EQ(TextReset(file), 0);
        // Far shorter than the long line, so most of that line is skipped; the skipping must not
        // cost extra reads. Its 100,008 bytes allow 781 + 3 = 784.
        CountedString<80> line;
        int lines = 0;
        while (!TextEof(file)) {
            TextReadLn(file, line);
            ++lines;
        }
        // Each block once, and a look or two at the end.
        EXPECT_LE(device.reads, static_cast<int>(data.size() / 128) + 3);
        EXPECT_GE(lines, 2);
    }
}

TEST(TextLayer, WritesWholeBlocksAndTheRestAtClose) {
    TextFileRecord file;
    BindMemory(file, "");
    ASSERT_EQ(TextRewrite(file), 0);
    // 200 characters here plus 98 and a line end make 300. Two blocks take 256 of them, which
    // leaves 44: 42 of the c characters and the CR LF.
    for (int i = 0; i < 100; ++i) TextWrite(file, "ab");
    TextWriteLn(file, std::string(98, 'c'));
    EXPECT_EQ(device.blocks.size(), 2u);  // 300 characters: two full blocks so far
    // One flush for each of the 101 write calls.
    EXPECT_EQ(device.flushes, 101);       // flushing moves nothing
    TextClose(file);
    // Stops the test here if the block is missing, since the lines below index it.
    ASSERT_EQ(device.blocks.size(), 3u);
    EXPECT_EQ(device.blocks[0].size(), 128u);
    EXPECT_EQ(device.blocks[1].size(), 128u);
    EXPECT_EQ(device.blocks[2], std::string(42, 'c') + "\r\n");
    EXPECT_EQ(TextClose(file), kDosInvalidHandle);
}

}  // namespace
