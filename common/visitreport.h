// The door's report of how a visit went, for the host that started it (to
// log the answers): the host names a file in TBQ_REPORT and the door leaves
// one line there as it ends, "answers=23 right=20 wrong=3 exit=0".
#pragma once

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

// All inline: the host reads reports without linking any of the door.
inline constexpr char kVisitReportVariable[] = "TBQ_REPORT";

struct VisitReport {
    int answers = 0;  // right and wrong; time-outs count as wrong
    int right = 0;
    int wrong = 0;
    int exitCode = 0;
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

}  // namespace visit_report

inline std::string FormatVisitReport(const VisitReport& report) {
    std::string line;
    for (const visit_report::Field& field : visit_report::kFields) {
        if (!line.empty()) line += ' ';
        line += std::string(field.name) + "=" + std::to_string(report.*field.value);
    }
    return line + "\n";
}

// The report in a file's text; nothing when a field is missing or is no
// number (a door that was killed leaves no report, or half of one).
inline std::optional<VisitReport> ParseVisitReport(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    VisitReport report;
    bool seen[std::size(visit_report::kFields)] = {};
    while (!text.empty()) {
        std::string_view word = text.substr(0, text.find(' '));
        text.remove_prefix(std::min(text.size(), word.size() + 1));
        std::size_t equals = word.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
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
