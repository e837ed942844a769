// tbqquestions: builds, lists and checks the trivia door's question file.
#include <iostream>
#include <string>
#include <vector>

#include "tools/questions/questionstool.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunQuestionsTool(args, std::cout, std::cerr);
}
