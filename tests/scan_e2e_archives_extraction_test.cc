// End-to-end runs of the built scanner inside archives (-z) where reading could part from
// extraction: a zip split over several files, and the limits that stop a bare compressed
// stream.
#include <cstdlib>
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

// A zip split over files (zip -s) is read from its last part, split.zip, with the parts
// before it joined in order: every member once, those that run across parts whole. The
// parts before it are archives read there, and say nothing more while it lies beside them;
// a part missing, or a first part without its last, is said on the record read.
TEST_F(Archives, SplitZipIsReadFromItsLastPart) {
  if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip is not installed";
  Shell("mkdir s && cp -r a s/ && python3 -c \"import random; random.seed(7); "
        "open('s/noise', 'wb').write(random.randbytes(150000))\" && cd s && "
        "zip -qX -s 64k ../split.zip noise a/1-packed a/2-tampered a/3-plain");
  const std::vector<std::string> parts = {"split.z01", "split.z02", "split.zip"};
  std::string expected;
  for (const std::string& part : parts) expected += OwnLine(part);
  expected += "split.zip\\!noise: not packed\n" + MemberLines("split.zip", "a/");
  ExpectScan(dir_, {"-z", "split.z01", "split.z02", "split.zip"}, expected, 0);
  const std::string json = ScanOutput(dir_, {"-z", "--format", "json", "split.z02"}, 1);
  EXPECT_EQ("{\"path\":\"split.z02\",\"size\":65536,\"status\":\"not_packed\",\"archive\":true}\n",
            json);
  const auto failed = [this](const std::string& name, const std::string& why) {
    const std::string own = OwnLine(name);
    return own.substr(0, own.size() - 1) + "; archive error: " + why + "\n";
  };
  Shell("mkdir first && cp split.z01 first/ && rm split.z02");
  ExpectScan(dir_, {"-z", "split.zip", "first/split.z01"},
             failed("split.zip", "split zip of 3 parts: split.z02 cannot be opened (no such file "
                                 "or directory); its members are read from all its parts") +
                 failed("first/split.z01",
                        "first part of a split zip whose last part, split.zip, is not beside "
                        "it: its members are read from all its parts"),
             2);
}

// Where libarchive's own words leave the reason unclear, the record says it: a zip of
// Deflate64 members (each one an error), a gzip nested past the filters one reader stacks
// (the depth limit, where it is the lower), and a 7z read from a stream, which its reader
// cannot seek in (inside a zip, and on standard input).
TEST_F(Archives, ReaderFailuresInTheScannersWords) {
  Shell("cd a && 7z a -tzip -mm=Deflate64 -bso0 ../d64.zip 3-plain 1-packed && "
        "7z a -bso0 ../plain.7z 3-plain && cd .. && zip -qX in7.zip plain.7z && "
        "cp a/3-plain g && "
        "for k in $(seq 30); do gzip -nc g > g.gz && mv g.gz g; done && mv g deep.gz");
  const auto failed = [this](const std::string& name, const std::string& why) {
    const std::string own = OwnLine(name);
    return own.substr(0, own.size() - 1) + "; archive error: " + why + "\n";
  };
  const std::string deflate64 = "Deflate64 (zip method 9) is not supported by the archive reader";
  ExpectScan(dir_, {"-z", "d64.zip"},
             OwnLine("d64.zip") + "d64.zip\\!1-packed: error: " + deflate64 +
                 "\nd64.zip\\!3-plain: error: " + deflate64 + "\n",
             2);
  const std::string nested = "compressed streams nested more than 25 deep";
  ExpectScan(dir_, {"-z", "deep.gz"},
             failed("deep.gz", "not opened: depth limit 4 (" + nested + ")"), 2);
  ExpectScan(dir_, {"-z", "--archive-depth", "64", "deep.gz"},
             failed("deep.gz", "not opened: " + nested + ", which the archive reader does not "
                                                         "unwrap"),
             2);
  const std::string seek = "7z needs a seekable file: it is read from a file on disk, not from "
                           "standard input or inside another archive";
  ExpectScan(dir_, {"-z", "in7.zip"},
             OwnLine("in7.zip") + "in7.zip\\!plain.7z: not packed; archive error: " + seek +
                 "\nin7.zip\\!plain.7z\\!3-plain: error: " + seek + "\n",
             2);
  ExpectScan(dir_, {"-z", "-"},
             "-: not packed; archive error: " + seek + "\n-\\!3-plain: error: " + seek + "\n", 2,
             Path("plain.7z"));
  // The same 7z on disk is read.
  ExpectScan(dir_, {"-z", "plain.7z"}, OwnLine("plain.7z") + "plain.7z\\!3-plain: not packed\n",
             1);
}

// A zstd window past the 128 MiB that libarchive's decoder takes is decoded all the same
// where --max-memory allows it: a bare stream, a tar in one, one inside a tar and one on
// standard input; where it does not, the decoder memory limit says so.
TEST_F(Archives, LargeZstdWindowsWithinTheMemoryGiven) {
  Shell("zstd -q --long=28 -c < a/3-plain > big.zst && bsdtar -cf - a | zstd -q --long=28 -c > "
        "t.tar.zst && bsdtar -cf in.tar big.zst");
  ExpectScan(dir_, {"-z", "big.zst"}, OwnLine("big.zst") + "big.zst\\!data: not packed\n", 1);
  ExpectScan(dir_, {"-z", "--max-memory", "4GiB", "t.tar.zst"},
             OwnLine("t.tar.zst") + MemberLines("t.tar.zst", "a/"), 0);
  // The stream's own verdict, wherever it is read.
  const std::string verdict = OwnLine("big.zst").substr(std::string("big.zst").size());
  ExpectScan(dir_, {"-z", "in.tar"},
             OwnLine("in.tar") + "in.tar\\!big.zst" + verdict +
                 "in.tar\\!big.zst\\!data: not packed\n",
             1);
  ExpectScan(dir_, {"-z", "-"}, "-" + verdict + "-\\!data: not packed\n", 1, Path("big.zst"));
  const std::string own = OwnLine("big.zst");
  ExpectScan(dir_, {"-z", "--max-memory", "200MiB", "big.zst"},
             own.substr(0, own.size() - 1) +
                 "; archive error: decoder memory limit: the reader needs 268959744 bytes, more "
                 "than --max-memory (209715200)\n",
             2);
}

// Names as extraction writes them: every name of a file hard-linked in a newc cpio gets its
// data (which the archive holds under the last name alone), GNU ar's table of long names is
// no member, and a gzip of several members is named after the first member's stored name.
TEST_F(Archives, NamesAsExtractionWritesThem) {
  Shell("mkdir h && cp a/1-packed h/one && ln h/one h/two && ln h/one h/three && "
        "printf 'h/one\\nh/two\\nh/three\\n' | cpio -o -H newc --quiet > h.cpio && "
        "mkdir l && cp a/3-plain l/a-member-name-past-sixteen && cd l && "
        "ar rc ../long.a a-member-name-past-sixteen && cd .. && cp a/3-plain second && "
        "gzip -c a/3-plain > m.gz && gzip -c second >> m.gz");
  std::string links = OwnLine("h.cpio");
  for (const char* name : {"three", "two", "one"}) {
    links += PackedText("h.cpio\\!h/" + std::string(name), DecodedOf(Kind::Good), 100, "head");
  }
  ExpectScan(dir_, {"-z", "h.cpio"}, links, 0);
  ExpectScan(dir_, {"-z", "long.a"},
             OwnLine("long.a") + "long.a\\!a-member-name-past-sixteen: not packed\n", 1);
  ExpectScan(dir_, {"-z", "m.gz"}, OwnLine("m.gz") + "m.gz\\!3-plain: not packed\n", 1);
}

// A zip's names are those its directory stores: a local header that names another file is
// shown under the directory's name, as extraction writes it; directory entries that share
// one local header (20,000 at the first) are read once, and the zip's record says so.
TEST_F(Archives, ZipNamesAreTheDirectorysNames) {
  Shell(R"(python3 - <<'EOF'
import io, struct, zipfile
data = open('a/1-packed', 'rb').read()
laid = io.BytesIO()
with zipfile.ZipFile(laid, 'w') as z:
    z.writestr('read.txt', data)
names = bytearray(laid.getvalue())
names[30:38] = b'evil.exe'
open('names.zip', 'wb').write(names)
laid = io.BytesIO()
with zipfile.ZipFile(laid, 'w') as z:
    z.writestr('one', data)
one = laid.getvalue()
at = one.find(b'PK\x01\x02')
end = one.find(b'PK\x05\x06')
directory = one[at:end] * 20000
record = bytearray(one[end:end + 22])
struct.pack_into('<HHII', record, 8, 20000, 20000, len(directory), at)
open('many.zip', 'wb').write(one[:at] + directory + bytes(record))
laid = io.BytesIO()
with zipfile.ZipFile(laid, 'w') as z:
    z.writestr('rXad.txt', data)
cp = bytearray(laid.getvalue())
cp[30:38] = b'evil.exe'
cp[cp.find(b'PK\x01\x02') + 47] = 0x82
open('cp437.zip', 'wb').write(cp)
EOF
)");
  ExpectScan(dir_, {"-z", "names.zip"},
             OwnLine("names.zip") +
                 PackedText("names.zip\\!read.txt", DecodedOf(Kind::Good), 100, "head"),
             0);
  // The directory's name, not flagged UTF-8, in code page 437 as any zip name is: 0x82 is é.
  ExpectScan(dir_, {"-z", "cp437.zip"},
             OwnLine("cp437.zip") +
                 PackedText("cp437.zip\\!r\xC3\xA9" "ad.txt", DecodedOf(Kind::Good), 100, "head"),
             0);
  const std::string own = OwnLine("many.zip");
  ExpectScan(dir_, {"-z", "many.zip"},
             own.substr(0, own.size() - 1) +
                 "; archive error: the directory lists 20000 entries at 1 local header: each "
                 "local header is read once, under the first of its names\n" +
                 PackedText("many.zip\\!one", DecodedOf(Kind::Good), 100, "head"),
             2);
}

}  // namespace
}  // namespace scan_e2e
