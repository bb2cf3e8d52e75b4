#include "options/option_table.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/bad_file.h"

namespace {

constexpr std::size_t kHelpIndent = 8;
constexpr std::size_t kHelpTextColumn = 36;
constexpr std::size_t kHelpWidth = 100;

}  // namespace

std::string help_lines(const char* name, const char* value, const std::string& text) {
  std::string out(kHelpIndent, ' ');
  out.append("[").append(name).append("]");
  if (value != nullptr) out.append(" ").append(value);
  out.append(out.size() + 2 > kHelpTextColumn ? 2 : kHelpTextColumn - out.size(), ' ');
  for (const char c : text) {
    out.push_back(c);
    if (c == '\n') out.append(kHelpTextColumn, ' ');
  }
  out.push_back('\n');
  return out;
}

std::string help_wrapped(const std::string& words, std::size_t offset) {
  std::string out;
  std::size_t column = kHelpTextColumn + offset;
  std::size_t start = 0;
  while (start <= words.size()) {
    const std::size_t space = std::min(words.find(' ', start), words.size());
    const std::size_t length = space - start;
    if (!out.empty() && column + 1 + length > kHelpWidth) {
      out.push_back('\n');
      column = kHelpTextColumn;
    } else if (!out.empty()) {
      out.push_back(' ');
      ++column;
    }
    out.append(words, start, length);
    column += length;
    start = space + 1;
  }
  return out;
}

bool names_option(const std::string& argument, const char* name, bool whole_argument) {
  return whole_argument ? argument == name : argument.find(name) != std::string::npos;
}

bool begins_with_dash(const std::string& argument) { return !argument.empty() && argument[0] == '-'; }

bool names_existing_file(const std::string& argument) {
  struct stat file;
  return !argument.empty() && !begins_with_dash(argument) && ::stat(argument.c_str(), &file) == 0;
}

bool value_attached(const std::string& argument, const char* name) {
  const std::size_t length = std::strlen(name);
  return argument.size() > length && argument.compare(0, length, name) == 0 && argument[length] == '=';
}

std::vector<std::string> values_after(const std::vector<std::string>& args, const std::vector<ArgumentRole>& roles,
                                      std::size_t at, const char* name, Takes takes) {
  std::vector<std::string> values;
  switch (takes) {
    case Takes::nothing: break;
    case Takes::one_value:
    case Takes::one_file:
      // Never read past the arguments.
      if (at + 1 >= args.size()) throw BadFile(std::string("ERROR! Parameter [ ") + name + " ] needs a value.");
      values.push_back(args[at + 1]);
      break;
    case Takes::value_list:
    case Takes::file_list:
      // A "-" ends the list: a following option, but also a negative number
      // or a name with a dash, unless it names a file that a list of files
      // takes.
      for (std::size_t i = at + 1; i < args.size(); ++i) {
        const bool dash = args[i].find('-') != std::string::npos;
        if (dash && !(takes == Takes::file_list && roles[i].existing_file)) break;
        values.push_back(args[i]);
      }
      break;
  }
  return values;
}
