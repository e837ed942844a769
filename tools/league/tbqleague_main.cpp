// tbqleague: the league's packets between a board and its coordinator.
#include <iostream>
#include <string>
#include <vector>

#include "tools/league/leaguetool.h"

int main(int argc, char** argv) {
    return RunLeague(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
