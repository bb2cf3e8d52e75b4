// The results file: a temporary file beside the target, renamed over it once
// complete; pipes, devices and files that no temporary file can replace get
// the rows at the end, from a spool. BGZF blocks are compressed here as the
// buffer fills, so that a restart or a spool needs nothing more than for
// plain text.
#include "io/results_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/bad_file.h"
#include "io/signal_guard.h"
#include "io/tabix_index.h"

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on symbolic links

BadFile open_error(const std::string& target, int error) {
  return BadFile("ERROR! Fail to open file: " + target, std::strerror(error));
}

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

// Runs that replace one BGZF file take turns: each holds an advisory lock on
// NAME.lock (flock(2), as util-linux's flock(1) takes it) while it puts its
// data and index in place, so that the data never lies beside another run's
// index. The holder removes the lock file before letting go; a run that
// waited on the removed file finds it gone and locks the next one. Where no
// lock file can be made or locked (a folder that takes no new file, a file
// system without locks), the file is replaced as before, unlocked.
class ReplacementLock {
 public:
  explicit ReplacementLock(const std::string& path) : path_(path) {
    for (int attempt = 0; attempt < kLockAttempts && fd_ == -1; ++attempt) take();
  }
  ~ReplacementLock() {
    if (fd_ < 0) return;
    if (unlink(path_.c_str()) != 0) errno = 0;
    close(fd_);
  }
  ReplacementLock(const ReplacementLock&) = delete;
  ReplacementLock& operator=(const ReplacementLock&) = delete;

 private:
  void take() {
    bool created = true;
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
      created = false;
      fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0 && errno == EACCES) fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
      if (errno == ENOENT) return;  // gone with its holder: try again
      give_up();
      return;
    }
    int locked;
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      if (created && unlink(path_.c_str()) != 0) errno = 0;
      close(fd);
      give_up();
      return;
    }
    // Locked: the file must still be the one the name gives.
    struct stat held {
    }, named{};
    if (fstat(fd, &held) == 0 && stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      return;
    }
    close(fd);
  }
  void give_up() { fd_ = kUnlocked; }

  static constexpr int kUnlocked = -2;
  static constexpr int kLockAttempts = 100;  // each one after a holder removed the file
  std::string path_;
  int fd_ = -1;  // the lock held; -1 while trying, kUnlocked when given up
};

}  // namespace

ResultsFile::ResultsFile(const std::string& target, Packing packing, std::size_t threads)
    : target_(target), packing_(packing) {
  buffer_.reserve(kBufferSize);
  if (packing_ != Packing::plain) packer_.emplace(threads);
  if (target.empty()) throw open_error(target_, ENOENT);
  struct stat st {};
  bool exists = stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) throw open_error(target_, errno);
  if (exists && !S_ISREG(st.st_mode)) {
    open_spooled();
    return;
  }
  if (!replaceable(st) || !open_temporary()) open_in_place();
}

// Whether the target is a regular file, existing or not, that a temporary
// file may replace; notes the mode and owner it is to keep.
bool ResultsFile::replaceable(struct stat& st) {
  final_path_ = target_;
  named_ = resolve_links(final_path_);
  if (!named_) return false;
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

// A folder that takes no new file (or a name too long for the suffix) leaves
// the target to be written in place, from a spool, at commit.
bool ResultsFile::open_temporary() {
  temp_path_ = final_path_ + ".tmpXXXXXX";
  guard_ = temp_path_.size() < kGuardedPathSize ? take_signal_guard() : -1;
  SignalsHeld held;
  fd_ = mkostemp(&temp_path_[0], O_CLOEXEC);
  if (fd_ < 0) {
    disarm();
    temp_path_.clear();
    return false;
  }
  kind_ = Kind::Temporary;
  if (guard_ >= 0) guard_removes(guard_, temp_path_);
  return true;
}

// Opened now, so that a file that cannot be written stops the run before
// anything is read, but neither emptied nor written until the commit: a run
// that fails leaves it as it was. A file the run makes is removed unless the
// run commits.
void ResultsFile::open_in_place() {
  kind_ = Kind::Spooled;
  in_place_ = true;
  const std::string& path = named_ ? final_path_ : target_;
  guard_ = path.size() < kGuardedPathSize ? take_signal_guard() : -1;
  {
    SignalsHeld held;
    out_fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (out_fd_ < 0 && errno == ENOENT) {
      out_fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      struct stat st {};
      created_ = out_fd_ >= 0 && fstat(out_fd_, &st) == 0;
      created_device_ = st.st_dev;
      created_inode_ = st.st_ino;
      if (created_ && guard_ >= 0) guard_removes(guard_, path);
    }
    if (out_fd_ < 0) {
      const int error = errno;
      disarm();
      throw open_error(target_, error);
    }
  }
  fd_ = open_spool();
  if (fd_ < 0) {
    const int error = errno;
    abandon();
    committed_ = true;  // nothing left for the destructor to undo
    throw open_error(target_, error);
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
// writes them in order as they are done; a tail short of a block waits for
// more text, unless this is the end, which also gets the end-of-file block
// (compressed from nothing) and waits for every block to be written.
void ResultsFile::pack(bool last) {
  std::size_t done = 0;
  for (;;) {
    std::size_t size = std::min(buffer_.size() - done, BgzfBlock::kMaxText);
    if (size < BgzfBlock::kMaxText && !last) break;
    if (indexed()) rows_.check(buffer_.data() + done, size);
    if (packer_->full()) write_block(*packer_->next(true));
    packer_->add(buffer_.data() + done, size);
    while (const BgzfPacker::Packed* packed = packer_->next(false)) write_block(*packed);
    done += size;
    if (size == 0) break;
  }
  if (last) {
    while (const BgzfPacker::Packed* packed = packer_->next(true)) write_block(*packed);
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
}

void ResultsFile::write_block(const BgzfPacker::Packed& packed) {
  if (!packed.ok) fail_write(packed.error != 0 ? packed.error : ENOMEM);
  const std::uint64_t address = packed_size_;
  if (packed.text.empty()) end_address_ = address;
  if (indexed()) index_.add_block(packed.text.data(), packed.text.size(), address, address + packed.block.size());
  if (!write_all(fd_, packed.block.bytes(), packed.block.size())) fail_write(errno);
  packed_size_ += packed.block.size();
  written_ = true;
}

void ResultsFile::restart() {
  rows_.restart();
  index_.restart();
  packed_size_ = 0;
  buffer_.clear();
  if (packer_) packer_->drop_pending();
  if (!written_) return;
  if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) fail_write(errno);
  written_ = false;
}

// The rows go to the target at last. A file written in place is emptied
// first; from then on an error or a signal empties it (or removes it, when
// the run made it) rather than leave part of the rows.
void ResultsFile::copy_spool() {
  if (lseek(fd_, 0, SEEK_SET) != 0) fail_write(errno);
  if (in_place_) {
    if (guard_ >= 0 && !created_) guard_empties(guard_, out_fd_);
    copying_ = true;
    if (ftruncate(out_fd_, 0) != 0) fail_write(errno);
  }
  buffer_.resize(kBufferSize);
  for (;;) {
    ssize_t got = read(fd_, buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail_write(errno);
    if (got == 0) break;
    if (!write_all(out_fd_, buffer_.data(), static_cast<std::size_t>(got))) fail_write(errno);
  }
  buffer_.clear();
  close(fd_);
  fd_ = -1;
  // A descriptor the handler would empty must not outlive its closing.
  if (in_place_ && !created_) disarm();
  int out = out_fd_;
  out_fd_ = -1;
  if (close(out) != 0) fail_write(errno);
}

void ResultsFile::commit() {
  if (committed_) return;
  if (packing_ == Packing::plain) {
    flush();
  } else {
    pack(true);
    packer_.reset();  // its threads end here: none is left to take a signal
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
    int fd = fd_;
    fd_ = -1;
    // close() is where a network file system reports a failed write.
    if (close(fd) != 0) fail_write(errno);
    if (indexed()) {
      const unsigned long long line_without_position = rows_.line_without_position();
      if (line_without_position != 0) fail_index("no position on line " + std::to_string(line_without_position));
      build_index();
    }
  }
  if (before_replacing_) before_replacing_();
  replace();
  committed_ = true;
  disarm();
}

// Indexes the closed temporary file into a new file beside the name given.
void ResultsFile::build_index() {
  std::string failure;
  if (!index_.build(temp_path_, end_address_, failure)) fail_index(failure);
  index_path_ = target_ + index_.suffix();
  {
    SignalsHeld held;
    // Claimed here, so that htslib's writing truncates no one else's file.
    std::string path = target_ + ".tmpXXXXXX" + index_.suffix();
    const int claim = mkostemps(&path[0], static_cast<int>(std::strlen(index_.suffix())), O_CLOEXEC);
    if (claim < 0) fail_index(std::strerror(errno));
    close(claim);
    temp_index_path_ = path;
    if (guard_ >= 0 && !guard_removes_index(guard_, path)) {
      // Too long for the handler: not made at all, rather than left behind.
      unlink(path.c_str());
      temp_index_path_.clear();
      fail_index(std::strerror(ENAMETOOLONG));
    }
  }
  if (!index_.save(temp_path_, temp_index_path_, failure)) fail_index(failure);
  // Readable by whoever may read the data.
  if (chmod(temp_index_path_.c_str(), mode_ & 0666) != 0) errno = 0;
}

// Puts the results in place. For BGZF, in turn with other runs: the indexes
// of earlier files go first and the new one follows the data, so that
// whatever stops the run in between, an index never lies beside data it does
// not describe: at worst a file has none.
void ResultsFile::replace() {
  // Once the lock is held, a signal waits until the pair is in place and the
  // lock let go (the lock's end comes first): stopped in between, a run
  // would leave the data without an index, and the lock file behind.
  std::optional<SignalsHeld> held;
  std::optional<ReplacementLock> lock;
  if (packing_ != Packing::plain && named_) {
    lock.emplace(final_path_ + ".lock");
    if (guard_ >= 0) held.emplace();
    remove_earlier_indexes(indexed() ? index_path_ : std::string());
  }
  if (kind_ == Kind::Spooled) {
    copy_spool();
    return;
  }
  if (rename(temp_path_.c_str(), final_path_.c_str()) != 0) fail_write(errno);
  if (indexed() && rename(temp_index_path_.c_str(), index_path_.c_str()) != 0) fail_index(std::strerror(errno));
}

// Removes every index beside the name given and beside the file its links
// lead to. A name that is no file (a folder) is left alone, unless the new
// index is to take it.
void ResultsFile::remove_earlier_indexes(const std::string& index_path) {
  for (const std::string* name : {&target_, &final_path_}) {
    for (const char* suffix : kTabixIndexSuffixes) {
      const std::string path = *name + suffix;
      if (unlink(path.c_str()) == 0 || errno == ENOENT) continue;
      const int error = errno;
      struct stat st {};
      if (path == index_path || (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))) {
        fail_index(std::strerror(error));
      }
    }
  }
}

void ResultsFile::disarm() noexcept {
  if (guard_ >= 0) release_signal_guard(guard_);
  guard_ = -1;
}

[[noreturn]] void ResultsFile::fail_write(int error) { fail("ERROR! Fail to write file: ", std::strerror(error)); }

[[noreturn]] void ResultsFile::fail_index(const std::string& reason) { fail("ERROR! Fail to index file: ", reason); }

[[noreturn]] void ResultsFile::fail(const char* message, const std::string& reason) {
  abandon();
  committed_ = true;  // nothing left for the destructor to undo
  throw BadFile(message + target_, reason);
}

// Takes back every trace of an unfinished file: the temporary is removed; a
// file the run made to write in place is removed; one it had begun to write
// in place is emptied, so that no partial rows pass for results.
void ResultsFile::abandon() noexcept {
  if (in_place_) {
    if (created_) {
      const std::string& path = named_ ? final_path_ : target_;
      struct stat st {};
      if (stat(path.c_str(), &st) == 0 && st.st_dev == created_device_ && st.st_ino == created_inode_) {
        unlink(path.c_str());
      }
    } else if (copying_ && out_fd_ >= 0 && ftruncate(out_fd_, 0) != 0) {
      errno = 0;
    }
    // Before its descriptor closes: the handler must not empty another file.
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
