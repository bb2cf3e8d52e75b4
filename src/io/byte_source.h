// What the line framing reads from: a producer of a cohort file's bytes (as
// they are, inflated, or the records of a stretch read through an index), and
// the errors such a producer raises.
#pragma once

#include <cstddef>
#include <string>

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Writes up to `cap` (> 0) bytes at `dst` and returns how many: 0 at the
  // end of the data, and only there. Fewer than `cap` may come before the
  // end. Throws BadFile (see fail_read) on any fault, as soon as it is met.
  virtual std::size_t read(char* dst, std::size_t cap) = 0;
  // Keeps the source's own buffers to about `bytes`.
  virtual void cap_buffers(std::size_t /*bytes*/) {}
  // Whether bytes that follow the data were ignored; meaningful once read()
  // has returned 0.
  virtual bool trailing_garbage() const { return false; }
};

// The system's text for an errno value.
std::string system_reason(int error);

// BadFile("ERROR! Fail to open file: " + path, cause).
[[noreturn]] void fail_open(const std::string& path, std::string cause);

// BadFile("ERROR! Fail to read file: " + path, cause).
[[noreturn]] void fail_read(const std::string& path, std::string cause);
