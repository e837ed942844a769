// tbqlaunch: runs the trivia door for a caller of today's BBS software.
#include <iostream>
#include <string>
#include <vector>

#include "tools/host/launcher.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunLauncher(args, std::cout, std::cerr);
}
