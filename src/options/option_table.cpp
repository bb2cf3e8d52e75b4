#include "options/option_table.h"

#include "base/bad_file.h"

bool names_option(const std::string& argument, const char* name, bool whole_argument) {
  return whole_argument ? argument == name : argument.find(name) != std::string::npos;
}

std::vector<std::string> values_after(const std::vector<std::string>& args, std::size_t at, const char* name,
                                      Takes takes) {
  std::vector<std::string> values;
  switch (takes) {
    case Takes::nothing: break;
    case Takes::one_value:
      // Never read past the arguments.
      if (at + 1 >= args.size()) throw BadFile(std::string("ERROR! Parameter [ ") + name + " ] needs a value.");
      values.push_back(args[at + 1]);
      break;
    case Takes::value_list:
      // A "-" ends the list: a following option, but also a negative number
      // or a file name with a dash.
      for (std::size_t i = at + 1; i < args.size() && args[i].find('-') == std::string::npos; ++i) {
        values.push_back(args[i]);
      }
      break;
  }
  return values;
}
