// Text compressed one BGZF block at a time, as bgzip compresses it: what any
// gzip reader reads, and what a tabix index can point into.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class BgzfBlock {
 public:
  // The most text one block holds; bgzip fills every block but the last.
  static constexpr std::size_t kMaxText = 0xff00;

  BgzfBlock();
  ~BgzfBlock();
  BgzfBlock(BgzfBlock&&) noexcept;
  BgzfBlock& operator=(BgzfBlock&&) noexcept;

  // Compresses `size` (at most kMaxText) bytes at `text` into the block; no
  // text at all makes the end-of-file block. False when it fails, with errno
  // set where the cause is known (0 where it is not).
  bool compress(const char* text, std::size_t size);

  const char* bytes() const { return block_.data(); }
  std::size_t size() const { return size_; }

 private:
  // The deflate state, kept from block to block (libdeflate's compressor, or
  // zlib's stream where the build has no libdeflate).
  class Deflater;
  struct DeflaterDeleter {
    void operator()(Deflater* deflater) const;
  };

  std::vector<char> block_;
  std::size_t size_ = 0;
  std::unique_ptr<Deflater, DeflaterDeleter> deflater_;
};
