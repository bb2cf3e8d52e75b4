// Line framing of zlib's gzgets(file, buf, 1048576) over one reused buffer.
//
// The source's bytes are written straight into the block buffer; next()
// hands out views into it. Only when no complete line is left is the unread
// tail (always shorter than one piece) moved to the front and the next chunk
// appended after it, so a line is copied only when it straddles two chunks.
//
// A thousand small cohorts may be open at once, so every buffer starts small
// and doubles only as its file proves large: the chunk asked for doubles each
// time a fill is satisfied in full, the block grows when a tail and a chunk
// no longer fit. A large file soon reads in the same chunks as ever.
#include "io/line_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "base/bad_file.h"
#include "io/file_bytes.h"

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

}  // namespace

class LineSource::Impl {
 public:
  // `open` makes the source, given the count of bytes it is to keep.
  template <typename Open>
  Impl(const std::string& path, Open open) : path_(path), source_(open(bytes_read_)) {}

  void cap_buffers(std::size_t bytes) {
    max_chunk_ = std::clamp(bytes, kFirstChunk, kReadChunk);
    chunk_ = std::min(chunk_, max_chunk_);
    if (source_) source_->cap_buffers(bytes);
  }

  bool next(std::string_view& line) {
    std::size_t searched = 0;  // bytes from pos_ known to hold no line feed
    for (;;) {
      const std::size_t avail = static_cast<std::size_t>(end_ - pos_);
      const std::size_t limit = avail < kMaxPiece ? avail : kMaxPiece;
      const char* const newline =
          limit == searched ? nullptr : static_cast<const char*>(std::memchr(pos_ + searched, '\n', limit - searched));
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
  // the block when the tail and a chunk do not fit, and appends what the
  // source gives of the next chunk; sets eof_ when it gives nothing.
  void refill() {
    if (failed_) fail_read(path_, failure_cause_);
    const std::size_t tail = static_cast<std::size_t>(end_ - pos_);
    const std::size_t nul_offset = static_cast<std::size_t>(nul_ - pos_);  // == tail: none
    // At most kMaxBlock, as the tail is shorter than a piece.
    const std::size_t needed = tail + chunk_;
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

  void release() { source_.reset(); }

  std::string path_;
  std::atomic<std::uint64_t> bytes_read_{0};
  std::unique_ptr<ByteSource> source_;  // until the end of the data, or a fault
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
    : impl_(std::make_unique<Impl>(
          path, [&](std::atomic<std::uint64_t>& taken) { return open_file_bytes(path, backend, taken); })) {}

LineSource::LineSource(const std::string& path, const TabixRegion& region)
    : impl_(std::make_unique<Impl>(
          path, [&](std::atomic<std::uint64_t>& taken) { return open_tabix_bytes(path, region, taken); })) {}

LineSource::~LineSource() = default;

bool LineSource::next(std::string_view& line) { return impl_->next(line); }

void LineSource::cap_buffers(std::size_t bytes) { impl_->cap_buffers(bytes); }

bool LineSource::trailing_garbage() const { return impl_->trailing_garbage(); }

std::uint64_t LineSource::compressed_bytes_read() const { return impl_->bytes_read(); }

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
