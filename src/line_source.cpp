// Line framing of zlib's gzgets(file, buf, 1048576) over one reused buffer.
//
// The decompressed bytes are written straight into the buffer, 512 KiB at a
// time; next() hands out views into it. Only when no complete line is left is
// the unread tail (always shorter than one piece) moved to the front and the
// next chunk appended after it, so a line is copied only when it straddles
// two chunks.
//
// Two producers of bytes:
//  - ZlibSource: zlib's gz interface (gzopen "rb"): gzip members one after the
//    other, trailing bytes that are not a gzip header ignored, a file that
//    does not start with the gzip magic read as it is.
//  - IsalSource: ISA-L's streaming inflate for a regular file that starts with
//    the gzip magic, following the same rules for members and trailing bytes
//    as zlib's gz_look().
#include "line_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "bad_file.h"

#ifdef VANTRO_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

// Each fill asks for this many bytes: small enough that the bytes just
// written are still in cache when the lines are framed, large enough to make
// the cost of a call vanish.
constexpr std::size_t kReadChunk = std::size_t{512} << 10;
// The block buffer: a tail shorter than one piece plus one chunk.
constexpr std::size_t kBlockSize = LineSource::kLineBufferSize + kReadChunk;
// zlib's own input buffer (its output buffer is twice that; a gzread of at
// least twice this size inflates straight into the caller's buffer).
constexpr unsigned kGzBufferSize = 256u << 10;

[[noreturn]] void fail_open(const std::string& path) {
  throw BadFile("ERROR! Fail to open file: " + path);
}

[[noreturn]] void fail_read(const std::string& path) {
  throw BadFile("ERROR! Fail to read file: " + path);
}

// A producer of the file's (decompressed) bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Writes up to `cap` (> 0) bytes at `dst` and returns how many; 0 only at
  // the end of the data. Throws BadFile (read error) on any failure.
  virtual std::size_t read(char* dst, std::size_t cap) = 0;
};

class ZlibSource final : public ByteSource {
 public:
  ZlibSource(gzFile file, const std::string& path) : file_(file), path_(path) {
    gzbuffer(file_, kGzBufferSize);  // before the first read, as zlib requires
  }
  ~ZlibSource() override { gzclose_r(file_); }
  ZlibSource(const ZlibSource&) = delete;
  ZlibSource& operator=(const ZlibSource&) = delete;

  std::size_t read(char* dst, std::size_t cap) override {
    const int got = gzread(file_, dst, static_cast<unsigned>(cap));
    if (got < 0) fail_read(path_);
    if (got == 0) {
      // A truncated stream is not a -1 return: gzread hands out what it could
      // inflate, then returns 0 with Z_BUF_ERROR ("unexpected end of file").
      int err = Z_OK;
      gzerror(file_, &err);
      if (err != Z_OK) fail_read(path_);
    }
    return static_cast<std::size_t>(got);
  }

 private:
  gzFile file_;
  const std::string& path_;
};

#ifdef VANTRO_HAVE_ISAL
constexpr std::size_t kInputChunk = std::size_t{1} << 20;

class IsalSource final : public ByteSource {
 public:
  IsalSource(int fd, const std::string& path)
      : fd_(fd), path_(path), in_(new std::uint8_t[kInputChunk]), state_(new inflate_state()) {
    isal_inflate_init(state_.get());
    state_->next_in = in_.get();
    state_->avail_in = 0;
  }
  ~IsalSource() override { ::close(fd_); }
  IsalSource(const IsalSource&) = delete;
  IsalSource& operator=(const IsalSource&) = delete;

  std::size_t read(char* dst, std::size_t cap) override {
    if (pending_error_) fail_read(path_);
    inflate_state& st = *state_;
    std::uint8_t* const out = reinterpret_cast<std::uint8_t*>(dst);
    std::size_t produced = 0;
    while (produced < cap && !done_) {
      if (at_member_start_ && !start_member()) break;
      if (st.avail_in == 0 && !in_eof_) load_input();
      std::uint8_t* const start = out + produced;
      st.next_out = start;
      st.avail_out = static_cast<std::uint32_t>(cap - produced);
      const std::uint32_t in_before = st.avail_in;
      if (isal_inflate(&st) != ISAL_DECOMP_OK) fail_read(path_);  // bad data, CRC, ISIZE
      const std::size_t made = static_cast<std::size_t>(st.next_out - start);
      produced += made;
      if (st.block_state == ISAL_BLOCK_FINISH) {
        at_member_start_ = true;
        continue;
      }
      if (st.avail_out == 0) break;  // buffer full, member goes on
      if (st.avail_in == 0) {
        if (!in_eof_) continue;
        // The input ended inside a member: truncated. Like gzread, hand out
        // what was inflated and fail at the next read.
        if (produced == 0) fail_read(path_);
        pending_error_ = true;
        break;
      }
      // Input and room both left, member not finished: should not happen;
      // never spin on it.
      if (made == 0 && st.avail_in == in_before) fail_read(path_);
    }
    return produced;
  }

 private:
  // At a member boundary, zlib's gz_look(): another member follows only when
  // the next two bytes are the gzip magic; anything else (one byte, garbage,
  // nothing) is trailing junk that ends the data. Returns whether a member
  // starts.
  bool start_member() {
    inflate_state& st = *state_;
    while (st.avail_in < 4 && !in_eof_) load_input();
    if (st.avail_in < 2 || st.next_in[0] != 0x1f || st.next_in[1] != 0x8b) {
      done_ = true;
      return false;
    }
    // zlib's inflate rejects reserved flag bits ("unknown header flags set");
    // ISA-L does not look at them.
    if (st.avail_in >= 4 && (st.next_in[3] & 0xe0) != 0) fail_read(path_);
    std::uint8_t* const next_in = st.next_in;
    const std::uint32_t avail_in = st.avail_in;
    isal_inflate_reset(&st);
    st.crc_flag = ISAL_GZIP;  // parse the gzip header, check CRC-32 and ISIZE
    st.next_in = next_in;
    st.avail_in = avail_in;
    at_member_start_ = false;
    return true;
  }

  // Moves the unconsumed input to the front and reads more after it.
  void load_input() {
    inflate_state& st = *state_;
    const std::size_t keep = st.avail_in;
    if (keep != 0 && st.next_in != in_.get()) std::memmove(in_.get(), st.next_in, keep);
    st.next_in = in_.get();
    ssize_t n;
    do {
      n = ::read(fd_, in_.get() + keep, kInputChunk - keep);
    } while (n < 0 && errno == EINTR);
    if (n < 0) fail_read(path_);
    if (n == 0) in_eof_ = true;
    st.avail_in = static_cast<std::uint32_t>(keep + static_cast<std::size_t>(n));
  }

  int fd_;
  const std::string& path_;
  std::unique_ptr<std::uint8_t[]> in_;
  std::unique_ptr<inflate_state> state_;
  bool in_eof_ = false;           // read() returned 0
  bool at_member_start_ = true;   // before a member's header
  bool done_ = false;             // no more members
  bool pending_error_ = false;    // truncated: fail at the next read
};
#endif  // VANTRO_HAVE_ISAL

// Takes ownership of `file`.
std::unique_ptr<ByteSource> make_zlib_source(gzFile file, const std::string& path) {
  try {
    return std::make_unique<ZlibSource>(file, path);
  } catch (...) {
    gzclose_r(file);
    throw;
  }
}

std::unique_ptr<ByteSource> open_zlib(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) fail_open(path);
  return make_zlib_source(file, path);
}

#ifdef VANTRO_HAVE_ISAL
std::unique_ptr<ByteSource> open_isal(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_open(path);
  // Look at the first two bytes without moving the file offset, so that a
  // plain file goes to zlib's gz interface on the same descriptor. Anything
  // but a regular file (a pipe, a directory) goes there unsniffed: zlib reads
  // it, or reports its read error, as gzopen would.
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    unsigned char magic[2];
    std::size_t have = 0;
    while (have < 2) {
      const ssize_t n = ::pread(fd, magic + have, 2 - have, static_cast<off_t>(have));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a read error shows again at zlib's first read
      have += static_cast<std::size_t>(n);
    }
    if (have == 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      try {
        return std::make_unique<IsalSource>(fd, path);
      } catch (...) {
        ::close(fd);
        throw;
      }
    }
  }
  gzFile file = gzdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    fail_open(path);
  }
  return make_zlib_source(file, path);
}
#endif  // VANTRO_HAVE_ISAL

}  // namespace

class LineSource::Impl {
 public:
  Impl(const std::string& file_path, GzipBackend backend) : path_(file_path) {
#ifdef VANTRO_HAVE_ISAL
    source_ = backend == GzipBackend::zlib ? open_zlib(path_) : open_isal(path_);
#else
    (void)backend;  // isal or automatic without ISA-L: zlib
    source_ = open_zlib(path_);
#endif
    buffer_.reset(new char[kBlockSize]);
    pos_ = end_ = nul_ = buffer_.get();
  }

  bool next(std::string_view& line) {
    std::size_t searched = 0;  // bytes from pos_ known to hold no line feed
    for (;;) {
      const std::size_t avail = static_cast<std::size_t>(end_ - pos_);
      const std::size_t limit = avail < kMaxPiece ? avail : kMaxPiece;
      const char* const newline =
          static_cast<const char*>(std::memchr(pos_ + searched, '\n', limit - searched));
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

 private:
  static constexpr std::size_t kMaxPiece = LineSource::kMaxPiece;

  static char* find_nul(char* from, char* to) {
    char* const nul = static_cast<char*>(std::memchr(from, '\0', static_cast<std::size_t>(to - from)));
    return nul != nullptr ? nul : to;
  }

  // Moves the tail (no line feed, shorter than a piece) to the front and
  // appends the next chunk of the file; sets eof_ when there is none.
  void refill() {
    if (failed_) fail_read(path_);
    const std::size_t tail = static_cast<std::size_t>(end_ - pos_);
    const std::size_t nul_offset = static_cast<std::size_t>(nul_ - pos_);  // == tail: none
    char* const base = buffer_.get();
    if (pos_ != base) {
      if (tail != 0) std::memmove(base, pos_, tail);
      pos_ = base;
      end_ = base + tail;
    }
    nul_ = pos_ + nul_offset;
    std::size_t got;
    try {
      got = source_->read(end_, kReadChunk);  // tail + chunk <= kBlockSize
    } catch (...) {
      failed_ = true;
      throw;
    }
    if (got == 0) {
      eof_ = true;
      source_.reset();  // release the file and the inflate state early
    } else {
      end_ += got;
    }
    if (nul_offset == tail) nul_ = find_nul(pos_ + tail, end_);  // none in the tail: look in the new bytes
  }

  std::string path_;
  std::unique_ptr<ByteSource> source_;
  std::unique_ptr<char[]> buffer_;
  char* pos_ = nullptr;  // next unread byte
  char* end_ = nullptr;  // one past the last byte read
  char* nul_ = nullptr;  // the first NUL in [pos_, end_), or end_ when none
  bool eof_ = false;
  bool failed_ = false;
};

LineSource::LineSource(const std::string& path, GzipBackend backend)
    : impl_(std::make_unique<Impl>(path, backend)) {}

LineSource::~LineSource() = default;

bool LineSource::next(std::string_view& line) { return impl_->next(line); }

bool LineSource::has_isal() {
#ifdef VANTRO_HAVE_ISAL
  return true;
#else
  return false;
#endif
}
