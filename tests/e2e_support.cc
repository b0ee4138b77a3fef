/*
 * Finds the program under test from the environment or from the path fixed at build time, predicts
 * how that program prints a path, and runs it once with its whole outcome checked. Tests build the
 * expected text with the path functions and hand it to ExpectOutcome together with the command.
 * The environment is read afresh on each call, so nothing here keeps state between tests.
 */
#include "e2e_support.h"

#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "process.h"

#ifndef PAKPEEK_DEFAULT_COMMAND
#error "PAKPEEK_DEFAULT_COMMAND must hold the path of the built program"
#endif

namespace e2e {

std::vector<std::string> ProgramCommand() {
  const char* setting = std::getenv("PAKPEEK_COMMAND");
  // A setting that splits into no words counts as unset, so the built program runs.
  if (setting != nullptr && !SplitWords(setting).empty()) return SplitWords(setting);
  return SplitWords(PAKPEEK_DEFAULT_COMMAND);
}

bool WindowsPaths() {
  const char* style = std::getenv("PAKPEEK_PATH_STYLE");
  return style != nullptr && std::string(style) == "windows";
}

std::string ExpectedPath(const std::string& dir, const std::string& tail) {
  if (!WindowsPaths()) return dir + tail;
  std::string shown = dir + tail;
  // A network path keeps its own root; any other absolute path lies on drive Z:.
  if (shown.compare(0, 2, "//") != 0) shown = "Z:" + shown;
  for (char& c : shown) {
    if (c == '/') c = '\\';
  }
  return shown;
}

std::string AnalyzingLines(const std::string& shown) {
  return "Analyzing `" + shown + "'...\r\n\r\n";
}

std::string Visible(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      shown += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    }
  }
  return shown;
}

std::string MakeTempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                        prefix + "-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) return "";
  char resolved[PATH_MAX];
  // Links are resolved because a temporary directory reached through a link would otherwise differ
  // from the path the program prints.
  if (realpath(pattern.c_str(), resolved) == nullptr) return "";
  return resolved;
}

std::string NextLongName(uint64_t* state) {
  *state = *state * 6364136223846793005ull + 1442695040888963407ull;
  char head[17];
  std::snprintf(head, sizeof head, "%016llx", static_cast<unsigned long long>(*state));
  return head + std::string(234, 'x');
}

void ExpectOutcome(const std::vector<std::string>& command, const std::string& cwd,
                   const std::string& out, int code) {
  const ProcessResult run = RunProcess(command, cwd, kTimeoutMs);
  // Without a run that ended by itself there is no outcome to compare. A failed assertion returns
  // from this function only; the caller goes on.
  ASSERT_TRUE(run.started) << run.problem;
  ASSERT_FALSE(run.timedOut) << "still running after " << kTimeoutMs << " ms";
  EXPECT_EQ(0, run.signal);
  EXPECT_EQ(out, run.out);
  EXPECT_EQ(code, run.exitCode);
  EXPECT_EQ("", run.err);
}

}  // namespace e2e
