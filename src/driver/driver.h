// The command-line driver: usage text, the error line and the run sequence.
#ifndef PAKPEEK_DRIVER_DRIVER_H_
#define PAKPEEK_DRIVER_DRIVER_H_

#include "driver/output.h"

// Writes the usage text and ends the process with exit code 0.
[[noreturn]] void ShowUsage();

// Writes "PAKPEEK Error: " and message as one line, then ends the process
// with code.
[[noreturn]] void Fail(ExitCode code, const char* message);

// The whole run for the arguments after the program name; ends the process.
[[noreturn]] void RunSequence(int count, const char* const* arguments);

#endif  // PAKPEEK_DRIVER_DRIVER_H_
