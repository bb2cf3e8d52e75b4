// Writes vantro's manual page and bash completion (MANUAL COMPLETION), as
// the build installs them.
#include <fstream>
#include <iostream>
#include <string>

#include "manual.h"
#include "version.h"

namespace {

bool write_file(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (out) return true;
  std::cerr << "vantro-manual: cannot write " << path << "\n";
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::cerr << "usage: vantro-manual MANUAL.1 COMPLETION\n";
    return 2;
  }
  const std::vector<OptionEntry> options = option_entries();
  const bool written = write_file(argv[1], manual_page(options, VANTRO_VERSION));
  return written && write_file(argv[2], bash_completion(options)) ? 0 : 1;
}
