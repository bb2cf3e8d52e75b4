// Reading a stretch of a chromosome through a tabix index, with htslib's BGZF
// reader and index iterator.
#include "io/tabix_region.h"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/bad_file.h"
#include "io/line_source.h"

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

std::string system_reason(int error) {
  char text[256];
  return strerror_r(error, text, sizeof text);  // the GNU strerror_r
}

}  // namespace

TabixProbe probe_tabix(const std::string& path, const std::function<bool(std::string_view)>& wanted,
                       std::int64_t start, std::int64_t end) {
  TabixProbe probe;
  struct stat data, index;
  // A pipe cannot be read twice, nor seek: it is read in full.
  if (::stat(path.c_str(), &data) != 0 || !S_ISREG(data.st_mode)) {
    probe.note = "NOTE: no tabix index for " + path + "; it is read in full.";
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
    probe.note = "NOTE: no tabix index for " + path + "; it is read in full.";
    return probe;
  }
  // An index older than its file may point into blocks that are no longer
  // there, or miss rows that are.
  if (modified_before(index, data)) {
    probe.note = "NOTE: the tabix index " + index_path + " is older than " + path + "; it is read in full.";
    return probe;
  }
  const BgzfFile file(bgzf_open(path.c_str(), "r"));
  if (!file || bgzf_compression(file.get()) != bgzf) {
    probe.note = "NOTE: " + path + " is not bgzip-compressed, so its tabix index is not used; it is read in full.";
    return probe;
  }
  const TabixIndex tabix(tbx_index_load3(path.c_str(), index_path.c_str(), HTS_IDX_SILENT_FAIL));
  if (!tabix) {
    probe.note = "NOTE: the tabix index " + index_path + " cannot be read; " + path + " is read in full.";
    return probe;
  }
  // Positions counted from 0 (tabix -0) or another preset (-p vcf, sam)
  // would ask the index for other records than the rows in the stretch.
  if (tabix->conf.preset != TBX_GENERIC) {
    probe.note = "NOTE: the tabix index " + index_path +
                 " is not built on 1-based positions of a generic layout (tabix -s -b -e); " + path +
                 " is read in full.";
    return probe;
  }
  int count = 0;
  const char** names = tbx_seqnames(tabix.get(), &count);
  if (names == nullptr && count != 0) throw std::bad_alloc();
  for (int i = 0; i < count; ++i) {
    if (wanted(names[i])) probe.region.sequences.emplace_back(names[i]);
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

struct TabixLines::Handles {
  BgzfFile file;
  TabixIndex index;
  TabixIterator iterator;
  kstring_t line = KS_INITIALIZE;
  ~Handles() { ks_free(&line); }
};

TabixLines::TabixLines(const std::string& path, const TabixRegion& region)
    : path_(path), region_(region), handles_(std::make_unique<Handles>()) {
  errno = 0;
  handles_->file.reset(bgzf_open(path_.c_str(), "r"));
  if (!handles_->file) {
    throw BadFile("ERROR! Fail to open file: " + path_, errno != 0 ? system_reason(errno) : std::string());
  }
  handles_->index.reset(tbx_index_load3(path_.c_str(), region_.index.c_str(), HTS_IDX_SILENT_FAIL));
  if (!handles_->index) throw BadFile("ERROR! Fail to open file: " + region_.index, "not a readable tabix index");
}

TabixLines::~TabixLines() = default;

void TabixLines::fail(const char* cause) {
  failed_ = true;
  failure_cause_ = cause;
  release();
  throw BadFile("ERROR! Fail to read file: " + path_, failure_cause_);
}

void TabixLines::release() { handles_.reset(); }

bool TabixLines::load_record() {
  if (failed_) throw BadFile("ERROR! Fail to read file: " + path_, failure_cause_);
  if (!handles_) return false;
  Handles& h = *handles_;
  int got;
  if (!header_read_) {
    // The header is the file's first line, which the index leaves out.
    header_read_ = true;
    got = bgzf_getline(h.file.get(), '\n', &h.line);
    if (got < -1 || h.file->errcode != 0) fail(kDamaged);
    if (got == -1) {
      release();  // an empty file: no header, no rows
      return false;
    }
  } else {
    for (;;) {
      if (!h.iterator) {
        if (sequence_ == region_.sequences.size()) {
          release();
          return false;
        }
        const int tid = tbx_name2id(h.index.get(), region_.sequences[sequence_++].c_str());
        // hts_itr_query counts from 0, ends excluded.
        h.iterator.reset(tbx_itr_queryi(h.index.get(), tid, region_.start - 1, region_.end));
        if (!h.iterator) fail("its tabix index cannot be queried");
      }
      got = tbx_bgzf_itr_next(h.file.get(), h.index.get(), h.iterator.get(), &h.line);
      // A block that fails to seek or inflate may end the iteration as the
      // end of the stretch would, or cut a record short: the file's error
      // state tells them apart.
      if (got < -1 || h.file->errcode != 0) fail(kDamaged);
      if (got >= 0) break;
      h.iterator.reset();  // this sequence is done
    }
  }
  if (kputc('\n', &h.line) < 0) throw std::bad_alloc();
  record_ = std::string_view(h.line.s, h.line.l);
  offset_in_record_ = 0;
  offset_.store(static_cast<std::uint64_t>(h.file->block_address), std::memory_order_relaxed);
  return true;
}

bool TabixLines::next(std::string_view& line) {
  if (offset_in_record_ == record_.size() && !load_record()) return false;
  const std::size_t length = std::min(record_.size() - offset_in_record_, LineSource::kMaxPiece);
  const std::string_view piece = record_.substr(offset_in_record_, length);
  offset_in_record_ += length;
  // A piece, as gzgets hands it back, ends at its first NUL.
  const std::size_t nul = piece.find('\0');
  line = nul == std::string_view::npos ? piece : piece.substr(0, nul);
  return true;
}
