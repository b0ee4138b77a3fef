// End-to-end runs of the built scanner inside archives (-z): every container kind, names in
// JSON and CSV, nesting, streams that pass for other things, passwords, damaged archives,
// failed readers, the decoders' memory, hostile member names, digests of members and the
// summary's rows.
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "scan_e2e_support.h"

namespace scan_e2e {
namespace {

struct ArchiveKind {
  const char* name;
  const char* command;  // lays the archive `name` from a/
  const char* prefix;   // what the members' names start with
  bool three;           // all three members, or 1-packed alone (a compressed stream)
};

TEST_F(Archives, EachContainerKind) {
  const ArchiveKind kinds[] = {
      {"k.zip", "zip -qrX k.zip a", "a/", true},
      {"k.tar", "bsdtar -cf k.tar a", "a/", true},
      {"k.tar.gz", "bsdtar -czf k.tar.gz a", "a/", true},
      {"k.tar.bz2", "bsdtar -cjf k.tar.bz2 a", "a/", true},
      {"k.tar.xz", "bsdtar -cJf k.tar.xz a", "a/", true},
      {"k.tar.zst", "bsdtar --zstd -cf k.tar.zst a", "a/", true},
      {"k.tar.lz4", "bsdtar --lz4 -cf k.tar.lz4 a", "a/", true},
      {"k.7z", "bsdtar --format 7zip -cf k.7z a", "a/", true},
      {"k.cpio", "bsdtar --format newc -cf k.cpio a", "a/", true},
      {"k.iso", "bsdtar --format iso9660 -cf k.iso a", "a/", true},
      {"k.xar", "bsdtar --format xar -cf k.xar a", "a/", true},
      {"k.a", "cd a && bsdtar --format ar -cf ../k.a 1-packed 2-tampered 3-plain", "", true},
      {"k.gz", "cd a && gzip -c 1-packed > ../k.gz", "", false},
      {"k.xz", "xz -c a/1-packed > k.xz", "", false},
  };
  std::vector<std::string> names;
  std::string all;
  for (const ArchiveKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // The Windows builds' libarchive is built without an XML parser, which xar needs.
    if (e2e::WindowsPaths() && std::string(kind.name) == "k.xar") continue;
    Shell(kind.command);
    // A compressed stream has one member, named as the stream's header names it, or "data".
    const std::string members =
        kind.three ? MemberLines(kind.name, kind.prefix)
        : std::string(kind.name) == "k.gz"
            ? PackedText("k.gz\\!1-packed", DecodedOf(Kind::Good), 100, "head")
            : PackedText("k.xz\\!data", DecodedOf(Kind::Good), 100, "head");
    const std::string expected = OwnLine(kind.name) + members;
    ExpectScan(dir_, {"-z", kind.name}, expected, 0);
    names.push_back(kind.name);
    all += expected;
  }
  // The members of a zip and of a tar.gz get the same verdicts whether their windows or all
  // of them are searched.
  for (const char* mode : {"--deep", "--whole"}) {
    ExpectScan(dir_, {"-z", mode, "k.zip"}, OwnLine("k.zip") + MemberLines("k.zip", "a/"), 0);
    ExpectScan(dir_, {"-z", mode, "k.tar.gz"},
               OwnLine("k.tar.gz") + MemberLines("k.tar.gz", "a/"), 0);
  }
  // The same bytes for every number of workers.
  for (const char* jobs : {"-j1", "-j8"}) {
    std::vector<std::string> args = {"-z", jobs};
    args.insert(args.end(), names.begin(), names.end());
    ExpectScan(dir_, args, all, 0);
  }
  // Without -z nothing changes.
  std::string own;
  for (const std::string& name : names) own += OwnLine(name);
  std::vector<std::string> plain = names;
  EXPECT_EQ(own, ScanOutput(dir_, plain, -1));
}

TEST_F(Archives, JsonAndCsvName) {
  Shell("zip -qrX k.zip a");
  const std::string json = ScanOutput(dir_, {"-z", "--format", "json", "k.zip"}, 0);
  const std::vector<std::string> lines = Lines(json);
  ASSERT_EQ(4u, lines.size()) << json;
  EXPECT_EQ(std::string::npos, lines[0].find("\"member\"")) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find(",\"archive\":true}")) << lines[0];
  EXPECT_EQ("{\"path\":\"k.zip\",\"member\":[\"a/1-packed\"],\"size\":4096,\"status\":\"packed\"",
            lines[1].substr(0, lines[1].find(",\"header\"")));
  EXPECT_EQ(
      "{\"path\":\"k.zip\",\"member\":[\"a/3-plain\"],\"size\":100,\"status\":\"not_packed\"}",
      lines[3]);
  const std::string csv = ScanOutput(dir_, {"-z", "--format", "csv", "k.zip"}, 0);
  const std::vector<std::string> rows = Lines(csv);
  ASSERT_EQ(5u, rows.size()) << csv;
  const std::string header = kCsvHeader;
  EXPECT_EQ(header.substr(0, header.size() - 2) + ",member,archive_error\r", rows[0]);
  // Every column after the status is empty here; then come the member and an empty archive
  // error.
  const size_t columns = std::count(header.begin(), header.end(), ',') + 1;
  EXPECT_EQ("k.zip,100,not_packed" + std::string(columns - 3, ',') + ",a/3-plain,\r", rows[4]);
  // Without -z the columns stay as they are.
  EXPECT_EQ(kCsvHeader, Lines(ScanOutput(dir_, {"--format", "csv", "k.zip"}, 1))[0] + "\n");
}

TEST_F(Archives, NestedToTheDepthLimit) {
  Shell("cd a && zip -qX ../inner.zip 1-packed && cd .. && bsdtar -czf mid.tar.gz inner.zip && "
        "zip -qX outer.zip mid.tar.gz");
  const std::string outer = OwnLine("outer.zip");
  const std::string mid = "outer.zip\\!mid.tar.gz: not packed\n";
  const std::string inner = "outer.zip\\!mid.tar.gz\\!inner.zip: not packed\n";
  const std::string packed =
      PackedText("outer.zip\\!mid.tar.gz\\!inner.zip\\!1-packed", DecodedOf(Kind::Good), 100,
                 "head");
  ExpectScan(dir_, {"-z", "outer.zip"}, outer + mid + inner + packed, 0);
  ExpectScan(dir_, {"-z", "--archive-depth", "3", "outer.zip"}, outer + mid + inner + packed, 0);
  // An archive left unopened says so, and the scan says an input was not read whole.
  const std::string unopened = "; archive error: not opened: depth limit ";
  ExpectScan(dir_, {"-z", "--archive-depth", "2", "outer.zip"},
             outer + mid + inner.substr(0, inner.size() - 1) + unopened + "2\n", 2);
  ExpectScan(dir_, {"-z", "--archive-depth=1", "outer.zip"},
             outer + mid.substr(0, mid.size() - 1) + unopened + "1\n", 2);
  ExpectScan(dir_, {"-z", "--whole", "outer.zip"}, outer + mid + inner + packed, 0);
}

// Members over both windows with a lone early block are searched whole as they stream: a
// packed ELF file with 1 MiB appended (its loader's banner naming the release) and one cut
// short, inside a tar.gz, in the default mode and --deep as in --whole; and the appended one
// with its magics scrubbed as a gzip stream, whose length shows only at its end.
TEST_F(Archives, MembersWithDataAppendedOrCutShort) {
  const Bytes magic = fixture::AsciiBytes("UPX!");
  const Bytes hex = {0x10, 0xF0, 0x00, 0x00};
  const uint64_t at = kLarge - 48;
  MakeDirectory("e");
  const Bytes banner = fixture::AsciiBytes("$Id: UPX 3.96 Copyright $");
  std::vector<std::pair<uint64_t, Bytes>> over = ElfLaid(magic, at, magic);
  over.push_back({1000, banner});
  LaySparse("e/over", kLarge + (1u << 20), over);
  LaySparse("e/cut", kLarge - 100, ElfLaid(magic, 0, magic));
  std::vector<std::pair<uint64_t, Bytes>> hidden = ElfLaid(hex, at, hex);
  hidden.push_back({1000, banner});
  LaySparse("e/hidden", kLarge + (1u << 20), hidden);
  Shell("cd e && bsdtar -czf ../elf.tar.gz over cut && gzip -c hidden > ../hidden.gz");
  const std::string fields =
      ", linux/amd64, original size 400000 bytes, first block 7372 bytes compressed to 3466 by "
      "nrv2b/le32 level 7, data format version 13, release 3.96, checksum ok, header at " +
      N(at) + " (body)\n";
  const std::string lines =
      "elf.tar.gz: not packed\n"
      "elf.tar.gz\\!over: packed" + fields +
      "elf.tar.gz\\!cut: damaged (header missing: the file ends before it), linux/amd64, "
      "original size 400000 bytes, data format version 13, early block at 180\n"
      "hidden.gz: not packed\n"
      "hidden.gz\\!hidden: tampered (header magic overwritten with 10 f0 00 00; early block at "
      "180: magic overwritten with 10 f0 00 00)" + fields;
  for (const char* mode : {"--no-progress", "--deep", "--whole"}) {
    ExpectScan(dir_, {"-z", mode, "elf.tar.gz", "hidden.gz"}, lines, 0);
  }
}

// Streams that pass for something else: a compressed disk image whose data opens with zeros
// (tar's end block) is one raw member, on disk and inside a zip, while a compressed stream of
// zeros alone, an empty tar.gz and an empty zip are archives of no members; uuencoded streams
// are read.
TEST_F(Archives, StreamsThatPassForOtherThings) {
  Shell("python3 -c \"\nd = open('a/1-packed', 'rb').read()\n"
        "open('img.bin', 'wb').write(bytes(4096) + d)\n\" && "
        "gzip -k img.bin && xz -k img.bin && zip -qX img.zip img.bin.gz && "
        "head -c 20000 /dev/zero | gzip > zeros.gz && bsdtar -czf empty.tar.gz -T /dev/null && "
        "python3 -c \"import zipfile; zipfile.ZipFile('empty.zip', 'w').close()\" && "
        "bsdtar -cf k.tar.uu --uuencode a && "
        "python3 -c \"\nimport binascii\nd = open('a/1-packed', 'rb').read()\n"
        "u = b'begin 644 p\\n'\n"
        "u += b''.join(binascii.b2a_uu(d[k:k + 45]) for k in range(0, len(d), 45))\n"
        "open('p.uu', 'wb').write(u + b'\\x60\\nend\\n')\n\"");
  const std::string image = PackedText("!img.bin", DecodedOf(Kind::Good), 4096 + 100, "head");
  ExpectScan(dir_, {"-z", "img.bin.gz", "img.bin.xz", "img.zip"},
             OwnLine("img.bin.gz") + "img.bin.gz\\" + image + OwnLine("img.bin.xz") +
                 PackedText("img.bin.xz\\!data", DecodedOf(Kind::Good), 4096 + 100, "head") +
                 OwnLine("img.zip") + "img.zip\\!img.bin.gz: not packed\n" +
                 "img.zip\\!img.bin.gz\\" + image,
             0);
  ExpectScan(dir_, {"-z", "zeros.gz", "empty.tar.gz", "empty.zip"},
             OwnLine("zeros.gz") + OwnLine("empty.tar.gz") + OwnLine("empty.zip"), 1);
  const std::vector<std::string> json =
      Lines(ScanOutput(dir_, {"-z", "-f", "json", "empty.tar.gz", "empty.zip"}, 1));
  ASSERT_EQ(2u, json.size());
  for (const std::string& line : json) {
    EXPECT_NE(std::string::npos, line.find(",\"archive\":true}")) << line;
  }
  const std::string table =
      ScanOutput(dir_, {"-z", "--summary-only", "zeros.gz", "empty.tar.gz", "empty.zip"}, 1);
  EXPECT_NE(std::string::npos, table.find("archives                3\n")) << table;
  ExpectScan(dir_, {"-z", "k.tar.uu", "p.uu"},
             OwnLine("k.tar.uu") + MemberLines("k.tar.uu", "a/") + OwnLine("p.uu") +
                 PackedText("p.uu\\!data", DecodedOf(Kind::Good), 100, "head"),
             0);
}

// A self-extracting 7z: a program with the archive right after its image. libarchive looks
// for it only from 160 KiB to 384 KiB on; here the Windows program is 16 KiB (the signature
// in the head window) and 116 KiB (past it, after the last section's bytes), and the ELF
// program is 7z's own Linux stub (near 500 KiB, the archive after its table of sections).
TEST_F(Archives, SelfExtracting7zAfterASmallStub) {
  Lay("stub.exe", fixture::SampleWin32Pe());
  Shell("bsdtar --format 7zip -cf k.7z a && cat stub.exe k.7z > small.exe && "
        "python3 -c \"\nimport struct\nd = bytearray(open('stub.exe', 'rb').read())\n"
        "pe = struct.unpack_from('<I', d, 0x3C)[0]\n"
        "n, opt = struct.unpack_from('<H', d, pe + 6)[0], struct.unpack_from('<H', d, pe + 20)[0]\n"
        "last = pe + 24 + opt + 40 * (n - 1)\n"
        "size, at = struct.unpack_from('<II', d, last + 16)\n"
        "struct.pack_into('<I', d, last + 16, size + 100 * 1024)\n"
        "d += bytes(at + size + 100 * 1024 - len(d))\n"
        "open('big.exe', 'wb').write(bytes(d) + open('k.7z', 'rb').read())\n\"");
  Shell("7z a -bd -sfx linux.sfx a >/dev/null");
  for (const char* name : {"small.exe", "big.exe", "linux.sfx"}) {
    SCOPED_TRACE(name);
    ExpectScan(dir_, {"-z", name}, OwnLine(name) + MemberLines(name, "a/"), 0);
  }
}

// A sparse member streams its holes as zeros: the header after a leading hole of 3 MiB is in
// the tail window, the one before a trailing hole in the head, and both lengths are whole.
TEST_F(Archives, SparseMembersKeepTheirHoles) {
  MakeDirectory("s");
  LaySparse("s/head-hole", 3u << 20, {{(3u << 20) - 4096 + 100, HeaderOf(Kind::Good)}});
  LaySparse("s/tail-hole", 3u << 20, {{100, HeaderOf(Kind::Good)}});
  Shell("bsdtar --format pax -cf s.tar s/head-hole s/tail-hole");
  const std::string members =
      PackedText("s.tar\\!s/head-hole", DecodedOf(Kind::Good), (3u << 20) - 4096 + 100, "tail") +
      PackedText("s.tar\\!s/tail-hole", DecodedOf(Kind::Good), 100, "head");
  ExpectScan(dir_, {"-z", "s.tar"}, OwnLine("s.tar") + members, 0);
  ExpectScan(dir_, {"-z", "--whole", "s.tar"}, OwnLine("s.tar") + members, 0);
  const std::string json = ScanOutput(dir_, {"-z", "-f", "json", "s.tar"}, 0);
  EXPECT_NE(std::string::npos, json.find("\"member\":[\"s/head-hole\"],\"size\":3145728,"));
}

TEST_F(Archives, PasswordRightWrongAndNone) {
  // The zip's traditional encryption checks a password by one byte of a random header, so a
  // wrong one passes that check for about one member in 256 and only the data then fails. The
  // zip is laid again until "nope" fails the check for both members, so that every case
  // below sees the same archive whatever the header's random bytes were.
  for (int attempt = 0; attempt < 64; ++attempt) {
    Shell("rm -f locked.zip && cd a && zip -qX -P secret ../locked.zip 1-packed 3-plain");
    const ProcessResult probe = RunScan(dir_, {"-z", "--password", "nope", "locked.zip"});
    ASSERT_TRUE(Finished(probe));
    if (probe.out.find("decompression failed") == std::string::npos) break;
  }
  const std::string own = OwnLine("locked.zip");
  const std::string none = "encrypted member: no password given (--password)";
  const std::string wrong =
      "encrypted member: none of the passwords given opens it (Incorrect passphrase)";
  ExpectScan(dir_, {"-z", "locked.zip"},
             own + "locked.zip\\!1-packed: error: " + none + "\nlocked.zip\\!3-plain: error: " +
                 none + "\n",
             2);
  ExpectScan(dir_, {"-z", "--password", "nope", "locked.zip"},
             own + "locked.zip\\!1-packed: error: " + wrong + "\nlocked.zip\\!3-plain: error: " +
                 wrong + "\n",
             2);
  ExpectScan(dir_, {"-z", "--password", "nope", "--password", "secret", "locked.zip"},
             own + PackedText("locked.zip\\!1-packed", DecodedOf(Kind::Good), 100, "head") +
                 "locked.zip\\!3-plain: not packed\n",
             0);
}

// Zips encrypted with AES (WinZip's scheme, as 7-Zip writes it), of 128 and 256-bit keys,
// read alike on every system: the Windows builds decrypt through Windows's own cryptography.
TEST_F(Archives, AesZipsRightWrongAndNone) {
  const std::string none = "encrypted member: no password given (--password)";
  const std::string wrong =
      "encrypted member: none of the passwords given opens it (Incorrect passphrase)";
  for (const char* bits : {"128", "256"}) {
    SCOPED_TRACE(bits);
    const std::string zip = std::string("aes") + bits + ".zip";
    Shell("cd a && 7z a -bd -tzip -mem=AES" + std::string(bits) + " -psecret ../" + zip +
          " 1-packed 3-plain >/dev/null");
    const std::string own = OwnLine(zip);
    const std::string packed = zip + "\\!1-packed";
    const std::string plain = zip + "\\!3-plain";
    ExpectScan(dir_, {"-z", "--password", "secret", zip},
               own + PackedText(packed, DecodedOf(Kind::Good), 100, "head") + plain +
                   ": not packed\n",
               0);
    ExpectScan(dir_, {"-z", zip},
               own + packed + ": error: " + none + "\n" + plain + ": error: " + none + "\n", 2);
    ExpectScan(dir_, {"-z", "--password", "nope", zip},
               own + packed + ": error: " + wrong + "\n" + plain + ": error: " + wrong + "\n",
               2);
  }
}

// A wrong password given before the right one that passes the one-byte check: the member is
// read again with each password alone. Here each member has its own password, and "other",
// the second's, passes the first's check.
TEST_F(Archives, EachPasswordAloneAfterAWrongOneSeemsToFit) {
  Shell(std::string("python3 ") + PAKPEEK_TESTS_DIR + "/lay_zipcrypto.py two.zip "
        "1-packed=a/1-packed:secret:other 3-plain=a/3-plain:other");
  const std::string both =
      OwnLine("two.zip") + PackedText("two.zip\\!1-packed", DecodedOf(Kind::Good), 100, "head") +
      "two.zip\\!3-plain: not packed\n";
  ExpectScan(dir_, {"-z", "--password", "other", "--password", "secret", "two.zip"}, both, 0);
  ExpectScan(dir_, {"-z", "--password", "secret", "--password", "other", "two.zip"}, both, 0);
  const ProcessResult wrong = RunScan(dir_, {"-z", "--password", "x", "--password", "other",
                                             "two.zip"});
  ASSERT_TRUE(Finished(wrong));
  EXPECT_EQ(2, wrong.exitCode);
  EXPECT_NE(std::string::npos,
            wrong.out.find("two.zip\\!1-packed: error: encrypted member: none of the passwords "
                           "given opens it ("))
      << wrong.out;
}

// An encrypted 7z, its data or its directory too, is what the archive reader cannot open.
TEST_F(Archives, Encrypted7zIsSaidToBeUnsupported) {
  Shell("cd a && 7z a -bd -pinfected ../data.7z 1-packed >/dev/null && "
        "7z a -bd -pinfected -mhe=on ../all.7z 1-packed >/dev/null");
  const std::string unsupported = "7z encryption is not supported by the archive reader";
  for (const std::vector<std::string>& passwords :
       {std::vector<std::string>{}, {"--password", "infected"}}) {
    std::vector<std::string> args = {"-z"};
    args.insert(args.end(), passwords.begin(), passwords.end());
    args.insert(args.end(), {"data.7z", "all.7z"});
    const std::string all = OwnLine("all.7z");
    ExpectScan(dir_, args,
               OwnLine("data.7z") + "data.7z\\!1-packed: error: " + unsupported + "\n" +
                   all.substr(0, all.size() - 1) + "; archive error: " + unsupported + "\n",
               2);
  }
}

TEST_F(Archives, TruncatedCorruptAndNotArchives) {
  Shell("bsdtar -czf k.tar.gz a && head -c 200 k.tar.gz > cut.tar.gz && "
        "zip -qrX k.zip a && head -c 9000 k.zip > cut.zip && "
        "printf 'BZh9 is not a bzip2 stream' > fake.bz2 && cp a/3-plain plain");
  ExpectScan(dir_, {"-z", "cut.tar.gz"},
             "cut.tar.gz: not packed; archive error: truncated gzip input\n", 2);
  // A member whose headers claim 5000 bytes and whose data holds 100000: an error record of
  // its own, and the next member is read.
  Shell("python3 -c \"\nimport struct, zipfile\n"
        "with zipfile.ZipFile('lie.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('a', b'A' * 100000); z.writestr('b', b'B' * 1000)\n"
        "d = bytearray(open('lie.zip', 'rb').read())\n"
        "struct.pack_into('<I', d, d.find(b'PK\\x03\\x04') + 22, 5000)\n"
        "struct.pack_into('<I', d, d.find(b'PK\\x01\\x02') + 24, 5000)\n"
        "open('lie.zip', 'wb').write(d)\n\"");
  ExpectScan(dir_, {"-z", "lie.zip"},
             OwnLine("lie.zip") + "lie.zip\\!a: error: member streams 100000 bytes, its header "
                                  "says 5000\nlie.zip\\!b: not packed\n",
             2);
  ExpectScan(dir_, {"-z", "fake.bz2", "plain", "a/2-tampered"},
             OwnLine("fake.bz2") + OwnLine("plain") + OwnLine("a/2-tampered"), 0);
  // The zip cut in its second member: the first is read, the second fails, the reading ends.
  const ProcessResult run = RunScan(dir_, {"-z", "cut.zip"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(2, run.exitCode);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(3u, lines.size()) << run.out;
  EXPECT_EQ("cut.zip: not packed; archive error: ", lines[0].substr(0, 36));
  EXPECT_EQ(PackedText("cut.zip\\!a/1-packed", DecodedOf(Kind::Good), 100, "head"),
            lines[1] + "\n");
  EXPECT_EQ("cut.zip\\!a/2-tampered: error: ", lines[2].substr(0, 30));
}

// The two fault inputs kept in tests/data/faults: a cab whose reader fails for good on its
// first member (asking it for anything more read a null pointer) and a xar whose reader then
// hands back empty blocks for ever (its fourth member, read by a fresh reader, does too). A
// failed reader is asked nothing more: the file's archive goes on with a fresh reader at the
// next member; the scan goes on.
TEST_F(Archives, FailedReaderIsAskedNothingMore) {
  Shell(std::string("cp '") + PAKPEEK_TEST_DATA + "/faults/repro-segv.cab' '" +
        PAKPEEK_TEST_DATA + "/faults/repro-hang.xar' . && chmod u+w repro-* && "
        "bsdtar -cf nest.tar repro-hang.xar");
  // The Windows builds' libarchive reads no xar (it has no XML parser): the xar is no archive.
  const bool xar = !e2e::WindowsPaths();
  ExpectScan(dir_, {"-z", "-j", "2", "repro-segv.cab", "repro-hang.xar", "a/1-packed"},
             OwnLine("repro-segv.cab") +
                 "repro-segv.cab\\!rain.exe: error: Invalid CFDATA\n"
                 "repro-segv.cab\\!note.txt: error: Invalid CFDATA\n"
                 "repro-hang.xar: not packed" +
                 (xar ? "\n"
                      : "; archive error: xar is not supported by the archive reader (libarchive "
                        "built without an XML parser)\n") +
                 (xar ? "repro-hang.xar\\!rain.exe: error: Decompressed size error\n"
                        "repro-hang.xar\\!note.txt: error: File decompression failed (-3)\n"
                        "repro-hang.xar\\!empty: too small (0 bytes)\n"
                        "repro-hang.xar\\!inner.zip: error: member data makes no progress\n"
                      : "") +
                 OwnLine("a/1-packed"),
             2);
  if (!xar) return;
  // Nested, the archive cannot be read again: it ends with its reader's failure.
  ExpectScan(dir_, {"-z", "nest.tar"},
             "nest.tar: not packed\n"
             "nest.tar\\!repro-hang.xar: not packed; archive error: Decompressed size error\n"
             "nest.tar\\!repro-hang.xar\\!rain.exe: error: Decompressed size error\n",
             2);
}

// Headers libarchive cannot read (it says ARCHIVE_RETRY) are retried as it means them to be:
// the reader looks for the next header past them, the members after them are read, and the
// archive's record says where the damage was and what was skipped. The two inputs kept in
// tests/data/faults: a tar whose second header is damaged, and a tar.gz whose packed member
// follows 10 KiB of junk; the tar.gz again inside a zip; a tar.gz of one header and junk to its
// end, read to its end or up to the expansion limit, the junk counted as it expands.
TEST_F(Archives, DamagedHeadersAreRetried) {
  Shell(std::string("cp '") + PAKPEEK_TEST_DATA + "/faults/bad-middle-header.tar' '" +
        PAKPEEK_TEST_DATA + "/faults/junk-then-packed.tar.gz' . && chmod u+w *.tar* && "
        "zip -qX nest.zip junk-then-packed.tar.gz && "
        "python3 -c \"\nimport gzip, tarfile\n"
        "head = tarfile.TarInfo('a').tobuf(tarfile.USTAR_FORMAT)\n"
        "open('junk.tar.gz', 'wb').write(gzip.compress(head + b'J' * (4 << 20)))\n\"");
  ExpectScan(dir_, {"-z", "bad-middle-header.tar"},
             "bad-middle-header.tar: not packed; archive error: damaged header at offset 1024 "
             "after a.txt: 1024 bytes skipped\n"
             "bad-middle-header.tar\\!a.txt: too small (12 bytes)\n"
             "bad-middle-header.tar\\!c.txt: too small (13 bytes)\n",
             2);
  const std::string damage = "archive error: damaged header at offset 1024 after a.txt: "
                             "10240 bytes skipped";
  const std::string packed =
      ": packed, win32/pe, original size 13312 bytes, 30382 bytes compressed to 5036 by "
      "nrv2b/le32 level 8, data format version 13, release 4.10, checksum ok, header at 992 "
      "(head)\n";
  ExpectScan(dir_, {"-z", "junk-then-packed.tar.gz"},
             "junk-then-packed.tar.gz: not packed; " + damage + "\n"
             "junk-then-packed.tar.gz\\!a.txt: too small (12 bytes)\n"
             "junk-then-packed.tar.gz\\!p.exe" + packed,
             2);
  ExpectScan(dir_, {"-z", "nest.zip"},
             OwnLine("nest.zip") + "nest.zip\\!junk-then-packed.tar.gz: not packed; " + damage +
                 "\n"
                 "nest.zip\\!junk-then-packed.tar.gz\\!a.txt: too small (12 bytes)\n"
                 "nest.zip\\!junk-then-packed.tar.gz\\!p.exe" + packed,
             2);
  // JSON and CSV carry the same text in their archive_error fields.
  const std::string json =
      ScanOutput(dir_, {"-z", "--format", "json", "bad-middle-header.tar"}, 2);
  EXPECT_NE(std::string::npos,
            json.find(",\"archive\":true,\"archive_error\":\"damaged header at offset 1024 "
                      "after a.txt: 1024 bytes skipped\"}\n"))
      << json;
  ExpectScan(dir_, {"-z", "junk.tar.gz"},
             "junk.tar.gz: not packed; archive error: damaged header at offset 512 after a: "
             "4194304 bytes skipped, no header after it\n"
             "junk.tar.gz\\!a: too small (0 bytes)\n",
             2);
  const std::string stopped = ScanOutput(dir_, {"-z", "--max-expand", "1MiB", "junk.tar.gz"}, 2);
  EXPECT_EQ(0u, stopped.find("junk.tar.gz: not packed; archive error: expansion limit: the file "
                             "expands past 1048576 bytes (--max-expand); damaged header at "
                             "offset 512 after a: "))
      << stopped;
}

// Files whose signature names a format this reader cannot read, and archives of nothing: an
// lzop tar (Debian's libarchive is built without liblzo2, and its lzop filter would run the
// lzop program, which the reader never does; one built with it reads the tar), a GNU thin
// archive (its members' data is in files of their own), the gzip of nothing and a tar of its
// end blocks alone (archives of no members), on disk and inside a zip.
TEST_F(Archives, FormatsThatCannotBeReadOrHoldNothing) {
  Shell("printf '' | gzip -n > empty.gz && head -c 1024 /dev/zero > empty.tar && "
        "head -c 10240 /dev/zero > record.tar && head -c 10752 /dev/zero > zeros && "
        "cp a/1-packed p && ar rcST thin.a p && "
        "(cd a && bsdtar -cf - 3-plain | lzop -c > ../p.tar.lzo) && "
        "zip -qX all.zip empty.gz empty.tar thin.a p.tar.lzo");
  const std::string lzop = ScanOutput(dir_, {"-z", "p.tar.lzo"}, -1);
  const bool lzopRead = lzop.find("p.tar.lzo\\!3-plain") != std::string::npos;
  const std::string noLzop = "; archive error: lzop is not supported by the archive reader "
                             "(libarchive built without liblzo2)";
  const std::string thin = "; archive error: thin ar archive: it holds no data, only the names "
                           "of its members' files";
  if (!lzopRead) {
    EXPECT_EQ("p.tar.lzo: not packed" + noLzop + "\n", lzop);
  }
  ExpectScan(dir_, {"-z", "thin.a"}, "thin.a: not packed" + thin + "\n", 2);
  ExpectScan(dir_, {"-z", "empty.gz", "empty.tar", "record.tar"},
             "empty.gz: too small (20 bytes)\nempty.tar: not packed\nrecord.tar: not packed\n", 1);
  // Each is marked an archive; zeros past one record are no tar.
  const std::string json = ScanOutput(
      dir_, {"-z", "--format", "json", "empty.gz", "empty.tar", "record.tar", "thin.a", "zeros"},
      2);
  const std::vector<std::string> lines = Lines(json);
  ASSERT_EQ(5u, lines.size()) << json;
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(",\"archive\":true}", lines[k].substr(lines[k].size() - 16)) << lines[k];
  }
  EXPECT_NE(std::string::npos, lines[3].find(",\"archive\":true,\"archive_error\":\"thin ar"))
      << lines[3];
  EXPECT_EQ(std::string::npos, lines[4].find("archive")) << lines[4];
  const std::string inZip = ScanOutput(dir_, {"-z", "--format", "json", "all.zip"}, 2);
  EXPECT_NE(std::string::npos,
            inZip.find("\"member\":[\"thin.a\"],\"size\":132,\"status\":\"not_packed\","
                       "\"archive\":true,\"archive_error\":\"thin ar archive"))
      << inZip;
  ExpectScan(dir_, {"-z", "all.zip"},
             OwnLine("all.zip") +
                 "all.zip\\!empty.gz: too small (20 bytes)\n"
                 "all.zip\\!empty.tar: not packed\n"
                 "all.zip\\!thin.a: not packed" + thin + "\n" +
                 (lzopRead ? std::string("all.zip\\!p.tar.lzo: not packed\n"
                                         "all.zip\\!p.tar.lzo\\!3-plain: not packed\n")
                           : "all.zip\\!p.tar.lzo: not packed" + noLzop + "\n"),
             2);
}

// Entries with no file-type bits are regular files: a cpio member of mode 0644 and the
// members GNU ar lays in its default (deterministic) mode, mode 644.
TEST_F(Archives, EntriesWithoutTypeBitsAreFiles) {
  Shell("python3 -c \"\nd = open('a/1-packed', 'rb').read()\n"
        "def newc(name, mode, data):\n"
        "    n = name.encode() + b'\\0'\n"
        "    fields = [1, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(n), 0]\n"
        "    out = b'070701' + b''.join(b'%08X' % v for v in fields) + n\n"
        "    out += b'\\0' * (-len(out) % 4) + data\n"
        "    return out + b'\\0' * (-len(out) % 4)\n"
        "open('m.cpio', 'wb').write(newc('p', 0o644, d) + newc('TRAILER!!!', 0, b''))\n\" && "
        "cp a/1-packed p && ar rcD m.a p");
  const std::string p = PackedText("m.cpio\\!p", DecodedOf(Kind::Good), 100, "head");
  ExpectScan(dir_, {"-z", "m.cpio"}, OwnLine("m.cpio") + p, 0);
  const std::string lines = ScanOutput(dir_, {"-z", "m.a"}, 0);
  EXPECT_NE(std::string::npos,
            lines.find(PackedText("m.a\\!p", DecodedOf(Kind::Good), 100, "head")))
      << lines;
}

// A stream whose decoder would need more than --max-memory is an archive error on its own
// record, read or not (the xz stream's dictionary edited to 1536 MiB, the bomb: its
// header is refused before any of it is decoded); below the bound, all workers' decoders
// share it, waiting their turn, and every record is as without the bound.
TEST_F(Archives, DecoderMemoryIsBounded) {
  Shell("cp a/1-packed m && xz -T1 --lzma2=preset=0,dict=8MiB m && python3 -c \"\n"
        "d = bytearray(open('m.xz', 'rb').read())\n"
        "d[d.find(b'\\x21\\x01', 13) + 2] = 37\n"
        "open('h.xz', 'wb').write(d)\n\" && bsdtar -cf n.tar m.xz h.xz && mkdir many && "
        "for k in 1 2 3 4 5 6 7 8; do cp m.xz many/$k.xz; done");
  const std::string member =
      PackedText("m.xz\\!data", DecodedOf(Kind::Good), 100, "head");
  // Each reader holds 512 KiB beside its dictionary.
  const std::string limit = "archive error: decoder memory limit: the reader needs ";
  ExpectScan(dir_, {"-z", "m.xz", "h.xz"},
             "m.xz: not packed\n" + member + "h.xz: not packed; " + limit +
                 "1611137024 bytes, more than --max-memory (1073741824)\n",
             2);
  ExpectScan(dir_, {"-z", "--max-memory", "4M", "n.tar"},
             "n.tar: not packed\nn.tar\\!m.xz: not packed; " + limit +
                 "8912896 bytes, more than --max-memory (4194304)\nn.tar\\!h.xz: not packed; " +
                 limit + "1611137024 bytes, more than --max-memory (4194304)\n",
             2);
  const std::string all = ScanOutput(dir_, {"-z", "-j", "1", "many"}, 0);
  EXPECT_EQ(16u, Lines(all).size());
  ExpectScan(dir_, {"-z", "-j", "8", "--max-memory", "16M", "many"}, all, 0);
  ExpectScan(dir_, {"-z", "-j", "8", "--max-memory", "9M", "many"}, all, 0);
}

// Nested readers count in the same bound, 512 KiB each: eight files nested eight deep under
// 3 MiB at -j 8 take their turns (the first to come goes on past the bound rather than wait
// for the others), and every record is as without the bound.
TEST_F(Archives, NestedReadersCountInTheBound) {
  Shell("cp a/3-plain l0 && for k in 1 2 3 4 5 6 7 8; do "
        "bsdtar -czf l$k l$((k - 1)) && rm l$((k - 1)); done && mkdir n && "
        "for k in 1 2 3 4 5 6 7 8; do cp l8 n/$k; done");
  const std::string all = ScanOutput(dir_, {"-z", "-j", "1", "--archive-depth", "10", "n"}, 1);
  EXPECT_EQ(72u, Lines(all).size());
  for (const char* jobs : {"1", "8"}) {
    ExpectScan(dir_, {"-z", "-j", jobs, "--archive-depth", "10", "--max-memory", "3M", "n"}, all,
               1);
  }
}

// Under --whole a member's chunk shrinks with its depth (a few KiB from the tenth level on),
// so that a worker's nested chunks stay within its share: a file with a header 300 KiB in,
// packed 20 deep, is judged as it is one level deep, where its chunks are the largest.
TEST_F(Archives, DeepChunksUnderWholeFindTheSame) {
  Shell("head -c 307200 /dev/urandom > p && cat a/1-packed >> p && bsdtar -czf one.tar.gz p && "
        "cp p l0 && for k in $(seq 1 20); do bsdtar -czf l$k l$((k - 1)) && rm l$((k - 1)); "
        "done");
  const auto verdict = [](const std::string& lines) {
    const std::string last = Lines(lines).back();
    return last.substr(last.find(": "));
  };
  const std::string one = ScanOutput(dir_, {"-z", "--whole", "one.tar.gz"}, 0);
  const std::string deep =
      ScanOutput(dir_, {"-z", "--whole", "--archive-depth", "22", "-j", "16", "l20"}, 0);
  EXPECT_EQ(21u, Lines(deep).size());
  EXPECT_EQ(verdict(one), verdict(deep));
  EXPECT_EQ(0u, verdict(one).find(": packed")) << one;
}

TEST_F(Archives, HostileNamesInEachFormat) {
  Shell("python3 -c \"\nimport io, tarfile\n"
        "t = tarfile.open('names.tar', 'w', format=tarfile.GNU_FORMAT, encoding='utf-8', "
        "errors='surrogateescape')\n"
        "for n in ['../../etc/passwd', '/abs/path', 'ctl\\x01\\x1b[31m\\nx', "
        "'bad\\udcff.bin', 'back\\\\\\\\slash\\\\\\\\!x']:\n"
        "    i = tarfile.TarInfo(n); i.size = 30; t.addfile(i, io.BytesIO(bytes(30)))\n"
        "t.close()\n\" && for f in 7zip newc zip ar; do bsdtar --format $f -cf names.$f "
        "@names.tar; done && bsdtar --format iso9660 -cf names.iso @names.tar 2>/dev/null");
  // The names as the text output shows them where the format keeps their bytes.
  const std::vector<std::string> kRawNamesShown = {"../../etc/passwd", "/abs/path",
                                                   "ctl\\x01\\x1b[31m\\nx", "bad\\xff.bin",
                                                   "back\\\\slash\\\\!x"};
  // Each format keeps what it can of the names, as its writer stored them: 7z keeps UTF-16
  // (the stray byte became U+FFFD on the way in); zip marks names UTF-8, and the one that is
  // not comes out as its bytes, as does the '\' that libarchive would take for '/' (the names
  // of a zip on disk are read from its directory); ISO 9660 has no "..", no root
  // and no stray byte in its Joliet names, which its reader prefers; ar keeps base names.
  const struct {
    const char* name;
    std::vector<std::string> shown;
    const char* badJson;   // the JSON member list of the fourth, nullptr: not checked
    const char* badBytes;  // its member_bytes, "" when there is none
  } formats[] = {
      {"names.tar", kRawNamesShown, "[\"bad\xEF\xBF\xBD.bin\"]", "[\"YmFk/y5iaW4=\"]"},
      {"names.newc", kRawNamesShown, "[\"bad\xEF\xBF\xBD.bin\"]", "[\"YmFk/y5iaW4=\"]"},
      {"names.7zip",
       {"../../etc/passwd", "/abs/path", "ctl\\x01\\x1b[31m\\nx", "bad\xEF\xBF\xBD.bin",
        "back\\\\slash\\\\!x"},
       "[\"bad\xEF\xBF\xBD.bin\"]", ""},
      {"names.zip", kRawNamesShown, "[\"bad\xEF\xBF\xBD.bin\"]", "[\"YmFk/y5iaW4=\"]"},
      {"names.ar",
       {"passwd", "path", "ctl\\x01\\x1b[31m\\nx", "bad\\xff.bin", "back\\\\slash\\\\!x"},
       nullptr, ""},
  };
  // The Windows builds give the same: a name stored with no character set keeps its bytes
  // there too.
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    std::string expected = OwnLine(f.name);
    for (const std::string& shown : f.shown) {
      expected += std::string(f.name) + "\\!" + shown + ": not packed\n";
    }
    ExpectScan(dir_, {"-z", f.name}, expected, 1);
    if (f.badJson == nullptr) continue;
    const std::vector<std::string> json =
        Lines(ScanOutput(dir_, {"-z", "-f", "json", f.name}, 1));
    ASSERT_EQ(6u, json.size());
    EXPECT_EQ("[\"ctl\\u0001\\u001b[31m\\nx\"]", JsonToken(json[3], "member"));
    EXPECT_EQ(f.badJson, JsonToken(json[4], "member"));
    EXPECT_EQ(f.badBytes, JsonToken(json[4], "member_bytes"));
  }
  const std::string iso = ScanOutput(dir_, {"-z", "names.iso"}, 1);
  EXPECT_NE(std::string::npos, iso.find("names.iso\\!ctl\\x01\\x1b[31m\\nx: not packed\n")) << iso;
  EXPECT_EQ(std::string::npos, iso.find("\\!../")) << iso;
  // Nothing was made from a name.
  EXPECT_FALSE(std::filesystem::exists(Path("abs")));
  EXPECT_FALSE(std::filesystem::exists(Path("etc")));
  EXPECT_FALSE(std::filesystem::exists("/abs/path"));
}

// Member names come out alike on every system. Those of the tar family (ustar, pax, GNU,
// cpio, ar) record no character set: written in UTF-8 on POSIX systems, they are read as it.
// A zip flags its UTF-8 names; the others are in code page 437, as the zip format has it,
// whoever wrote them: Info-ZIP's zip stores a POSIX name's UTF-8 bytes unflagged (read as
// "na\u251C\u00BBve"), and a byte of C1 controls' range is a letter there. A zip on disk keeps
// the '\\' of a name (read from its directory); one nested in a tar has it taken for '/', as
// libarchive reads a name of MS-DOS.
TEST_F(Archives, MemberNamesAlikeOnEverySystem) {
  Shell("python3 -c \"\nimport io, tarfile, zipfile\n"
        "names = ['na\\u00efve', '\\u041f\\u0440\\u0438\\u0432\\u0435\\u0442']\n"
        "for f, kind in [('ustar', tarfile.USTAR_FORMAT), ('gnu', tarfile.GNU_FORMAT), "
        "('pax', tarfile.PAX_FORMAT)]:\n"
        "    t = tarfile.open(f + '.tar', 'w', format=kind, encoding='utf-8')\n"
        "    for n in names:\n"
        "        i = tarfile.TarInfo(n); i.size = 3; t.addfile(i, io.BytesIO(b'abc'))\n"
        "    t.close()\n"
        "with zipfile.ZipFile('flagged.zip', 'w') as z:\n"
        "    for n in names: z.writestr(n, b'abc')\n"
        "raw = [b'na\\xc3\\xafve', b'\\x80\\x9c\\xe1', b'dir\\\\\\\\\\x81']\n"
        "with zipfile.ZipFile('cp437.zip', 'w') as z:\n"
        "    for k, n in enumerate(raw): z.writestr(chr(81 + k) * len(n), b'abc')\n"
        "d = open('cp437.zip', 'rb').read()\n"
        "for k, n in enumerate(raw): d = d.replace(chr(81 + k).encode() * len(n), n)\n"
        "open('cp437.zip', 'wb').write(d)\n\" && "
        "for f in newc ar; do bsdtar --format $f -cf names.$f @ustar.tar; done && "
        "bsdtar -cf nested.tar cp437.zip");
  const std::vector<std::string> utf8 = {"na\u00efve", "\u041f\u0440\u0438\u0432\u0435\u0442"};
  const struct {
    const char* name;
    std::vector<std::string> shown;  // each member's name as the text shows it
  } archives[] = {
      {"ustar.tar", utf8},
      {"gnu.tar", utf8},
      {"pax.tar", utf8},
      {"names.newc", utf8},
      {"names.ar", utf8},
      {"flagged.zip", utf8},
      {"cp437.zip", {"na\u251C\u00BBve", "\u00C7\u00A3\u00DF", "dir\\\\\u00FC"}},
      {"nested.tar", {"cp437.zip", "cp437.zip\\!na\u251C\u00BBve",
                      "cp437.zip\\!\u00C7\u00A3\u00DF", "cp437.zip\\!dir/\u00FC"}},
  };
  for (const auto& a : archives) {
    SCOPED_TRACE(a.name);
    std::string expected = OwnLine(a.name);
    for (const std::string& shown : a.shown) {
      const bool zip = shown == "cp437.zip";
      expected += std::string(a.name) + "\\!" + shown +
                  (zip ? ": not packed\n" : ": too small (3 bytes)\n");
    }
    ExpectScan(dir_, {"-z", a.name}, expected, 1);
  }
}

// --format sum with -z: a found member's line names it as -l -0 does, escaped as sha256sum
// escapes the backslash of "\\!"; the digest is the member's bytes'. sha256sum -c cannot open
// such a name and fails on it; with --ignore-missing it checks the files on disk.
TEST_F(Archives, SumLinesOfMembers) {
  if (e2e::WindowsPaths()) GTEST_SKIP() << "sha256sum -c runs on the host, on its own paths";
  Shell("bsdtar -cf in.tar a && zip -qrX k.zip a in.tar");
  const std::vector<std::string> sha256 =
      DigestsBy("sha256sum", dir_, {"a/1-packed", "a/2-tampered", "in.tar"});
  const std::string lines =
      ScanOutput(dir_, {"-z", "--format", "sum", "--hash", "sha256", "a/1-packed", "k.zip"}, 0);
  // in.tar holds a/1-packed's header whole in its first window: found, as the tar it is.
  EXPECT_EQ(sha256[0] + "  a/1-packed\n" +
                "\\" + sha256[0] + "  k.zip\\\\!a/1-packed\n" +
                "\\" + sha256[1] + "  k.zip\\\\!a/2-tampered\n" +
                "\\" + sha256[2] + "  k.zip\\\\!in.tar\n" +
                "\\" + sha256[0] + "  k.zip\\\\!in.tar\\\\!a/1-packed\n" +
                "\\" + sha256[1] + "  k.zip\\\\!in.tar\\\\!a/2-tampered\n",
            lines);
  Lay("found.sha256", Bytes(lines.begin(), lines.end()));
  const ProcessResult check = RunProcess({"sha256sum", "-c", "found.sha256"}, dir_, kTimeoutMs);
  EXPECT_EQ(1, check.exitCode) << check.out << check.err;
  EXPECT_EQ(0u, check.out.find("a/1-packed: OK\n")) << check.out;
  const ProcessResult missing =
      RunProcess({"sha256sum", "-c", "--ignore-missing", "found.sha256"}, dir_, kTimeoutMs);
  EXPECT_EQ(0, missing.exitCode) << missing.err;
  EXPECT_EQ("a/1-packed: OK\n", missing.out);
}

TEST_F(Archives, SummaryCountsArchivesAndMembers) {
  Shell("zip -qrX k.zip a && cd a && zip -qX -P secret ../locked.zip 3-plain");
  const std::string table = ScanOutput(dir_, {"-z", "--summary-only", "k.zip", "locked.zip"}, 2);
  for (const char* row : {"files                   2\n", "archives                2\n",
                          "members                 4\n", "members packed          1\n",
                          "members tampered        1\n", "members not packed      1\n",
                          "members error           1\n",
                          "archive errors          0\n"}) {
    EXPECT_NE(std::string::npos, table.find(row)) << row << " in\n" << table;
  }
  const std::string json =
      ScanOutput(dir_, {"-z", "--summary-only", "--format", "json", "k.zip", "locked.zip"}, 2);
  EXPECT_NE(std::string::npos,
            json.find("\"archives\":2,\"members\":4,\"member_statuses\":{\"packed\":1,"
                      "\"tampered\":1,\"not_packed\":1,\"error\":1},\"archive_errors\":0"))
      << json;
  EXPECT_EQ(std::string::npos, ScanOutput(dir_, {"--summary-only", "k.zip"}, 1).find("members"));
}

// Members are hashed as they stream by: the same digests as the files they were laid from,
// in a zip, a tar.gz, and a tar inside a zip; and so are the archive and its members read
// from standard input (-z -).
TEST_F(Archives, MembersHashedAsTheyPass) {
  Shell("bsdtar -cf in.tar a && zip -qrX k.zip a in.tar && bsdtar -czf k.tgz a");
  // The three, and in.tar, a member that is an archive (in k.zip).
  const std::vector<std::string> members = {"a/1-packed", "a/2-tampered", "a/3-plain", "in.tar"};
  const std::vector<std::string> sha256 = DigestsBy("sha256sum", dir_, members);
  const std::vector<std::string> md5 = DigestsBy("md5sum", dir_, members);
  const std::vector<std::string> sha512 = DigestsBy("sha512sum", dir_, members);
  const std::string k = DigestsBy("sha256sum", dir_, {"k.zip"})[0];
  const std::string kmd5 = DigestsBy("md5sum", dir_, {"k.zip"})[0];
  for (const std::vector<std::string>& input :
       {std::vector<std::string>{"k.zip"}, {"k.tgz"}, {"-"}}) {
    std::vector<std::string> args = {"-z", "--hash", "sha256,md5,sha512", "--format", "json"};
    args.insert(args.end(), input.begin(), input.end());
    SCOPED_TRACE(Describe(args));
    const ProcessResult run = RunScan(dir_, args, input[0] == "-" ? "k.zip" : "");
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(0, run.exitCode);
    size_t matched = 0;
    for (const std::string& line : Lines(run.out)) {
      const size_t at = line.find("\"member\":[");
      const std::string member =
          at == std::string::npos ? "" : line.substr(at, line.find(']', at) - at + 1);
      if (member.empty()) {
        if (input[0] != "k.tgz") {
          EXPECT_EQ("\"" + k + "\"", JsonToken(line, "sha256")) << line;
          EXPECT_EQ("\"" + kmd5 + "\"", JsonToken(line, "md5")) << line;
        }
        continue;
      }
      for (size_t m = 0; m < members.size(); ++m) {
        if (member.find("\"" + members[m] + "\"]") == std::string::npos) continue;
        EXPECT_EQ("\"" + sha256[m] + "\"", JsonToken(line, "sha256")) << line;
        EXPECT_EQ("\"" + md5[m] + "\"", JsonToken(line, "md5")) << line;
        EXPECT_EQ("\"" + sha512[m] + "\"", JsonToken(line, "sha512")) << line;
        ++matched;
      }
    }
    // In k.zip: the three, in.tar and the three inside it.
    EXPECT_EQ(input[0] == "k.tgz" ? 3u : 7u, matched) << run.out;
  }
  // Standard input with -z: named "-", its members after it.
  const ProcessResult text = RunScan(dir_, {"-z", "-"}, "k.tgz");
  ASSERT_TRUE(Finished(text));
  EXPECT_EQ("-: not packed\n" + MemberLines("-", "a/"), text.out);
}

// A member's header with a checksum mismatch is counted with the headers, while the file
// rows count the zip on disk alone.
TEST_F(Archives, SummaryCountsMembersChecksumMismatches) {
  Bytes damaged = fixture::SampleWin32Pe();
  damaged[0x3E0 + 31] ^= 1;  // the checksum, the header's last byte
  Lay("d.exe", damaged);
  Shell("zip -qX m.zip d.exe");
  const std::string table = ScanOutput(dir_, {"-z", "--summary-only", "m.zip"}, 0);
  for (const char* row : {"files                   1\n", "damaged                 0\n",
                          "not packed              1\n", "checksum mismatches     1\n",
                          "members damaged         1\n", "format win32/pe         1\n"}) {
    EXPECT_NE(std::string::npos, table.find(row)) << row << " in\n" << table;
  }
}

}  // namespace
}  // namespace scan_e2e
