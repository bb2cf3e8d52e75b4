// Large arrays backed by transparent huge pages where the system offers them:
// the program touches hundreds of megabytes once each, and on 4 KiB pages the
// first-touch faults cost more than filling the memory.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace huge_pages {

constexpr std::size_t kPage = std::size_t{2} << 20;
// Below this a request is served as usual.
constexpr std::size_t kThreshold = kPage;

inline void* allocate(std::size_t bytes) {
  if (bytes < kThreshold) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  const std::size_t rounded = (bytes + kPage - 1) / kPage * kPage;
  void* p = std::aligned_alloc(kPage, rounded);
  if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
}

inline void release(void* p) { std::free(p); }

template <typename T>
struct Deleter {
  void operator()(T* p) const noexcept { huge_pages::release(p); }
};

}  // namespace huge_pages
