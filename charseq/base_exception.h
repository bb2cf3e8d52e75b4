// Exceptions thrown by the charseq object. They are declared here, beside the
// object's source, so that the object and every user of it share one
// declaration.
#pragma once

// Root of the charseq exceptions: no base, no data, no virtual functions.
class BaseException {};

// Thrown (by value) when an allocation yields a null pointer. The message is
// always null in charseq and is not kept.
class Bad_alloc : public BaseException {
 public:
  explicit Bad_alloc(const char* /*message*/) {}
};
