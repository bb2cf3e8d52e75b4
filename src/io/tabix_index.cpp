// The steps of tbx_index_build are taken one by one, so that a failure to
// read or write (errno) is told from rows that cannot be indexed.
#include "io/tabix_index.h"

#include <htslib/bgzf.h>
#include <htslib/hts_log.h>
#include <htslib/tbx.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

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
// up to 2^32. A .tbi has bins of 2^14 bases on 5 levels, to 2^29.
constexpr int kCsiMinShift = 14;
constexpr int kCsiLevels = (TBX_MAX_SHIFT - kCsiMinShift + 2) / 3;
constexpr int kTbiMinShift = 14;
constexpr int kTbiLevels = 5;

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

// The rows are read here as tabix reads them, line by line, keeping only
// the chromosome and the position; a line is ended where tabix's reading
// would stand after it: inside a block, or at the start of the next one when
// the line ends the block.
class TabixIndexBuild::Streamed {
 public:
  ~Streamed() { drop(); }

  void restart() {
    drop();
    state_ = kSkip;
    any_text_ = false;
    usable_ = true;
    started_ = false;
    skipped_to_ = 0;
    failure_ = kNoFailure;
    csi_failure_ = kNoFailure;
    name_.clear();
    last_tid_ = -1;
    last_begin_ = 0;
    ids_.clear();
    names_.clear();
  }

  void add(const char* text, std::size_t size, std::uint64_t address, std::uint64_t next) {
    if (size > 0) any_text_ = true;
    const char* end = text + size;
    for (const char* p = text; p < end && usable_;) {
      if (state_ == kSkip || state_ == kComment || state_ == kRest) {
        const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (newline == nullptr) return;
        p = newline + 1;
        end_line(p == end ? next << 16 : address << 16 | static_cast<std::uint64_t>(p - text));
        continue;
      }
      const char c = *p;
      switch (state_) {
        case kLineStart:
          name_.clear();
          state_ = c == '#' ? kComment : kName;
          if (state_ == kComment) ++p;
          continue;
        case kName:
          if (c == '\t') {
            state_ = kPosition;
            position_ = 0;
            digits_ = 0;
          } else if (c == '\n' || c == '\0') {
            usable_ = false;  // no position: the file's own reading says what it is
          } else {
            name_ += c;
          }
          break;
        case kPosition:
          if (c >= '0' && c <= '9' && !(digits_ == 0 && c == '0') && digits_ < kMaxDigits) {
            position_ = position_ * 10 + static_cast<std::uint64_t>(c - '0');
            ++digits_;
          } else if (digits_ > 0 && c == '\t') {
            state_ = kRest;
          } else if (digits_ > 0 && c == '\n') {
            ++p;
            end_line(p == end ? next << 16 : address << 16 | static_cast<std::uint64_t>(p - text));
            continue;
          } else {
            usable_ = false;  // tabix reads other numbers its own way (a leading 0 as octal)
          }
          break;
        default: break;
      }
      ++p;
    }
  }

  bool usable() const noexcept { return usable_; }

  // The index, once the last block is given (the end-of-file block lies at
  // `end_address`); nullptr with `error` as htslib left errno when the rows
  // cannot be indexed.
  hts_idx_t* finish(std::uint64_t end_address, bool& csi, int& error) {
    // A last line without its newline is read whole all the same.
    if (state_ == kPosition || state_ == kRest || state_ == kComment || (state_ == kSkip && any_text_)) {
      end_line(end_address << 16);
    }
    if (!started_) start();
    if (failure_ == kNoFailure && tbi_ == nullptr) failure_ = csi_failure_;
    error = failure_ == kNoFailure ? 0 : failure_;
    if (failure_ != kNoFailure) return nullptr;
    csi = tbi_ == nullptr;
    hts_idx_t*& index = csi ? csi_ : tbi_;
    errno = 0;
    if (index == nullptr || hts_idx_finish(index, end_address << 16) != 0 || !set_names(index)) {
      error = errno != 0 ? errno : ENOMEM;
      return nullptr;
    }
    hts_idx_t* done = index;
    index = nullptr;
    return done;
  }

 private:
  enum State : int { kSkip, kLineStart, kName, kPosition, kRest, kComment };
  static constexpr int kNoFailure = -1;
  static constexpr int kMaxDigits = 18;  // within what tabix's strtoll reads

  void drop() {
    if (tbi_ != nullptr) hts_idx_destroy(tbi_);
    if (csi_ != nullptr) hts_idx_destroy(csi_);
    tbi_ = csi_ = nullptr;
  }

  // Both kinds from the first row on, the data starting after the lines skipped.
  void start() {
    started_ = true;
    tbi_ = hts_idx_init(0, HTS_FMT_TBI, skipped_to_, kTbiMinShift, kTbiLevels);
    csi_ = hts_idx_init(0, HTS_FMT_CSI, skipped_to_, kCsiMinShift, kCsiLevels);
    if (tbi_ == nullptr || csi_ == nullptr) failure_ = ENOMEM;
  }

  // A line has ended; tabix's reading stands at `offset` after it. Rows
  // that htslib would refuse are told here, as htslib tells them (a position
  // beyond an index's reach first, then rows out of order), so that it has
  // nothing to report while other threads may be reading.
  void end_line(std::uint64_t offset) {
    const int state = state_;
    state_ = kLineStart;
    if (state == kSkip || state == kComment) {
      if (!started_) skipped_to_ = offset;
      return;
    }
    if (!started_) start();
    if (failure_ != kNoFailure) return;
    if (last_tid_ < 0 || name_ != names_[static_cast<std::size_t>(last_tid_)]) {
      auto found = ids_.find(name_);
      // Back to a chromosome left before: its rows are not in one run.
      out_of_order_ = found != ids_.end();
      if (found == ids_.end()) {
        found = ids_.emplace(name_, static_cast<int>(names_.size())).first;
        names_.push_back(name_);
      }
      last_tid_ = found->second;
    } else {
      out_of_order_ = static_cast<hts_pos_t>(position_) - 1 < last_begin_;
    }
    const hts_pos_t end = static_cast<hts_pos_t>(position_);
    if (tbi_ != nullptr) push(tbi_, kTbiMinShift, kTbiLevels, end, offset, failure_);
    // Beyond a .tbi's reach: the .csi goes on alone.
    if (tbi_ != nullptr && failure_ == ERANGE) {
      hts_idx_destroy(tbi_);
      tbi_ = nullptr;
      failure_ = kNoFailure;
    }
    if (failure_ != kNoFailure) return;
    if (csi_ != nullptr && csi_failure_ == kNoFailure) push(csi_, kCsiMinShift, kCsiLevels, end, offset, csi_failure_);
    if (tbi_ == nullptr) failure_ = csi_failure_;
    last_begin_ = end - 1;
  }

  // One row into one index; its failure, as errno, into `failure`.
  void push(hts_idx_t* index, int min_shift, int levels, hts_pos_t end, std::uint64_t offset, int& failure) const {
    if (end > (hts_pos_t{1} << (min_shift + 3 * levels))) {
      failure = ERANGE;
    } else if (out_of_order_) {
      failure = 0;
    } else {
      errno = 0;
      if (hts_idx_push(index, last_tid_, end - 1, end, offset, 1) != 0) failure = errno;
    }
  }

  // The columns and the chromosome names, in the order of their first row,
  // as tabix records them beside the index.
  bool set_names(hts_idx_t* index) const {
    std::size_t names_size = 0;
    for (const std::string& name : names_) names_size += name.size() + 1;
    const std::int32_t fields[7] = {kTabixColumns.preset,
                                    kTabixColumns.sc,
                                    kTabixColumns.bc,
                                    kTabixColumns.ec,
                                    kTabixColumns.meta_char,
                                    kTabixColumns.line_skip,
                                    static_cast<std::int32_t>(names_size)};
    const std::size_t size = sizeof fields + names_size;
    // htslib takes the block and frees it with the index.
    auto* meta = static_cast<std::uint8_t*>(std::malloc(size));
    if (meta == nullptr) return false;
    std::uint8_t* at = meta;
    for (std::int32_t field : fields) {
      const auto value = static_cast<std::uint32_t>(field);
      for (int b = 0; b < 4; ++b) *at++ = static_cast<std::uint8_t>((value >> (8 * b)) & 0xff);
    }
    for (const std::string& name : names_) {
      std::memcpy(at, name.c_str(), name.size() + 1);
      at += name.size() + 1;
    }
    if (hts_idx_set_meta(index, static_cast<std::uint32_t>(size), meta, 0) != 0) {
      std::free(meta);
      return false;
    }
    return true;
  }

  int state_ = kSkip;
  bool any_text_ = false;
  bool usable_ = true;
  bool started_ = false;
  std::uint64_t skipped_to_ = 0;  // where the rows start, after the lines skipped
  int failure_ = kNoFailure;      // errno of the push that failed the index
  int csi_failure_ = kNoFailure;  // the .csi's, while the .tbi still holds
  std::string name_;
  std::uint64_t position_ = 0;
  int digits_ = 0;
  int last_tid_ = -1;
  hts_pos_t last_begin_ = 0;   // of the last row, 0-based
  bool out_of_order_ = false;  // the row at hand comes before the last one
  std::unordered_map<std::string, int> ids_;
  std::vector<std::string> names_;
  hts_idx_t* tbi_ = nullptr;
  hts_idx_t* csi_ = nullptr;
};

void TabixIndexBuild::StreamedDeleter::operator()(Streamed* streamed) const { delete streamed; }

TabixIndexBuild::TabixIndexBuild() = default;

TabixIndexBuild::~TabixIndexBuild() {
  if (index_ != nullptr) tbx_destroy(index_);
}

void TabixIndexBuild::add_block(const char* text, std::size_t size, std::uint64_t address, std::uint64_t next_address) {
  if (!streamed_) {
    streamed_.reset(new Streamed);
    streamed_->restart();
  }
  streamed_->add(text, size, address, next_address);
}

void TabixIndexBuild::restart() {
  if (streamed_) streamed_->restart();
}

bool TabixIndexBuild::build(const std::string& data_path, std::uint64_t end_address, std::string& failure) {
  HtslibQuiet quiet;
  int error = 0;
  if (streamed_ && streamed_->usable()) {
    hts_idx_t* index = streamed_->finish(end_address, csi_, error);
    streamed_.reset();
    if (index != nullptr) {
      // Held as tabix holds its own, for saving.
      index_ = static_cast<tbx_t*>(std::calloc(1, sizeof(tbx_t)));
      if (index_ == nullptr) {
        hts_idx_destroy(index);
        failure = std::strerror(ENOMEM);
        return false;
      }
      index_->conf = kTabixColumns;
      index_->idx = index;
      return true;
    }
    failure = index_failure(error);
    return false;
  }
  streamed_.reset();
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
