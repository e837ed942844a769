// The DOS file services: names, handles, access, sharing between handles
// and between processes, region locks, rename, find-first, record files.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/pc/dosfiles.h"
#include "support/visit.h"

namespace {

// Exercises the DOS file calls on a temporary directory that stands as drive C. The fixture sets a
// DOS version and resets the machine before each test, and the tests then open files by name and
// pass the handles on to the read, write, seek, lock and close calls. Results are compared as DOS
// error codes, and the directory is inspected directly to see what really happened on disk. Rules
// that span programs run in a forked child, which hands its error back as its exit status.
constexpr std::uint16_t kDos330 = 0x1E03;
// The low byte is the major version and the high byte the minor: 0x0B02 is 2 and 11, 0x1E03 is 3
// and 30.
constexpr std::uint16_t kDos211 = 0x0B02;

class DosFilesTest : public ::testing::Test {
   protected:
    void SetUp() override { UseDosVersion(kDos330); }

    // Also called inside a forked child, where it changes the child's copy of the settings and
    // leaves the parent's version as it was.
    void UseDosVersion(std::uint16_t version) {
        visit.settings.dosVersion = version;
        visit.settings.drives['C'] = visit.Dir();
        visit.ResetAll();
    }

    // The whole content through one handle.
    static std::string ReadAll(std::uint16_t handle) {
        std::string text;
        char block[100];
        // Starts at the handle's current position and stops at the first read that moves no bytes,
        // so the handle must be open for reading. A file of 250 bytes takes blocks of 100, 100 and
        // 50, then an empty read.
        for (DosResult r; (r = DosRead(handle, block, sizeof block)).value > 0;) text.append(block, r.value);
        return text;
    }

    // The body's result as the exit status of a child process: another
    // program on the same machine.
    static int InOtherProcess(const std::function<int()>& body) {
        pid_t pid = fork();
        // The child leaves by _exit, so no destructors or exit handlers run in it and the parent's
        // fixture stays untouched. An exit status keeps 8 bits, so the body must return 0 to 255.
        if (pid == 0) _exit(body());
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal gives -1, which no exit status can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TestVisit visit;
};

TEST_F(DosFilesTest, NamesFindEntriesWhateverTheirCase) {
    visit.WriteFile("tbquombl.dat", "questions");
    mkdir((visit.Dir() + "/Sub").c_str(), 0755);
    visit.WriteFile("Sub/Data.TXT", "data");
    std::string tooLong = "C:\\" + std::string(62, 'A');  // 65 characters
    visit.WriteFile(std::string(61, 'A'), "cut");         // what cutting it to 64 would open
    // A missing last part is a file not found. A missing directory, a file used as a directory, a
    // drive without a mapping and an overlong name are a path not found. A directory opened as a
    // file is access denied.
    struct Case {
        std::string name;
        std::uint16_t error;
        std::string content;
    } cases[] = {
        {"TBQUOMBL.DAT", 0, "questions"},
        {"C:\\TBQUOMBL.DAT", 0, "questions"},
        {"c:/TbQuOmBl.DaT", 0, "questions"},
        {"C:\\SUB\\DATA.TXT", 0, "data"},
        {"sub/./../SUB\\data.txt", 0, "data"},
        {visit.Dir() + "/sub/DATA.txt", 0, "data"},
        {"C:\\MISSING.DAT", kDosFileNotFound, ""},
        {"C:\\NODIR\\DATA.TXT", kDosPathNotFound, ""},
        {"C:\\TBQUOMBL.DAT\\DATA.TXT", kDosPathNotFound, ""},
        {"D:\\TBQUOMBL.DAT", kDosPathNotFound, ""},
        {"C:\\SUB", kDosAccessDenied, ""},
        {tooLong, kDosPathNotFound, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode 0x40 reads and denies others nothing.
        DosResult r = DosOpen(c.name, 0x40);
        ASSERT_EQ(r.error, c.error);
        if (r.Ok()) {
            EXPECT_EQ(ReadAll(r.value), c.content);
            DosClose(r.value);
        } else {
            // A failed open puts 0xFFFF in the value, so a caller must look at the error before
            // using it as a handle.
            EXPECT_EQ(r.value, 0xFFFF);
        }
    }
}

TEST_F(DosFilesTest, CreateEmptiesWhatExistsAndNamesNewFilesAsGiven) {
    visit.WriteFile("bulletin.top", "old top ten");
    DosResult existing = DosCreate("BULLETIN.TOP", 0);
    ASSERT_TRUE(existing.Ok());
    // Three bytes over an eleven-byte file: reading back exactly "new" shows that create cut the
    // old content, not just overwrote its start.
    DosWrite(existing.value, "new", 3);
    DosClose(existing.value);
    EXPECT_EQ(visit.ReadFile("bulletin.top"), "new");
    // The existing entry keeps its lower-case name; a second entry in upper case would mean two
    // files for one DOS name.
    EXPECT_FALSE(visit.FileExists("BULLETIN.TOP"));

    DosResult fresh = DosCreate("C:\\Fresh.Clr", 0);
    ASSERT_TRUE(fresh.Ok());
    DosClose(fresh.value);
    EXPECT_TRUE(visit.FileExists("Fresh.Clr"));

    std::string tooLong = std::string(65, 'B');
    EXPECT_EQ(DosCreate(tooLong, 0).error, kDosPathNotFound);
    EXPECT_FALSE(visit.FileExists(tooLong));
    // A refused name must leave nothing behind, neither in full nor cut to 64 characters.
    EXPECT_FALSE(visit.FileExists(tooLong.substr(0, 64)));
    EXPECT_EQ(DosCreate("NODIR\\X.TOP", 0).error, kDosPathNotFound);
}

TEST_F(DosFilesTest, HandlesStartAfterTheStandardOnesAndRunOutAtTwenty) {
    visit.WriteFile("f", "x");
    DosResult first = DosOpen("f", 0);
    DosResult second = DosOpen("f", 0);
    EXPECT_EQ(first.value, 5);
    EXPECT_EQ(second.value, 6);
    DosClose(first.value);
    EXPECT_EQ(DosOpen("f", 0).value, 5);  // the first free one again
    // Two handles are open here, and 13 more make 15, numbers 5 to 19. With the five standard ones
    // that fills the table of twenty.
    for (int open = 2; open < 15; ++open) ASSERT_TRUE(DosOpen("f", 0).Ok());
    EXPECT_EQ(DosOpen("f", 0).error, kDosTooManyOpenFiles);
    EXPECT_EQ(DosCreate("g", 0).error, kDosTooManyOpenFiles);
    // Create has to find a free handle before it touches the disk, or a failed call would leave an
    // empty file.
    EXPECT_FALSE(visit.FileExists("g"));

    char byte;
    // 0 and 4 lie below the first file handle, 20 is one past the last, and 0xFFFF is what a
    // failed open returns.
    for (std::uint16_t bad : {0, 4, 20, 0xFFFF}) {
        EXPECT_EQ(DosRead(bad, &byte, 1).error, kDosInvalidHandle);
        EXPECT_EQ(DosWrite(bad, &byte, 1).error, kDosInvalidHandle);
        EXPECT_EQ(DosClose(bad), kDosInvalidHandle);
    }
    DosClose(6);
    EXPECT_EQ(DosClose(6), kDosInvalidHandle);
}

TEST_F(DosFilesTest, AccessModesAndReadOnlyFiles) {
    visit.WriteFile("data", "abc");
    char byte = 0;
    DosResult reader = DosOpen("data", 0);
    EXPECT_EQ(DosWrite(reader.value, "z", 1).error, kDosAccessDenied);
    DosResult writer = DosOpen("data", 1);
    EXPECT_EQ(DosRead(writer.value, &byte, 1).error, kDosAccessDenied);
    EXPECT_EQ(DosWrite(writer.value, "z", 1).value, 1);
    // The reader was opened before the write and still sees the new byte, so nothing stale may be
    // held back between handles.
    EXPECT_EQ(DosRead(reader.value, &byte, 1).value, 1);
    EXPECT_EQ(byte, 'z');
    // Origin 2 counts from the end: 3 bytes minus 1 is position 2. The reader stood at 1 before.
    EXPECT_EQ(DosSeek(reader.value, -1, 2).position, 2u);
    // The lowest bits take access 0 to 2 and the upper digit sharing 0 to 4, so 3 and 0x50 are
    // each one past the end.
    EXPECT_EQ(DosOpen("data", 3).error, 12);     // no such access
    EXPECT_EQ(DosOpen("data", 0x50).error, 12);  // no such sharing mode

    visit.WriteFile("readonly", "r");
    chmod((visit.Dir() + "/readonly").c_str(), 0444);
    EXPECT_TRUE(DosOpen("readonly", 0).Ok());
    EXPECT_EQ(DosOpen("readonly", 2).error, kDosAccessDenied);
    EXPECT_EQ(DosCreate("readonly", 0).error, kDosAccessDenied);
    // A Unix host lets a read-only file be removed when its directory is writable, so the refusal
    // has to come from the file's own mode.
    EXPECT_EQ(DosDelete("READONLY"), kDosAccessDenied);
    EXPECT_EQ(visit.ReadFile("readonly"), "r");
}

// Two handles of one process meet the same rules as two processes.
struct SharingCase {
    // Open mode bytes. The low digit is the access: 0 read, 1 write, 2 both. The high digit is
    // what others are denied: 0 compatibility, 1 all, 2 writing, 3 reading, 4 nothing.
    std::uint8_t held, asked;
    std::uint16_t error;
};
// The check runs both ways: what the holder denies against what is asked, and what the asker
// denies against what the holder has. In the last row the holder reads in compatibility mode, and
// the asker's deny all would shut out that reading.
const SharingCase kSharingCases[] = {
    {0x20, 0x01, kDosSharingViolation},  // held deny write: no writing
    {0x20, 0x22, kDosSharingViolation},
    {0x20, 0x00, kDosOk},  // reading is free
    {0x20, 0x40, kDosOk},
    {0x20, 0x20, kDosOk},
    {0x40, 0x42, kDosOk},                // deny none: others read and write
    {0x40, 0x20, kDosOk},                // the holder only reads
    {0x42, 0x20, kDosSharingViolation},  // it would deny the holder's writing
    {0x10, 0x40, kDosSharingViolation},  // deny all
    {0x30, 0x01, kDosOk},                // deny read leaves writing
    {0x30, 0x00, kDosSharingViolation},
    {0x02, 0x02, kDosOk},                // compatibility denies nothing
    {0x02, 0x20, kDosSharingViolation},  // but meets the denial of its writing
    {0x00, 0x10, kDosSharingViolation},
};

TEST_F(DosFilesTest, SharingBetweenHandlesUnderDos3) {
    visit.WriteFile("shared", "x");
    for (const SharingCase& c : kSharingCases) {
        SCOPED_TRACE(::testing::Message() << "held " << int(c.held) << " asked " << int(c.asked));
        DosResult held = DosOpen("shared", c.held);
        ASSERT_TRUE(held.Ok());
        DosResult asked = DosOpen("shared", c.asked);
        EXPECT_EQ(asked.error, c.error);
        if (asked.Ok()) DosClose(asked.value);
        DosClose(held.value);
        // Closing gives everything back.
        asked = DosOpen("shared", c.asked);
        EXPECT_TRUE(asked.Ok());
        DosClose(asked.value);
    }
}

TEST_F(DosFilesTest, NoSharingBeforeDos3) {
    UseDosVersion(kDos211);
    visit.WriteFile("shared", "x");
    for (const SharingCase& c : kSharingCases) {
        DosResult held = DosOpen("shared", c.held);
        DosResult asked = DosOpen("shared", c.asked);
        EXPECT_TRUE(held.Ok() && asked.Ok()) << int(c.held) << " " << int(c.asked);
        // Fourteen rows with two opens each would need 28 handles. Without this reset the table
        // would be full within the eighth row and opens would fail for the wrong reason.
        pc::ResetDosFiles();
    }
}

TEST_F(DosFilesTest, CreateDoesNotEmptyAFileThatOthersDenyWriting) {
    visit.WriteFile("TBQUOMBL.DAT", "records");
    DosResult held = DosOpen("TBQUOMBL.DAT", 0x20);
    // Sharing must be checked before the file is cut; the other order would report the error with
    // the records already gone.
    EXPECT_EQ(DosCreate("TBQUOMBL.DAT", 0).error, kDosSharingViolation);
    EXPECT_EQ(visit.ReadFile("TBQUOMBL.DAT"), "records");
    DosClose(held.value);

    held = DosOpen("TBQUOMBL.DAT", 0x40);
    DosResult created = DosCreate("TBQUOMBL.DAT", 0);
    EXPECT_TRUE(created.Ok());
    EXPECT_EQ(visit.ReadFile("TBQUOMBL.DAT"), "");
}

TEST_F(DosFilesTest, SharingHoldsBetweenProcesses) {
    visit.WriteFile("TBQUOMBL.DAT", "records");
    struct Case {
        std::uint8_t held;
        std::uint16_t otherVersion;
        std::uint8_t asked;
        std::uint16_t error;
    } cases[] = {
        {0x20, kDos330, 0x01, kDosSharingViolation},
        {0x20, kDos330, 0x02, kDosSharingViolation},
        {0x20, kDos330, 0x40, kDosOk},
        {0x20, kDos330, 0x00, kDosOk},
        {0x40, kDos330, 0x42, kDosOk},
        {0x40, kDos330, 0x01, kDosOk},
        {0x20, kDos211, 0x01, kDosOk},  // the other program's DOS checks nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "held " << int(c.held) << " asked " << int(c.asked));
        DosResult held = DosOpen("TBQUOMBL.DAT", c.held);
        ASSERT_TRUE(held.Ok());
        int error = InOtherProcess([&] {
            // The child switches versions before its open, so the two processes can follow
            // different sharing rules on the same file.
            UseDosVersion(c.otherVersion);
            DosResult r = DosOpen("TBQUOMBL.DAT", c.asked);
            if (!r.Ok()) return int(r.error);
            // With the file open, the access works too.
            char byte = 0;
            // Tries what the mode allows: access 0 reads one byte, 1 and 2 write one. The 100
            // marks an open that worked but moved nothing, which tells it apart from a refused
            // open.
            DosResult moved = (c.asked & 3) == 0 ? DosRead(r.value, &byte, 1) : DosWrite(r.value, "R", 1);
            return moved.value == 1 ? 0 : 100;
        });
        EXPECT_EQ(error, c.error);
        DosClose(held.value);
    }
    // The children that were let in wrote R at position 0, so the capital proves their writes
    // reached this file and the rest of it was kept.
    EXPECT_EQ(visit.ReadFile("TBQUOMBL.DAT"), "Records");
    // Once the holder has closed, the other program may write.
    EXPECT_EQ(InOtherProcess([] { return int(DosOpen("TBQUOMBL.DAT", 0x01).error); }), 0);
}

TEST_F(DosFilesTest, RegionLocksExcludeOtherHandles) {
    visit.WriteFile("file", std::string(100, 'x'));
    // Both handles read and write and deny nothing, so the sharing rules stay out of the way and
    // what follows depends on the region locks alone.
    std::uint16_t a = DosOpen("file", 0x42).value;
    std::uint16_t b = DosOpen("file", 0x42).value;
    // The arguments are offset and length: this holds bytes 0 to 9. Bytes 5 to 9 therefore clash,
    // while 10 to 14 begin right after it and are free.
    EXPECT_EQ(DosLockRegion(a, 0, 10), kDosOk);
    EXPECT_EQ(DosLockRegion(b, 5, 5), kDosLockViolation);
    EXPECT_EQ(DosLockRegion(b, 10, 5), kDosOk);
    EXPECT_EQ(InOtherProcess([] {
                  std::uint16_t c = DosOpen("file", 0x42).value;
                  // Bytes 9 and 10 touch the last byte of one lock and the first of the other,
                  // held by two handles of the parent.
                  return int(DosLockRegion(c, 9, 2));
              }),
              kDosLockViolation);
    EXPECT_EQ(DosUnlockRegion(a, 0, 10), kDosOk);
    EXPECT_EQ(DosLockRegion(b, 5, 5), kDosOk);
    EXPECT_EQ(DosLockRegion(99, 0, 1), kDosInvalidHandle);
}

TEST_F(DosFilesTest, RenameReplacesTheTargetAndDeleteRemoves) {
    visit.WriteFile("new.tmp", "new");
    visit.WriteFile("list.top", "old");
    EXPECT_EQ(DosRename("NEW.TMP", "LIST.TOP"), kDosOk);
    // The new content sits under the target's old lower-case name, so rename reuses the existing
    // entry and does not create LIST.TOP beside it.
    EXPECT_EQ(visit.ReadFile("list.top"), "new");
    EXPECT_FALSE(visit.FileExists("new.tmp"));
    EXPECT_FALSE(visit.FileExists("LIST.TOP"));
    EXPECT_EQ(DosRename("NEW.TMP", "LIST.TOP"), kDosFileNotFound);
    // The source must survive this failure, since the delete below still has to find it.
    EXPECT_EQ(DosRename("LIST.TOP", "NODIR\\LIST.TOP"), kDosPathNotFound);

    EXPECT_EQ(DosDelete("List.Top"), kDosOk);
    EXPECT_FALSE(visit.FileExists("list.top"));
    EXPECT_EQ(DosDelete("LIST.TOP"), kDosFileNotFound);
    mkdir((visit.Dir() + "/dir").c_str(), 0755);
    EXPECT_EQ(DosDelete("DIR"), kDosAccessDenied);
}

TEST_F(DosFilesTest, FindFirstWithAttributeMask) {
    visit.WriteFile("tbdoors.dat", "");
    mkdir((visit.Dir() + "/doors").c_str(), 0755);
    // Directories match when the mask has the directory bit 0x10: 63 has it, 0x06 does not. A
    // missing name gives no more files, not file not found, while a bad directory or drive is a
    // path error.
    struct Case {
        const char* name;
        std::uint8_t mask;
        std::uint16_t error;
    } cases[] = {
        {"TBDOORS.DAT", 63, kDosOk},
        {"TBDOORS.DAT", 0, kDosOk},
        {"DOORS", 63, kDosOk},
        {"DOORS", 0x06, kDosNoMoreFiles},
        {"TBMAIN.DAT", 63, kDosNoMoreFiles},
        {"NODIR\\TBDOORS.DAT", 63, kDosPathNotFound},
        {"Q:TBDOORS.DAT", 63, kDosPathNotFound},
        {"C:TBDOORS.DAT", 63, kDosOk},
    };
    for (const Case& c : cases) EXPECT_EQ(DosFindFirst(c.name, c.mask), c.error) << c.name << " " << int(c.mask);
}

TEST_F(DosFilesTest, RecordFilesCountWholeRecordsAndRefuseShortOnes) {
    visit.WriteFile("records", "AAAABBBBCC");  // two records and a partial one
    RecordFile file;
    ASSERT_EQ(RecordFileOpen(file, "RECORDS", 4, 0x20), kDosOk);
    EXPECT_TRUE(file.open);
    // Ten bytes in records of 4 are two whole records; the last two bytes are not counted.
    EXPECT_EQ(RecordFileSize(file), 2);
    char record[4];
    EXPECT_EQ(RecordFileSeek(file, 1), kDosOk);
    EXPECT_EQ(RecordFileRead(file, record), kDosOk);
    EXPECT_EQ(std::string(record, 4), "BBBB");
    // Reading record 1 left the position at byte 8, where two bytes remain. The read must fail,
    // and the seek back to record 0 must work after it.
    EXPECT_NE(RecordFileRead(file, record), kDosOk);  // the partial record
    EXPECT_EQ(RecordFileSeek(file, 0), kDosOk);
    EXPECT_EQ(RecordFileRead(file, record), kDosOk);
    EXPECT_EQ(std::string(record, 4), "AAAA");
    // Held with deny write, as the question file is.
    EXPECT_EQ(DosOpen("RECORDS", 0x02).error, kDosSharingViolation);
    EXPECT_EQ(RecordFileClose(file), kDosOk);
    EXPECT_EQ(RecordFileClose(file), kDosInvalidHandle);

    // The same variable was used before, so a failed open has to leave it marked closed with no
    // handle.
    EXPECT_EQ(RecordFileOpen(file, "MISSING", 4, 0x20), kDosFileNotFound);
    EXPECT_FALSE(file.open);
    EXPECT_EQ(file.handle, 0xFFFF);
}

}  // namespace
