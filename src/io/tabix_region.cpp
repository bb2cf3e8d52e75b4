// Reading a stretch of a chromosome through a tabix index, with htslib's BGZF
// reader and index iterator.
#include "io/tabix_region.h"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct BgzfCloser {
  void operator()(BGZF* file) const { bgzf_close(file); }
};
struct IndexFreer {
  void operator()(tbx_t* index) const { tbx_destroy(index); }
};
struct IteratorFreer {
  void operator()(hts_itr_t* iterator) const { tbx_itr_destroy(iterator); }
};
using BgzfFile = std::unique_ptr<BGZF, BgzfCloser>;
using TabixIndex = std::unique_ptr<tbx_t, IndexFreer>;
using TabixIterator = std::unique_ptr<hts_itr_t, IteratorFreer>;

bool modified_before(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec < b.st_mtim.tv_sec
                                              : a.st_mtim.tv_nsec < b.st_mtim.tv_nsec;
}

constexpr const char* kDamaged = "damaged compressed data, or a tabix index that does not match the file";

}  // namespace

TabixProbe probe_tabix(const std::string& path, const std::function<bool(std::string_view)>& wanted,
                       const std::function<bool(std::string_view)>& chromosome, std::int64_t start, std::int64_t end) {
  TabixProbe probe;
  struct stat data, index;
  // A pipe cannot be read twice, nor seek: it is read in full.
  if (::stat(path.c_str(), &data) != 0 || !S_ISREG(data.st_mode)) {
    probe.note = "no tabix index for " + path + "; it is read in full.";
    return probe;
  }
  std::string index_path;
  for (const char* suffix : {".tbi", ".csi"}) {
    if (::stat((path + suffix).c_str(), &index) == 0 && S_ISREG(index.st_mode)) {
      index_path = path + suffix;
      break;
    }
  }
  if (index_path.empty()) {
    probe.note = "no tabix index for " + path + "; it is read in full.";
    return probe;
  }
  // An index older than its file may point into blocks that are no longer
  // there, or miss rows that are.
  if (modified_before(index, data)) {
    probe.note = "the tabix index " + index_path + " is older than " + path + "; it is read in full.";
    return probe;
  }
  const BgzfFile file(bgzf_open(path.c_str(), "r"));
  if (!file || bgzf_compression(file.get()) != bgzf) {
    probe.note = path + " is not bgzip-compressed, so its tabix index is not used; it is read in full.";
    return probe;
  }
  const TabixIndex tabix(tbx_index_load3(path.c_str(), index_path.c_str(), HTS_IDX_SILENT_FAIL));
  if (!tabix) {
    probe.note = "the tabix index " + index_path + " cannot be read; " + path + " is read in full.";
    return probe;
  }
  // Positions counted from 0 (tabix -0) or another preset (-p vcf, sam)
  // would ask the index for other records than the rows in the stretch.
  if (tabix->conf.preset != TBX_GENERIC) {
    probe.note = "the tabix index " + index_path +
                 " is not built on 1-based positions of a generic layout (tabix -s -b -e); " + path +
                 " is read in full.";
    return probe;
  }
  int count = 0;
  const char** names = tbx_seqnames(tabix.get(), &count);
  if (names == nullptr && count != 0) throw std::bad_alloc();
  for (int i = 0; i < count; ++i) {
    if (wanted(names[i])) probe.region.sequences.emplace_back(names[i]);
    if (!probe.names_chromosomes && chromosome(names[i])) probe.names_chromosomes = true;
  }
  std::free(names);
  probe.usable = true;
  probe.region.index = index_path;
  probe.region.start = start;
  probe.region.end = end;
  probe.region.sequence_column = tabix->conf.sc;
  probe.region.begin_column = tabix->conf.bc;
  return probe;
}

namespace {

// The stretch's records, each followed by a line feed.
class TabixBytes final : public ByteSource {
 public:
  TabixBytes(const std::string& path, const TabixRegion& region, std::atomic<std::uint64_t>& taken)
      : path_(path), region_(region), taken_(taken) {
    errno = 0;
    file_.reset(bgzf_open(path_.c_str(), "r"));
    if (!file_) fail_open(path_, errno != 0 ? system_reason(errno) : std::string());
    index_.reset(tbx_index_load3(path_.c_str(), region_.index.c_str(), HTS_IDX_SILENT_FAIL));
    if (!index_) fail_open(region_.index, "not a readable tabix index");
  }
  ~TabixBytes() override { ks_free(&line_); }
  TabixBytes(const TabixBytes&) = delete;
  TabixBytes& operator=(const TabixBytes&) = delete;

  std::size_t read(char* dst, std::size_t cap) override {
    if (at_ == record_.size() && !load_record()) return 0;
    const std::size_t n = std::min(cap, record_.size() - at_);
    std::memcpy(dst, record_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  // Loads the next record (or the header) with its line feed; false at the end.
  bool load_record() {
    if (ended_) return false;
    int got;
    if (!header_read_) {
      // The header is the file's first line, which the index leaves out.
      header_read_ = true;
      got = bgzf_getline(file_.get(), '\n', &line_);
      if (got < -1 || file_->errcode != 0) fail_read(path_, kDamaged);
      if (got == -1) {
        ended_ = true;  // an empty file: no header, no rows
        return false;
      }
    } else {
      for (;;) {
        if (!iterator_) {
          if (sequence_ == region_.sequences.size()) {
            ended_ = true;
            return false;
          }
          const int tid = tbx_name2id(index_.get(), region_.sequences[sequence_++].c_str());
          // hts_itr_query counts from 0, ends excluded.
          iterator_.reset(tbx_itr_queryi(index_.get(), tid, region_.start - 1, region_.end));
          if (!iterator_) fail_read(path_, "its tabix index cannot be queried");
        }
        got = tbx_bgzf_itr_next(file_.get(), index_.get(), iterator_.get(), &line_);
        // A block that fails to seek or inflate may end the iteration as the
        // end of the stretch would, or cut a record short: the file's error
        // state tells them apart.
        if (got < -1 || file_->errcode != 0) fail_read(path_, kDamaged);
        if (got >= 0) break;
        iterator_.reset();  // this sequence is done
      }
    }
    if (kputc('\n', &line_) < 0) throw std::bad_alloc();
    record_ = std::string_view(line_.s, line_.l);
    at_ = 0;
    taken_.store(static_cast<std::uint64_t>(file_->block_address), std::memory_order_relaxed);
    return true;
  }

  std::string path_;
  TabixRegion region_;
  std::atomic<std::uint64_t>& taken_;
  BgzfFile file_;
  TabixIndex index_;
  TabixIterator iterator_;  // of the sequence being read
  kstring_t line_ = KS_INITIALIZE;
  std::size_t sequence_ = 0;  // the next sequence to query
  bool header_read_ = false;
  bool ended_ = false;
  std::string_view record_;  // the record being handed out, its line feed included
  std::size_t at_ = 0;       // how much of it is handed out
};

}  // namespace

std::unique_ptr<ByteSource> open_tabix_bytes(const std::string& path, const TabixRegion& region,
                                             std::atomic<std::uint64_t>& taken) {
  return std::make_unique<TabixBytes>(path, region, taken);
}
