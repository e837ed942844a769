// The fuzz targets' main where there is no libFuzzer (the gcc builds of the
// presets, so every test run exercises the targets under its sanitizers):
// each seed input once, then mutated seeds until the time is up. It has no
// coverage guidance; fuzz/run is the real fuzzing, with clang.
//
//   TARGET [-max_total_time=SECONDS] [-seed=N] [-max_len=BYTES] PATH...
//
// A PATH is an input file or a directory of them. With no time given only
// the inputs themselves run, which replays a finding. Each input is written
// to last-input in the current directory before it runs, so whatever ends
// the run (an abort, a sanitizer's report, a time-out) leaves the input that
// did it there; a run that ends well removes the file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

using namespace std::literals;
using Input = std::vector<std::uint8_t>;

// Bytes the door's inputs give meaning to: line ends, DOS's end of file,
// telnet's IAC, the signs, hex and separators of numbers and sources, and
// numbers at the edges of their types.
const std::string_view kTokens[] = {
    "\r\n"sv,  "\n"sv,         "\r"sv,          "\x1a"sv,       "\xff"sv,       "\xff\xfa"sv, "\xff\xf0"sv, "\x1b["sv,
    "\0"sv,    " "sv,          "-"sv,           "+"sv,          "$"sv,          ","sv,        ";"sv,        "\\"sv,
    "\""sv,    "*"sv,          "#"sv,           "/L"sv,         "/D"sv,         "/P"sv,       "0"sv,        "255"sv,
    "65535"sv, "2147483647"sv, "-2147483648"sv, "4294967295"sv, "4294967296"sv, "$FFFFFFFF"sv};

Input ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Input(std::istreambuf_iterator<char>(in), {});
}

class Mutator {
   public:
    Mutator(std::uint64_t seed, std::size_t maxLen) : random_(seed), maxLen_(maxLen) {}

    // One to five of the changes below; other is an input to splice from.
    Input Mutate(Input data, const Input& other) {
        for (int n = Below(5) + 1; n > 0; --n) MutateOnce(data, other);
        if (data.size() > maxLen_) data.resize(maxLen_);
        return data;
    }

    std::size_t Below(std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }

   private:
    std::uint8_t Byte() { return static_cast<std::uint8_t>(Below(256)); }

    void MutateOnce(Input& data, const Input& other) {
        std::size_t at = Below(data.size() + 1);
        switch (Below(8)) {
            case 0:  // erase a few bytes
                if (at < data.size())
                    data.erase(data.begin() + at,
                               data.begin() + at + 1 + Below(std::min<std::size_t>(8, data.size() - at)));
                break;
            case 1:  // insert a few random bytes
                for (std::size_t n = Below(4) + 1; n > 0; --n) data.insert(data.begin() + at, Byte());
                break;
            case 2:  // change a byte, or flip one of its bits
                if (at < data.size())
                    data[at] = Below(2) ? Byte() : static_cast<std::uint8_t>(data[at] ^ (1u << Below(8)));
                break;
            case 3: {  // insert a token
                std::string_view token = kTokens[Below(std::size(kTokens))];
                data.insert(data.begin() + at, token.begin(), token.end());
                break;
            }
            case 4: {  // repeat a piece of the input
                if (at == data.size()) break;
                std::size_t length = 1 + Below(std::min<std::size_t>(64, data.size() - at));
                Input piece(data.begin() + at, data.begin() + at + length);
                for (std::size_t n = Below(8) + 1; n > 0; --n)
                    data.insert(data.begin() + Below(data.size() + 1), piece.begin(), piece.end());
                break;
            }
            case 5: {  // splice in a piece of the other input
                if (other.empty()) break;
                std::size_t from = Below(other.size());
                std::size_t length = 1 + Below(other.size() - from);
                data.insert(data.begin() + at, other.begin() + from, other.begin() + from + length);
                break;
            }
            case 6:  // cut the input short
                data.resize(at);
                break;
            case 7:  // a digit another digit
                for (std::size_t i = 0; i < data.size(); ++i) {
                    std::uint8_t& c = data[(at + i) % data.size()];
                    if (c >= '0' && c <= '9') {
                        c = static_cast<std::uint8_t>('0' + Below(10));
                        break;
                    }
                }
                break;
        }
    }

    std::mt19937_64 random_;
    std::size_t maxLen_;
};

// Runs one input from a buffer of exactly its size, so that the sanitizers
// see a read past its end, after writing it to the file of the last input.
void RunOne(int lastInput, const Input& input) {
    if (ftruncate(lastInput, 0) != 0 ||
        pwrite(lastInput, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size())) {
        std::perror("last-input");
        std::exit(2);
    }
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.size()]);
    std::copy(input.begin(), input.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 0;
    std::uint64_t seed = std::random_device{}();
    std::size_t maxLen = 4096;
    std::vector<Input> seeds;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto option = [&](std::string_view name) {
            return arg.substr(0, name.size()) == name ? argv[i] + name.size() : nullptr;
        };
        if (const char* v = option("-max_total_time=")) {
            seconds = std::atof(v);
        } else if (const char* v = option("-seed=")) {
            seed = std::strtoull(v, nullptr, 10);
        } else if (const char* v = option("-max_len=")) {
            maxLen = std::strtoull(v, nullptr, 10);
        } else if (arg.substr(0, 1) == "-") {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
            return 2;
        } else if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files) seeds.push_back(ReadFile(file));
        } else if (std::filesystem::is_regular_file(arg)) {
            seeds.push_back(ReadFile(arg));
        } else {
            std::fprintf(stderr, "%s: no input file or directory %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    if (seeds.empty()) seeds.emplace_back();

    // Opened before the target's set-up, which may change the root (cmdline_fuzz).
    std::string lastInputPath = (std::filesystem::current_path() / "last-input").string();
    int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int lastInput = openat(here, "last-input", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (here < 0 || lastInput < 0) {
        std::perror(lastInputPath.c_str());
        return 2;
    }
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::fprintf(stderr, "%s: %zu inputs, then %g s of mutations with -seed=%llu; a failing input stays in %s\n",
                 argv[0], seeds.size(), seconds, static_cast<unsigned long long>(seed), lastInputPath.c_str());

    for (const Input& input : seeds) RunOne(lastInput, input);
    Mutator mutator(seed, maxLen);
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    unsigned long long runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        RunOne(lastInput, mutator.Mutate(seeds[mutator.Below(seeds.size())], seeds[mutator.Below(seeds.size())]));
        ++runs;
    }
    close(lastInput);
    unlinkat(here, "last-input", 0);
    std::fprintf(stderr, "%s: %zu inputs and %llu mutations passed\n", argv[0], seeds.size(), runs);
    return 0;
}
