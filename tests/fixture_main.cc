// pakpeek_fixture OUTPUT_PATH: writes the bundled win32/pe sample that `make run` inspects.
#include <cstdio>

#include "fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: pakpeek_fixture OUTPUT_PATH\n", stderr);
    return 2;
  }
  if (!fixture::WriteBytesToFile(argv[1], fixture::SampleWin32Pe())) {
    std::fprintf(stderr, "pakpeek_fixture: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
