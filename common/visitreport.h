// The door's report of how a visit went, for the host that started it (to
// log the answers and why the visit ended): the host names a file in
// TBQ_REPORT and the door leaves one line there as it ends,
// "answers=23 right=20 wrong=3 exit=0 ended=quit".
#pragma once

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

// All inline: the host reads reports without linking any of the door.
inline constexpr char kVisitReportVariable[] = "TBQ_REPORT";

// Why a visit ended.
enum class VisitEnd {
    Quit,      // the caller's Q, and the farewell
    Dropped,   // the carrier went
    HungUp,    // the sysop's Shift+F9
    TimedOut,  // thirteen time-outs in a row (the door hangs up on a remote caller)
    TimeUp,    // the caller's time was used up
    SentBack,  // the sysop's Shift+F1
    Stopped,   // a stop from outside: the sysop's kill, the host shutting down
    Error,     // no question file, no drop file, a run-time error
};

struct VisitEndName {
    VisitEnd end;
    std::string_view word;   // in the report and the host's log
    std::string_view words;  // in the sysop's log
};

inline constexpr VisitEndName kVisitEndNames[] = {
    {VisitEnd::Quit, "quit", "the caller quit"},
    {VisitEnd::Dropped, "dropped", "the caller dropped the line"},
    {VisitEnd::HungUp, "hung-up", "the sysop hung up"},
    {VisitEnd::TimedOut, "time-outs", "thirteen time-outs in a row"},
    {VisitEnd::TimeUp, "time-up", "the caller's time was used up"},
    {VisitEnd::SentBack, "sent-back", "the sysop sent the caller back"},
    {VisitEnd::Stopped, "stopped", "the door was stopped"},
    {VisitEnd::Error, "error", "the door met an error"},
};

inline const VisitEndName& NameOf(VisitEnd end) {
    for (const VisitEndName& name : kVisitEndNames)
        if (name.end == end) return name;
    return kVisitEndNames[std::size(kVisitEndNames) - 1];
}

struct VisitReport {
    int answers = 0;  // right and wrong; time-outs count as wrong
    int right = 0;
    int wrong = 0;
    int exitCode = 0;
    // None from a door that does not say (one older than the field), or
    // says it with a word this reader does not know.
    std::optional<VisitEnd> ended;
};

namespace visit_report {

struct Field {
    std::string_view name;
    int VisitReport::*value;
};

constexpr Field kFields[] = {
    {"answers", &VisitReport::answers},
    {"right", &VisitReport::right},
    {"wrong", &VisitReport::wrong},
    {"exit", &VisitReport::exitCode},
};
// A word, not a number; a report may lack it.
constexpr std::string_view kEndedField = "ended";

}  // namespace visit_report

inline std::string FormatVisitReport(const VisitReport& report) {
    std::string line;
    for (const visit_report::Field& field : visit_report::kFields) {
        if (!line.empty()) line += ' ';
        line += std::string(field.name) + "=" + std::to_string(report.*field.value);
    }
    if (report.ended)
        line += " " + std::string(visit_report::kEndedField) + "=" + std::string(NameOf(*report.ended).word);
    return line + "\n";
}

// The report in a file's text; nothing when a number field is missing or
// is no number (a door that was killed leaves no report, or half of one).
// Words it does not know are passed over, for readers older than a field.
inline std::optional<VisitReport> ParseVisitReport(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    VisitReport report;
    bool seen[std::size(visit_report::kFields)] = {};
    while (!text.empty()) {
        std::string_view word = text.substr(0, text.find(' '));
        text.remove_prefix(std::min(text.size(), word.size() + 1));
        std::size_t equals = word.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        if (word.substr(0, equals) == visit_report::kEndedField)
            for (const VisitEndName& name : kVisitEndNames)
                if (word.substr(equals + 1) == name.word) report.ended = name.end;
        for (std::size_t i = 0; i < std::size(visit_report::kFields); ++i) {
            if (word.substr(0, equals) != visit_report::kFields[i].name) continue;
            std::string_view number = word.substr(equals + 1);
            int& value = report.*visit_report::kFields[i].value;
            auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
            if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
            seen[i] = true;
        }
    }
    for (bool field : seen)
        if (!field) return std::nullopt;
    return report;
}
