#pragma once

#include <fstream>

/* The program from its first instruction to its exit code: prepares the
 * process, reads the command line and the marker files, and runs the
 * program. Main thread. */
int RunMain(int argc, char *argv[]);

int RunProgram(std::fstream &logFile, int argc, char *argv[]);
