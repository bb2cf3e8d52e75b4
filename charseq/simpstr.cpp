/*
 * Implements a string that owns one heap array of length + 1 bytes, the last being a zero byte.
 * Appends and assignments build a complete new array, then replace buffer and length, and release
 * the old array last, so an allocation that throws leaves the string unchanged. No spare capacity
 * is kept, so each append copies the whole text again. The operator+ overloads size a local result
 * first and write straight into its buffer.
 */
#include "simpstr.h"

namespace {

// Characters of `p` before its zero byte.
uint32_t count_chars(const char* p) {
  uint32_t n = 0;
  while (p[n] != '\0') ++n;
  return n;
}

// A new array of exactly `n` + 1 bytes; throws Bad_alloc if it is null.
char* allocate(uint32_t n) {
  // The bytes start uninitialised, so callers write both the text and the closing zero byte; the
  // array must be released with delete[].
  char* p = new char[n + 1];
  if (p == nullptr) throw Bad_alloc(nullptr);
  return p;
}

// Copies exactly n bytes and adds no zero byte; callers pass a freshly allocated target, so the
// ranges never overlap.
void copy_chars(char* to, const char* from, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace

SimpleString::SimpleString() : buffer(allocate(0)), length(0) { buffer[0] = '\0'; }

SimpleString::SimpleString(uint32_t n, char c) : buffer(allocate(n)), length(n) {
  for (uint32_t i = 0; i < n; ++i) buffer[i] = c;
  buffer[n] = '\0';
}

// Allocating in the body, after length is set, keeps this independent of the order in which the
// fields are declared.
SimpleString::SimpleString(const char* p) : buffer(nullptr), length(count_chars(p)) {
  buffer = allocate(length);
  copy_chars(buffer, p, length);
  buffer[length] = '\0';
}

SimpleString::SimpleString(const SimpleString& s) : buffer(allocate(s.length)), length(s.length) {
  // The extra byte carries over the closing zero.
  copy_chars(buffer, s.buffer, length + 1);
}

SimpleString::~SimpleString() { delete[] buffer; }

void SimpleString::operator+=(char c) {
  char* old = buffer;
  uint32_t new_length = length + 1;
  char* fresh = allocate(new_length);
  copy_chars(fresh, old, length);
  fresh[length] = c;
  fresh[new_length] = '\0';
  buffer = fresh;
  length = new_length;
  delete[] old;
}

// `p` may point into this string's own buffer, since the old array is released only after copying:
// "abc" plus its own tail "bc" gives "abcbc".
void SimpleString::operator+=(const char* p) {
  char* old = buffer;
  uint32_t added = count_chars(p);
  uint32_t new_length = length + added;
  char* fresh = allocate(new_length);
  copy_chars(fresh, old, length);
  copy_chars(fresh + length, p, added);
  fresh[new_length] = '\0';
  buffer = fresh;
  length = new_length;
  delete[] old;
}

void SimpleString::operator+=(const SimpleString& s) {
  // `s` may be this object: its buffer and length are read before either
  // field changes, and the old array is released last.
  char* old = buffer;
  const char* added_text = s.buffer;
  uint32_t added = s.length;
  // Appending "abc" to itself gives 3 + 3 = 6, with the closing zero at index 6.
  uint32_t new_length = length + added;
  char* fresh = allocate(new_length);
  copy_chars(fresh, old, length);
  copy_chars(fresh + length, added_text, added);
  fresh[new_length] = '\0';
  buffer = fresh;
  length = new_length;
  delete[] old;
}

void SimpleString::operator=(char c) {
  char* old = buffer;
  uint32_t new_length = 1;
  char* fresh = allocate(new_length);
  fresh[0] = c;
  fresh[new_length] = '\0';
  buffer = fresh;
  length = new_length;
  delete[] old;
}

void SimpleString::operator=(const char* p) {
  char* old = buffer;
  uint32_t new_length = count_chars(p);
  char* fresh = allocate(new_length);
  copy_chars(fresh, p, new_length);
  fresh[new_length] = '\0';
  buffer = fresh;
  length = new_length;
  delete[] old;
}

void SimpleString::operator=(const SimpleString& s) {
  // `s` may be this object: its text is read before the old array goes.
  char* old = buffer;
  const char* text = s.buffer;
  // Taking the stored length keeps zero bytes inside the text, where the const char* overload
  // stops at the first one.
  uint32_t new_length = s.length;
  char* fresh = allocate(new_length);
  copy_chars(fresh, text, new_length);
  fresh[new_length] = '\0';
  buffer = fresh;
  length = new_length;
  delete[] old;
}

SimpleString operator+(const SimpleString& a, char c) {
  // The constructor already puts the closing zero at index a.length + 1, so only the text remains
  // to be filled in.
  SimpleString r(a.length + 1, '\0');
  copy_chars(r.buffer, a.buffer, a.length);
  r.buffer[a.length] = c;
  return r;
}

SimpleString operator+(char c, const SimpleString& b) {
  SimpleString r(1 + b.length, '\0');
  r.buffer[0] = c;
  copy_chars(r.buffer + 1, b.buffer, b.length);
  return r;
}

SimpleString operator+(const SimpleString& a, const char* p) {
  uint32_t right = count_chars(p);
  SimpleString r(a.length + right, '\0');
  copy_chars(r.buffer, a.buffer, a.length);
  copy_chars(r.buffer + a.length, p, right);
  return r;
}

SimpleString operator+(const char* p, const SimpleString& b) {
  uint32_t left = count_chars(p);
  SimpleString r(left + b.length, '\0');
  copy_chars(r.buffer, p, left);
  copy_chars(r.buffer + left, b.buffer, b.length);
  return r;
}

SimpleString operator+(const SimpleString& a, const SimpleString& b) {
  SimpleString r(a.length + b.length, '\0');
  copy_chars(r.buffer, a.buffer, a.length);
  copy_chars(r.buffer + a.length, b.buffer, b.length);
  return r;
}
