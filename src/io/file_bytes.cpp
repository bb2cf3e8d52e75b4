// A cohort file's bytes as zlib's gz interface (gz_look) reads them: a file
// that does not start with the gzip magic is read as it is; otherwise gzip
// members are inflated one after the other, and a member that ends where the
// next bytes are not the gzip magic ends the data, those trailing bytes
// ignored (and reported by trailing_garbage()). zlib's or ISA-L's inflate
// decodes the members; every fault, the end of the file inside a member
// included, is raised as soon as it is met, so that a reader that stops early
// (at a blank line) rejects a damaged file exactly when the other back end
// does.
//
// A thousand small cohorts may be open at once, so the compressed input
// buffer starts small and doubles each time a load fills it, never beyond the
// size of the file.
#include "io/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kKiB = 1024;
// The compressed input of a gzip file.
constexpr std::size_t kFirstInput = 64 * kKiB;
constexpr std::size_t kMaxInput = 1024 * kKiB;
// Room for the first bytes of a member's header, whatever the file size.
constexpr std::size_t kMinInput = 64;

constexpr const char* kTruncated = "unexpected end of file";

// The raw bytes of the open file, counted as they are taken.
class FileInput {
 public:
  // `size`: the file's size, 0 when unknown.
  FileInput(int fd, std::uint64_t size, const std::string& path, std::atomic<std::uint64_t>& taken)
      : fd_(fd),
        largest_(size == 0 ? kMaxInput
                           : static_cast<std::size_t>(std::clamp<std::uint64_t>(size, kMinInput, kMaxInput))),
        path_(path),
        taken_(taken) {}
  ~FileInput() { ::close(fd_); }
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  // Never grows beyond `bytes` (at least enough for a member's header).
  void cap(std::size_t bytes) { largest_ = std::min(largest_, std::max(bytes, kMinInput)); }

  // The bytes loaded and not yet consumed.
  const std::uint8_t* data() const { return next_; }
  std::size_t size() const { return avail_; }
  void consume(std::size_t n) {
    next_ += n;
    avail_ -= n;
  }
  bool at_end() const { return eof_; }

  // Appends the file's next bytes after those not yet consumed, and returns
  // how many: 0 at the end of the file, or when the buffer is full at its
  // largest.
  std::size_t load() {
    std::size_t capacity = capacity_;
    if (capacity == 0) {
      capacity = std::min(kFirstInput, largest_);
    } else if (filled_ || avail_ == capacity_) {
      capacity = std::min(capacity * 2, largest_);
    }
    if (capacity != capacity_) {
      std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[capacity]);
      if (avail_ != 0) std::memcpy(bigger.get(), next_, avail_);
      buffer_ = std::move(bigger);
      capacity_ = capacity;
    } else if (avail_ != 0 && next_ != buffer_.get()) {
      std::memmove(buffer_.get(), next_, avail_);
    }
    next_ = buffer_.get();
    const std::size_t room = capacity_ - avail_;
    if (room == 0 || eof_) return 0;
    const std::size_t got = read_some(buffer_.get() + avail_, room);
    filled_ = got == room;
    avail_ += got;
    return got;
  }

  // Reads into `dst` until `cap` bytes or the end of the file, past the
  // buffer (which must hold nothing): plain text needs no staging.
  std::size_t read_direct(char* dst, std::size_t cap) {
    std::size_t have = 0;
    while (have < cap && !eof_) have += read_some(dst + have, cap - have);
    return have;
  }

  void release_buffer() {
    buffer_.reset();
    capacity_ = 0;
    next_ = nullptr;
    avail_ = 0;
  }

 private:
  std::size_t read_some(void* dst, std::size_t cap) {
    ssize_t n;
    do {
      n = ::read(fd_, dst, cap);
    } while (n < 0 && errno == EINTR);
    if (n < 0) fail_read(path_, system_reason(errno));
    if (n == 0) eof_ = true;
    taken_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    return static_cast<std::size_t>(n);
  }

  int fd_;
  std::size_t largest_;
  const std::string& path_;
  std::atomic<std::uint64_t>& taken_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;
  const std::uint8_t* next_ = nullptr;
  std::size_t avail_ = 0;
  bool filled_ = false;  // the last load filled the buffer: the file is larger
  bool eof_ = false;
};

// A file without the gzip magic, read as it is.
class PlainSource final : public ByteSource {
 public:
  explicit PlainSource(FileInput& input) : input_(input) {}

  std::size_t read(char* dst, std::size_t cap) override {
    std::size_t n = std::min(cap, input_.size());
    if (n != 0) {
      std::memcpy(dst, input_.data(), n);
      input_.consume(n);
      if (input_.size() == 0) input_.release_buffer();
    }
    return n + input_.read_direct(dst + n, cap - n);
  }

 private:
  FileInput& input_;
};

// gzip members one after the other, as zlib's gz interface reads them.
class GzipSource final : public ByteSource {
 public:
  GzipSource(FileInput& input, std::unique_ptr<Inflater> inflater, const std::string& path)
      : input_(input), inflater_(std::move(inflater)), path_(path) {}

  std::size_t read(char* dst, std::size_t cap) override {
    std::uint8_t* const out = reinterpret_cast<std::uint8_t*>(dst);
    std::size_t produced = 0;
    while (produced < cap && !done_) {
      if (!in_member_) {
        start_member();
        continue;
      }
      if (input_.size() == 0 && input_.load() == 0) fail_read(path_, kTruncated);
      const Inflater::Step step = inflater_->inflate(input_.data(), input_.size(), out + produced, cap - produced);
      if (step.error != nullptr) fail_read(path_, step.error);
      input_.consume(step.consumed);
      produced += step.produced;
      if (step.member_end) {
        in_member_ = false;
      } else if (step.consumed == 0 && step.produced == 0 && input_.load() == 0) {
        // Room on both sides and no step forward: the decoder wants more
        // input than the file holds (or than the largest buffer).
        fail_read(path_, input_.at_end() ? kTruncated : "inflate made no progress");
      }
    }
    return produced;
  }

  bool trailing_garbage() const override { return trailing_garbage_; }

 private:
  // zlib's gz_look() at a member boundary: another member follows only when
  // the next two bytes are the gzip magic; anything else (one byte, garbage)
  // ends the data.
  void start_member() {
    while (input_.size() < 4 && input_.load() != 0) {
    }
    const std::uint8_t* const p = input_.data();
    const std::size_t n = input_.size();
    if (n < 2 || p[0] != 0x1f || p[1] != 0x8b) {
      done_ = true;
      trailing_garbage_ = n != 0;
      return;
    }
    if (const char* error = inflater_->start_member(p, n)) fail_read(path_, error);
    in_member_ = true;
  }

  FileInput& input_;
  std::unique_ptr<Inflater> inflater_;
  const std::string& path_;
  bool in_member_ = false;
  bool done_ = false;
  bool trailing_garbage_ = false;
};

// The open file: plain or gzip, as its first bytes tell.
class FileBytes final : public ByteSource {
 public:
  // `size`: the file's size, 0 when unknown.
  FileBytes(int fd, std::uint64_t size, const std::string& path, GzipBackend backend, std::atomic<std::uint64_t>& taken)
      : path_(path), backend_(backend), input_(fd, size, path_, taken) {}

  std::size_t read(char* dst, std::size_t cap) override {
    if (!format_) start();
    return format_->read(dst, cap);
  }

  void cap_buffers(std::size_t bytes) override { input_.cap(bytes); }

  bool trailing_garbage() const override { return format_ && format_->trailing_garbage(); }

 private:
  // The first bytes tell a gzip file from plain text, as gzopen does.
  void start() {
    while (input_.size() < 2 && input_.load() != 0) {
    }
    const std::uint8_t* const magic = input_.data();
    if (input_.size() >= 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
      format_ = std::make_unique<GzipSource>(input_, make_inflater(backend_), path_);
    } else {
      format_ = std::make_unique<PlainSource>(input_);
    }
  }

  std::string path_;
  GzipBackend backend_;
  FileInput input_;
  std::unique_ptr<ByteSource> format_;  // reads input_; made at the first read
};

}  // namespace

std::unique_ptr<ByteSource> open_file_bytes(const std::string& path, GzipBackend backend,
                                            std::atomic<std::uint64_t>& taken) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_open(path, system_reason(errno));
  std::uint64_t size = 0;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    size = static_cast<std::uint64_t>(info.st_size);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  try {
    return std::make_unique<FileBytes>(fd, size, path, backend, taken);
  } catch (...) {
    ::close(fd);
    throw;
  }
}
