// The program's own exception.
#pragma once

#include <exception>
#include <string>

// Every error that ends a run is a BadFile carrying the exact text the user
// sees and, where the system gave one, its reason ("No space left on device"),
// which main reports on a line of its own before the message. Texts that
// scripts match are kept as they stand, slips included: docs/kept_texts.md.
class BadFile : public std::exception {
 public:
  explicit BadFile(std::string text, std::string reason = std::string())
      : message(std::move(text)), cause(std::move(reason)) {}
  ~BadFile() override = default;
  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
  std::string cause;
};

// What a run that runs out of memory reports, whichever allocation failed;
// the texts alone can be told without allocating.
constexpr char kOutOfMemoryMessage[] = "ERROR! Not enough memory to finish the run.";
constexpr char kOutOfMemoryCause[] = "out of memory";
inline BadFile out_of_memory() { return BadFile(kOutOfMemoryMessage, kOutOfMemoryCause); }
