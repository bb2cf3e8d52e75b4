#include "io/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/bad_file.h"
#include "base/thread_cpu.h"
#include "version.h"

namespace {

// The removed variants reach the file in pieces of about this size.
constexpr std::size_t kChunk = std::size_t{1} << 16;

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

std::string escape_log_field(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      case '\\': escaped += "\\\\"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

RunLog::RunLog(const std::string& path)
    : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
  if (fd_ < 0) throw BadFile("ERROR! Fail to open file: " + path, std::strerror(errno));
}

RunLog::~RunLog() { close(fd_); }

void RunLog::write(const std::string& text) {
  if (broken_) throw BadFile("ERROR! Fail to write file: " + path_, failure_);
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    const ssize_t done = ::write(fd_, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      broken_ = true;
      failure_ = std::strerror(done < 0 ? errno : EIO);
      throw BadFile("ERROR! Fail to write file: " + path_, failure_);
    }
    data += done;
    size -= static_cast<std::size_t>(done);
    written_ += static_cast<std::uint64_t>(done);
  }
}

void RunLog::start(const std::vector<std::string>& arguments) {
  std::string command;
  for (std::size_t i = 0; i < arguments.size(); ++i) command += (i == 0 ? "" : " ") + quoted(arguments[i]);
  write("vantro run log\nversion\t" VANTRO_VERSION "\ncommand\t" + escape_log_field(command) + "\nstarted\t" +
        utc_time(std::time(nullptr)) + "\n");
}

void RunLog::record(std::string_view kind, const std::vector<std::string>& fields) {
  std::string line(kind);
  for (const std::string& field : fields) line += "\t" + escape_log_field(field);
  write(line + "\n");
}

std::vector<std::string> RunLog::file_fields(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return {std::string("not found: ") + std::strerror(errno)};
  return {"bytes=" + std::to_string(info.st_size), "modified=" + utc_time(info.st_mtime)};
}

void RunLog::thread_times() {
  if (ended_) return;
  const double main = this_thread_cpu_seconds();
  const std::vector<double> workers = ended_threads::take();
  const double all = process_cpu_seconds();
  double others = all - main;
  for (double worker : workers) others -= worker;
  // The clock's ticks may make the parts sum to a little more than the whole.
  if (others < 0) others = 0;
  const auto seconds = [all](double part, bool share) {
    char text[64];
    if (share) {
      std::snprintf(text, sizeof text, "seconds=%.3f\tshare=%.3f", part, all > 0 ? part / all : 0.0);
    } else {
      std::snprintf(text, sizeof text, "seconds=%.3f", part);
    }
    return std::string(text);
  };
  std::string text = "thread_cpu\tmain\t" + seconds(main, true) + "\n";
  for (std::size_t w = 0; w < workers.size(); ++w) {
    text += "thread_cpu\tworker " + std::to_string(w + 1) + "\t" + seconds(workers[w], true) + "\n";
  }
  text += "thread_cpu\tother threads\t" + seconds(others, true) + "\n";
  text += "thread_cpu\tall\t" + seconds(all, false) + "\n";
  write(text);
}

void RunLog::finish(const std::string& outcome) { write_end({outcome}); }

void RunLog::write_end(const std::vector<std::string>& fields) {
  std::string outcome;
  for (const std::string& field : fields) outcome += (outcome.empty() ? "" : "\t") + escape_log_field(field);
  if (ended_ && outcome == outcome_) return;
  if (!ended_) {
    std::string line;
    if (removed_) removed_->rewind();
    if (removed_ && removed_->get(line)) {
      std::string text = "removed\t" + removed_header_ + "\n";
      do {
        text += "removed\t" + line + "\n";
        if (text.size() >= kChunk) {
          write(text);
          text.clear();
        }
      } while (removed_->get(line));
      write(text);
    }
    removed_.reset();
  } else if (!broken_ && ftruncate(fd_, static_cast<off_t>(finished_at_)) == 0 &&
             lseek(fd_, static_cast<off_t>(finished_at_), SEEK_SET) == static_cast<off_t>(finished_at_)) {
    // The run went wrong after its end was written: that end is taken back.
    written_ = finished_at_;
  }
  finished_at_ = written_;
  ended_ = true;
  outcome_ = outcome;
  write("finished\t" + utc_time(std::time(nullptr)) + "\t" + outcome + "\n");
}

bool RunLog::fail(const std::string& message, const std::string& cause) noexcept {
  if (broken_) return true;  // its own failure is the run's error, told already
  try {
    std::vector<std::string> fields{"failed: " + message};
    if (!cause.empty()) fields.push_back("Cause: " + cause);
    write_end(fields);
  } catch (...) {
    return false;
  }
  return true;
}
