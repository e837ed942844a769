// What the fuzz targets of the BBS packages' drop files check: a file the
// launcher accepts becomes a TBDOORS.DAT from which the door reads the same
// caller back.
#pragma once

#include <stdexcept>
#include <string>

#include "door/dropfile.h"
#include "door/modemport.h"
#include "door/visit.h"
#include "fuzz/fuzzvisit.h"
#include "sharedtext/sharedtext.h"
#include "tools/host/bbsdropfile.h"
#include "tools/host/launcher.h"

inline void ReadTheDoorsDropFile() {
    AssignShared(visit.DropFileText, "TBDOORS.DAT");
    ReadDropFile();
}

template <BbsCaller (*Parse)(std::string_view)>
int CheckLaunch(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return -1;
    LaunchPlan plan;
    try {
        plan = PlanLaunch(Parse(Bytes(data, size)), -1);
    } catch (const std::invalid_argument&) {
        return 0;  // refused with a message naming the line
    }
    TestVisit& v = FreshVisit();
    v.WriteFile("TBDOORS.DAT", DoorDropFileText(plan.caller));
    v.wire = nullptr;
    Require(v.RunEntry(ReadTheDoorsDropFile) == 0);
    Require(callerInfo.UserName.View() == plan.caller.name);
    Require(callerInfo.SecurityLevel == plan.caller.securityLevel);
    Require(callerInfo.MinutesAllowed == plan.caller.minutes);
    Require(callerInfo.CallerBaud == plan.caller.rate);
    Require(ConnectRate() == plan.caller.rate);
    Require(doorFlags.AnsiEnabled == plan.caller.ansi);
    Require(callerInfo.ComPort == 1);
    return 0;
}
