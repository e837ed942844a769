#include "game/topten.h"

#include <string>
#include <utility>

#include "common/numbertext.h"
#include "door/visit.h"
#include "doorio/colorwriter.h"
#include "game/review.h"
#include "platform/console.h"
#include "platform/portio.h"
#include "sharedtext/textfile.h"

TopTenTable topTen;

namespace {

// The lock file beside the plain bulletin, held open and locked while this
// door changes the bulletins. Its holder deletes it before letting go, so a
// sysop finds only the bulletins there; a node that was waiting on the
// deleted file sees that it is no longer the one of that name, and starts
// again with a new one.
struct TopTenLock {
    std::uint16_t Handle = 0xFFFF;
    bool Held = false;
};
TopTenLock lock;

// Another node holds the lock only for the moment it takes to rewrite two
// small files; ten seconds of waiting means something is stuck.
constexpr int kLockAttempts = 100;
constexpr unsigned kLockRetryMs = 100;
constexpr std::uint8_t kReadWriteDenyNone = 0x42;

String255 BulletinName(std::string_view extension) { return String255(visit.BulletinBase.View()) + extension; }

std::string_view PlainExtension() { return doorFlags.BulletinMode ? ".BBS" : ".TOP"; }

// The caller's name as the list shows it: 25 characters at most, upper-case,
// dots in front up to 30. The list goes out to every caller who reads the
// bulletin, so control bytes (an ESC would start a terminal sequence) are
// shown as "?".
String255 NameField() {
    std::string name(callerInfo.UserName.View().substr(0, 25));
    for (char& c : name) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127)
            c = '?';
        else
            c = UpCase(c);
    }
    return String255(std::string(30 - name.size(), '.') + name);
}

String255 PadLeft(const String255& text, char pad, std::size_t width) {
    String255 padded = text;
    while (padded.Length() < width) padded = String255(std::string_view(&pad, 1)) + padded;
    return padded;
}

String255 ListLine(std::int32_t percentage) {
    return PadLeft(IntToStr(percentage), ' ', 3) + "% " + NameField() + ".." + DateString();
}

void RankTopTen() {
    for (int i = 1; i < 10; ++i) {
        for (int j = i; j > 0 && topTen.TopTenPercent[j] > topTen.TopTenPercent[j - 1]; --j) {
            std::swap(topTen.TopTenLines[j], topTen.TopTenLines[j - 1]);
            std::swap(topTen.TopTenPercent[j], topTen.TopTenPercent[j - 1]);
        }
    }
}

// The twelve lines of a bulletin: the two headings, then the list.
String255 BulletinLine(int index) {
    if (index == 0) return visit.BulletinTitle;
    if (index == 1) return String255(TopTenHeading);
    return topTen.TopTenLines[index - 2];
}

std::string ColouredLine(const String255& text) {
    return "\x1B[" + std::to_string(31 + Random(7)) + ";40;1m" + text.Str() + "\x1B[0;40m";
}

// Writes one bulletin beside its place and puts it there in one step, so
// that a reader sees the old list or the new one, never a part; a write that
// fell short (a full disk) leaves the old one in place, and so does a
// bulletin the sysop made read-only.
bool ReplaceBulletin(std::string_view extension, bool coloured) {
    visit.BulletinExt = extension;
    AssignShared(visit.BulletinText, BulletinName(extension).View());
    if (TextReplace(visit.BulletinText) != kDosOk) return false;
    for (int i = 0; i < 12; ++i)
        TextWriteLn(visit.BulletinText, coloured ? ColouredLine(BulletinLine(i)) : BulletinLine(i).Str());
    return TextCloseReplacing(visit.BulletinText) == kDosOk;
}

DosResult OpenLockFile(const String255& name) {
    DosResult opened = DosOpen(name.View(), kReadWriteDenyNone);
    if (opened.error != kDosFileNotFound) return opened;
    DosResult created = DosCreate(name.View(), 0);
    if (!created.Ok()) return created;
    DosClose(created.value);
    return DosOpen(name.View(), kReadWriteDenyNone);
}

}  // namespace

void ResetTopTen() {
    for (int i = 0; i < 10; ++i) {
        topTen.TopTenLines[i] = InitialTopTenLine;
        topTen.TopTenPercent[i] = 0;
    }
    // The lock is held only inside EnterTopTen and the review's creation of
    // the bulletin; one that a program end cut short went with the program's
    // handles.
    lock = TopTenLock{};
}

bool QualifiesForTopTen(std::int32_t percentage) {
    for (std::uint8_t listed : topTen.TopTenPercent) {
        if (listed < percentage) return true;
    }
    return false;
}

bool WriteTopTenFiles() {
    RankTopTen();
    // The fixed name that earlier writers used beside the bulletin, left by one that was killed.
    DosDelete(BulletinName(".TMP").View());
    bool written = ReplaceBulletin(PlainExtension(), false);
    if (written) ReplaceBulletin(".CLR", true);
    visit.BulletinExt = PlainExtension();
    AssignShared(visit.BulletinText, BulletinName(PlainExtension()).View());
    return written;
}

void EnterTopTen() {
    ClearAbortOutput();
    std::int32_t right = gameScore.RightCount;
    std::int32_t answered = right + gameScore.WrongCount;
    std::int32_t percentage = answered > 0 ? right * 100 / answered : 0;
    if (!QualifiesForTopTen(percentage)) {
        ShowTopTen(false);
        return;
    }
    // Decide on the list as it stands now, not as it stood at the start of
    // the visit: another node may have entered a caller meanwhile.
    LockTopTen();
    LoadTopTen();
    bool entered = QualifiesForTopTen(percentage);
    if (entered) {
        topTen.TopTenLines[9] = ListLine(percentage);
        topTen.TopTenPercent[9] = static_cast<std::uint8_t>(percentage);
        // A list that could not be written (a full disk) is no entry: the
        // caller is not told of one, and sees the list as it stands.
        entered = WriteTopTenFiles();
    }
    UnlockTopTen();
    if (entered) WriteColorLn("CONGRATULATIONS... You have entered the TOP TEN WINNERS!", 1, true);
    ShowTopTen(entered);
}

std::uint16_t LoadTopTen() {
    std::uint16_t error = TextReset(visit.BulletinText);
    if (error == kDosOk) {
        String255 heading;
        TextReadLn(visit.BulletinText, heading);
        TextReadLn(visit.BulletinText, heading);
        for (int i = 0; i < 10 && !TextEof(visit.BulletinText); ++i) {
            TextReadLn(visit.BulletinText, topTen.TopTenLines[i]);
        }
        TextClose(visit.BulletinText);
    }
    for (int i = 0; i < 10; ++i) topTen.TopTenPercent[i] = PercentOfLine(topTen.TopTenLines[i]);
    return error;
}

std::uint8_t PercentOfLine(const String255& line) {
    return static_cast<std::uint8_t>(StrToIntOrZero(String255(line.View().substr(0, 3))));
}

bool LockTopTen() {
    String255 name = BulletinName(".LCK");
    for (int attempt = 0; attempt < kLockAttempts && !lock.Held; ++attempt) {
        if (lock.Handle == 0xFFFF) {
            DosResult opened = OpenLockFile(name);
            if (opened.Ok())
                lock.Handle = opened.value;
            else if (opened.error != kDosSharingViolation)
                break;
        }
        if (lock.Handle != 0xFFFF) {
            std::uint16_t error = DosLockRegion(lock.Handle, 0, 1);
            if (error == kDosOk && DosSameFile(lock.Handle, name.View())) {
                lock.Held = true;
            } else if (error == kDosOk) {
                DosUnlockRegion(lock.Handle, 0, 1);
                DosClose(lock.Handle);
                lock.Handle = 0xFFFF;
                continue;
            } else if (error != kDosLockViolation) {
                break;
            }
        }
        if (!lock.Held) DelayMs(kLockRetryMs);
    }
    if (!lock.Held) UnlockTopTen();
    return lock.Held;
}

void UnlockTopTen() {
    if (lock.Held) {
        DosDelete(BulletinName(".LCK").View());
        DosUnlockRegion(lock.Handle, 0, 1);
    }
    if (lock.Handle != 0xFFFF) DosClose(lock.Handle);
    lock = TopTenLock{};
}

String255 ZeroPad2(const String255& text) { return PadLeft(text, '0', 2); }

String255 DateString() {
    // The year's last two digits keep the date eight characters long, and
    // the list line 45, after 1999 too.
    DosDate today = DosGetDate();
    return ZeroPad2(IntToStr(today.month)) + "-" + ZeroPad2(IntToStr(today.day)) + "-" +
           ZeroPad2(IntToStr(today.year % 100));
}
