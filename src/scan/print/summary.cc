// The summary's counts and its three forms: a table, JSON and CSV.
#include "scan/print/summary.h"

#include <algorithm>
#include <tuple>

#include "scan/print/escape.h"
#include "scan/print/print.h"

namespace {

using Rows = std::vector<std::pair<std::string, uint64_t>>;

// The totals, in the order every form shows them: the table's label, the
// key in JSON and CSV, the count.
struct Total {
  const char* label;
  const char* key;
  uint64_t Tally::*count;
};

constexpr Total kTotals[] = {
    {"files", "files", &Tally::files},
    {"packed", "packed", &Tally::packed},
    {"tampered", "tampered", &Tally::tampered},
    {"damaged", "damaged", &Tally::damaged},
    {"not packed", "not_packed", &Tally::notPacked},
    {"too small", "too_small", &Tally::tooSmall},
    {"errors", "errors", &Tally::errors},
    {"checksum mismatches", "checksum_mismatches", &Tally::checksumMismatches},
    {"skipped", "skipped", &Tally::skipped},
    {"embedded", "embedded", &Tally::embedded},
};

// With -z, after the file totals: archives opened, members scanned and
// archive errors, the members by status between the second and the third.
constexpr Total kArchiveTotals[] = {
    {"archives", "archives", &Tally::archivesOpened},
    {"members", "members", &Tally::members},
    {"archive errors", "archive_errors", &Tally::archiveErrors},
};

// The status words as the table shows them: "not_packed" as "not packed".
std::string StatusWords(Status status) {
  std::string words = StatusName(status);
  std::replace(words.begin(), words.end(), '_', ' ');
  return words;
}

// The totals of a tally in the order every form shows them, as label, key
// and count; members by status are keyed "members:STATUS".
std::vector<std::tuple<std::string, std::string, uint64_t>> TotalsOf(const Tally& tally) {
  std::vector<std::tuple<std::string, std::string, uint64_t>> totals;
  for (const Total& total : kTotals) totals.emplace_back(total.label, total.key, tally.*total.count);
  if (tally.filtered) totals.emplace_back("excluded", "excluded", tally.excluded);
  if (!tally.archives) return totals;
  for (const Total& total : kArchiveTotals) {
    if (total.count == &Tally::archiveErrors) {
      for (const auto& [status, count] : tally.memberStatuses) {
        totals.emplace_back("members " + StatusWords(status),
                            std::string("members:") + StatusName(status), count);
      }
    }
    totals.emplace_back(total.label, total.key, tally.*total.count);
  }
  return totals;
}

// The counts of packed files by a name, after the totals: the table's
// label and CSV's key start with the word, JSON holds them in an object.
struct Group {
  const char* word;
  const char* key;
  Rows rows;
};

std::vector<Group> GroupsOf(const Tally& tally) {
  return {{"format", "formats", RankedCounts(tally.formats)},
          {"method", "methods", RankedCounts(tally.methods)},
          {"version", "versions", RankedCounts(tally.versions)},
          {"release", "releases", RankedCounts(tally.releases)}};
}

void SortRows(Rows* rows) {
  std::stable_sort(rows->begin(), rows->end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
}

void AppendJsonCounts(std::string* out, const char* key, const Rows& rows) {
  out->append(",\"").append(key).append("\":{");
  for (size_t k = 0; k < rows.size(); ++k) {
    if (k > 0) out->push_back(',');
    out->append(JsonString(rows[k].first)).push_back(':');
    out->append(std::to_string(rows[k].second));
  }
  out->push_back('}');
}

void AppendCsvRow(std::string* out, const std::string& key, uint64_t count) {
  out->append(CsvField(key)).append(",").append(std::to_string(count)).append("\r\n");
}

}  // namespace
namespace {

template <typename Key>
void AddCounts(const std::map<Key, uint64_t>& from, std::map<Key, uint64_t>* into) {
  for (const auto& [key, count] : from) (*into)[key] += count;
}

}  // namespace

void AddTally(const Tally& from, Tally* tally) {
  static constexpr uint64_t Tally::*kCounts[] = {
      &Tally::files,          &Tally::packed,    &Tally::tampered,      &Tally::damaged,
      &Tally::notPacked,      &Tally::tooSmall,  &Tally::errors,        &Tally::checksumMismatches,
      &Tally::skipped,        &Tally::excluded,  &Tally::embedded,      &Tally::archivesOpened,
      &Tally::members,        &Tally::archiveErrors};
  for (uint64_t Tally::*count : kCounts) tally->*count += from.*count;
  AddCounts(from.formats, &tally->formats);
  AddCounts(from.methods, &tally->methods);
  AddCounts(from.versions, &tally->versions);
  AddCounts(from.releases, &tally->releases);
  AddCounts(from.memberStatuses, &tally->memberStatuses);
}

void CountRecord(const Record& record, Tally* tally) {
  if (record.archive) ++tally->archivesOpened;
  if (!record.archiveError.empty()) ++tally->archiveErrors;
  if (record.hasHeader) {
    const HeaderFields& fields = record.header.fields;
    if (fields.version >= 10 && !ChecksumMatches(fields)) ++tally->checksumMismatches;
    ++tally->formats[FormatName(fields.format, record.rtm32Stub)];
    ++tally->methods[MethodName(fields.method)];
    ++tally->versions[fields.version];
  }
  if (record.embedded) ++tally->embedded;
  if (!record.release.empty()) ++tally->releases[record.release];
  if (!record.member.empty()) {
    ++tally->members;
    ++tally->memberStatuses[record.status];
    return;
  }
  ++tally->files;
  switch (record.status) {
    case Status::Packed:
      ++tally->packed;
      break;
    case Status::Tampered:
      ++tally->tampered;
      break;
    case Status::Damaged:
      ++tally->damaged;
      break;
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

Rows RankedCounts(const std::map<std::string, uint64_t>& counts) {
  Rows rows(counts.begin(), counts.end());
  SortRows(&rows);
  return rows;
}

Rows RankedCounts(const std::map<int, uint64_t>& counts) {
  Rows rows;
  for (const auto& [version, count] : counts) rows.emplace_back(std::to_string(version), count);
  SortRows(&rows);
  return rows;
}

// Names are the decoder's own fixed strings: nothing to escape. The labels
// take the width of the longest (at least 20), the counts that of the
// largest (at least 4), so the counts line up in one column.
std::string SummaryTable(const Tally& tally) {
  Rows rows;
  for (const auto& [label, key, count] : TotalsOf(tally)) rows.emplace_back(label, count);
  for (const Group& group : GroupsOf(tally)) {
    for (const auto& [name, count] : group.rows) {
      rows.emplace_back(std::string(group.word) + " " + name, count);
    }
  }
  size_t labelWidth = 20;
  size_t countWidth = 4;
  for (const auto& [label, count] : rows) {
    labelWidth = std::max(labelWidth, label.size());
    countWidth = std::max(countWidth, std::to_string(count).size());
  }
  std::string out;
  for (const auto& [label, count] : rows) {
    const std::string number = std::to_string(count);
    out.append(label).append(labelWidth - label.size() + 1 + countWidth - number.size(), ' ');
    out.append(number).push_back('\n');
  }
  return out;
}

std::string SummaryJson(const Tally& tally) {
  std::string out = "{\"summary\":{";
  for (const Total& total : kTotals) {
    if (&total != kTotals) out.push_back(',');
    out.append("\"").append(total.key).append("\":");
    out.append(std::to_string(tally.*total.count));
  }
  if (tally.filtered) out.append(",\"excluded\":").append(std::to_string(tally.excluded));
  if (tally.archives) {
    out.append(",\"archives\":").append(std::to_string(tally.archivesOpened));
    out.append(",\"members\":").append(std::to_string(tally.members));
    Rows statuses;
    for (const auto& [status, count] : tally.memberStatuses) {
      statuses.emplace_back(StatusName(status), count);
    }
    AppendJsonCounts(&out, "member_statuses", statuses);
    out.append(",\"archive_errors\":").append(std::to_string(tally.archiveErrors));
  }
  for (const Group& group : GroupsOf(tally)) AppendJsonCounts(&out, group.key, group.rows);
  out.append("}}\n");
  return out;
}

std::string SummaryCsv(const Tally& tally) {
  std::string out = "key,count\r\n";
  for (const auto& [label, key, count] : TotalsOf(tally)) AppendCsvRow(&out, key, count);
  for (const Group& group : GroupsOf(tally)) {
    for (const auto& [name, count] : group.rows) {
      AppendCsvRow(&out, std::string(group.word) + ":" + name, count);
    }
  }
  return out;
}
