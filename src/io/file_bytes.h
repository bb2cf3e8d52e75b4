// A whole cohort file's bytes, plain or gzip-compressed whatever its name:
// gzip members are inflated, as zlib's gz interface reads them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "io/byte_source.h"
#include "io/inflater.h"

// Opens the file and reads nothing yet; counts in `taken` (which must outlive
// the source) the bytes taken from the file, compressed or not. Throws
// BadFile("ERROR! Fail to open file: " + path, the system's reason) when it
// cannot be opened.
std::unique_ptr<ByteSource> open_file_bytes(const std::string& path, GzipBackend backend,
                                            std::atomic<std::uint64_t>& taken);
