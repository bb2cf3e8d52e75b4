// The parameter echo: the layouts, the method, the selection and the output,
// as the run prints them before it starts.
#include "options/parameter.h"

#include <algorithm>
#include <sstream>

#include "read/layouts.h"

std::string parameter_echo(const Parameter& p) {
  std::ostringstream out;
  out << std::endl;
  // The banner is a fixed text, whatever the version (--version tells that).
  out << "         VANTRO v1.3 (beta)" << std::endl;
  out << "===================================" << std::endl;
  out << std::endl;
  // The layouts in use, each named once.
  std::string layouts;
  for (std::size_t k = 0; k < std::max<std::size_t>(1, p.cohorts.size()); ++k) {
    const std::string& name = p.format_of(k);
    const std::string echo = p.snptest_flag ? "SNPTEST" : name.empty() ? "Standard" : find_layout(name)->echo;
    if (layouts.find(echo) == std::string::npos) layouts += (layouts.empty() ? "" : ", ") + echo;
  }
  out << "==> " << layouts << " output used" << std::endl;
  out << "==> Method being used: " << traits_of(p.method).echo << std::endl;
  if (p.rsid_flag) {
    out << "==> Selected SNPs: ";
    for (const std::string& rsid : p.rsids) out << "        " << rsid << std::endl;
    out << std::endl;
  }
  if (p.interval_given) {
    out << "==> Selected Region:  [ " << p.interval[0] << " , " << p.interval[1] << " ]  " << std::endl;
    out << std::endl;
  }
  if (p.region) {
    out << "==> Selected Region: " << p.region->chromosome << ":" << p.region->start << "-" << p.region->end
        << std::endl;
    out << std::endl;
  }
  if (!p.estimates.save_file.empty()) {
    out << "==> Estimates written to: " << p.estimates.save_file << std::endl;
  } else {
    // A stretch of a sharded run writes its piece in place of the results.
    out << "==> OUTPUT: " << (p.output.piece_file.empty() ? p.output_file : p.output.piece_file) << std::endl;
  }
  if (!p.estimates.use_file.empty()) out << "==> Estimates taken from: " << p.estimates.use_file << std::endl;
  out << std::endl;
  return out.str();
}
