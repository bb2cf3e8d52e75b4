// The program's own exception and the small text helper that its messages use.
#pragma once

#include <exception>
#include <string>

// Every error that ends a run is a BadFile carrying the exact text the user sees.
class BadFile : public std::exception {
 public:
  explicit BadFile(std::string text) : message(std::move(text)) {}
  ~BadFile() override = default;
  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
};

// Decimal text of an int, as an output stream writes it by default.
inline std::string int2string(int value) { return std::to_string(value); }
