// Kept listings come back as they went in, in order, across compressed runs
// and runs appended from listings kept apart, with their counts.
#include "scan/archive/kept.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Listings = std::vector<std::pair<ListedTo, std::string>>;

// count listings of every destination, each a line that names its number.
Listings Made(int first, int count) {
  static constexpr ListedTo kTo[] = {ListedTo::Output, ListedTo::StandardError,
                                     ListedTo::Caller};
  Listings made;
  for (int k = first; k < first + count; ++k) {
    made.emplace_back(kTo[k % 3], "t.tar\\!d/" + std::to_string(k) + ": too small (0 bytes)\n");
  }
  return made;
}

void Keep(const Listings& listings, KeptMembers* kept) {
  for (const auto& [to, bytes] : listings) KeepListing(kept, to, bytes);
  kept->tally.members += listings.size();
}

Listings Taken(const KeptMembers& kept) {
  Listings taken;
  EachKept(kept, [&taken](ListedTo to, const std::string& bytes) {
    taken.emplace_back(to, bytes);
    return true;
  });
  return taken;
}

TEST(Kept, ListingsComeBackInOrder) {
  // None, one, short of a run, and many runs (the lines are about 35 bytes).
  for (const int count : {0, 1, 500, 40000}) {
    KeptMembers kept;
    const Listings made = Made(0, count);
    Keep(made, &kept);
    FinishKept(&kept);
    EXPECT_EQ(made, Taken(kept)) << count;
    if (count == 40000) {
      EXPECT_GT(kept.packed.size(), 5u);
      EXPECT_LT(KeptBytes(kept), 40000u * 35 / 5);
    }
  }
}

// Listings kept apart (a nested archive's members) join after those kept
// before, whichever of them are still open or packed already.
TEST(Kept, AppendedListingsFollowInOrder) {
  for (const int before : {0, 3, 8000}) {
    for (const int apart : {0, 3, 8000}) {
      KeptMembers kept;
      KeptMembers from;
      Keep(Made(0, before), &kept);
      Keep(Made(before, apart), &from);
      from.found = true;
      AppendKept(&kept, &from);
      Keep(Made(before + apart, 5), &kept);
      EXPECT_EQ(Made(0, before + apart + 5), Taken(kept)) << before << " " << apart;
      EXPECT_EQ(static_cast<uint64_t>(before + apart + 5), kept.tally.members);
      EXPECT_TRUE(kept.found);
      EXPECT_TRUE(Taken(from).empty());
    }
  }
}

TEST(Kept, TakingStopsWhenAsked) {
  KeptMembers kept;
  Keep(Made(0, 10000), &kept);
  int taken = 0;
  EachKept(kept, [&taken](ListedTo, const std::string&) { return ++taken < 7; });
  EXPECT_EQ(7, taken);
}

}  // namespace
