#include "read/block_spool.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/bad_file.h"

namespace {

[[noreturn]] void fail(const char* what) {
  throw BadFile(std::string("ERROR! Fail to ") + what + " a temporary file.", std::strerror(errno));
}

// Writes or reads the pieces whole at `offset`, as often as the system
// takes part of them.
template <typename Call>
void whole(Call call, iovec* pieces, int count, std::uint64_t offset, const char* what) {
  while (count > 0) {
    const ssize_t done = call(pieces, count, static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      fail(what);
    }
    if (done == 0) {
      errno = EIO;
      fail(what);
    }
    offset += static_cast<std::uint64_t>(done);
    auto left = static_cast<std::size_t>(done);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
}

}  // namespace

BlockSpool::BlockSpool() : file_(std::tmpfile()), fd_(file_ != nullptr ? ::fileno(file_) : -1) {
  if (file_ == nullptr) failed_ = true;
}

BlockSpool::~BlockSpool() {
  if (file_ != nullptr) std::fclose(file_);
}

bool BlockSpool::put(const RowBlock& block, Place& place) {
  if (failed()) return false;
  place.entries = block.entries.size();
  place.genotypes = block.genotypes.size();
  place.texts = block.texts.size();
  place.full_alleles = block.full_alleles;
  place.p_texts = block.p_texts;
  iovec pieces[3] = {
      {const_cast<CohortEntry*>(block.entries.data()), place.entries * sizeof(CohortEntry)},
      {const_cast<Genotypes*>(block.genotypes.data()), place.genotypes * sizeof(Genotypes)},
      {const_cast<char*>(block.texts.data()), place.texts},
  };
  const std::uint64_t size = pieces[0].iov_len + pieces[1].iov_len + pieces[2].iov_len;
  place.offset = end_.fetch_add(size);
  try {
    whole([this](iovec* p, int n, off_t at) { return ::pwritev(fd_, p, n, at); }, pieces, 3, place.offset, "write");
  } catch (const BadFile&) {
    failed_.store(true, std::memory_order_release);
    return false;
  }
  return true;
}

void BlockSpool::get(const Place& place, RowBlock& block) const {
  block.entries.resize(place.entries);
  block.genotypes.resize(place.genotypes);
  block.texts.resize(place.texts);
  block.full_alleles = place.full_alleles;
  block.p_texts = place.p_texts;
  iovec pieces[3] = {
      {block.entries.data(), place.entries * sizeof(CohortEntry)},
      {block.genotypes.data(), place.genotypes * sizeof(Genotypes)},
      {block.texts.data(), place.texts},
  };
  whole([this](iovec* p, int n, off_t at) { return ::preadv(fd_, p, n, at); }, pieces, 3, place.offset, "read");
}
