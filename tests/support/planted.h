// What someone who can write a directory may put in a file's place: a FIFO
// (which blocks whoever opens or reads it), a link to an endless device, a
// huge sparse file, or a link to another file (a victim to be written).
#pragma once

#include <functional>
#include <string>

enum class Planted { Fifo, EndlessDevice, HugeFile, LinkToVictim };

// Replaces whatever is at path; a victim is "victim" beside it, made here.
void Plant(const std::string& path, Planted kind);

// Runs the check in a child process and gives its exit code, or -1 when it
// did not end within the time (held for good), and is killed.
int WithinSeconds(int seconds, const std::function<int()>& check);
