// Opening one cohort file, plain or gzip-compressed whatever its name, and
// handing out its lines with the framing of zlib's gzgets over a buffer of
// 1,048,576 bytes: a line is the bytes up to and including the first line
// feed, or 1,048,575 bytes, whichever comes first; a longer line comes out in
// pieces, each a line of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

enum class GzipBackend {
  automatic,  // the fastest one this build has
  zlib,       // zlib's gz interface for every file
  isal,       // ISA-L inflate for gzip files, zlib's gz interface for plain ones
};

class LineSource {
 public:
  static constexpr std::size_t kLineBufferSize = 1048576;
  static constexpr std::size_t kMaxPiece = kLineBufferSize - 1;

  // Throws BadFile("ERROR! Fail to open file: " + path) when the file cannot be opened.
  explicit LineSource(const std::string& path, GzipBackend backend = GzipBackend::automatic);
  ~LineSource();
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  // The next line: true with `line` set to its text up to (not including) its
  // first NUL byte, the line feed included when the piece has one. The view
  // stays valid until the next call. False at the end of the data. A read or
  // decompression error, a truncated or corrupt gzip stream included, throws
  // BadFile("ERROR! Fail to read file: " + path): it never passes for the end.
  bool next(std::string_view& line);

  // Whether this build has the ISA-L back end.
  static bool has_isal();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
