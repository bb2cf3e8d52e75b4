// Line framing of zlib's gzgets(file, buf, 1048576) over one reused buffer.
//
// The file's bytes (inflated, for a gzip file) are written straight into the
// block buffer; next() hands out views into it. Only when no complete line is
// left is the unread tail (always shorter than one piece) moved to the front
// and the next chunk appended after it, so a line is copied only when it
// straddles two chunks.
//
// A thousand small cohorts may be open at once, so every buffer starts small
// and doubles only as its file proves large: the chunk asked for doubles each
// time a fill is satisfied in full, the block grows when a tail and a chunk
// no longer fit, the compressed input buffer doubles each time a load fills
// it, never beyond the size of the file. A large file soon reads in the same
// chunks as ever.
//
// The bytes follow the rules of zlib's gz interface (gz_look): a file that
// does not start with the gzip magic is read as it is; otherwise gzip members
// are inflated one after the other, and a member that ends where the next
// bytes are not the gzip magic ends the data, those trailing bytes ignored
// (and reported by trailing_garbage()). zlib's or ISA-L's inflate decodes the
// members; every fault, the end of the file inside a member included, is
// raised as soon as it is met, so that a reader that stops early (at a blank
// line) rejects a damaged file exactly when the other back end does.
#include "io/line_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/bad_file.h"

#ifdef VANTRO_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

constexpr std::size_t kKiB = 1024;
// Once a file has proved large, each fill asks for this many bytes: small
// enough that the bytes just written are still in cache when the lines are
// framed, large enough to make the cost of a call vanish.
constexpr std::size_t kReadChunk = 512 * kKiB;
constexpr std::size_t kFirstChunk = 32 * kKiB;
constexpr std::size_t kFirstBlock = 64 * kKiB;
// The largest block: a tail shorter than one piece plus one chunk.
constexpr std::size_t kMaxBlock = LineSource::kLineBufferSize + kReadChunk;
// The compressed input of a gzip file.
constexpr std::size_t kFirstInput = 64 * kKiB;
constexpr std::size_t kMaxInput = 1024 * kKiB;
// Room for the first bytes of a member's header, whatever the file size.
constexpr std::size_t kMinInput = 64;

constexpr const char* kTruncated = "unexpected end of file";

std::string system_reason(int error) {
  char text[256];
  // The GNU strerror_r returns the text, in `text` or elsewhere.
  return strerror_r(error, text, sizeof text);
}

[[noreturn]] void fail_open(const std::string& path, int error) {
  throw BadFile("ERROR! Fail to open file: " + path, system_reason(error));
}

[[noreturn]] void fail_read(const std::string& path, std::string cause) {
  throw BadFile("ERROR! Fail to read file: " + path, std::move(cause));
}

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

// A producer of the file's (inflated) bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Writes up to `cap` (> 0) bytes at `dst` and returns how many: fewer only
  // at the end of the data, and 0 once there. Throws BadFile on any fault.
  virtual std::size_t read(char* dst, std::size_t cap) = 0;
  virtual bool trailing_garbage() const { return false; }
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

// One gzip member at a time, by zlib or ISA-L.
class Inflater {
 public:
  struct Step {
    std::size_t consumed;
    std::size_t produced;
    bool member_end;
    const char* error;  // the cause of a fault, or nullptr
  };
  virtual ~Inflater() = default;
  // Prepares for a member whose first `avail` (>= 2) bytes are at `in`;
  // returns the cause of a fault found there, or nullptr.
  virtual const char* start_member(const std::uint8_t* in, std::size_t avail) = 0;
  virtual Step inflate(const std::uint8_t* in, std::size_t in_avail, std::uint8_t* out, std::size_t out_avail) = 0;
};

class ZlibInflater final : public Inflater {
 public:
  ZlibInflater() = default;
  ~ZlibInflater() override {
    if (ready_) inflateEnd(&stream_);
  }
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  const char* start_member(const std::uint8_t*, std::size_t) override {
    if (ready_) {
      inflateReset(&stream_);
    } else {
      // 15 + 16: a gzip wrapper, its header flags and both trailer checks.
      if (inflateInit2(&stream_, 15 + 16) != Z_OK) return "out of memory";
      ready_ = true;
    }
    return nullptr;
  }

  Step inflate(const std::uint8_t* in, std::size_t in_avail, std::uint8_t* out, std::size_t out_avail) override {
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = static_cast<uInt>(in_avail);
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(out_avail);
    const int ret = ::inflate(&stream_, Z_NO_FLUSH);
    Step step{in_avail - stream_.avail_in, out_avail - stream_.avail_out, ret == Z_STREAM_END, nullptr};
    switch (ret) {
      case Z_OK:
      case Z_STREAM_END:
      case Z_BUF_ERROR:  // no progress possible: more input is needed
        break;
      case Z_DATA_ERROR:
        step.error = stream_.msg != nullptr ? stream_.msg : "compressed data error";
        break;
      case Z_MEM_ERROR:
        step.error = "out of memory";
        break;
      default:
        step.error = "internal error: inflate stream corrupt";
        break;
    }
    return step;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

#ifdef VANTRO_HAVE_ISAL
const char* isal_error_text(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK:
      return "invalid deflate block";
    case ISAL_INVALID_SYMBOL:
      return "invalid deflate symbol";
    case ISAL_INVALID_LOOKBACK:
      return "invalid distance too far back";
    case ISAL_INVALID_WRAPPER:
      return "invalid gzip header";
    case ISAL_UNSUPPORTED_METHOD:
      return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM:
      return "CRC or length mismatch";
    case ISAL_NEED_DICT:
      return "deflate stream needs a dictionary";
    default:
      return "ISA-L inflate failed";
  }
}

class IsalInflater final : public Inflater {
 public:
  IsalInflater() : state_(new inflate_state()) { isal_inflate_init(state_.get()); }

  const char* start_member(const std::uint8_t* in, std::size_t avail) override {
    // zlib's inflate rejects reserved flag bits; ISA-L does not look at them.
    if (avail >= 4 && (in[3] & 0xe0) != 0) return "unknown header flags set";
    isal_inflate_reset(state_.get());
    state_->crc_flag = ISAL_GZIP;  // parse the gzip header, check CRC-32 and ISIZE
    return nullptr;
  }

  Step inflate(const std::uint8_t* in, std::size_t in_avail, std::uint8_t* out, std::size_t out_avail) override {
    inflate_state& st = *state_;
    st.next_in = const_cast<std::uint8_t*>(in);
    st.avail_in = static_cast<std::uint32_t>(in_avail);
    st.next_out = out;
    st.avail_out = static_cast<std::uint32_t>(out_avail);
    const int ret = isal_inflate(&st);
    return Step{in_avail - st.avail_in, out_avail - st.avail_out, st.block_state == ISAL_BLOCK_FINISH,
                ret == ISAL_DECOMP_OK ? nullptr : isal_error_text(ret)};
  }

 private:
  std::unique_ptr<inflate_state> state_;
};
#endif  // VANTRO_HAVE_ISAL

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

std::unique_ptr<Inflater> make_inflater(GzipBackend backend) {
#ifdef VANTRO_HAVE_ISAL
  if (backend != GzipBackend::zlib) return std::make_unique<IsalInflater>();
#else
  (void)backend;  // isal or automatic without ISA-L: zlib
#endif
  return std::make_unique<ZlibInflater>();
}

}  // namespace

class LineSource::Impl {
 public:
  Impl(const std::string& file_path, GzipBackend backend) : path_(file_path), backend_(backend) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_open(path_, errno);
    std::uint64_t size = 0;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      size = static_cast<std::uint64_t>(info.st_size);
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    try {
      input_ = std::make_unique<FileInput>(fd, size, path_, bytes_read_);
    } catch (...) {
      ::close(fd);
      throw;
    }
  }

  void cap_buffers(std::size_t bytes) {
    max_chunk_ = std::clamp(bytes, kFirstChunk, kReadChunk);
    chunk_ = std::min(chunk_, max_chunk_);
    input_->cap(bytes);
  }

  bool next(std::string_view& line) {
    std::size_t searched = 0;  // bytes from pos_ known to hold no line feed
    for (;;) {
      const std::size_t avail = static_cast<std::size_t>(end_ - pos_);
      const std::size_t limit = avail < kMaxPiece ? avail : kMaxPiece;
      const char* const newline =
          limit == searched ? nullptr
                            : static_cast<const char*>(std::memchr(pos_ + searched, '\n', limit - searched));
      std::size_t length;
      if (newline != nullptr) {
        length = static_cast<std::size_t>(newline - pos_) + 1;
      } else if (avail >= kMaxPiece) {
        length = kMaxPiece;
      } else if (!eof_) {
        searched = avail;
        refill();
        continue;
      } else if (avail != 0) {
        length = avail;  // the last line, without a line feed
      } else {
        return false;
      }
      const char* const piece = pos_;
      pos_ += length;
      if (nul_ >= pos_) {
        line = std::string_view(piece, length);
      } else {
        // gzgets hands back a C string: the piece ends at its first NUL.
        line = std::string_view(piece, static_cast<std::size_t>(nul_ - piece));
        nul_ = find_nul(pos_, end_);
      }
      return true;
    }
  }

  bool trailing_garbage() const { return trailing_garbage_; }
  std::uint64_t bytes_read() const { return bytes_read_.load(std::memory_order_relaxed); }

 private:
  static constexpr std::size_t kMaxPiece = LineSource::kMaxPiece;

  static char* find_nul(char* from, char* to) {
    if (from == to) return to;
    char* const nul = static_cast<char*>(std::memchr(from, '\0', static_cast<std::size_t>(to - from)));
    return nul != nullptr ? nul : to;
  }

  // Moves the tail (no line feed, shorter than a piece) to the front, growing
  // the block when the tail and a chunk do not fit, and appends the next
  // chunk of the file; sets eof_ when there is none.
  void refill() {
    if (failed_) fail_read(path_, failure_cause_);
    const std::size_t tail = static_cast<std::size_t>(end_ - pos_);
    const std::size_t nul_offset = static_cast<std::size_t>(nul_ - pos_);  // == tail: none
    const std::size_t needed = tail + chunk_;  // <= kMaxBlock, as tail < kMaxPiece
    if (needed > capacity_) {
      std::size_t capacity = capacity_ == 0 ? kFirstBlock : capacity_;
      while (capacity < needed) capacity = std::min(capacity * 2, kMaxBlock);
      std::unique_ptr<char[]> bigger(new char[capacity]);
      if (tail != 0) std::memcpy(bigger.get(), pos_, tail);
      buffer_ = std::move(bigger);
      capacity_ = capacity;
    } else if (pos_ != buffer_.get() && tail != 0) {
      std::memmove(buffer_.get(), pos_, tail);
    }
    pos_ = buffer_.get();
    end_ = pos_ + tail;
    nul_ = pos_ + nul_offset;
    std::size_t got;
    try {
      if (!source_) start();
      got = source_->read(end_, chunk_);
    } catch (const BadFile& error) {
      failed_ = true;
      failure_cause_ = error.cause;
      release();
      throw;
    }
    if (got == 0) {
      eof_ = true;
      trailing_garbage_ = source_->trailing_garbage();
      release();  // the file and the inflate state, early
    } else {
      end_ += got;
      if (got == chunk_) chunk_ = std::min(chunk_ * 2, max_chunk_);
    }
    if (nul_offset == tail) nul_ = find_nul(pos_ + tail, end_);  // none in the tail: look in the new bytes
  }

  // The first bytes tell a gzip file from plain text, as gzopen does.
  void start() {
    while (input_->size() < 2 && input_->load() != 0) {
    }
    const std::uint8_t* const magic = input_->data();
    if (input_->size() >= 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
      source_ = std::make_unique<GzipSource>(*input_, make_inflater(backend_), path_);
    } else {
      source_ = std::make_unique<PlainSource>(*input_);
    }
  }

  void release() {
    source_.reset();
    input_.reset();
  }

  std::string path_;
  GzipBackend backend_;
  std::atomic<std::uint64_t> bytes_read_{0};
  std::unique_ptr<FileInput> input_;
  std::unique_ptr<ByteSource> source_;  // reads input_; made at the first fill
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t chunk_ = kFirstChunk;
  std::size_t max_chunk_ = kReadChunk;
  char* pos_ = nullptr;  // next unread byte
  char* end_ = nullptr;  // one past the last byte read
  char* nul_ = nullptr;  // the first NUL in [pos_, end_), or end_ when none
  bool eof_ = false;
  bool failed_ = false;
  bool trailing_garbage_ = false;
  std::string failure_cause_;
};

LineSource::LineSource(const std::string& path, GzipBackend backend)
    : impl_(std::make_unique<Impl>(path, backend)) {}

LineSource::LineSource(const std::string& path, const TabixRegion& region)
    : region_(std::make_unique<TabixLines>(path, region)) {}

LineSource::~LineSource() = default;

bool LineSource::next(std::string_view& line) { return impl_ ? impl_->next(line) : region_->next(line); }

void LineSource::cap_buffers(std::size_t bytes) {
  if (impl_) impl_->cap_buffers(bytes);
}

bool LineSource::trailing_garbage() const { return impl_ && impl_->trailing_garbage(); }

std::string LineSource::trailing_garbage_warning(const std::string& path) {
  return "WARNING! " + path + ": trailing bytes after the compressed data are ignored.";
}

std::uint64_t LineSource::compressed_bytes_read() const {
  return impl_ ? impl_->bytes_read() : region_->compressed_bytes_read();
}

std::uint64_t LineSource::file_size(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

bool LineSource::has_isal() {
#ifdef VANTRO_HAVE_ISAL
  return true;
#else
  return false;
#endif
}
