// The summary's counts and its two forms.
#include "scan/summary.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "scan/escape.h"
#include "scan/print.h"

namespace {

using Rows = std::vector<std::pair<std::string, uint64_t>>;

// Ties keep the order the rows came in, which is the order of the map's keys; a plain std::sort
// could shuffle equal counts from run to run or between libraries.
void SortRows(Rows* rows) {
  std::stable_sort(rows->begin(), rows->end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
}

// Pads the label to 20 columns, then a space and the count right-aligned in 4: "files" gets 15
// spaces before that. A longer label or count is not cut, it only pushes its row out of line.
void AppendRow(std::string* out, const std::string& label, uint64_t count) {
  char number[32];
  snprintf(number, sizeof number, " %4" PRIu64 "\n", count);
  out->append(label);
  // The test guards the subtraction: both sides are unsigned, so a label over 20 characters would
  // wrap to a huge pad.
  if (label.size() < 20) out->append(20 - label.size(), ' ');
  out->append(number);
}

// Writes its own leading comma, so a member must already stand before it in the open object. The
// key goes in as it is and must need no escaping; row names pass through JsonString, which has to
// bring the quotes, as none are added here. No rows give an empty object.
void AppendJsonCounts(std::string* out, const char* key, const Rows& rows) {
  out->append(",\"").append(key).append("\":{");
  for (size_t k = 0; k < rows.size(); ++k) {
    if (k > 0) out->push_back(',');
    out->append(JsonString(rows[k].first)).push_back(':');
    out->append(std::to_string(rows[k].second));
  }
  out->push_back('}');
}

// The status words as the table shows them: "not_packed" as "not packed".
std::string StatusWords(Status status) {
  std::string words = StatusName(status);
  std::replace(words.begin(), words.end(), '_', ' ');
  return words;
}

// Called for packed files and packed members alike, so one packed file holding one packed member
// adds two to the formats while tally->packed is 1.
void CountHeader(const Record& record, Tally* tally) {
  const HeaderFields& fields = record.header.fields;
  // Below version 10 the checksum is not compared, so such a header never counts as a mismatch.
  if (fields.version >= 10 && !ChecksumMatches(fields)) ++tally->checksumMismatches;
  ++tally->formats[FormatName(fields.format, record.rtm32Stub)];
  ++tally->methods[MethodName(fields.method)];
  ++tally->versions[fields.version];
}

}  // namespace

// Archive counts are taken before the split between members and files, so an archive met inside
// another counts too. A member then returns early: it must not reach files, packed or the other
// file counts, which describe input files only.
void CountRecord(const Record& record, Tally* tally) {
  if (record.archive) ++tally->archivesOpened;
  if (!record.archiveError.empty()) ++tally->archiveErrors;
  if (!record.member.empty()) {
    ++tally->members;
    // The entry is made when a status is first met, so statuses that no member had get no row in
    // either summary.
    ++tally->memberStatuses[record.status];
    if (record.status == Status::Packed) CountHeader(record, tally);
    return;
  }
  ++tally->files;
  switch (record.status) {
    case Status::Packed: {
      ++tally->packed;
      CountHeader(record, tally);
      break;
    }
    case Status::NotPacked:
      ++tally->notPacked;
      break;
    case Status::TooSmall:
      ++tally->tooSmall;
      break;
    case Status::Error:
      ++tally->errors;
      break;
  }
}

// Largest count first, equal counts by name.
Rows RankedCounts(const std::map<std::string, uint64_t>& counts) {
  Rows rows(counts.begin(), counts.end());
  SortRows(&rows);
  return rows;
}

// The numbers become text only after the map has ordered them, so equal counts stay in numeric
// order: 9 comes before 10, where sorting the text would put "10" first.
Rows RankedCounts(const std::map<int, uint64_t>& counts) {
  Rows rows;
  for (const auto& [version, count] : counts) rows.emplace_back(std::to_string(version), count);
  SortRows(&rows);
  return rows;
}

std::string SummaryTable(const Tally& tally) {
  std::string out;
  AppendRow(&out, "files", tally.files);
  AppendRow(&out, "packed", tally.packed);
  AppendRow(&out, "not packed", tally.notPacked);
  AppendRow(&out, "too small", tally.tooSmall);
  AppendRow(&out, "errors", tally.errors);
  AppendRow(&out, "checksum mismatches", tally.checksumMismatches);
  AppendRow(&out, "skipped", tally.skipped);
  // Shown whenever archives were to be opened, even if none was found, so zeros here differ from a
  // scan that did not look.
  if (tally.archives) {
    AppendRow(&out, "archives", tally.archivesOpened);
    AppendRow(&out, "members", tally.members);
    for (const auto& [status, count] : tally.memberStatuses) {
      AppendRow(&out, "members " + StatusWords(status), count);
    }
    AppendRow(&out, "archive errors", tally.archiveErrors);
  }
  // Names are the decoder's own fixed strings: nothing to escape.
  for (const auto& [name, count] : RankedCounts(tally.formats)) AppendRow(&out, "format " + name, count);
  for (const auto& [name, count] : RankedCounts(tally.methods)) AppendRow(&out, "method " + name, count);
  for (const auto& [name, count] : RankedCounts(tally.versions)) AppendRow(&out, "version " + name, count);
  return out;
}

// One object on one line, newline included, with the counts in the table's order. Unlike the table
// it keeps the status names' underscores.
std::string SummaryJson(const Tally& tally) {
  std::string out = "{\"summary\":{";
  out.append("\"files\":").append(std::to_string(tally.files));
  out.append(",\"packed\":").append(std::to_string(tally.packed));
  out.append(",\"not_packed\":").append(std::to_string(tally.notPacked));
  out.append(",\"too_small\":").append(std::to_string(tally.tooSmall));
  out.append(",\"errors\":").append(std::to_string(tally.errors));
  out.append(",\"checksum_mismatches\":").append(std::to_string(tally.checksumMismatches));
  out.append(",\"skipped\":").append(std::to_string(tally.skipped));
  if (tally.archives) {
    out.append(",\"archives\":").append(std::to_string(tally.archivesOpened));
    out.append(",\"members\":").append(std::to_string(tally.members));
    out.append(",\"member_statuses\":{");
    // Empty before the first pair and a comma from then on, so an empty map still gives valid
    // JSON.
    const char* comma = "";
    for (const auto& [status, count] : tally.memberStatuses) {
      out.append(comma).append("\"").append(StatusName(status)).append("\":");
      out.append(std::to_string(count));
      comma = ",";
    }
    out.append("},\"archive_errors\":").append(std::to_string(tally.archiveErrors));
  }
  AppendJsonCounts(&out, "formats", RankedCounts(tally.formats));
  AppendJsonCounts(&out, "methods", RankedCounts(tally.methods));
  AppendJsonCounts(&out, "versions", RankedCounts(tally.versions));
  // Closes the inner summary object, then the outer one.
  out.append("}}\n");
  return out;
}
