// Command-line options as a table: each row names an option, says which values
// follow it and how they are applied. One walk over the arguments applies the
// table: the arguments in order and, where one argument names several
// options, the rows in the table's order.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

// What follows an option on the command line.
enum class Takes {
  nothing,
  one_value,   // the next argument, whatever it is
  value_list,  // the arguments up to the first that holds a "-"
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
};

// Whether `argument` names the option.
bool names_option(const std::string& argument, const char* name, bool whole_argument);

// The values that follow the argument at `at`, as `takes` says. Throws BadFile
// when a single value is missing.
std::vector<std::string> values_after(const std::vector<std::string>& args, std::size_t at, const char* name,
                                      Takes takes);

template <typename Target>
class OptionWalk {
 public:
  template <std::size_t N>
  OptionWalk(const Option<Target> (&table)[N], const std::vector<std::string>& args)
      : begin_(table), end_(table + N), args_(args), taken_(args.size(), false) {}

  // Applies each option to each argument after the program's name that names
  // it, with the values that follow. Throws at the first option refused.
  void apply(Target& target) {
    for (std::size_t i = 1; i < args_.size(); ++i) {
      for (const Option<Target>* option = begin_; option != end_; ++option) {
        if (!names_option(args_[i], option->name, option->whole_argument)) continue;
        const std::vector<std::string> values = values_after(args_, i, option->name, option->takes);
        for (std::size_t k = 0; k <= values.size(); ++k) taken_[i + k] = true;
        option->apply(target, values, *this);
      }
    }
  }

  // Whether an argument after the program's name names the option.
  bool given(const char* name) const { return !places_of(option_named(name)).empty(); }

  // The values of every argument that names the option, one list after another.
  std::vector<std::string> values_everywhere(const char* name) const {
    const Option<Target>& option = option_named(name);
    std::vector<std::string> all;
    for (const std::size_t i : places_of(option)) {
      const std::vector<std::string> values = values_after(args_, i, option.name, option.takes);
      all.insert(all.end(), values.begin(), values.end());
    }
    return all;
  }

  // The arguments after the program's name that are neither an option nor an
  // option's value, in order.
  std::vector<std::string> not_taken() const {
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < args_.size(); ++i) {
      if (!taken_[i]) rest.push_back(args_[i]);
    }
    return rest;
  }

 private:
  // Where the arguments after the program's name that name the option stand.
  std::vector<std::size_t> places_of(const Option<Target>& option) const {
    std::vector<std::size_t> places;
    for (std::size_t i = 1; i < args_.size(); ++i) {
      if (names_option(args_[i], option.name, option.whole_argument)) places.push_back(i);
    }
    return places;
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
  std::vector<bool> taken_;
};
