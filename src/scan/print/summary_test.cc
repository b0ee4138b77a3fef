// The summary's counts, their order and the table's layout.
#include "scan/print/summary.h"

#include <gtest/gtest.h>

namespace {

// The stored checksum is a fixed 7 and the computed one 7 or 8, so checksumOk alone decides
// whether ChecksumMatches holds. member stays empty, so CountRecord takes the record for a file on
// disk unless the caller sets it.
Record Packed(uint8_t version, uint8_t format, uint8_t method, bool checksumOk) {
  Record record;
  record.status = Status::Packed;
  record.hasHeader = true;
  record.header.fields.version = version;
  record.header.fields.format = format;
  record.header.fields.method = method;
  record.header.fields.storedChecksum = 7;
  record.header.fields.computedChecksum = checksumOk ? 7 : 8;
  return record;
}

// hasHeader stays false, so CountRecord raises files and the one status count, and adds no format,
// method or version row.
Record WithStatus(Status status) {
  Record record;
  record.status = status;
  return record;
}

}  // namespace

TEST(SummaryTable, CountsAndRankedRows) {
  Tally tally;
  CountRecord(Packed(13, 9, 14, true), &tally);
  CountRecord(Packed(13, 22, 2, false), &tally);
  CountRecord(Packed(13, 22, 2, true), &tally);
  CountRecord(Packed(9, 9, 2, false), &tally);  // no checksum below version 10
  // Sets the embedded flag by hand, as CountRecord only reads it. Its release ties in with the one
  // on another below: 3.96 is counted twice and ranks above 4.24.
  Record inElf = Packed(13, 1, 2, true);
  inElf.embedded = true;
  inElf.release = "3.96";
  Record banner = Packed(13, 22, 2, true);
  banner.release = "4.24";
  Record another = Packed(13, 22, 2, true);
  another.release = "3.96";
  CountRecord(inElf, &tally);
  CountRecord(banner, &tally);
  CountRecord(another, &tally);
  CountRecord(WithStatus(Status::NotPacked), &tally);
  CountRecord(WithStatus(Status::TooSmall), &tally);
  CountRecord(WithStatus(Status::Error), &tally);
  // CountRecord never touches skipped, so the test sets it directly.
  tally.skipped = 3;
  // Only the second record counts as a checksum mismatch: the version 9 one differs too, but
  // CountRecord compares from version 10 on. No label passes 20 characters and no count 4 digits,
  // so the minimum widths hold and each line is 20 + 1 + 4 = 25 characters.
  EXPECT_EQ(
      "files                  10\n"
      "packed                  7\n"
      "tampered                0\n"
      "damaged                 0\n"
      "not packed              1\n"
      "too small               1\n"
      "errors                  1\n"
      "checksum mismatches     1\n"
      "skipped                 3\n"
      "embedded                1\n"
      "format linux/amd64      4\n"
      "format win32/pe         2\n"
      "format dos/com          1\n"
      "method nrv2b/le32       6\n"
      "method lzma             1\n"
      "version 13              6\n"
      "version 9               1\n"
      "release 3.96            2\n"
      "release 4.24            1\n",
      SummaryTable(tally));
  // filtered and archives are both false, so neither "excluded" nor the archive keys appear
  // between "embedded" and "formats".
  EXPECT_EQ(
      "{\"summary\":{\"files\":10,\"packed\":7,\"tampered\":0,\"damaged\":0,\"not_packed\":1,"
      "\"too_small\":1,\"errors\":1,"
      "\"checksum_mismatches\":1,\"skipped\":3,\"embedded\":1,"
      "\"formats\":{\"linux/amd64\":4,\"win32/pe\":2,\"dos/com\":1},"
      "\"methods\":{\"nrv2b/le32\":6,\"lzma\":1},\"versions\":{\"13\":6,\"9\":1},"
      "\"releases\":{\"3.96\":2,\"4.24\":1}}}\n",
      SummaryJson(tally));
}

// The counts take the width of the largest, the labels that of the longest, so every count
// ends in one column; the CSV form holds the same rows.
TEST(SummaryTable, ColumnsFitTheLargestCountAndLongestLabel) {
  Tally tally;
  tally.files = 147011;
  tally.packed = 12;
  // The label becomes "method " plus 25 characters, 32 in all, and 147011 makes the counts 6 wide:
  // each line is 32 + 1 + 6 = 39 characters.
  tally.methods["a method name of 25 bytes"] = 12;
  const std::string table = SummaryTable(tally);
  EXPECT_EQ(0u, table.find("files                            147011\n"
                           "packed                               12\n"))
      << table;
  // The leading newline ties the match to the start of a row. The longest label gets one
  // separating space plus 4 of padding before the two-digit count.
  EXPECT_NE(std::string::npos, table.find("\nmethod a method name of 25 bytes     12\n")) << table;
  EXPECT_EQ(
      "key,count\r\nfiles,147011\r\npacked,12\r\ntampered,0\r\ndamaged,0\r\nnot_packed,0\r\ntoo_small,0\r\nerrors,0\r\n"
      "checksum_mismatches,0\r\nskipped,0\r\nembedded,0\r\nmethod:a method name of 25 bytes,12\r\n",
      SummaryCsv(tally));
}

// The map yields 9 before 10 and the stable sort keeps that order for equal counts. Ranked as
// text, "10" would come before "9".
TEST(RankedCounts, TiesKeepNumericVersionOrder) {
  const std::map<int, uint64_t> versions = {{9, 1}, {10, 1}, {13, 2}};
  const auto rows = RankedCounts(versions);
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ("13", rows[0].first);
  EXPECT_EQ("9", rows[1].first);
  EXPECT_EQ("10", rows[2].first);
}

// Members have rows of their own; their headers join the files' in the format rows.
TEST(SummaryTable, MembersApartFromFiles) {
  Tally tally;
  // Counting does not depend on this flag, but the table and JSON leave out the archive and member
  // rows without it.
  tally.archives = true;
  Record archive = WithStatus(Status::NotPacked);
  archive.archive = true;
  CountRecord(archive, &tally);
  Record member = Packed(13, 9, 14, true);
  // A non-empty member list makes CountRecord return before the file totals, so this packed record
  // leaves "packed" at 0 below.
  member.member = {"x.exe"};
  CountRecord(member, &tally);
  // A member that is itself an archive: it raises archives to 2 and archive errors to 1, besides
  // counting as a member with status error.
  Record broken = WithStatus(Status::Error);
  broken.member = {"in.zip"};
  broken.archive = true;
  broken.archiveError = "truncated";
  CountRecord(broken, &tally);
  const std::string table = SummaryTable(tally);
  EXPECT_NE(std::string::npos, table.find("files                   1\n"
                                          "packed                  0\n"
                                          "tampered                0\n"
                                          "damaged                 0\n"
                                          "not packed              1\n")) << table;
  // Member statuses follow the order of the Status enum, the map's key, and are not ranked by
  // count.
  EXPECT_NE(std::string::npos, table.find("archives                2\n"
                                          "members                 2\n"
                                          "members packed          1\n"
                                          "members error           1\n"
                                          "archive errors          1\n"
                                          "format win32/pe         1\n")) << table;
  EXPECT_NE(std::string::npos,
            SummaryJson(tally).find("\"archives\":2,\"members\":2,\"member_statuses\":"
                                    "{\"packed\":1,\"error\":1},\"archive_errors\":1,"));
  // The counts stay in the tally; only their rows go.
  tally.archives = false;
  EXPECT_EQ(std::string::npos, SummaryTable(tally).find("members"));
}
