// Every program but the door answers --version with its name and the
// project's version, the one the package is named by.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct Output {
    std::string text;
    int code = -1;
};

Output RunProgram(const std::string& command) {
    Output output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[256];
    while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.text.append(buffer, got);
    int status = pclose(pipe);
    output.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

TEST(ToolVersion, EachToolNamesItselfAndTheProjectVersion) {
    const struct {
        const char* name;
        const char* binary;
    } tools[] = {{"tbqhost", TBQ_HOST_BINARY},
                 {"tbqlaunch", TBQ_LAUNCH_BINARY},
                 {"tbqquestions", TBQ_QUESTIONS_TOOL},
                 {"tbqwatch", TBQ_WATCH_BINARY},
                 {"tbqleague", TBQ_LEAGUE_BINARY}};
    for (const auto& tool : tools) {
        Output version = RunProgram(std::string("\"") + tool.binary + "\" --version");
        EXPECT_EQ(version.code, 0) << tool.name;
        EXPECT_EQ(version.text, std::string(tool.name) + " " + TBQ_PROJECT_VERSION + "\n");
        // Its help names it, so that its man page does too.
        EXPECT_NE(RunProgram(std::string("\"") + tool.binary + "\" --help").text.find("--version"), std::string::npos)
            << tool.name;
    }
}

}  // namespace
