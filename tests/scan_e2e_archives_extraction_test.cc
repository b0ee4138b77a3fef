// End-to-end runs of the built scanner inside archives (-z) where reading could part from
// extraction: a zip split over several files, and the limits that stop a bare compressed
// stream.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan_e2e_support.h"

namespace scan_e2e {
namespace {

// A bare compressed stream that the expansion limit stops says so on its own record, as a
// tar.gz does, and the summary counts it with the archive errors: zeros pass for a tar of no
// entries at first, and are then read again as one raw member.
TEST_F(Archives, BareStreamStoppedAtTheLimitSaysItOnItsOwnRecord) {
  Shell("head -c 3000000 /dev/zero > zeros && gzip -c zeros > z.gz && xz -c zeros > z.xz && "
        "bsdtar --zstd -cf z.tar.zst zeros && zstd -q -c zeros > z.zst");
  const std::string limit = "expansion limit: the file expands past 1048576 bytes (--max-expand)";
  const struct {
    const char* name;
    const char* member;
  } streams[] = {{"z.gz", "zeros"}, {"z.xz", "data"}, {"z.zst", "data"}, {"z.tar.zst", "zeros"}};
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.name);
    const std::string own = OwnLine(stream.name);
    ExpectScan(dir_, {"-z", "--max-expand", "1MiB", stream.name},
               own.substr(0, own.size() - 1) + "; archive error: " + limit + "\n" + stream.name +
                   "\\!" + stream.member + ": error: " + limit + "\n",
               2);
    const std::string table =
        ScanOutput(dir_, {"-z", "--summary-only", "--max-expand", "1MiB", stream.name}, 2);
    EXPECT_NE(std::string::npos, table.find("archive errors          1\n")) << table;
  }
}

}  // namespace
}  // namespace scan_e2e
