// The steps of tbx_index_build are taken one by one, so that a failure to
// read or write (errno) is told from rows that cannot be indexed.
#include "io/tabix_index.h"

#include <htslib/bgzf.h>
#include <htslib/hts_log.h>
#include <htslib/tbx.h>

#include <cerrno>
#include <cstring>

namespace {

// What `tabix -s1 -b2 -e2 -S1` indexes by ('#' is tabix's own comment mark).
constexpr tbx_conf_t kTabixColumns = {TBX_GENERIC, 1, 2, 2, '#', 1};

// htslib reports on standard error by itself; the program's own message says
// what went wrong, once.
class HtslibQuiet {
 public:
  HtslibQuiet() : before_(hts_get_log_level()) { hts_set_log_level(HTS_LOG_OFF); }
  ~HtslibQuiet() { hts_set_log_level(before_); }
  HtslibQuiet(const HtslibQuiet&) = delete;
  HtslibQuiet& operator=(const HtslibQuiet&) = delete;

 private:
  htsLogLevel before_;
};

// `tabix --csi`'s smallest bin, 2^14 bases; with it a .csi holds positions
// up to 2^32.
constexpr int kCsiMinShift = 14;

// What htslib leaves in errno when it refuses to index: nothing when rows are
// out of order, ERANGE for a position the index cannot hold.
std::string index_failure(int error) {
  if (error == 0) return "rows out of chromosome and position order";
  if (error == ERANGE) return "a position beyond 4294967296, the last a .csi index holds";
  return std::strerror(error);
}

// Indexes the file from its start; errno as htslib left it when it cannot.
tbx_t* index_of(const std::string& data_path, int min_shift, int& error) {
  BGZF* in = bgzf_open(data_path.c_str(), "r");
  if (in == nullptr) {
    error = errno != 0 ? errno : EIO;
    return nullptr;
  }
  errno = 0;
  tbx_t* index = tbx_index(in, min_shift, &kTabixColumns);
  error = errno;
  bgzf_close(in);
  return index;
}

}  // namespace

void RowPositionCheck::restart() {
  row_state_ = kSkipLine;
  line_ = 1;
  line_without_position_ = 0;
}

void RowPositionCheck::check(const char* text, std::size_t size) {
  const char* end = text + size;
  for (const char* p = text; p < end && line_without_position_ == 0; ++p) {
    if (row_state_ == kSkipLine || row_state_ == kRest) {
      p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (p == nullptr) return;
    }
    if (*p == '\n') {
      if (row_state_ == kLineStart || row_state_ == kChromosome || row_state_ == kPosition) {
        line_without_position_ = line_;
      }
      row_state_ = kLineStart;
      ++line_;
      continue;
    }
    switch (row_state_) {
      case kLineStart: row_state_ = *p == '\t' ? kPosition : kChromosome; break;
      case kChromosome:
        if (*p == '\t') row_state_ = kPosition;
        break;
      case kPosition:
        if (*p >= '0' && *p <= '9') {
          row_state_ = kRest;
        } else {
          line_without_position_ = line_;
        }
        break;
      default: break;
    }
  }
}

unsigned long long RowPositionCheck::line_without_position() const {
  // A last line without its newline still needs its position.
  if (line_without_position_ == 0 && (row_state_ == kChromosome || row_state_ == kPosition)) return line_;
  return line_without_position_;
}

TabixIndexBuild::~TabixIndexBuild() {
  if (index_ != nullptr) tbx_destroy(index_);
}

bool TabixIndexBuild::build(const std::string& data_path, std::string& failure) {
  HtslibQuiet quiet;
  int error = 0;
  index_ = index_of(data_path, 0, error);
  if (index_ == nullptr && error == ERANGE) {
    // Positions beyond a .tbi's reach: the index tabix --csi builds holds them.
    csi_ = true;
    index_ = index_of(data_path, kCsiMinShift, error);
  }
  if (index_ == nullptr) failure = index_failure(error);
  return index_ != nullptr;
}

bool TabixIndexBuild::save(const std::string& data_path, const std::string& index_path, std::string& failure) {
  HtslibQuiet quiet;
  errno = 0;
  const int saved =
      hts_idx_save_as(index_->idx, data_path.c_str(), index_path.c_str(), csi_ ? HTS_FMT_CSI : HTS_FMT_TBI);
  if (saved != 0) failure = std::strerror(errno != 0 ? errno : EIO);
  return saved == 0;
}
