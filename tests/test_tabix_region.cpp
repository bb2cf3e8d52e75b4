// A stretch of a bgzip-compressed file read through its tabix index: the
// header and the records the index returns, framed exactly as LineSource
// frames the same bytes (a piece of a long record, a NUL inside one); every
// name the chromosome goes by; the files whose index cannot serve; a damaged
// block.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/tbx.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bad_file.h"
#include "io/line_source.h"
#include "run_helpers.h"

namespace {

using Lines = std::vector<std::string>;
using testsupport::ScratchDir;

const std::string kHeader = "chromosome\tpos\tvalue\n";

struct Row {
  std::string chromosome;
  std::int64_t pos;
  std::string value;
  std::string text() const { return chromosome + "\t" + std::to_string(pos) + "\t" + value + "\n"; }
};

// Rows in index order: a chromosome under two names, one record longer than
// a piece, one with a NUL in it.
std::vector<Row> rows() {
  return {
      {"chr1", 100, "a"},
      {"chr1", 200, std::string(LineSource::kMaxPiece + 100, 'L')},
      {"chr1", 300, std::string("b\0c", 3)},
      {"chr1", 300, "second at 300"},
      {"1", 150, "d"},
      {"1", 400, "e"},
      {"2", 100, "f"},
      {"2", 100000, "g"},
  };
}

std::string file_text() {
  std::string text = kHeader;
  for (const Row& r : rows()) text += r.text();
  return text;
}

void write_bgzf(const std::string& path, const std::string& text) {
  BGZF* out = bgzf_open(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(bgzf_write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(bgzf_close(out), 0);
}

// tabix -s1 -b2 -e2 -S1 (min_shift 0: .tbi; 14: .csi); `preset` as tabix's -p or -0.
void index(const std::string& path, int min_shift, int preset = TBX_GENERIC) {
  const tbx_conf_t conf{preset, 1, 2, 2, '#', 1};
  ASSERT_EQ(tbx_index_build3(path.c_str(), nullptr, min_shift, 1, &conf), 0) << path;
}

Lines lines_of(LineSource& source) {
  Lines lines;
  std::string_view line;
  while (source.next(line)) lines.emplace_back(line);
  return lines;
}

bool is_one(std::string_view name) { return name == "1" || name == "chr1"; }
bool any_name(std::string_view) { return true; }

TEST(TabixRegion, LinesAreFramedAsTheSameBytesReadWhole) {
  ScratchDir dir;
  const std::string path = dir.file("cohort.tsv.gz");
  write_bgzf(path, file_text());
  struct Case {
    const char* label;
    int min_shift;
    std::set<std::string> names;
    std::int64_t start, end;
    std::vector<std::size_t> expected;  // rows(), in index order
  };
  const std::vector<Case> cases = {
      {"both names of chromosome 1", 0, {"chr1", "1"}, 1, 1000, {0, 1, 2, 3, 4, 5}},
      {"both ends included", 0, {"chr1", "1"}, 150, 300, {1, 2, 3, 4}},
      {"one position", 0, {"chr1", "1"}, 200, 200, {1}},
      {"one name only", 0, {"1"}, 1, 1000, {4, 5}},
      {"nothing there", 0, {"chr1", "1"}, 301, 399, {}},
      {"no sequence", 0, {}, 1, 1000, {}},
      {"csi index", 14, {"2"}, 50000, 1000000000, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove((path + ".tbi").c_str());
    std::remove((path + ".csi").c_str());
    index(path, c.min_shift);
    const TabixProbe probe = probe_tabix(
        path, [&](std::string_view name) { return c.names.count(std::string(name)) != 0; }, any_name, c.start, c.end);
    ASSERT_TRUE(probe.usable) << probe.note;
    EXPECT_EQ(probe.region.index, path + (c.min_shift == 0 ? ".tbi" : ".csi"));
    EXPECT_EQ(probe.region.sequence_column, 1);
    EXPECT_EQ(probe.region.begin_column, 2);
    // The index's names in its own order, whatever order they were asked in.
    std::vector<std::string> names;
    for (const char* name : {"chr1", "1", "2"}) {
      if (c.names.count(name) != 0) names.emplace_back(name);
    }
    EXPECT_EQ(probe.region.sequences, names);

    std::string expected_text = kHeader;
    for (std::size_t i : c.expected) expected_text += rows()[i].text();
    const std::string whole = dir.write("expected.tsv", expected_text);
    LineSource expected(whole);
    LineSource region(path, probe.region);
    EXPECT_EQ(lines_of(region), lines_of(expected));
  }
}

TEST(TabixRegion, FilesWhoseIndexCannotServeAreNoted) {
  ScratchDir dir;
  const std::string text = file_text();
  const auto probe = [&](const std::string& path) { return probe_tabix(path, is_one, any_name, 1, 1000); };

  const std::string plain = dir.write("plain.tsv", text);
  EXPECT_EQ(probe(plain).note, "no tabix index for " + plain + "; it is read in full.");
  EXPECT_FALSE(probe(plain).usable);

  const std::string bgzf = dir.file("bgzf.tsv.gz");
  write_bgzf(bgzf, text);
  EXPECT_EQ(probe(bgzf).note, "no tabix index for " + bgzf + "; it is read in full.");
  index(bgzf, 0);
  EXPECT_TRUE(probe(bgzf).usable);

  // The file changed after it was indexed.
  struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
  ASSERT_EQ(::utimes(bgzf.c_str(), later), 0);
  EXPECT_EQ(probe(bgzf).note, "the tabix index " + bgzf + ".tbi is older than " + bgzf + "; it is read in full.");

  // Plain gzip beside a good index (of another file).
  const std::string gzip = dir.write_gz("gzip.tsv.gz", text);
  std::ifstream tbi(bgzf + ".tbi", std::ios::binary);
  std::ofstream(gzip + ".tbi", std::ios::binary) << tbi.rdbuf();
  EXPECT_EQ(probe(gzip).note, gzip + " is not bgzip-compressed, so its tabix index is not used; it is read in full.");

  const std::string damaged = dir.file("damaged.tsv.gz");
  write_bgzf(damaged, text);
  dir.write("damaged.tsv.gz.tbi", "not an index");
  EXPECT_EQ(probe(damaged).note,
            "the tabix index " + damaged + ".tbi cannot be read; " + damaged + " is read in full.");

  // Positions counted from 0 would select other rows.
  const std::string zero_based = dir.file("zero.tsv.gz");
  write_bgzf(zero_based, text);
  index(zero_based, 0, TBX_GENERIC | TBX_UCSC);
  EXPECT_EQ(probe(zero_based).note, "the tabix index " + zero_based +
                                        ".tbi is not built on 1-based positions of a generic layout (tabix -s -b "
                                        "-e); " +
                                        zero_based + " is read in full.");
}

TEST(TabixRegion, ADamagedBlockIsAReadErrorEveryTime) {
  ScratchDir dir;
  // Enough rows for several BGZF blocks, so that the stretch asked for lies
  // in a block of its own.
  std::string text = kHeader;
  for (int i = 1; i <= 20000; ++i) text += "1\t" + std::to_string(i) + "\tvalue_" + std::to_string(i * 7919) + "\n";
  const std::string path = dir.file("cohort.tsv.gz");
  write_bgzf(path, text);
  index(path, 0);
  const TabixProbe probe = probe_tabix(path, is_one, any_name, 19990, 20000);
  ASSERT_TRUE(probe.usable);
  // Damage the middle of the file's last data block.
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(info.st_size - 28 - 200);
  file.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
  file.close();
  ASSERT_EQ(::utimes((path + ".tbi").c_str(), nullptr), 0);  // still no older than the file

  LineSource source(path, probe.region);
  std::string_view line;
  ASSERT_TRUE(source.next(line));
  EXPECT_EQ(line, kHeader);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      while (source.next(line)) {
      }
      ADD_FAILURE() << "the damaged block passed for the end of the stretch";
    } catch (const BadFile& e) {
      EXPECT_EQ(std::string(e.what()), "ERROR! Fail to read file: " + path);
      EXPECT_FALSE(e.cause.empty());
    }
  }
}

TEST(TabixRegion, RecordsBeforeADamagedBlockComeOutBeforeTheError) {
  // The records are read one by one as their lines are wanted: every record
  // that lies wholly in the blocks before a damaged one is handed out, and
  // only the next line is the error.
  ScratchDir dir;
  std::string text = kHeader;
  for (int i = 1; i <= 20000; ++i) text += "1\t" + std::to_string(i) + "\tvalue_" + std::to_string(i * 7919) + "\n";
  // bgzf_write fills each block with BGZF_BLOCK_SIZE bytes of text; the
  // third block is damaged.
  const std::size_t damaged_from = 3 * BGZF_BLOCK_SIZE;
  ASSERT_LT(damaged_from + BGZF_BLOCK_SIZE, text.size());
  const std::string path = dir.file("cohort.tsv.gz");
  std::int64_t damaged_block = 0;
  {
    BGZF* out = bgzf_open(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(bgzf_write(out, text.data(), damaged_from), static_cast<ssize_t>(damaged_from));
    ASSERT_EQ(bgzf_tell(out) & 0xffff, 0);  // at the start of a block
    damaged_block = bgzf_tell(out) >> 16;
    const std::size_t rest = text.size() - damaged_from;
    ASSERT_EQ(bgzf_write(out, text.data() + damaged_from, rest), static_cast<ssize_t>(rest));
    ASSERT_EQ(bgzf_close(out), 0);
  }
  index(path, 0);
  const TabixProbe probe = probe_tabix(path, is_one, any_name, 1, 20000);
  ASSERT_TRUE(probe.usable);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(damaged_block + 100);  // inside the block's deflate data
    file.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
  }
  ASSERT_EQ(::utimes((path + ".tbi").c_str(), nullptr), 0);  // still no older than the file

  // The lines that end before the damaged block.
  Lines expected;
  for (std::size_t from = 0, end; (end = text.find('\n', from)) < damaged_from; from = end + 1) {
    expected.push_back(text.substr(from, end + 1 - from));
  }
  ASSERT_GT(expected.size(), 1u);
  LineSource source(path, probe.region);
  Lines got;
  try {
    std::string_view line;
    while (source.next(line)) got.emplace_back(line);
    ADD_FAILURE() << "the damaged block passed for the end of the stretch";
  } catch (const BadFile& e) {
    EXPECT_EQ(std::string(e.what()), "ERROR! Fail to read file: " + path);
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
