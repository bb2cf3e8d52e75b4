#include "io/run_log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/bad_file.h"
#include "version.h"

namespace {

std::string utc_time(std::time_t t) {
  char text[32];
  std::tm parts;
  gmtime_r(&t, &parts);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// An argument as a shell would need it to give it back.
std::string quoted(const std::string& arg) {
  if (!arg.empty() &&
      arg.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_=+./:,@%") ==
          std::string::npos) {
    return arg;
  }
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

RunLog::RunLog(const std::string& path) : path_(path), out_(path, std::ios::trunc) {
  if (!out_) throw BadFile("ERROR! Fail to open file: " + path, std::strerror(errno));
}

void RunLog::start(const std::vector<std::string>& arguments, const std::vector<std::string>& inputs,
                   const std::string& results) {
  out_ << "vantro run log\n";
  out_ << "version\t" VANTRO_VERSION "\n";
  out_ << "command";
  for (std::size_t i = 0; i < arguments.size(); ++i) out_ << (i == 0 ? "\t" : " ") << quoted(arguments[i]);
  out_ << "\n";
  out_ << "started\t" << utc_time(std::time(nullptr)) << "\n";
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    struct stat info;
    out_ << "input\t" << k + 1 << "\t" << inputs[k];
    if (::stat(inputs[k].c_str(), &info) == 0) {
      out_ << "\tbytes=" << info.st_size << "\tmodified=" << utc_time(info.st_mtime);
    } else {
      out_ << "\tnot found: " << std::strerror(errno);
    }
    out_ << "\n";
  }
  out_ << "results\t" << results << "\n";
  out_.flush();
}

void RunLog::record(const std::string& text) {
  out_ << text << "\n";
  out_.flush();
}

void RunLog::finish(const std::string& outcome) {
  if (!removed_.empty()) {
    out_ << "removed\trsid\tchromosome\tposition\tcohort\talleles\treference\treason\n";
    for (const std::string& line : removed_) out_ << "removed\t" << line << "\n";
  }
  out_ << "finished\t" << utc_time(std::time(nullptr)) << "\t" << outcome << "\n";
  out_.flush();
}
