/*
 * Swaps a file for something that blocks, never ends or points elsewhere, and runs checks in a
 * forked child so that a hang there cannot stall the tests.
 */
#include "tests/support/planted.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

void Plant(const std::string& path, Planted kind) {
    // Takes away a link itself, not its target, and accepts a missing path; mkfifo and
    // create_symlink would fail on an existing name.
    std::filesystem::remove(path);
    if (kind == Planted::Fifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    } else if (kind == Planted::EndlessDevice) {
        std::filesystem::create_symlink("/dev/zero", path);
    } else if (kind == Planted::HugeFile) {
        // Sparse: eight GiB of NULs without a line end, and no disk used.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0666);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t{8} << 30), 0);
        close(fd);
    } else {
        const std::string victim = std::filesystem::path(path).parent_path() / "victim";
        std::ofstream(victim) << "the victim's own\n";
        std::filesystem::create_symlink(victim, path);
    }
}

int WithinSeconds(int seconds, const std::function<int()>& check) {
    pid_t child = fork();
    // _exit skips the exit handlers and stdio buffers copied from the parent; only the low 8 bits
    // get back, so -1 arrives as 255.
    if (child == 0) _exit(check());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal, such as a crash, also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
