// What starting a door costs the host as it grows: StartDoor and ReapDoor of
// /bin/true, with the host's memory (touched, as a host's is) and open
// descriptors at the sizes of about 10, 1,000 and 5,000 callers. The cost
// should barely grow with them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/host/doorstart.h"

namespace {

void StartAndReap(benchmark::State& state) {
    const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
    const int descriptors = static_cast<int>(state.range(1));
    std::unique_ptr<char[]> memory(new char[megabytes << 20]);
    std::memset(memory.get(), 1, megabytes << 20);
    std::vector<int> open;
    for (int i = 0; i < descriptors; ++i) open.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    DoorStart start;
    start.program = "/bin/true";
    start.dir = "/";
    for (auto _ : state) {
        RunningDoor door = StartDoor(start);
        benchmark::DoNotOptimize(ReapDoor(door));
    }
    for (int fd : open) close(fd);
}

}  // namespace

BENCHMARK(StartAndReap)->Args({10, 100})->Args({60, 2000})->Args({300, 10000})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
