// An anonymous temporary file, gone when closed, for what a run holds back
// on disk rather than in memory: values and texts put one after the other,
// then read back in the same order, as often as needed.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/bad_file.h"

class SpoolFile {
 public:
  SpoolFile() : file_(std::tmpfile()) {
    if (file_ == nullptr) throw BadFile("ERROR! Fail to open a temporary file.", std::strerror(errno));
  }
  ~SpoolFile() { std::fclose(file_); }
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  void put(const void* data, std::size_t size) {
    buffer_.append(static_cast<const char*>(data), size);
    if (buffer_.size() >= kChunk) flush();
  }
  template <typename T>
  void put(const T& value) {
    put(&value, sizeof value);
  }
  void put(const std::string& text) {
    put(static_cast<std::uint64_t>(text.size()));
    put(text.data(), text.size());
  }
  // Back to the start, for reading what was put.
  void rewind() {
    flush();
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
      throw BadFile("ERROR! Fail to write a temporary file.", std::strerror(errno));
    }
    buffer_.clear();
    read_at_ = 0;
  }
  // False at the end of what was put.
  bool get(void* data, std::size_t size) {
    char* to = static_cast<char*>(data);
    while (size > 0) {
      if (read_at_ == buffer_.size() && !refill()) return false;
      const std::size_t n = std::min(size, buffer_.size() - read_at_);
      std::memcpy(to, buffer_.data() + read_at_, n);
      read_at_ += n;
      to += n;
      size -= n;
    }
    return true;
  }
  template <typename T>
  bool get(T& value) {
    return get(&value, sizeof value);
  }
  bool get(std::string& text) {
    std::uint64_t size = 0;
    if (!get(size)) return false;
    text.resize(size);
    return get(text.data(), size);
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  void flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      throw BadFile("ERROR! Fail to write a temporary file.", std::strerror(errno));
    }
    buffer_.clear();
  }
  bool refill() {
    buffer_.resize(kChunk);
    const std::size_t got = std::fread(buffer_.data(), 1, kChunk, file_);
    if (got == 0 && std::ferror(file_)) throw BadFile("ERROR! Fail to read a temporary file.", std::strerror(errno));
    buffer_.resize(got);
    read_at_ = 0;
    return got != 0;
  }

  std::FILE* file_;
  std::string buffer_;  // what waits to be written, or what was read and not yet taken
  std::size_t read_at_ = 0;
};
