// Command-line options as a table: each row names an option, says which values
// follow it and how they are applied. One walk over the arguments applies the
// table: the arguments in order and, where one argument names several
// options, the rows in the table's order.
#pragma once

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// What follows an option on the command line.
enum class Takes {
  nothing,
  one_value,   // the next argument, whatever it is
  one_file,    // the next argument, a file the run writes: it names an option itself only when it begins with "-"
  value_list,  // the arguments up to the first that holds a "-"
  file_list,   // the same, but the name of an existing file goes on the list whatever it holds
};

template <typename Target>
class OptionWalk;

template <typename Target>
struct Option {
  const char* name;
  Takes takes;
  // Applies the values (none, the one, or the list) to the target; the walk is
  // there for an option that also reads other options' values.
  void (*apply)(Target& target, const std::vector<std::string>& values, const OptionWalk<Target>& walk);
  // Named only by an argument that is the name itself; otherwise by every
  // argument that contains it (x--debug names --debug).
  bool whole_argument;
  // --help's line: the value's name after the option's, and what it does
  // (a line break in it goes on at the text's column). No text: not a line
  // of its own (the usage text tells it, or the line of the option before).
  const char* value = nullptr;
  const char* help = nullptr;
};

// What the walk makes of one argument.
struct ArgumentRole {
  // It names a file that exists and does not begin with "-": never an
  // option, and a member of a file list whatever it holds.
  bool existing_file = false;
  bool may_name = true;  // it may name options
  int option = -1;       // the first row of the table it names
  int value_of = -1;     // the row of the option that took it as a value
};

// One option's lines in --help: "[NAME] VALUE", then `text` from the column
// of every option's text (two spaces on, where the name reaches past it);
// each line break of `text` goes on at that column.
std::string help_lines(const char* name, const char* value, const std::string& text);
// A list of words that starts `offset` characters into an option's text,
// broken at spaces before a line of --help would pass its width.
std::string help_wrapped(const std::string& words, std::size_t offset);

// Whether `argument` names the option.
bool names_option(const std::string& argument, const char* name, bool whole_argument);

bool begins_with_dash(const std::string& argument);

// Whether `argument` names a file that exists (of any kind), and does not
// begin with "-".
bool names_existing_file(const std::string& argument);

// Whether `argument` is NAME=VALUE for the option NAME.
bool value_attached(const std::string& argument, const char* name);

// The values that follow the argument at `at`, as `takes` says. Throws BadFile
// when a single value is missing.
std::vector<std::string> values_after(const std::vector<std::string>& args, const std::vector<ArgumentRole>& roles,
                                      std::size_t at, const char* name, Takes takes);

template <typename Target>
class OptionWalk {
 public:
  template <std::size_t N>
  OptionWalk(const Option<Target> (&table)[N], const std::vector<std::string>& args)
      : begin_(table), end_(table + N), args_(args), roles_(args.size()) {
    // From the left: whether an argument is the value of --output depends on
    // whether the one before it names --output.
    for (std::size_t i = 1; i < args.size(); ++i) {
      ArgumentRole& role = roles_[i];
      role.existing_file = names_existing_file(args[i]);
      const bool written_file = !begins_with_dash(args[i]) && names_one_that_takes(i - 1, Takes::one_file);
      // --method=1 is not --method with a value: the value would be lost.
      role.may_name = !role.existing_file && !written_file && attached_to(args[i]) == nullptr;
    }
  }

  // Applies each option to each argument after the program's name that names
  // it, with the values that follow. Throws at the first option refused.
  void apply(Target& target) {
    for (std::size_t i = 1; i < args_.size(); ++i) {
      if (!roles_[i].may_name) continue;
      for (const Option<Target>* option = begin_; option != end_; ++option) {
        if (!names_option(args_[i], option->name, option->whole_argument)) continue;
        const std::vector<std::string> values = values_after(args_, roles_, i, option->name, option->takes);
        const int row = static_cast<int>(option - begin_);
        if (roles_[i].option < 0) roles_[i].option = row;
        for (std::size_t k = 1; k <= values.size(); ++k) {
          if (roles_[i + k].value_of < 0) roles_[i + k].value_of = row;
        }
        option->apply(target, values, *this);
      }
    }
  }

  // Whether an argument after the program's name names the option.
  bool given(const char* name) const { return first_place(name) != 0; }

  // Where the first argument that names the option stands (0: nowhere).
  std::size_t first_place(const char* name) const {
    const std::vector<std::size_t> places = places_of(option_named(name));
    return places.empty() ? 0 : places.front();
  }

  // The values of every argument that names the option, one list after another.
  std::vector<std::string> values_everywhere(const char* name) const {
    const Option<Target>& option = option_named(name);
    std::vector<std::string> all;
    for (const std::size_t i : places_of(option)) {
      const std::vector<std::string> values = values_after(args_, roles_, i, option.name, option.takes);
      all.insert(all.end(), values.begin(), values.end());
    }
    return all;
  }

  // Where the arguments after the program's name that are neither an option
  // nor an option's value stand, in order.
  std::vector<std::size_t> not_taken() const {
    std::vector<std::size_t> places;
    for (std::size_t i = 1; i < args_.size(); ++i) {
      if (roles_[i].option < 0 && roles_[i].value_of < 0) places.push_back(i);
    }
    return places;
  }

  // Why no option took the argument at `at`, when every argument before it
  // was taken.
  std::string why_not_taken(std::size_t at) const {
    const std::string& argument = args_[at];
    if (const Option<Target>* option = attached_to(argument)) {
      if (option->takes == Takes::nothing) return std::string(option->name) + " takes no value";
      return std::string("write the value apart: ") + option->name + " " +
             argument.substr(std::strlen(option->name) + 1);
    }
    if (begins_with_dash(argument)) return "no option of that name";
    // Back past switches to the option or value that it follows.
    const Option<Target>* last_switch = nullptr;
    std::size_t before = at - 1;
    while (before > 0 && roles_[before].value_of < 0 && roles_[before].option >= 0 &&
           begin_[roles_[before].option].takes == Takes::nothing) {
      if (last_switch == nullptr) last_switch = &begin_[roles_[before].option];
      --before;
    }
    const ArgumentRole& role = roles_[before];
    for (const int row : {role.option, role.value_of}) {
      if (row >= 0 && takes_list(begin_[row].takes)) {
        return std::string("the list of ") + begin_[row].name + " ends at an argument that contains '-'";
      }
    }
    if (last_switch != nullptr) return std::string(last_switch->name) + " takes no value";
    if (role.value_of >= 0) return std::string(begin_[role.value_of].name) + " takes one value";
    return "no option comes before it";
  }

 private:
  static bool takes_list(Takes takes) { return takes == Takes::value_list || takes == Takes::file_list; }

  // Where the arguments after the program's name that name the option stand.
  std::vector<std::size_t> places_of(const Option<Target>& option) const {
    std::vector<std::size_t> places;
    for (std::size_t i = 1; i < args_.size(); ++i) {
      if (roles_[i].may_name && names_option(args_[i], option.name, option.whole_argument)) places.push_back(i);
    }
    return places;
  }

  bool names_one_that_takes(std::size_t i, Takes takes) const {
    if (i == 0 || !roles_[i].may_name) return false;
    for (const Option<Target>* option = begin_; option != end_; ++option) {
      if (option->takes == takes && names_option(args_[i], option->name, option->whole_argument)) return true;
    }
    return false;
  }

  // The option of an argument NAME=VALUE, if it is one.
  const Option<Target>* attached_to(const std::string& argument) const {
    for (const Option<Target>* option = begin_; option != end_; ++option) {
      if (value_attached(argument, option->name)) return option;
    }
    return nullptr;
  }

  const Option<Target>& option_named(const char* name) const {
    for (const Option<Target>* option = begin_; option != end_; ++option) {
      if (std::string(option->name) == name) return *option;
    }
    throw std::logic_error(std::string("no option ") + name + " in the table");
  }

  const Option<Target>* begin_;
  const Option<Target>* end_;
  const std::vector<std::string>& args_;
  std::vector<ArgumentRole> roles_;
};
