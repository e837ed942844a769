// The door's entry point: the order of one visit, and the exit handler.
#pragma once

// The program's entry, run by pc::RunProgram.
void DoorProgram();
void ShowTitle();
void DoorExitHandler();
