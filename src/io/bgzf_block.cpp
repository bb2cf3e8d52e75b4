#include "io/bgzf_block.h"

#include <htslib/bgzf.h>

#include <cerrno>

namespace {

constexpr int kBgzfLevel = 6;  // bgzip's own default

}  // namespace

static_assert(BgzfBlock::kMaxText == BGZF_BLOCK_SIZE, "a block's text as htslib counts it");

BgzfBlock::BgzfBlock() : block_(BGZF_MAX_BLOCK_SIZE) {}

bool BgzfBlock::compress(const char* text, std::size_t size) {
  size_ = block_.size();
  errno = 0;
  return bgzf_compress(block_.data(), &size_, text, size, kBgzfLevel) == 0;
}
