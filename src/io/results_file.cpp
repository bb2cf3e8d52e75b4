// The results file: a temporary file beside the target, renamed over it once
// complete; pipes and devices get the rows at the end, from a spool. BGZF
// blocks are compressed here as the buffer fills, so that a restart or a
// spool needs nothing more than for plain text.
#include "io/results_file.h"

#include <fcntl.h>
#include <htslib/bgzf.h>
#include <htslib/hts_log.h>
#include <htslib/tbx.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/bad_file.h"

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on symbolic links
constexpr int kBgzfLevel = 6;     // bgzip's own default

// What `tabix -s1 -b2 -e2 -S1` indexes by: the chromosome in column 1, the
// position (1-based) in column 2 as both ends of the row's interval, and one
// header line to skip ('#' is tabix's own comment mark).
constexpr tbx_conf_t kTabixColumns = {TBX_GENERIC, 1, 2, 2, '#', 1};
const char kIndexSuffix[] = ".tbi";

// Where a line stands on its way to the file, for the index's sake.
enum RowState : int { kSkipLine, kLineStart, kChromosome, kPosition, kRest };

BadFile open_error(const std::string& target, int error) {
  return BadFile("ERROR! Fail to open file: " + target, std::strerror(error));
}

// ---------------------------------------------------------------------------
// Clean-up on SIGINT and SIGTERM: the handler may only touch what it can reach
// without allocating, so the file to remove (or, for a target written in
// place, the descriptor to empty) sits in static storage, and so does the
// index being built beside a temporary file.

constexpr int kGuardedSignals[] = {SIGINT, SIGTERM};
char g_abandon_path[4096];
char g_abandon_index_path[4096];
std::atomic<int> g_abandon_fd{-1};
std::atomic<bool> g_armed{false};
std::atomic<bool> g_index_armed{false};
std::atomic<bool> g_guard_taken{false};
struct sigaction g_previous[2];
bool g_installed[2];
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

extern "C" void remove_partial_results(int sig) {
  if (g_armed.load(std::memory_order_acquire)) {
    if (g_abandon_path[0] != '\0') {
      unlink(g_abandon_path);
      if (g_index_armed.load(std::memory_order_acquire)) unlink(g_abandon_index_path);
    } else {
      int fd = g_abandon_fd.load(std::memory_order_relaxed);
      if (fd >= 0 && ftruncate(fd, 0) != 0) {
        // Nothing more can be done while the process is being stopped.
      }
    }
  }
  // The signal is blocked while its handler runs: the re-raised one is
  // delivered with the default action as soon as the handler returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

// Installs the handler for the signals the process does not ignore (a
// background job of a script ignores SIGINT and must keep doing so).
bool take_signal_guard() {
  if (g_guard_taken.exchange(true)) return false;
  g_abandon_path[0] = '\0';
  g_abandon_fd.store(-1);
  g_index_armed.store(false);
  struct sigaction action {};
  action.sa_handler = remove_partial_results;
  sigemptyset(&action.sa_mask);
  for (int sig : kGuardedSignals) sigaddset(&action.sa_mask, sig);
  for (int i = 0; i < 2; ++i) {
    g_installed[i] = false;
    if (sigaction(kGuardedSignals[i], nullptr, &g_previous[i]) != 0) continue;
    bool ignored = !(g_previous[i].sa_flags & SA_SIGINFO) && g_previous[i].sa_handler == SIG_IGN;
    if (!ignored) g_installed[i] = sigaction(kGuardedSignals[i], &action, nullptr) == 0;
  }
  return true;
}

void release_signal_guard() {
  g_armed.store(false, std::memory_order_release);
  g_index_armed.store(false, std::memory_order_release);
  for (int i = 0; i < 2; ++i) {
    if (g_installed[i]) sigaction(kGuardedSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
  g_guard_taken.store(false);
}

// Blocks the guarded signals in this thread for a scope, so that a file is
// never created without the handler knowing it.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : kGuardedSignals) sigaddset(&held, sig);
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

// ---------------------------------------------------------------------------

// The umask, read without setting it: another thread may be creating files.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "Umask:") == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool on_proc(const std::string& path) {
  struct statfs fs {};
  return statfs(directory_of(path).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Follows symbolic links at the end of `path` to the name of the file they
// lead to, existing or not. Returns false for links that live in /proc
// (/dev/stdout, /proc/self/fd/N): those name an open file, not a place where
// a file can be replaced, and are written in place.
bool resolve_links(std::string& path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (on_proc(path)) return false;
    std::vector<char> text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
    ssize_t length = readlink(path.c_str(), text.data(), text.size());
    if (length < 0 || static_cast<std::size_t>(length) >= text.size()) return false;
    std::string next(text.data(), static_cast<std::size_t>(length));
    path = (next[0] == '/' || path.find('/') == std::string::npos) ? next : directory_of(path) + "/" + next;
  }
  return false;  // a loop: writing in place reports it as fopen would
}

// Whether a file may be renamed over this one. In a sticky folder (/tmp) only
// its owner (or the folder's) may, even when the file itself is writable.
bool may_replace(const std::string& path, const struct stat& file) {
  if (geteuid() == 0 || file.st_uid == geteuid()) return true;
  struct stat dir {};
  return stat(directory_of(path).c_str(), &dir) != 0 || !(dir.st_mode & S_ISVTX) || dir.st_uid == geteuid();
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = ::write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

int open_for_writing(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// An unnamed file under $TMPDIR (or /tmp) that vanishes with its descriptor.
int open_spool() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::FILE* file = std::tmpfile();  // file systems without unnamed files
  if (file == nullptr) return -1;
  fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
  std::fclose(file);
  return fd;
}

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

// What htslib leaves in errno when it refuses to index: nothing when rows are
// out of order, ERANGE for a position a .tbi cannot hold.
std::string index_failure(int error) {
  if (error == 0) return "rows out of chromosome and position order";
  if (error == ERANGE) return "a position beyond 536870912, the last a .tbi index holds";
  return std::strerror(error);
}

}  // namespace

ResultsFile::ResultsFile(const std::string& target, Packing packing) : target_(target), packing_(packing) {
  buffer_.reserve(kBufferSize);
  if (packing_ != Packing::plain) block_.resize(BGZF_MAX_BLOCK_SIZE);
  if (target.empty()) throw open_error(target_, ENOENT);
  struct stat st {};
  bool exists = stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) throw open_error(target_, errno);
  if (exists && !S_ISREG(st.st_mode)) {
    open_spooled();
    return;
  }
  if (!replaceable(st) || !open_temporary()) open_direct();
}

// Whether the target is a regular file, existing or not, that a temporary
// file may replace; notes the mode and owner it is to keep.
bool ResultsFile::replaceable(struct stat& st) {
  final_path_ = target_;
  if (!resolve_links(final_path_)) return false;
  if (stat(final_path_.c_str(), &st) != 0) {
    mode_ = 0666 & ~current_umask();
    return true;
  }
  // Replacing the file must not get round its permissions.
  int probe = open(final_path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (probe < 0) throw open_error(target_, errno);
  close(probe);
  mode_ = st.st_mode & 07777;
  owner_ = st.st_uid;
  group_ = st.st_gid;
  return may_replace(final_path_, st);
}

ResultsFile::~ResultsFile() {
  if (!committed_) abandon();
}

// A folder that takes no new file (or a name too long for the suffix) still
// lets an existing or new target be written in place.
bool ResultsFile::open_temporary() {
  temp_path_ = final_path_ + ".tmpXXXXXX";
  guarded_ = temp_path_.size() < sizeof g_abandon_path && take_signal_guard();
  SignalsHeld held;
  fd_ = mkostemp(&temp_path_[0], O_CLOEXEC);
  if (fd_ < 0) {
    disarm();
    temp_path_.clear();
    return false;
  }
  kind_ = Kind::Temporary;
  if (guarded_) {
    std::memcpy(g_abandon_path, temp_path_.c_str(), temp_path_.size() + 1);
    g_armed.store(true, std::memory_order_release);
  }
  return true;
}

void ResultsFile::open_direct() {
  kind_ = Kind::Direct;
  fd_ = open_for_writing(target_);
  if (fd_ < 0) throw open_error(target_, errno);
  guarded_ = take_signal_guard();
  if (guarded_) {
    g_abandon_fd.store(fd_, std::memory_order_relaxed);
    g_armed.store(true, std::memory_order_release);
  }
}

void ResultsFile::open_spooled() {
  kind_ = Kind::Spooled;
  out_fd_ = open_for_writing(target_);
  if (out_fd_ < 0) throw open_error(target_, errno);
  fd_ = open_spool();
  if (fd_ < 0) {
    int error = errno;
    close(out_fd_);
    throw open_error(target_, error);
  }
}

void ResultsFile::flush() {
  if (buffer_.empty()) return;
  if (!write_all(fd_, buffer_.data(), buffer_.size())) fail_write(errno);
  written_ = true;
  buffer_.clear();
}

void ResultsFile::write(const char* data, std::size_t size) {
  if (packing_ != Packing::plain) {
    while (size > 0) {
      std::size_t take = std::min(size, kBufferSize - buffer_.size());
      buffer_.insert(buffer_.end(), data, data + take);
      data += take;
      size -= take;
      if (buffer_.size() == kBufferSize) pack(false);
    }
    return;
  }
  if (buffer_.size() + size > kBufferSize) flush();
  if (size < kBufferSize) {
    buffer_.insert(buffer_.end(), data, data + size);
    return;
  }
  if (!write_all(fd_, data, size)) fail_write(errno);
  written_ = true;
}

// Compresses the buffered text into BGZF blocks of the size bgzip makes and
// writes them; a tail short of a block waits for more text, unless this is
// the end, which also gets the end-of-file block (compressed from nothing).
void ResultsFile::pack(bool last) {
  std::size_t done = 0;
  for (;;) {
    std::size_t size = std::min<std::size_t>(buffer_.size() - done, BGZF_BLOCK_SIZE);
    if (size < BGZF_BLOCK_SIZE && !last) break;
    if (indexed()) check_rows(buffer_.data() + done, size);
    std::size_t packed = block_.size();
    errno = 0;
    if (bgzf_compress(block_.data(), &packed, buffer_.data() + done, size, kBgzfLevel) != 0) {
      fail_write(errno != 0 ? errno : ENOMEM);
    }
    if (!write_all(fd_, block_.data(), packed)) fail_write(errno);
    written_ = true;
    done += size;
    if (size == 0) break;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
}

// htslib indexes a file with a line whose position it cannot read (a
// comment line among the rows too), but a query that meets the line stops
// there with a read error. Such a line is caught here, as its text goes by:
// after the header, every line needs a column 2 that starts with a digit.
void ResultsFile::check_rows(const char* text, std::size_t size) {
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

void ResultsFile::restart() {
  row_state_ = kSkipLine;
  line_ = 1;
  line_without_position_ = 0;
  buffer_.clear();
  if (!written_) return;
  if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) fail_write(errno);
  written_ = false;
}

void ResultsFile::copy_spool() {
  if (lseek(fd_, 0, SEEK_SET) != 0) fail_write(errno);
  buffer_.resize(kBufferSize);
  for (;;) {
    ssize_t got = read(fd_, buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail_write(errno);
    if (got == 0) break;
    if (!write_all(out_fd_, buffer_.data(), static_cast<std::size_t>(got))) fail_write(errno);
  }
  buffer_.clear();
}

void ResultsFile::commit() {
  if (committed_) return;
  if (packing_ == Packing::plain) {
    flush();
  } else {
    pack(true);
  }
  if (kind_ == Kind::Temporary) {
    // The owner first: changing it may clear set-id bits that the mode restores.
    // Either may be refused (another user's file, a file system without
    // modes); the rows are what matter, so neither stops the commit.
    if ((owner_ != static_cast<uid_t>(-1) && owner_ != geteuid()) ||
        (group_ != static_cast<gid_t>(-1) && group_ != getegid())) {
      if (fchown(fd_, owner_, group_) != 0) errno = 0;
    }
    if (fchmod(fd_, mode_) != 0) errno = 0;
  }
  if (kind_ == Kind::Spooled) {
    copy_spool();
    int out = out_fd_;
    out_fd_ = -1;
    if (close(out) != 0) fail_write(errno);
  }
  // A descriptor the handler would empty must not outlive its closing.
  if (kind_ == Kind::Direct) disarm();
  int fd = fd_;
  fd_ = -1;
  // close() is where a network file system reports a failed write.
  if (close(fd) != 0) fail_write(errno);
  if (indexed()) {
    // A last line without its newline still needs its position.
    if (line_without_position_ == 0 && (row_state_ == kChromosome || row_state_ == kPosition)) {
      line_without_position_ = line_;
    }
    if (line_without_position_ != 0) fail_index("no position on line " + std::to_string(line_without_position_));
    build_index();
    replace_index();
  } else if (kind_ == Kind::Temporary && rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    fail_write(errno);
  }
  committed_ = true;
  disarm();
}

// Indexes the closed temporary file into a new file beside it. The steps of
// tbx_index_build are taken one by one, so that a failure to read or write
// (errno) is told from rows that cannot be indexed.
void ResultsFile::build_index() {
  {
    SignalsHeld held;
    std::string path = temp_path_ + kIndexSuffix;
    bool armed = guarded_ && path.size() < sizeof g_abandon_index_path;
    if (armed) {
      std::memcpy(g_abandon_index_path, path.c_str(), path.size() + 1);
      g_index_armed.store(true, std::memory_order_release);
    }
    // Claimed here, so that htslib's writing truncates no one else's file.
    int claim = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (claim < 0) {
      int error = errno;
      if (armed) g_index_armed.store(false, std::memory_order_release);
      fail_index(std::strerror(error));
    }
    close(claim);
    temp_index_path_ = path;
  }
  HtslibQuiet quiet;
  BGZF* in = bgzf_open(temp_path_.c_str(), "r");
  if (in == nullptr) fail_index(std::strerror(errno));
  errno = 0;
  tbx_t* index = tbx_index(in, 0, &kTabixColumns);
  int error = errno;
  bgzf_close(in);
  if (index == nullptr) fail_index(index_failure(error));
  errno = 0;
  int saved = hts_idx_save_as(index->idx, temp_path_.c_str(), temp_index_path_.c_str(), HTS_FMT_TBI);
  error = errno != 0 ? errno : EIO;
  tbx_destroy(index);
  if (saved != 0) fail_index(std::strerror(error));
  // Readable by whoever may read the data.
  if (chmod(temp_index_path_.c_str(), mode_ & 0666) != 0) errno = 0;
}

// Puts the data and its index in place. The old index goes first and the new
// one follows the data, so that whatever stops the run in between, an index
// never lies beside data it does not describe: at worst a file has none.
void ResultsFile::replace_index() {
  std::string index_path = final_path_ + kIndexSuffix;
  if (unlink(index_path.c_str()) != 0 && errno != ENOENT) fail_index(std::strerror(errno));
  if (rename(temp_path_.c_str(), final_path_.c_str()) != 0) fail_write(errno);
  if (rename(temp_index_path_.c_str(), index_path.c_str()) != 0) fail_index(std::strerror(errno));
}

void ResultsFile::disarm() noexcept {
  if (guarded_) release_signal_guard();
  guarded_ = false;
}

[[noreturn]] void ResultsFile::fail_write(int error) { fail("ERROR! Fail to write file: ", std::strerror(error)); }

[[noreturn]] void ResultsFile::fail_index(const std::string& reason) { fail("ERROR! Fail to index file: ", reason); }

[[noreturn]] void ResultsFile::fail(const char* message, const std::string& reason) {
  abandon();
  committed_ = true;  // nothing left for the destructor to undo
  throw BadFile(message + target_, reason);
}

// Takes back every trace of an unfinished file: the temporary is removed; a
// target written in place is emptied, so that no partial rows pass for results.
void ResultsFile::abandon() noexcept {
  if (kind_ == Kind::Direct) {
    if (fd_ >= 0 && ftruncate(fd_, 0) != 0) errno = 0;
    disarm();
  }
  if (fd_ >= 0) close(fd_);
  if (out_fd_ >= 0) close(out_fd_);
  fd_ = out_fd_ = -1;
  // Removed before the handler is disarmed: a signal in between finds nothing to do.
  if (kind_ == Kind::Temporary && !temp_path_.empty()) unlink(temp_path_.c_str());
  if (!temp_index_path_.empty()) unlink(temp_index_path_.c_str());
  disarm();
}
