// Archives in a build without the archive reader (the Windows builds): -z
// is refused on the command line, so nothing here is ever asked to read.
#include "scan/archive/archive.h"
#include "scan/archive/kept.h"

bool ArchivesSupported() { return false; }

bool ArchivesReady(std::string* why) {
  *why = "this build cannot read archives (it was built without libarchive)";
  return false;
}

void PrepareProcessForArchives() {}

bool LooksLikeArchive(const uint8_t*, uint32_t, const uint8_t*, uint32_t) { return false; }

void InspectArchive(const ScanContext&, ScanFile, uint64_t, const uint8_t*, InspectBuffer*,
                    Record*) {}

bool InspectArchiveStream(const ScanContext&, const ReadNext&, InspectBuffer*, Record*) {
  return false;
}

// No member is ever kept.
void KeepListing(KeptMembers*, ListedTo, const std::string&) {}

void AppendKept(KeptMembers*, KeptMembers*) {}

void FinishKept(KeptMembers*) {}

uint64_t KeptBytes(const KeptMembers&) { return 0; }

void EachKept(const KeptMembers&, const std::function<bool(ListedTo, const std::string&)>&) {}
