// A BGZF block is a gzip member whose header carries its own compressed size
// (the "BC" extra field), so that a reader can seek to it. The deflate state
// lives as long as the block object: a results file reuses it for every
// block it compresses.
#include "io/bgzf_block.h"

#include <htslib/bgzf.h>
#ifdef VANTRO_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// The gzip header bgzip writes: no name, no time, unknown system, and the
// 6-byte "BC" field whose last two bytes (the block's size less one) follow.
constexpr unsigned char kHeader[] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C', 2, 0};
constexpr std::size_t kHeaderSize = sizeof kHeader + 2;
constexpr std::size_t kFooterSize = 8;  // CRC-32 and length of the text
// The end-of-file block: a block of no text, byte for byte what bgzip ends
// with and what htslib looks for.
constexpr unsigned char kEndOfFile[] = {0x1f, 0x8b, 8,    4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C',
                                        2,    0,    0x1b, 0, 3, 0, 0, 0, 0, 0,    0, 0, 0,   0};

#ifdef VANTRO_HAVE_LIBDEFLATE
// libdeflate's level 2 keeps a results file within 5% of bgzip's default
// size at a third of its cost (bgzip, built on libdeflate, runs its level 7).
constexpr int kLevel = 2;
#else
constexpr int kLevel = 6;  // zlib: bgzip's own default
#endif

void put_le32(char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

static_assert(BgzfBlock::kMaxText == BGZF_BLOCK_SIZE, "a block's text as htslib counts it");
static_assert(sizeof kEndOfFile == 28, "the end-of-file block bgzip writes");

#ifdef VANTRO_HAVE_LIBDEFLATE
class BgzfBlock::Deflater {
 public:
  bool open() {
    compressor_ = libdeflate_alloc_compressor(kLevel);
    return compressor_ != nullptr;
  }
  ~Deflater() { libdeflate_free_compressor(compressor_); }
  // The raw deflate stream of the text into `out`; 0 when it does not fit.
  std::size_t deflate(const char* text, std::size_t size, char* out, std::size_t room) {
    return libdeflate_deflate_compress(compressor_, text, size, out, room);
  }
  static std::uint32_t crc32(const char* text, std::size_t size) { return libdeflate_crc32(0, text, size); }

 private:
  libdeflate_compressor* compressor_ = nullptr;
};
#else
class BgzfBlock::Deflater {
 public:
  bool open() {
    // Raw deflate (no zlib wrapper), as htslib compresses a block.
    open_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return open_;
  }
  ~Deflater() {
    if (open_) deflateEnd(&stream_);
  }
  std::size_t deflate(const char* text, std::size_t size, char* out, std::size_t room) {
    if (deflateReset(&stream_) != Z_OK) return 0;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
    stream_.avail_in = static_cast<uInt>(size);
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = static_cast<uInt>(room);
    if (::deflate(&stream_, Z_FINISH) != Z_STREAM_END) return 0;
    return room - stream_.avail_out;
  }
  static std::uint32_t crc32(const char* text, std::size_t size) {
    return static_cast<std::uint32_t>(
        ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text), static_cast<uInt>(size)));
  }

 private:
  z_stream stream_{};
  bool open_ = false;
};
#endif

void BgzfBlock::DeflaterDeleter::operator()(Deflater* deflater) const { delete deflater; }

BgzfBlock::BgzfBlock() : block_(BGZF_MAX_BLOCK_SIZE) {}
BgzfBlock::~BgzfBlock() = default;
BgzfBlock::BgzfBlock(BgzfBlock&&) noexcept = default;
BgzfBlock& BgzfBlock::operator=(BgzfBlock&&) noexcept = default;

bool BgzfBlock::compress(const char* text, std::size_t size) {
  errno = 0;
  size_ = 0;
  if (size == 0) {
    std::memcpy(block_.data(), kEndOfFile, sizeof kEndOfFile);
    size_ = sizeof kEndOfFile;
    return true;
  }
  if (size > kMaxText) {
    errno = EINVAL;
    return false;
  }
  if (!deflater_) {
    std::unique_ptr<Deflater, DeflaterDeleter> made(new Deflater);
    if (!made->open()) {
      errno = ENOMEM;
      return false;
    }
    deflater_ = std::move(made);
  }
  char* out = block_.data();
  const std::size_t packed =
      deflater_->deflate(text, size, out + kHeaderSize, block_.size() - kHeaderSize - kFooterSize);
  // Text of a block's size always fits, stored if it must be: not fitting is a fault.
  if (packed == 0) return false;
  const std::size_t total = kHeaderSize + packed + kFooterSize;
  std::memcpy(out, kHeader, sizeof kHeader);
  out[16] = static_cast<char>((total - 1) & 0xff);
  out[17] = static_cast<char>((total - 1) >> 8);
  put_le32(out + kHeaderSize + packed, Deflater::crc32(text, size));
  put_le32(out + kHeaderSize + packed + 4, static_cast<std::uint32_t>(size));
  size_ = total;
  return true;
}
