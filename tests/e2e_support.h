// What the end-to-end test files share: the command under test, how it shows a path, and one
// checked run of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// A run still going after this long has hung (or blocked on a special file); it is killed and
// the test fails. A guard against a hang, never a measure of speed: ten minutes, which no run
// comes near on a busy two-core machine, under a sanitizer or Wine.
constexpr int kTimeoutMs = 10 * 60 * 1000;

constexpr char kNotFound[] = "PAKPEEK Error: Input file not found.\r\n";
constexpr char kTooSmall[] = "PAKPEEK Error: Input file too small.\r\n";
constexpr char kNotPacked[] = "PAKPEEK Error: Not packed by UPX.\r\n";
constexpr char kCannotRead[] = "PAKPEEK Error: Input file cannot be read.\r\n";

// The words of the command under test: PAKPEEK_COMMAND when set, else the built program.
std::vector<std::string> ProgramCommand();

// True when PAKPEEK_PATH_STYLE is "windows": the program under test is the Windows build,
// run under Wine, which shows the POSIX root as drive Z: and writes every separator as '\'.
bool WindowsPaths();

// How the program shows the path dir + tail: tail is empty or starts with '/' and uses '/'.
// The one place that knows how the platform under test writes a path.
std::string ExpectedPath(const std::string& dir, const std::string& tail);

// The "Analyzing" line and the empty line after it.
std::string AnalyzingLines(const std::string& shown);

// The bytes of text with control and non-ASCII bytes as \xNN, for failure messages.
std::string Visible(const std::string& text);

// A new empty directory under TMPDIR (or /tmp) named prefix-XXXXXX, as getcwd will report it;
// "" on failure.
std::string MakeTempDir(const std::string& prefix);

// Runs command in cwd and checks that it ended by itself, with exactly
// out on standard output, exit code code and nothing on standard error.
void ExpectOutcome(const std::vector<std::string>& command, const std::string& cwd,
                   const std::string& out, int code);

// The next of a run of names of 250 bytes that differ in their first 16 (hex digits of a
// pseudo-random state, which it advances), for directories of more names than a walk holds.
std::string NextLongName(uint64_t* state);

}  // namespace e2e
