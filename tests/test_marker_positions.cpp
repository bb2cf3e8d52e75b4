// The reference that places cohorts by rsid: rsids held by number or by
// text, names placed twice, names added over several files, and the marker
// positions file in its two forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/bad_file.h"
#include "read/marker_positions.h"
#include "run_helpers.h"

namespace {

using Found = MarkerPositions::Found;
using testsupport::ScratchDir;

void expect_placed(const MarkerPositions& positions, const std::string& rsid, std::int32_t chromosome,
                   std::int64_t pos) {
  const MarkerPositions::Place place = positions.find(rsid);
  EXPECT_EQ(place.found, Found::placed) << rsid;
  EXPECT_EQ(place.chromosome, chromosome) << rsid;
  EXPECT_EQ(place.pos, pos) << rsid;
}

TEST(MarkerPositions, EveryNameIsHeldAsItIsWritten) {
  // Names that a number alone would confuse: leading zeros, a number beyond
  // 32 bits (rs4294967297 is rs1 in 32 bits), another case, names that are
  // not rsids.
  const std::vector<std::string> names = {"rs1",          "rs12",         "rs012", "rs4294967295",
                                          "rs4294967297", "rs0",          "RS12",  "rs12a",
                                          "1:1000:A:G",   "chr2_500_C_T", "rs",    "rs99999999999"};
  MarkerPositions positions;
  for (std::size_t i = 0; i < names.size(); ++i) {
    positions.add(names[i], static_cast<std::int32_t>(i + 1), static_cast<std::int64_t>(1000 * (i + 1)));
  }
  positions.settle();
  EXPECT_EQ(positions.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    expect_placed(positions, names[i], static_cast<std::int32_t>(i + 1), static_cast<std::int64_t>(1000 * (i + 1)));
  }
  for (const char* absent : {"rs2", "rs01", "rs120", "1:1000:A:C", "", "rs4294967294"}) {
    EXPECT_EQ(positions.find(absent).found, Found::not_placed) << absent;
  }
}

TEST(MarkerPositions, PlacesKeepTheirWholeRange) {
  MarkerPositions positions;
  positions.add("rs7", 0xFFFD, MarkerPositions::kMaxPosition);
  positions.add("named", 300, (std::int64_t{1} << 32) + 5);
  positions.add("rs8", Chromosomes::kNone, 0);
  positions.settle();
  expect_placed(positions, "rs7", 0xFFFD, MarkerPositions::kMaxPosition);
  expect_placed(positions, "named", 300, (std::int64_t{1} << 32) + 5);
  expect_placed(positions, "rs8", Chromosomes::kNone, 0);
  EXPECT_THROW(positions.add("rs9", 0xFFFE, 1), BadFile);
}

TEST(MarkerPositions, ANamePlacedAtTwoPlacesPlacesNothing) {
  MarkerPositions positions;
  // Within one file: once at one place is one name; at two places, several.
  positions.add("rs5", 1, 500);
  positions.add("rs5", 1, 500);
  positions.add("rs6", 1, 600);
  positions.add("rs6", 2, 600);
  positions.add("x:7", 1, 700);
  positions.add("x:7", 1, 701);
  positions.settle();
  expect_placed(positions, "rs5", 1, 500);
  EXPECT_EQ(positions.find("rs6").found, Found::several);
  EXPECT_EQ(positions.find("x:7").found, Found::several);
  // Across files: a name held already joins it.
  positions.add("rs5", 1, 500);
  positions.add("rs1", 3, 100);
  positions.add("x:8", 1, 800);
  positions.settle();
  expect_placed(positions, "rs5", 1, 500);
  expect_placed(positions, "rs1", 3, 100);
  expect_placed(positions, "x:8", 1, 800);
  positions.add("rs5", 1, 501);
  positions.add("x:8", 2, 800);
  positions.settle();
  EXPECT_EQ(positions.find("rs5").found, Found::several);
  EXPECT_EQ(positions.find("x:8").found, Found::several);
  expect_placed(positions, "rs1", 3, 100);
  EXPECT_EQ(positions.size(), 5u);
}

TEST(MarkerPositions, NamesAddedOverManyPiecesAreAllFound) {
  // More names than one piece holds, in descending order, over two files
  // whose names interleave.
  constexpr std::uint32_t kCount = (1u << 20) + 1000;
  MarkerPositions positions;
  for (std::uint32_t i = kCount; i > 0; --i) {
    if (i % 2 == 0) positions.add("rs" + std::to_string(i), 1, i);
  }
  positions.settle();
  for (std::uint32_t i = kCount; i > 0; --i) {
    if (i % 2 == 1) positions.add("rs" + std::to_string(i), 2, i);
  }
  positions.settle();
  ASSERT_EQ(positions.size(), kCount);
  for (std::uint32_t i = 1; i <= kCount; ++i) {
    const MarkerPositions::Place place = positions.find("rs" + std::to_string(i));
    ASSERT_EQ(place.found, Found::placed) << i;
    ASSERT_EQ(place.chromosome, i % 2 == 0 ? 1 : 2) << i;
    ASSERT_EQ(place.pos, i) << i;
  }
}

TEST(MarkerPositionsFile, AHeaderNamesItsColumnsInAnyOrder) {
  ScratchDir dir;
  const std::string file = dir.write_gz("ref.txt.gz",
                                        "position\tinfo chromosome rsid\n"
                                        "1000\t0.9 1 rs1\n"
                                        "2000 x chr2 rs2\n"
                                        "\n"
                                        "NA x 3 rs3\n"
                                        "3000 x . rs4\n"
                                        "4000 x X rs5\n");
  Chromosomes chromosomes;
  MarkerPositions positions;
  read_marker_positions(positions, file, chromosomes);
  expect_placed(positions, "rs1", 1, 1000);
  expect_placed(positions, "rs2", 2, 2000);
  EXPECT_EQ(positions.find("rs3").found, Found::not_placed);
  EXPECT_EQ(positions.find("rs4").found, Found::not_placed);
  expect_placed(positions, "rs5", Chromosomes::kX, 4000);
}

TEST(MarkerPositionsFile, ABimIsReadWithoutAHeaderInPlinkNumbers) {
  ScratchDir dir;
  const std::string file = dir.write("ref.bim",
                                     "1\trs1\t0\t1000\tA\tG\n"
                                     "25\trs2\t0.5\t2000\tA\tG\n"
                                     "26\trs3\t0\t3000\tA\tG\n"
                                     "0\trs4\t0\t4000\tA\tG\n"
                                     "2\trs5\t0\t0\tA\tG\n");
  Chromosomes chromosomes;
  MarkerPositions positions;
  read_marker_positions(positions, file, chromosomes);
  expect_placed(positions, "rs1", 1, 1000);
  expect_placed(positions, "rs2", Chromosomes::kX, 2000);  // XY
  expect_placed(positions, "rs3", Chromosomes::kMT, 3000);
  EXPECT_EQ(positions.find("rs4").found, Found::not_placed);  // PLINK's unplaced
  EXPECT_EQ(positions.find("rs5").found, Found::not_placed);
  EXPECT_EQ(positions.size(), 3u);
}

TEST(MarkerPositionsFile, AFaultyLineStopsTheRunNamingIt) {
  ScratchDir dir;
  struct Case {
    std::string name, content, message;
  };
  const std::vector<Case> cases = {
      {"short.txt", "rsid chromosome position\nrs1 1 100\nrs2 1\n",
       ", line 3: it has 2 fields where the header has 3."},
      {"short.bim", "1 rs1 0 100 A G\n1 rs2 0 200\n", ", line 2: it has 4 fields where a .bim has 6."},
      {"negative.txt", "rsid chromosome position\nrs1 1 -100\n",
       ", line 2: the position \"-100\" is not a whole number from 0 to 2^48."},
      {"far.txt", "rsid chromosome position\nrs1 1 281474976710656\n",
       ", line 2: the position \"281474976710656\" is not a whole number from 0 to 2^48."},
      {"no_rsid.txt", "chromosome position\n1 100\n",
       ", line 1: the header has no column \"rsid\" (it needs rsid, chromosome and position)."},
      {"empty.txt", "", " is empty: it needs a header naming rsid, chromosome and position."},
  };
  for (const Case& c : cases) {
    const std::string file = dir.write(c.name, c.content);
    Chromosomes chromosomes;
    MarkerPositions positions;
    try {
      read_marker_positions(positions, file, chromosomes);
      ADD_FAILURE() << c.name << " was read";
    } catch (const BadFile& e) {
      EXPECT_EQ(e.message, "ERROR! Marker positions " + file + c.message) << c.name;
    }
  }
}

}  // namespace
