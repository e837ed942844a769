/*
 * Sets up a door directory in two stages: RunSetup first turns the arguments into a SetupPlace and
 * has the chosen package's function produce its files and text, and only then are the directory,
 * shared files and node links made and the results saved. Helpers report failure by throwing, and
 * RunSetup turns that into one line on err and exit code 1. Data files, node directories and links
 * already present are kept, so the command can be repeated.
 */
#include "tools/host/bbssetup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "platform/host/boardname.h"
#include "platform/replacefile.h"
#include "tools/host/nodedir.h"
#include "tools/host/setupconfig.h"
#include "tools/host/sibling.h"

namespace {

constexpr int kMaxNodes = 4096;

struct Package {
    const char* name;
    SetupOutput (*setup)(const SetupPlace&);
};

// The name is matched exactly as typed and also forms setup-NAME.txt. The "no such BBS package"
// message lists the names by hand, so a new row needs a change there too.
const Package kPackages[] = {
    {"enigma", EnigmaSetup},
    {"synchronet", SynchronetSetup},
    {"mystic", MysticSetup},
    {"wwiv", WwivSetup},
};

// A BBS's configuration holds paths and names as plain text on a line.
void RefuseControlCharacters(const std::string& text, const char* what) {
    // Unsigned, because bytes from 0x80 up would be negative in a signed char and be refused as
    // below 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) throw std::invalid_argument(std::string(what) + " has a control character");
}

std::string Absolute(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) throw std::runtime_error(path + ": " + error.message());
    // Works on the text alone, so DIR need not exist yet: "/bbs/./x/../door" becomes "/bbs/door".
    return absolute.lexically_normal().string();
}

// The installed file, copied in when DIR has none.
void CopyIfMissing(const std::string& dir, const char* name) {
    const std::string target = dir + "/" + name;
    struct stat status;
    // lstat counts a link as present even when its target is gone, so a sysop's own link is left
    // alone.
    if (lstat(target.c_str(), &status) == 0) return;
    char* installed = realpath(InstalledDataFile(name).c_str(), nullptr);
    if (!installed)
        throw std::runtime_error(std::string("the installed ") + name + " is missing: " + InstalledDataFile(name));
    std::error_code error;
    // Without an overwrite option this fails if the target has appeared since the lstat.
    std::filesystem::copy_file(installed, target, error);
    std::free(installed);
    if (error) throw std::runtime_error(target + ": " + error.message());
}

// Each node plays on the shared files: a link where the node has nothing.
void LinkIfMissing(const std::string& nodeDir, const char* name) {
    const std::string link = nodeDir + "/" + name;
    // The relative target is resolved from the node directory, so the links survive moving the
    // whole door directory.
    if (symlink((std::string("../") + name).c_str(), link.c_str()) != 0 && errno != EEXIST)
        throw std::runtime_error(link + ": " + std::strerror(errno));
}

void MakeDoorDirectory(const SetupPlace& place) {
    std::error_code error;
    std::filesystem::create_directories(place.dir, error);
    if (error) throw std::runtime_error(place.dir + ": " + error.message());
    CopyIfMissing(place.dir, kQuestionFile);
    CopyIfMissing(place.dir, kLimitFile);
    // A second run with 6 nodes after one with 4 meets EEXIST for 1 to 4 and adds 5 and 6; a
    // smaller count removes nothing.
    for (int node = 1; node <= place.nodes; ++node) {
        const std::string dir = NodeDir(place.dir, node);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error(dir + ": " + std::strerror(errno));
        LinkIfMissing(dir, kQuestionFile);
        LinkIfMissing(dir, kLimitFile);
    }
}

void Save(const std::string& dir, const SetupFile& file) {
    const std::string path = dir + "/" + file.name;
    const std::string why = host::ReplaceFileWith(path, file.text, host::LinkRule::Refuse);
    if (!why.empty()) throw std::runtime_error(why);
    // Set explicitly, so the umask has no say in the final mode.
    if (chmod(path.c_str(), file.program ? 0755 : 0644) != 0)
        throw std::runtime_error(path + ": " + std::strerror(errno));
}

int Number(const std::string& text, const char* option) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // "12x" leaves end on the x, and an overflowing number comes back as LONG_MAX or LONG_MIN,
    // outside the range. Empty text needs its own test, as end then also points at the terminator.
    if (text.empty() || *end || value < 1 || value > kMaxNodes)
        throw std::invalid_argument(std::string(option) + ": not 1 to " + std::to_string(kMaxNodes) + ": " + text);
    return static_cast<int>(value);
}

}  // namespace

int RunSetup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        std::vector<std::string> words;
        SetupPlace place;
        for (std::size_t i = 0; i < args.size(); ++i) {
            auto value = [&]() -> const std::string& {
                // Advances the loop's own i, so the value is not read again as a word; after the
                // increment, args[i - 1] is the option.
                if (++i >= args.size()) throw std::invalid_argument(args[i - 1] + " needs a value");
                return args[i];
            };
            if (args[i] == "--nodes")
                place.nodes = Number(value(), "--nodes");
            else if (args[i] == "--board")
                place.board = value();
            else if (args[i].starts_with("--"))
                throw std::invalid_argument("unknown option " + args[i]);
            else
                words.push_back(args[i]);
        }
        if (words.size() != 2)
            throw std::invalid_argument("usage: tbqlaunch --setup BBS DIR [--nodes N] [--board NAME]");
        const Package* package = nullptr;
        for (const Package& each : kPackages)
            if (words[0] == each.name) package = &each;
        if (!package)
            throw std::invalid_argument("no such BBS package: " + words[0] + " (enigma, synchronet, mystic or wwiv)");
        place.dir = Absolute(words[1]);
        place.launcher = ProgramBesideThisOne("tbqlaunch");
        RefuseControlCharacters(place.dir, "the directory");
        host::BoardName("--board", place.board);  // as the door will read it
        // Runs before MakeDoorDirectory, so a package function that throws leaves no new door
        // directory behind.
        SetupOutput output = package->setup(place);
        MakeDoorDirectory(place);
        for (const SetupFile& file : output.files) Save(place.dir, file);
        const std::string saved = std::string("setup-") + package->name + ".txt";
        const std::string shown = "Quombledash Trivia for " + words[0] + " in " + place.dir + ":\nnode1 to node" +
                                  std::to_string(place.nodes) + ", " + kQuestionFile + ", " + kLimitFile +
                                  ", and the shared bulletin TBQUOMBL.BBS/.CLR\nthere (the door's drive D:).\n\n" +
                                  output.shown;
        // Saved before anything is printed, so the closing "saved in" line is true whenever it
        // appears.
        Save(place.dir, {saved, shown});
        out << shown << "\n(saved in " << place.dir << "/" << saved << ")\n";
        return 0;
    } catch (const std::exception& error) {
        err << "tbqlaunch: --setup: " << error.what() << "\n";
        return 1;
    }
}
