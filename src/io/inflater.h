// Inflating gzip members by zlib or by ISA-L behind one face: each step tells
// what it took and gave, whether the member ended, and the cause of a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

enum class GzipBackend {
  automatic,  // the fastest one this build has
  zlib,       // zlib's inflate for gzip files
  isal,       // ISA-L's inflate for gzip files (zlib's in a build without ISA-L)
};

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

std::unique_ptr<Inflater> make_inflater(GzipBackend backend);
