// The door's executable: the host machine around the door's entry.
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>

#include "platform/leagueconfig.h"
#include "common/leagueresult.h"
#include "common/visitreport.h"
#include "door/visit.h"
#include "main/mainprogram.h"
#include "platform/host/consoleserver.h"
#include "platform/appendline.h"
#include "platform/host/hostmachine.h"
#include "platform/host/sysoplog.h"
#include "platform/pc/machine.h"
#include "platform/replacefile.h"

namespace {

// The report for a host that asked for one, in the node's directory: a
// fresh file renamed into place, so that nothing planted there is written
// through and the host never reads half a report. The host logs it; with
// no host the sysop's log file (not stderr: a visit's end is no news) has
// why the visit ended.
void ReportVisit(int exitCode) {
    const VisitReport report{.answers = gameScore.RightCount + gameScore.WrongCount,
                             .right = gameScore.RightCount,
                             .wrong = gameScore.WrongCount,
                             .exitCode = exitCode,
                             .ended = visit.EndReason};
    const char* path = std::getenv(kVisitReportVariable);
    if (path && *path) {
        host::ReplaceFileWith(path, FormatVisitReport(report), host::LinkRule::Refuse);
        return;
    }
    const char* log = std::getenv("TBQ_LOG");
    if (!log || !*log) return;
    host::AppendLogLine(log, "tbquombl",
                        "the visit ended: " + std::string(NameOf(visit.EndReason).words) + " (caller \"" +
                            callerInfo.UserName.Str() + "\", answers " + std::to_string(report.answers) + ", right " +
                            std::to_string(report.right) + ", exit code " + std::to_string(exitCode) + ")");
}

// A visit with an answer, for the league that TBQ_LEAGUE's league.conf
// names: one line appended to the board's results file, which tbqleague
// sends on. Nothing here waits on the league's mail: a visit ends as fast
// with a league as without.
void RecordLeagueVisit() {
    const char* path = std::getenv(kLeagueVariable);
    int answers = gameScore.RightCount + gameScore.WrongCount;
    if (!path || !*path || answers < 1) return;
    try {
        LeagueConfig league = ReadLeagueConfig(path);
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char date[16];
        std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
        std::string why = host::AppendLine(
            LeagueFile(league, kLeagueResultsFile),
            FormatLeagueResult({date, answers, gameScore.RightCount, std::string(callerInfo.UserName.View())}));
        if (!why.empty()) host::LogForSysop("the visit is not recorded for the league: " + why);
    } catch (const std::exception& error) {
        host::LogForSysop(std::string("the visit is not recorded for the league: ") + error.what());
    }
}

// The visit as a console viewer's node list shows it. Asked from inside the
// machine's poll, so it reads the clock without pumping the machine.
std::string DescribeVisit() {
    DosTime now = pc::TimeOfDay();
    std::int32_t timeOn = now.hour * 3600 + now.minute * 60 + now.second - visit.StartTime;
    if (timeOn < 0) timeOn += 86400;
    std::string caller(callerInfo.UserName.View());
    for (char& c : caller)
        if (static_cast<unsigned char>(c) < 32) c = '?';
    const char* state = pc::Ending() ? "ending" : caller.empty() ? "starting" : "playing";
    std::string text = "caller=" + caller + "\nstate=" + state + "\n";
    if (!caller.empty())
        text += "minutes_left=" + std::to_string(callerInfo.MinutesAllowed - timeOn / 60) +
                "\ntime_on=" + std::to_string(timeOn) +
                "\nanswers=" + std::to_string(gameScore.RightCount + gameScore.WrongCount) +
                "\nright=" + std::to_string(gameScore.RightCount) + "\n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    SetConsoleInfo(DescribeVisit);
    if (!StartHost(argc, argv)) return 1;
    int code = pc::RunProgram(DoorProgram);
    StopHost();
    RecordLeagueVisit();
    ReportVisit(code);
    return code;
}
