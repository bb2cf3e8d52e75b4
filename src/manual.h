// vantro's manual page and its bash completion, made by the build from the
// option table, so that no option is told by hand beside --help's text.
#pragma once

#include <string>
#include <vector>

#include "options/parameter.h"

// Text set for roff: a backslash printed as one, the dashes of an option's
// name as roff's minus sign (which man pages search and copy as "-"), and a
// line that would read as a request guarded.
std::string roff_text(const std::string& text);

// The page vantro.1 (man(7) macros) for these options, in their order.
// Throws std::logic_error for an option it has nothing to tell of.
std::string manual_page(const std::vector<OptionEntry>& options, const std::string& version);

// A bash completion of these options (and their files, layouts and methods).
std::string bash_completion(const std::vector<OptionEntry>& options);
