// SimpleString: an owned, zero-terminated character array of exact size.
//
// The object holds exactly two fields, in this order: `buffer`, an array of
// exactly `length` + 1 bytes allocated with new[] whose last byte is the
// terminating zero byte, and `length`, the number of characters before it.
// There is no spare room: every operation that changes the text allocates a
// new array of exactly the new length + 1 bytes, fills it, stores it, and
// releases the previous array with delete[]. Sizes are 32-bit unsigned.
//
// Every `const char*` argument must point to a zero-terminated array; its
// length is counted by walking it to its zero byte. It may point into the
// object's own buffer: the argument is read before the old array is released.
//
// If an allocation yields a null pointer, Bad_alloc(nullptr) is thrown.
#pragma once

#include <cstdint>

#include "base_exception.h"

class SimpleString {
 public:
  // Length 0: a one-byte array holding the zero byte.
  SimpleString();
  // `n` copies of `c`, then the zero byte.
  SimpleString(uint32_t n, char c);
  // A copy of the characters of `p` before its zero byte.
  SimpleString(const char* p);
  // A copy of s's length + 1 bytes.
  SimpleString(const SimpleString& s);
  ~SimpleString();

  // Append; none can be chained.
  void operator+=(char c);
  void operator+=(const char* p);
  void operator+=(const SimpleString& s);

  // Assign; none can be chained. `= c` makes the text that single char.
  void operator=(char c);
  void operator=(const char* p);
  void operator=(const SimpleString& s);

  const char* c_str() const { return buffer; }
  uint32_t size() const { return length; }

  char* buffer;
  uint32_t length;
};

// Concatenation: a new string whose length is the sum of the operands'
// lengths (a char counts 1); the operands are unchanged.
SimpleString operator+(const SimpleString& a, char c);
SimpleString operator+(char c, const SimpleString& b);
SimpleString operator+(const SimpleString& a, const char* p);
SimpleString operator+(const char* p, const SimpleString& b);
SimpleString operator+(const SimpleString& a, const SimpleString& b);
