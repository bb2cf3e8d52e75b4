// Opening one cohort file, plain or gzip-compressed whatever its name, or a
// stretch of one through its tabix index, and handing out its lines with the
// framing of zlib's gzgets over a buffer of 1,048,576 bytes: a line is the
// bytes up to and including the first line feed, or 1,048,575 bytes,
// whichever comes first; a longer line comes out in pieces, each a line of
// its own. A piece ends at its first NUL byte.
//
// A source is used by one thread at a time, not necessarily the same one each
// time; only compressed_bytes_read() may be called from another thread
// meanwhile.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "io/inflater.h"
#include "io/tabix_region.h"

class LineSource {
 public:
  static constexpr std::size_t kLineBufferSize = 1048576;
  static constexpr std::size_t kMaxPiece = kLineBufferSize - 1;

  // Opens the file and reads nothing yet. Throws
  // BadFile("ERROR! Fail to open file: " + path, the system's reason) when it
  // cannot be opened.
  explicit LineSource(const std::string& path, GzipBackend backend = GzipBackend::automatic);
  // Reads a stretch of a bgzip-compressed file through its tabix index: the
  // file's first line, then the records the index returns, framed alike
  // (see open_tabix_bytes).
  LineSource(const std::string& path, const TabixRegion& region);
  ~LineSource();
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  // The next line: true with `line` set to its text up to (not including) its
  // first NUL byte, the line feed included when the piece has one. The view
  // stays valid until the next call. False at the end of the data. A read or
  // decompression error, a truncated or corrupt gzip stream included, throws
  // BadFile("ERROR! Fail to read file: " + path, its cause) as soon as it is
  // met, and again at every later call: it never passes for the end.
  bool next(std::string_view& line);

  // Keeps each read, and the compressed input, to about `bytes` (from 32 KiB
  // to the usual 512 KiB), for a run that holds many files open at once.
  // Lines are framed the same whatever the cap.
  void cap_buffers(std::size_t bytes);

  // Whether bytes that do not start a gzip member followed the last member:
  // they are ignored, as gzip ignores them. Meaningful once next() has
  // returned false.
  bool trailing_garbage() const;

  // Bytes taken from the file so far, compressed or not.
  std::uint64_t compressed_bytes_read() const;

  // The size of the file at `path`, or 0 when unknown (not a regular file,
  // such as a pipe, or no such file).
  static std::uint64_t file_size(const std::string& path);

  // Whether this build has the ISA-L back end.
  static bool has_isal();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
