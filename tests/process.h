// Runs a command as a separate process and collects its output, for the end-to-end tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What one run of a command produced.
struct ProcessResult {
  bool started = false;   // false when the command could not be run at all; see problem
  bool timedOut = false;  // the run outlasted its time bound and was killed
  int exitCode = -1;      // 0 to 255 when the process exited; -1 when a signal ended it
  int signal = 0;         // the signal that ended it, or 0
  std::string out;        // every byte written to standard output
  std::string err;        // every byte written to standard error
  std::string problem;    // why the command could not be run
  long peakResidentKb = 0;  // the largest resident set it had, as the kernel counted it
};

// Runs command[0] with command[1..] as its arguments, in workDir, with an empty pipe as
// standard input. command[0] is looked up in PATH unless it holds a '/'; a relative one
// is taken from the caller's current directory. Arguments are passed byte for byte and may
// be empty, but cannot hold a NUL byte. A run still going after timeoutMs milliseconds is
// killed, with its process group, and reported as timed out. An addressSpaceLimit other than
// 0 is set as the child's RLIMIT_AS, in bytes, just before the exec. POSIX only.
ProcessResult RunProcess(const std::vector<std::string>& command, const std::string& workDir,
                         int timeoutMs, uint64_t addressSpaceLimit = 0);

// The same, with the file at inputPath as standard input; an empty inputPath gives the empty
// pipe. A relative inputPath is taken from workDir.
ProcessResult RunProcessWithInput(const std::vector<std::string>& command,
                                  const std::string& workDir, const std::string& inputPath,
                                  int timeoutMs, uint64_t addressSpaceLimit = 0);

// The words of a space-separated command line; runs of spaces count as one.
std::vector<std::string> SplitWords(const std::string& line);
