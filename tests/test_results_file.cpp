// ResultsFile: the target is replaced whole or not at all (commit, destruction,
// write errors, signals), keeps or gets the mode fopen would give, is written
// through symbolic links, and pipes and devices get exactly the committed bytes.
// Compressed as BGZF, it reads back with gzip and, indexed, region by region
// with tabix; its index comes and goes with it.
#include "io/results_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/bad_file.h"
#include "file_helpers.h"
#include "io/bgzf_packer.h"
#include "io/tabix_index.h"
#include "processors.h"
#include "run_helpers.h"

namespace {

using testsupport::FileSizeLimit;
using testsupport::read_file;
using testsupport::ScratchDir;
using testsupport::thrown_by;
using Packing = ResultsFile::Packing;

// Larger than the class's buffer, so that bytes reach the file before commit.
const std::string kBig(3u << 20, 'r');

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// After an unfinished run the folder holds the old file alone, as it was
// (`old`), or nothing at all (nullptr).
void expect_only_old_file(const ScratchDir& dir, const std::string& name, const char* old) {
  if (old != nullptr) {
    EXPECT_EQ(read_file(dir.file(name)), old);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{name});
  } else {
    EXPECT_TRUE(entries(dir.path()).empty());
  }
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string open_message(const std::string& target) { return "ERROR! Fail to open file: " + target; }
std::string write_message(const std::string& target) { return "ERROR! Fail to write file: " + target; }

// Runs `body` in a child process and waits for it: exit status 0 when it
// returns, 1 when it throws BadFile; -1 if the child could not be started.
int status_of_child(const std::function<void()>& body, const std::function<void(pid_t)>& meanwhile = {}) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    try {
      body();
    } catch (const BadFile&) {
      _exit(1);
    }
    _exit(0);
  }
  if (meanwhile) meanwhile(child);
  int status = -1;
  return waitpid(child, &status, 0) == child ? status : -1;
}

// Runs `body` in a child that takes `sig` at its default; the child is
// stopped by `sig`, from outside, once `body` calls the `stop_here` it is
// given (which then waits, with the files of `body` still open). The child's
// wait status: a child that outlived the signal exits with 4, not a hang.
int status_stopped_in(int sig, const std::function<void(const std::function<void()>& stop_here)>& body) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  return status_of_child(
      [&] {
        signal(sig, SIG_DFL);
        body([&] {
          if (::write(ready[1], "r", 1) != 1) _exit(3);
          for (int wait = 0; wait < 100; ++wait) usleep(100000);
          _exit(4);
        });
      },
      [&](pid_t child) {
        close(ready[1]);
        char byte;
        if (read(ready[0], &byte, 1) == 1) kill(child, sig);
        close(ready[0]);
      });
}

class UmaskSet {
 public:
  explicit UmaskSet(mode_t mask) : before_(umask(mask)) {}
  ~UmaskSet() { umask(before_); }

 private:
  mode_t before_;
};

// ---------------------------------------------------------------------------
// Regular files

TEST(ResultsFile, CommitReplacesTheOldFileWholeAndKeepsItsMode) {
  ScratchDir dir;
  std::string target = dir.write("out.txt", "old rows\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  int old_view = open(target.c_str(), O_RDONLY);
  ASSERT_GE(old_view, 0);
  {
    ResultsFile file(target);
    file.write("header \n");
    file.write(kBig.data(), kBig.size());
    // Until the commit the old file is whole and the rows sit beside it.
    EXPECT_EQ(read_file(target), "old rows\n");
    std::vector<std::string> names = entries(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1].rfind("out.txt.tmp", 0), 0u) << names[1];
    EXPECT_EQ(names[1].size(), std::string("out.txt.tmp").size() + 6) << names[1];
    file.commit();
  }
  EXPECT_EQ(read_file(target), "header \n" + kBig);
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.txt"});
  // A rename, not a rewrite: whoever had the old file open still reads it.
  char seen[32] = {};
  EXPECT_EQ(read(old_view, seen, sizeof seen), 9);
  EXPECT_STREQ(seen, "old rows\n");
  close(old_view);
}

TEST(ResultsFile, NewFileGetsTheModeOfTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{0}, mode_t{0222}}) {
    SCOPED_TRACE(mask);
    ScratchDir dir;
    std::string target = dir.file("new.txt");
    {
      UmaskSet set(mask);
      ResultsFile file(target);
      file.write("rows\n");
      file.commit();
    }
    EXPECT_EQ(mode_of(target), 0666u & ~mask);
    EXPECT_EQ(read_file(target), "rows\n");
  }
}

TEST(ResultsFile, SymbolicLinkIsWrittenThroughAndStaysALink) {
  struct Case {
    const char* name;
    bool file_exists;
    std::vector<std::pair<std::string, std::string>> links;  // link name, its text
  };
  const Case cases[] = {
      {"link to a file", true, {{"link.txt", "data/real.txt"}}},
      {"dangling link", false, {{"link.txt", "data/real.txt"}}},
      {"chain of links, relative to each link", true, {{"data/hop.txt", "real.txt"}, {"link.txt", "data/hop.txt"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("data").c_str(), 0755), 0);
    if (c.file_exists) dir.write("data/real.txt", "old\n");
    for (const auto& [name, text] : c.links) ASSERT_EQ(symlink(text.c_str(), dir.file(name).c_str()), 0);
    std::string target = dir.file("link.txt");
    {
      ResultsFile file(target);
      file.write("new\n");
      // The temporary file lies beside the file the links lead to.
      std::vector<std::string> beside = entries(dir.file("data"));
      EXPECT_EQ(std::count_if(beside.begin(), beside.end(),
                              [](const std::string& n) { return n.rfind("real.txt.tmp", 0) == 0; }),
                1);
      file.commit();
    }
    EXPECT_EQ(read_file(dir.file("data/real.txt")), "new\n");
    for (const auto& [name, text] : c.links) {
      struct stat st {};
      ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
      EXPECT_EQ(std::filesystem::read_symlink(dir.file(name)).string(), text);
    }
    std::vector<std::string> beside = entries(dir.file("data"));
    EXPECT_EQ(std::count_if(beside.begin(), beside.end(),
                            [](const std::string& n) { return n.find(".tmp") != std::string::npos; }),
              0);
  }
}

TEST(ResultsFile, UncommittedFileLeavesTheOldOneAndNoTemporary) {
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "existing target" : "new target");
    ScratchDir dir;
    std::string target = dir.file("out.txt");
    if (exists) dir.write("out.txt", "old\n");
    {
      ResultsFile file(target);
      file.write(kBig.data(), kBig.size());
      file.write("tail");
    }
    expect_only_old_file(dir, "out.txt", exists ? "old\n" : nullptr);
  }
}

TEST(ResultsFile, RestartForgetsWhatWasWritten) {
  // Whether the first bytes were still buffered or already in the file:
  // written at once, or in pieces smaller than the buffer that reach the
  // file as it fills.
  const std::string piece(300u << 10, 'p');
  const std::vector<std::vector<std::string>> firsts = {{"first rows\n"}, {kBig}, std::vector<std::string>(5, piece)};
  for (const std::vector<std::string>& first : firsts) {
    SCOPED_TRACE(std::to_string(first.size()) + " pieces of " + std::to_string(first[0].size()) + " bytes");
    ScratchDir dir;
    std::string target = dir.write("out.txt", "old\n");
    {
      ResultsFile file(target);
      for (const std::string& text : first) file.write(text);
      file.restart();
      file.write("header \n");
      file.restart();
      file.write("again \n");
      file.commit();
    }
    EXPECT_EQ(read_file(target), "again \n");
  }
}

// ---------------------------------------------------------------------------
// Refusals and write errors

TEST(ResultsFile, UnwritableTargetIsRefusedWithTheReason) {
  ScratchDir dir;
  dir.write("plain", "x");
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  struct Case {
    std::string target;
    int error;
  };
  const Case cases[] = {
      {dir.file("missing/out.txt"), ENOENT},
      {dir.file("plain/out.txt"), ENOTDIR},
      {dir.file("folder"), EISDIR},
      {dir.file("folder/"), EISDIR},
      {"", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    BadFile e = thrown_by([&] { ResultsFile file(c.target); });
    EXPECT_EQ(e.message, open_message(c.target));
    EXPECT_EQ(e.cause, std::strerror(c.error));
  }
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"folder", "plain"}));
  EXPECT_TRUE(entries(dir.file("folder")).empty());
}

TEST(ResultsFile, ReadOnlyFileIsRefusedNotReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  ScratchDir dir;
  std::string target = dir.write("out.txt", "old\n");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  BadFile e = thrown_by([&] { ResultsFile file(target); });
  EXPECT_EQ(e.message, open_message(target));
  EXPECT_EQ(e.cause, std::strerror(EACCES));
  EXPECT_EQ(read_file(target), "old\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.txt"});
}

// Where no temporary file can be made beside it, the target is written in
// place, at the commit: until then an earlier file is as it was.
TEST(ResultsFile, TargetWithoutRoomForATemporaryIsWrittenInPlace) {
  // A name that fits, but not with the temporary file's suffix.
  const std::string long_name(250, 'n');
  const std::string old = "old rows that are longer\n";
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "existing target" : "new target");
    ScratchDir dir;
    std::string target = dir.file(long_name);
    if (exists) {
      dir.write(long_name, old);
      ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    }
    {
      UmaskSet set(022);
      ResultsFile file(target);
      file.write("first\n");
      file.restart();
      file.write("rows\n");
      file.write(kBig.data(), kBig.size());
      EXPECT_EQ(read_file(target), exists ? old : "");
      file.commit();
    }
    EXPECT_EQ(read_file(target), "rows\n" + kBig);
    EXPECT_EQ(mode_of(target), exists ? 0600u : 0644u);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{long_name});
  }
}

TEST(ResultsFile, ReadOnlyFolderStillTakesAWritableFileInPlace) {
  if (geteuid() == 0) GTEST_SKIP() << "root may create files in any folder";
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0755), 0);
  std::string target = dir.write("locked/out.txt", "old\n");
  ASSERT_EQ(chmod(dir.file("locked").c_str(), 0555), 0);
  {
    ResultsFile file(target);
    file.write("rows\n");
    file.commit();
  }
  EXPECT_EQ(read_file(target), "rows\n");
  BadFile e = thrown_by([&] { ResultsFile file(dir.file("locked/new.txt")); });
  EXPECT_EQ(e.message, open_message(dir.file("locked/new.txt")));
  EXPECT_EQ(e.cause, std::strerror(EACCES));
  chmod(dir.file("locked").c_str(), 0755);
  EXPECT_EQ(entries(dir.file("locked")), std::vector<std::string>{"out.txt"});
}

// In a sticky folder such as /tmp only a file's owner may rename over it, even
// when the file is writable by all; another user's file is written in place.
TEST(ResultsFile, OthersFileInAStickyFolderIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string folder = dir.file("shared");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
  std::string target = dir.write("shared/out.txt", "old\n");
  ASSERT_EQ(chmod(target.c_str(), 0666), 0);
  int status = status_of_child([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    ResultsFile file(target);
    file.write("rows\n");
    file.commit();
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(target), "rows\n");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(entries(folder), std::vector<std::string>{"out.txt"});
}

TEST(ResultsFile, WriteFailureLeavesNoTemporaryAndNoPartialTarget) {
  struct Case {
    const char* name;
    std::string file_name;
    bool exists;
    const char* after;  // the target afterwards; nullptr: absent
  };
  const std::string long_name(250, 'n');
  const Case cases[] = {
      {"existing target", "out.txt", true, "old\n"},
      {"new target", "out.txt", false, nullptr},
      // Written in place at the commit: a run that fails before leaves it as it was.
      {"target written in place", long_name, true, "old\n"},
      {"new target written in place", long_name, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string target = dir.file(c.file_name);
    if (c.exists) dir.write(c.file_name, "old\n");
    BadFile e = thrown_by([&] {
      FileSizeLimit limit(1u << 20);
      ResultsFile file(target);
      file.write("header \n");
      file.write(kBig.data(), kBig.size());
      file.commit();
    });
    EXPECT_EQ(e.message, write_message(target));
    EXPECT_EQ(e.cause, std::strerror(EFBIG));
    expect_only_old_file(dir, c.file_name, c.after);
  }
}

// The rows reach a target written in place only at the commit; if they
// cannot all reach it, it is emptied (or, made by the run, removed) rather
// than left with part of them.
TEST(ResultsFile, TargetWrittenInPlaceIsNeverLeftHalfWritten) {
  const std::string long_name(250, 'n');
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "existing target" : "new target");
    ScratchDir dir;
    std::string target = dir.file(long_name);
    if (exists) dir.write(long_name, "old\n");
    BadFile e = thrown_by([&] {
      ResultsFile file(target);
      file.write(kBig.data(), kBig.size());
      FileSizeLimit limit(1u << 20);
      file.commit();
    });
    EXPECT_EQ(e.message, write_message(target));
    EXPECT_EQ(e.cause, std::strerror(EFBIG));
    expect_only_old_file(dir, long_name, exists ? "" : nullptr);
  }
}

TEST(ResultsFile, FullDeviceReportsTheWriteErrorAtCommit) {
  ResultsFile file("/dev/full");
  file.write("rows\n");
  BadFile e = thrown_by([&] { file.commit(); });
  EXPECT_EQ(e.message, write_message("/dev/full"));
  EXPECT_EQ(e.cause, std::strerror(ENOSPC));
}

// ---------------------------------------------------------------------------
// Pipes and names of open files

TEST(ResultsFile, PipeReceivesExactlyTheCommittedBytes) {
  ScratchDir dir;
  struct Pipe {
    std::string target;
    int read_end;
    int extra_write_end;  // closed once the file has opened its own
  };
  std::vector<std::pair<std::string, std::function<Pipe()>>> kinds = {
      {"named pipe",
       [&] {
         std::string fifo = dir.file("fifo");
         EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         return Pipe{fifo, open(fifo.c_str(), O_RDONLY | O_NONBLOCK), -1};
       }},
      {"descriptor of a pipe",
       [&] {
         int ends[2];
         EXPECT_EQ(pipe2(ends, O_NONBLOCK), 0);
         return Pipe{"/proc/self/fd/" + std::to_string(ends[1]), ends[0], ends[1]};
       }},
  };
  for (auto& [name, make] : kinds) {
    SCOPED_TRACE(name);
    Pipe pipe = make();
    ASSERT_GE(pipe.read_end, 0);
    std::string received;
    std::atomic<std::size_t> bytes_received{0};
    {
      // Joined after the file is gone, whatever happens: then the pipe has no writer left.
      std::thread reader;
      struct Joiner {
        std::thread& thread;
        ~Joiner() {
          if (thread.joinable()) thread.join();
        }
      } joiner{reader};
      ResultsFile file(pipe.target);
      if (pipe.extra_write_end >= 0) close(pipe.extra_write_end);
      fcntl(pipe.read_end, F_SETFL, 0);
      reader = std::thread([&] {
        char chunk[65536];
        ssize_t got;
        while ((got = read(pipe.read_end, chunk, sizeof chunk)) > 0) {
          received.append(chunk, static_cast<std::size_t>(got));
          bytes_received += static_cast<std::size_t>(got);
        }
      });
      file.write("taken back\n");
      file.write(kBig.data(), kBig.size());
      file.restart();
      file.write("header \n");
      file.write(kBig.data(), kBig.size());
      // Nothing reaches the pipe before the commit: a restart could not take it back.
      EXPECT_EQ(bytes_received.load(), 0u);
      file.commit();
    }
    close(pipe.read_end);
    EXPECT_TRUE(received == "header \n" + kBig) << received.size() << " bytes received";
  }
}

// /dev/stdout and /proc/self/fd/N name a file another program opened (the
// shell's "> out.txt"): it is written in place, never replaced by rename.
TEST(ResultsFile, NameOfAnOpenFileIsWrittenInPlace) {
  ScratchDir dir;
  std::string path = dir.write("captured.txt", "earlier text\n");
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  {
    ResultsFile file("/proc/self/fd/" + std::to_string(fd));
    file.write("rows\n");
    file.commit();
  }
  struct stat by_name {
  }, by_fd{};
  ASSERT_EQ(stat(path.c_str(), &by_name), 0);
  ASSERT_EQ(fstat(fd, &by_fd), 0);
  EXPECT_EQ(by_name.st_ino, by_fd.st_ino);
  EXPECT_EQ(read_file(path), "rows\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"captured.txt"});
  close(fd);
}

// ---------------------------------------------------------------------------
// BGZF and its tabix index

const std::string kHeader = "chromosome\tbase_pair_location\teffect_allele\tp_value\n";
const std::string kOrderCause = "rows out of chromosome and position order";
std::string index_message(const std::string& target) { return "ERROR! Fail to index file: " + target; }

// Sorted results: chromosome 1 runs over many BGZF blocks and more than the
// class's buffer; chromosome 2 has two rows at one position.
struct SortedResults {
  std::vector<std::string> rows;  // each ending with its newline
  std::string text() const {
    std::string all = kHeader;
    for (const std::string& row : rows) all += row;
    return all;
  }
  // The rows of `chromosome` from `from` to `to` (both included), as tabix prints them.
  std::vector<std::string> within(const std::string& chromosome, long from, long to) const {
    std::vector<std::string> found;
    for (const std::string& row : rows) {
      std::size_t tab = row.find('\t');
      long position = std::strtol(row.c_str() + tab + 1, nullptr, 10);
      if (row.compare(0, tab, chromosome) == 0 && tab == chromosome.size() && position >= from && position <= to) {
        found.push_back(row.substr(0, row.size() - 1));
      }
    }
    return found;
  }
};

SortedResults sorted_results() {
  SortedResults results;
  auto add = [&](const std::string& chromosome, long position, const char* allele) {
    results.rows.push_back(chromosome + "\t" + std::to_string(position) + "\t" + allele + "\t" +
                           std::to_string(position % 997 + 1) + "e-3\n");
  };
  for (long position = 10; position <= 700000; position += 10) add("1", position, "A");
  for (long position : {200, 200, 300}) add("2", position, "C");
  for (long position : {5, 1000}) add("10", position, "G");
  for (long position : {100, 300, 301}) add("X", position, "T");
  return results;
}

// The rows tabix gives for `region` of `path`, through the index beside it.
std::vector<std::string> tabix_rows(const std::string& path, const std::string& region) {
  std::vector<std::string> rows;
  htsFile* data = hts_open(path.c_str(), "r");
  tbx_t* index = data != nullptr ? tbx_index_load(path.c_str()) : nullptr;
  if (index == nullptr) {
    ADD_FAILURE() << "no readable file and index: " << path;
    if (data != nullptr) hts_close(data);
    return rows;
  }
  // A chromosome the index does not know gives no iterator, and no rows.
  hts_itr_t* rows_of_region = tbx_itr_querys(index, region.c_str());
  kstring_t line = KS_INITIALIZE;
  while (rows_of_region != nullptr && tbx_itr_next(data, index, rows_of_region, &line) >= 0) {
    rows.emplace_back(line.s, line.l);
  }
  ks_free(&line);
  if (rows_of_region != nullptr) tbx_itr_destroy(rows_of_region);
  tbx_destroy(index);
  hts_close(data);
  return rows;
}

// What a gzip reader makes of the file.
std::string gunzip(const std::string& path) {
  std::string text;
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return "(cannot open " + path + ")";
  char chunk[65536];
  int got;
  while ((got = gzread(in, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
  if (got < 0) text += "(gzip error)";
  gzclose(in);
  return text;
}

// BGZF blocks ending with the end-of-file block, as bgzip writes them (a gzip
// reader alone would take plain text too).
bool is_whole_bgzf(const std::string& path) {
  BGZF* in = bgzf_open(path.c_str(), "r");
  if (in == nullptr) return false;
  bool whole = bgzf_compression(in) == bgzf && bgzf_check_EOF(in) == 1;
  bgzf_close(in);
  return whole;
}

// Text that hardly compresses, for a file that must outgrow a size limit.
std::string noise(std::size_t size) {
  std::string text(size, ' ');
  std::uint32_t state = 12345;
  for (char& c : text) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>('!' + (state >> 24) % 94);
  }
  return text;
}

std::vector<std::string> data_and_index(const std::string& name) { return {name, name + ".tbi"}; }

// Commits `text` to `target` with its index, as an earlier run would have.
void commit_indexed(const std::string& target, const std::string& text) {
  ResultsFile file(target, Packing::bgzf_indexed);
  file.write(text);
  file.commit();
}

// The index beside `target` is byte for byte the one tabix builds for the
// file: a .tbi, or a .csi where tabix cannot build a .tbi.
void expect_tabix_index(const ScratchDir& dir, const std::string& target) {
  const std::string copy = dir.file("copy.tsv.gz");
  for (const char* suffix : {"", ".tbi", ".csi"}) std::filesystem::remove(copy + suffix);
  std::filesystem::copy_file(target, copy);
  const tbx_conf_t columns = {TBX_GENERIC, 1, 2, 2, '#', 1};
  // tabix's own try at a .tbi may fail, as it should: quietly.
  const htsLogLevel level = hts_get_log_level();
  hts_set_log_level(HTS_LOG_OFF);
  const bool csi = tbx_index_build(copy.c_str(), 0, &columns) != 0;
  const bool built = !csi || tbx_index_build(copy.c_str(), 14, &columns) == 0;
  hts_set_log_level(level);
  ASSERT_TRUE(built) << "tabix cannot index the file";
  const std::string suffix = csi ? ".csi" : ".tbi";
  EXPECT_TRUE(std::filesystem::exists(target + suffix)) << "no " << suffix;
  EXPECT_TRUE(read_file(target + suffix) == read_file(copy + suffix)) << "not tabix's index";
}

// An earlier run's indexed results in a scratch folder, to be found as they
// were after a run that did not finish.
class EarlierResults {
 public:
  explicit EarlierResults(const ScratchDir& dir) : dir_(dir), target_(dir.file("results.tsv.gz")) {
    commit_indexed(target_, kHeader + "1\t100\tA\t0.5\n");
    data_ = read_file(target_);
    index_ = read_file(target_ + ".tbi");
  }
  const std::string& target() const { return target_; }
  const std::string& data() const { return data_; }
  void expect_as_they_were() const {
    EXPECT_EQ(entries(dir_.path()), data_and_index("results.tsv.gz"));
    EXPECT_EQ(read_file(target_), data_);
    EXPECT_EQ(read_file(target_ + ".tbi"), index_);
  }

 private:
  const ScratchDir& dir_;
  std::string target_, data_, index_;
};

TEST(ResultsFileBgzf, IndexedFileGivesExactlyTheRowsOfEachRegion) {
  const SortedResults results = sorted_results();
  const std::string text = results.text();
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  struct Writing {
    const char* name;
    std::function<void(ResultsFile&)> write;
  };
  const Writing writings[] = {
      {"a row at a time",
       [&](ResultsFile& file) {
         file.write(kHeader);
         for (const std::string& row : results.rows) file.write(row);
       }},
      {"all in one write, beyond the buffer", [&](ResultsFile& file) { file.write(text); }},
  };
  struct Region {
    std::string chromosome;
    long from, to;
    std::size_t rows;
  };
  const Region regions[] = {
      {"1", 150, 250, 11},      {"1", 199995, 200015, 2}, {"1", 1, 800000, 70000},
      {"1", 700001, 800000, 0}, {"2", 200, 200, 2},       {"10", 1, 999, 1},
      {"X", 300, 301, 2},       {"X", 302, 1000, 0},      {"MT", 1, 1000000, 0},
  };
  // Blocks compressed on the caller's thread, on one thread beside it that
  // the caller helps once it is behind, on fewer threads than a buffer's
  // blocks, and on more: the file and its index are the same bytes.
  std::string one_thread_data, one_thread_index;
  for (const Writing& writing : writings) {
    for (std::size_t threads : {0, 1, 2, 7}) {
      SCOPED_TRACE(std::string(writing.name) + ", threads " + std::to_string(threads));
      ScratchDir dir;
      std::string target = dir.file("results.tsv.gz");
      {
        ResultsFile file(target, Packing::bgzf_indexed, threads);
        EXPECT_TRUE(file.indexed());
        writing.write(file);
        file.commit();
      }
      EXPECT_EQ(entries(dir.path()), data_and_index("results.tsv.gz"));
      EXPECT_TRUE(is_whole_bgzf(target));
      std::string unpacked = gunzip(target);
      EXPECT_TRUE(unpacked == text) << unpacked.size() << " bytes instead of " << text.size();
      if (one_thread_data.empty()) {
        one_thread_data = read_file(target);
        one_thread_index = read_file(target + ".tbi");
      } else {
        EXPECT_TRUE(read_file(target) == one_thread_data) << "not the one-thread file";
        EXPECT_TRUE(read_file(target + ".tbi") == one_thread_index) << "not the one-thread index";
      }
      for (const Region& r : regions) {
        std::string region = r.chromosome + ":" + std::to_string(r.from) + "-" + std::to_string(r.to);
        SCOPED_TRACE(region);
        std::vector<std::string> expected = results.within(r.chromosome, r.from, r.to);
        ASSERT_EQ(expected.size(), r.rows);
        EXPECT_EQ(tabix_rows(target, region), expected);
      }
    }
  }
}

TEST(ResultsFileBgzf, IndexReplacesTheOldOneAndTakesTheFileMode) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> rows;  // of 1:1-1000
  };
  const Case cases[] = {
      {"one row", kHeader + "1\t100\tA\t0.5\n", {"1\t100\tA\t0.5"}},
      {"header only", kHeader, {}},
      {"last line without a newline", kHeader + "1\t100\tA\t0.5", {"1\t100\tA\t0.5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string target = dir.file("results.tsv.gz");
    commit_indexed(target, kHeader + "1\t200\tG\t0.1\n3\t100\tT\t0.2\n");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    {
      UmaskSet set(022);
      commit_indexed(target, c.text);
    }
    EXPECT_EQ(entries(dir.path()), data_and_index("results.tsv.gz"));
    EXPECT_EQ(gunzip(target), c.text);
    EXPECT_EQ(tabix_rows(target, "1:1-1000"), c.rows);
    EXPECT_TRUE(tabix_rows(target, "3:1-1000").empty());
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(mode_of(target + ".tbi"), 0640u);
  }
}

TEST(ResultsFileBgzf, RestartLeavesAWholeFileOfTheLaterTextOnly) {
  // Whether the first text was still buffered or already compressed into the file.
  // A row without a position taken back is no reason to refuse the index.
  const std::string taken_back = kHeader + "1\tNA\tA\tfirst\n";
  // Blocks of the first text may still be under way on other threads; the
  // index of its rows, built as they went, is forgotten with them.
  for (const std::string& first :
       {taken_back, taken_back + kBig, taken_back + noise(3u << 20), kHeader + "1\t100\tA\t" + kBig}) {
    for (std::size_t threads : {0, 3}) {
      SCOPED_TRACE(std::to_string(first.size()) + " bytes, threads " + std::to_string(threads));
      ScratchDir dir;
      std::string target = dir.file("results.tsv.gz");
      {
        ResultsFile file(target, Packing::bgzf_indexed, threads);
        file.write(first);
        file.restart();
        file.write(kHeader + "1\t200\tA\tagain\n");
        file.commit();
      }
      EXPECT_TRUE(is_whole_bgzf(target));
      EXPECT_EQ(gunzip(target), kHeader + "1\t200\tA\tagain\n");
      EXPECT_EQ(tabix_rows(target, "1:1-1000"), std::vector<std::string>{"1\t200\tA\tagain"});
      expect_tabix_index(dir, target);
    }
  }
}

TEST(ResultsFileBgzf, UncommittedFileLeavesTheOldFileAndIndexAsTheyWere) {
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "existing target" : "new target");
    ScratchDir dir;
    std::unique_ptr<EarlierResults> earlier;
    if (exists) earlier = std::make_unique<EarlierResults>(dir);
    {
      ResultsFile file(dir.file("results.tsv.gz"), Packing::bgzf_indexed);
      file.write(kHeader);
      file.write(noise(3u << 20));
    }
    if (exists) {
      earlier->expect_as_they_were();
    } else {
      EXPECT_TRUE(entries(dir.path()).empty());
    }
  }
}

// Rows that a tabix query would miss or stop at: the commit fails and leaves
// the earlier file and index, and nothing of its own.
TEST(ResultsFileBgzf, RowsThatCannotBeIndexedFailTheCommit) {
  struct Case {
    const char* name;
    std::string rows;
    std::string cause;
  };
  const Case cases[] = {
      {"position going back", "1\t200\tA\t0.1\n1\t100\tC\t0.2\n", kOrderCause},
      {"chromosome coming back", "1\t100\tA\t0.1\n2\t100\tC\t0.2\n1\t300\tG\t0.3\n", kOrderCause},
      {"position not a number", "1\t100\tA\t0.1\n1\tNA\tC\t0.2\n1\t300\tG\t0.3\n", "no position on line 3"},
      {"row without a position", "1\t100\tA\t0.1\n1\n1\t300\tG\t0.3\n", "no position on line 3"},
      {"empty position", "1\t100\tA\t0.1\n1\t\tC\n", "no position on line 3"},
      {"empty line", "\n1\t100\tA\t0.1\n", "no position on line 2"},
      {"comment line among the rows", "1\t100\tA\t0.1\n#note\n1\t300\tG\t0.3\n", "no position on line 3"},
      {"last line without a position or newline", "1\t100\tA\t0.1\n2", "no position on line 3"},
      {"position beyond a .csi", "1\t100\tA\t0.1\n1\t5000000000\tC\t0.2\n",
       "a position beyond 4294967296, the last a .csi index holds"},
      // Whichever comes first, as htslib tells a .tbi's failure and then a .csi's.
      {"beyond a .tbi, then going back", "1\t600000000\tA\t0.1\n1\t100\tC\t0.2\n", kOrderCause},
      {"going back, then beyond a .csi", "1\t200\tA\t0.1\n1\t100\tC\t0.2\n1\t5000000000\tG\t0.3\n", kOrderCause},
      {"beyond a .csi, then going back", "1\t200\tA\t0.1\n1\t5000000000\tC\t0.2\n1\t100\tG\t0.3\n",
       "a position beyond 4294967296, the last a .csi index holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    EarlierResults earlier(dir);
    testing::internal::CaptureStderr();
    BadFile e = thrown_by([&] { commit_indexed(earlier.target(), kHeader + c.rows); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the message says it all
    EXPECT_EQ(e.message, index_message(earlier.target()));
    EXPECT_EQ(e.cause, c.cause);
    earlier.expect_as_they_were();
  }
}

// The first line after the header whose column 2 does not start with a
// digit, a last line without its newline included (0: none), told straight
// from the whole text.
unsigned long long line_without_position_in(const std::string& text) {
  unsigned long long line = 0;
  for (std::size_t from = 0; from < text.size(); ++line) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    const std::size_t tab = text.find('\t', from);
    const bool has_position = tab < end && tab + 1 < end && text[tab + 1] >= '0' && text[tab + 1] <= '9';
    if (line > 0 && !has_position) return line + 1;
    from = end + 1;
  }
  return 0;
}

// The text reaches the check a block at a time, cut anywhere: a line cut in
// two is judged as a whole, and so is every line after it.
TEST(ResultsFileBgzf, RowCheckFindsTheSameLineWhereverTheTextIsCut) {
  std::string rows;
  for (int i = 1; i <= 300; ++i) rows += "1\t" + std::to_string(100 * i) + "\tA\t0.5\n";
  const std::vector<std::string> texts = {
      "",
      kHeader,
      kHeader + rows,
      kHeader + rows + "1\tNA\tC\t0.2\n" + rows,
      kHeader + rows + "1\n" + rows,
      kHeader + rows + "\n" + rows,
      kHeader + rows + "#note\n" + rows,
      kHeader + rows + "\t7\tC\t0.2\n" + "1\t\n" + rows,
      kHeader + rows + "2",
      kHeader + rows + "2\t",
      kHeader + rows + "2\t9",
      "header without a newline",
  };
  for (const std::string& text : texts) {
    const unsigned long long expected = line_without_position_in(text);
    for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}, text.size() + 1}) {
      SCOPED_TRACE(text.substr(0, 40) + "... in pieces of " + std::to_string(cut));
      RowPositionCheck check;
      // What a restart leaves behind is forgotten.
      check.check("h\nbad\n", 6);
      check.restart();
      for (std::size_t from = 0; from < text.size(); from += cut) {
        check.check(text.data() + from, std::min(cut, text.size() - from));
      }
      EXPECT_EQ(check.line_without_position(), expected);
    }
  }
}

TEST(ResultsFileBgzf, IndexThatCannotBeWrittenFailsTheCommit) {
  ScratchDir dir;
  std::string target = dir.file("results.tsv.gz");
  commit_indexed(target, kHeader + "1\t100\tA\t0.5\n");
  std::string old_data = read_file(target);
  ASSERT_EQ(unlink((target + ".tbi").c_str()), 0);
  ASSERT_EQ(mkdir((target + ".tbi").c_str(), 0755), 0);  // not a name an index can take
  ASSERT_EQ(mkdir((target + ".tbi/inside").c_str(), 0755), 0);
  BadFile e = thrown_by([&] { commit_indexed(target, kHeader + "1\t200\tA\t0.5\n"); });
  EXPECT_EQ(e.message, index_message(target));
  EXPECT_EQ(e.cause, std::strerror(EISDIR));
  EXPECT_EQ(entries(dir.path()), data_and_index("results.tsv.gz"));
  EXPECT_EQ(read_file(target), old_data);
}

// The old index goes before the data is replaced, the new one after: a data
// file that cannot be replaced is left without an index, never with one made
// for other rows.
TEST(ResultsFileBgzf, TargetThatCannotBeReplacedGetsNoNewIndex) {
  ScratchDir dir;
  std::string target = dir.file("results.tsv.gz");
  commit_indexed(target, kHeader + "1\t100\tA\t0.5\n");
  BadFile e = thrown_by([&] {
    ResultsFile file(target, Packing::bgzf_indexed);
    file.write(kHeader + "1\t200\tA\t0.5\n");
    // Another program puts a folder in the file's place before the commit.
    ASSERT_EQ(unlink(target.c_str()), 0);
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    file.commit();
  });
  EXPECT_EQ(e.message, write_message(target));
  EXPECT_EQ(e.cause, std::strerror(EISDIR));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"results.tsv.gz"});
}

// Compressed without an index, or where no index can go beside the file.
TEST(ResultsFileBgzf, FileWithoutAnIndexIsWholeBgzfAlone) {
  struct Case {
    const char* name;
    std::string file_name;
    Packing packing;
  };
  const Case cases[] = {
      {"compressed only", "top.tsv.gz", Packing::bgzf},
      {"written in place", std::string(246, 'n') + ".gz", Packing::bgzf_indexed},
  };
  const std::string text = kHeader + "1\t300\tA\t0.5\n1\t100\tC\t0.2\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string target = dir.file(c.file_name);
    {
      ResultsFile file(target, c.packing);
      EXPECT_FALSE(file.indexed());
      file.write("taken back\n");
      file.restart();
      file.write(text);
      file.commit();
    }
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{c.file_name});
    EXPECT_TRUE(is_whole_bgzf(target));
    EXPECT_EQ(gunzip(target), text);
  }
}

TEST(ResultsFileBgzf, PipeReceivesWholeBgzfOfTheCommittedText) {
  ScratchDir dir;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string received;
  std::thread reader([&] {
    char chunk[65536];
    ssize_t got;
    while ((got = read(ends[0], chunk, sizeof chunk)) > 0) received.append(chunk, static_cast<std::size_t>(got));
  });
  {
    ResultsFile file("/proc/self/fd/" + std::to_string(ends[1]), Packing::bgzf_indexed);
    EXPECT_FALSE(file.indexed());
    file.write(kBig);
    file.restart();
    file.write(kHeader + kBig);
    file.commit();
  }
  close(ends[1]);
  reader.join();
  close(ends[0]);
  std::string copy = dir.write("received.gz", received);
  EXPECT_TRUE(is_whole_bgzf(copy));
  EXPECT_TRUE(gunzip(copy) == kHeader + kBig);
}

TEST(ResultsFileBgzf, WriteFailureKeepsItsMessageAndLeavesNothing) {
  ScratchDir dir;
  std::string target = dir.file("results.tsv.gz");
  BadFile e = thrown_by([&] {
    FileSizeLimit limit(1u << 20);
    ResultsFile file(target, Packing::bgzf_indexed);
    file.write(kHeader);
    file.write(noise(3u << 20));
    file.commit();
  });
  EXPECT_EQ(e.message, write_message(target));
  EXPECT_EQ(e.cause, std::strerror(EFBIG));
  EXPECT_TRUE(entries(dir.path()).empty());

  ResultsFile full("/dev/full", Packing::bgzf);
  full.write(kHeader);
  e = thrown_by([&] { full.commit(); });
  EXPECT_EQ(e.message, write_message("/dev/full"));
  EXPECT_EQ(e.cause, std::strerror(ENOSPC));
}

// Positions beyond 2^29 do not fit a .tbi: such a file gets a .csi, as
// `tabix --csi` builds it, and whichever index an earlier file had goes.
TEST(ResultsFileBgzf, IndexIsACsiWherePositionsLieBeyondATbi) {
  const std::string small = kHeader + "1\t100\tA\t0.1\n2\t300\tC\t0.2\n";
  const std::string large = kHeader + "1\t100\tA\t0.1\n1\t536870913\tC\t0.2\n1\t4000000000\tG\t0.3\n";
  struct Case {
    const char* name;
    std::string earlier, text, suffix, region;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"large positions after small",
       small,
       large,
       ".csi",
       "1:536870000-4000000000",
       {"1\t536870913\tC\t0.2", "1\t4000000000\tG\t0.3"}},
      {"small positions after large", large, small, ".tbi", "1:1-1000", {"1\t100\tA\t0.1"}},
      {"a .tbi's last position",
       small,
       kHeader + "1\t536870912\tC\t0.2\n",
       ".tbi",
       "1:536870912-536870912",
       {"1\t536870912\tC\t0.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string target = dir.file("results.tsv.gz");
    commit_indexed(target, c.earlier);
    commit_indexed(target, c.text);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"results.tsv.gz", "results.tsv.gz" + c.suffix}));
    EXPECT_EQ(gunzip(target), c.text);
    EXPECT_EQ(tabix_rows(target, c.region), c.rows);
  }
}

// The threads of this process, as the system lists them.
std::size_t own_threads() {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) n += task.exists() ? 1 : 0;
  return n;
}

// What zlib's gzip reader makes of one member, checking its CRC-32 and
// length; "(bad member)" where it refuses it or the member has bytes left.
std::string inflate_member(const char* bytes, std::size_t size) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + 15) != Z_OK) return "(bad member)";
  std::string text(BgzfBlock::kMaxText + 1, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = reinterpret_cast<Bytef*>(&text[0]);
  stream.avail_out = static_cast<uInt>(text.size());
  const int status = inflate(&stream, Z_FINISH);
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  text.resize(text.size() - stream.avail_out);
  inflateEnd(&stream);
  return whole ? text : "(bad member)";
}

// Each block is one gzip member holding exactly its text, its CRC-32 and
// length right and its own size in the "BC" field, whatever the text: one
// byte, a block of results, one repeated byte, a full block of text that
// does not compress (which must still fit), and the same object reused from
// a larger text to a smaller one.
TEST(ResultsFileBgzf, EachBlockIsAGzipMemberOfExactlyItsText) {
  std::string rows;
  for (int i = 0; rows.size() + 40 < BgzfBlock::kMaxText; ++i) {
    rows += "1\t" + std::to_string(1000 + 37 * i) + "\tA\tG\t0." + std::to_string(i % 9973) + "\t0.0" +
            std::to_string(i % 97) + "\t" + std::to_string(i % 11) + "e-0" + std::to_string(i % 8) + "\n";
  }
  const std::vector<std::string> texts = {"x", rows, std::string(BgzfBlock::kMaxText, 'A'), noise(BgzfBlock::kMaxText),
                                          rows.substr(0, 1000)};
  BgzfBlock block;
  for (const std::string& text : texts) {
    ASSERT_TRUE(block.compress(text.data(), text.size())) << text.size() << " bytes";
    ASSERT_GE(block.size(), 28u);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(block.bytes());
    EXPECT_EQ(b[16] + 256u * b[17] + 1, block.size()) << "the block's size in its header";
    EXPECT_TRUE(inflate_member(block.bytes(), block.size()) == text) << text.size() << " bytes";
    // A block's bytes follow from its text alone, not from what the
    // object compressed before: every thread count writes the same file.
    BgzfBlock fresh;
    ASSERT_TRUE(fresh.compress(text.data(), text.size()));
    EXPECT_TRUE(std::string(fresh.bytes(), fresh.size()) == std::string(block.bytes(), block.size()))
        << text.size() << " bytes: not what a fresh block makes of them";
  }
  // Results text compresses: at most a third of its size, as bgzip's would be.
  ASSERT_TRUE(block.compress(rows.data(), rows.size()));
  EXPECT_LT(3 * block.size(), rows.size());
  // A text longer than a block is refused.
  const std::string too_long(BgzfBlock::kMaxText + 1, 'A');
  EXPECT_FALSE(block.compress(too_long.data(), too_long.size()));
}

// The compressing threads start with the first block (a run holds none while
// it writes nothing), as many as asked for. Blocks given faster than the pool
// takes them are compressed by the caller beyond the pool's share, and all
// come back in the order given, each the block this thread would make.
TEST(ResultsFileBgzf, CompressorsStartWithTheFirstBlockAndBlocksComeBackInOrder) {
  const std::size_t before = own_threads();
  BgzfPacker packer(2);
  EXPECT_EQ(packer.threads(), 0u);
  EXPECT_EQ(own_threads(), before);
  std::vector<std::string> texts;
  while (!packer.full()) {
    texts.push_back(noise(BgzfBlock::kMaxText - texts.size()));
    packer.add(texts.back().data(), texts.back().size());
    if (texts.size() == 1) {
      EXPECT_EQ(packer.threads(), 2u);
      // A sanitizer's runtime may start a thread of its own with the first.
      EXPECT_GE(own_threads(), before + 2);
    }
  }
  ASSERT_GT(texts.size(), 2u);
  for (const std::string& text : texts) {
    const BgzfPacker::Packed* packed = packer.next(true);
    ASSERT_NE(packed, nullptr);
    ASSERT_TRUE(packed->ok);
    EXPECT_TRUE(std::string(packed->text.begin(), packed->text.end()) == text) << "another block's text";
    BgzfBlock here;
    ASSERT_TRUE(here.compress(text.data(), text.size()));
    EXPECT_TRUE(std::string(packed->block.bytes(), packed->block.size()) == std::string(here.bytes(), here.size()));
  }
  EXPECT_EQ(packer.next(true), nullptr);
  // Without threads the caller compresses, and none is started.
  const std::size_t with_pool = own_threads();
  BgzfPacker alone(0);
  alone.add(texts[0].data(), texts[0].size());
  EXPECT_EQ(alone.threads(), 0u);
  EXPECT_EQ(own_threads(), with_pool);
  ASSERT_NE(alone.next(true), nullptr);
}

// The index, built as the blocks are written, is byte for byte the one
// tabix builds by reading the file: at block ends, on rows that span two
// blocks, around comment lines, at a last line without its newline, on
// either kind of index; and where a row's position is one tabix reads its
// own way (a leading 0 is octal to it), the file's own reading gives it.
TEST(ResultsFileBgzf, IndexIsTheOneTabixBuildsForTheFile) {
  // Rows of `row_size` bytes each, so that a row ends at the last byte of
  // the first block, or a row's name or position runs across it; each in a
  // 16 kb window of its own, so that the index holds where every row starts.
  auto rows_to = [](std::size_t row_size, std::size_t rows, const std::string& chromosome) {
    std::string text = kHeader;
    const std::size_t fill = row_size - chromosome.size() - 14;  // positions of 9 digits
    for (std::size_t i = 1; i <= rows; ++i) {
      text += chromosome + "\t" + std::to_string(100000000 + 20000 * i) + "\t" + std::string(fill, 'a') + "\t1\n";
    }
    return text;
  };
  const std::size_t block = 0xff00;
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"nothing", ""},
      {"the header alone", kHeader},
      {"a header without its newline", kHeader.substr(0, kHeader.size() - 1)},
      {"one row", kHeader + "1\t100\tA\t0.5\n"},
      {"a last row without its newline", kHeader + "1\t100\tA\t0.5\n2\t5\tC\t0.1"},
      {"a last row of a position alone", kHeader + "1\t100\tA\t0.5\n2\t5"},
      {"comments before, among and after the rows",
       kHeader + "#1\t1\tc\n1\t100\tA\t0.5\n#x\t2\tc\n1\t200\tA\t0.5\n#last\t1"},
      {"many chromosomes, one with no name",
       kHeader + "\t10\tA\t1\n1\t10\tA\t1\n10\t3\tA\t1\nX\t9\tA\t1\nchrY\t1\tA\t1\n"},
      {"positions beyond a .tbi", kHeader + "1\t100\tA\t0.1\n1\t536870913\tC\t0.2\n2\t4000000000\tG\t0.3\n"},
      {"a .tbi's last position", kHeader + "1\t536870912\tC\t0.2\n"},
      {"rows across many blocks", sorted_results().text()},
      {"leading zeros", kHeader + "1\t010\tA\t1\n1\t9\tA\t1\n"},
      {"carriage returns", kHeader + "1\t100\r\n1\t200\tA\r\n"},
  };
  // Rows of each length from 40 to 60 bytes put a different byte of a row
  // at the first block's end: among them a row's last, name and position.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  bool row_ends_block = false;
  for (std::size_t row_size = 40; row_size <= 60; ++row_size) {
    all.push_back({"rows of one length", rows_to(row_size, 3 * block / row_size, "chr10")});
    row_ends_block = row_ends_block || (block - kHeader.size()) % row_size == 0;
  }
  ASSERT_TRUE(row_ends_block);
  for (const Case& c : all) {
    for (std::size_t threads : {0, 3}) {
      SCOPED_TRACE(std::string(c.name) + " (" + std::to_string(c.text.size()) + " bytes), threads " +
                   std::to_string(threads));
      ScratchDir dir;
      const std::string target = dir.file("results.tsv.gz");
      {
        ResultsFile file(target, Packing::bgzf_indexed, threads);
        file.write(c.text);
        file.commit();
      }
      expect_tabix_index(dir, target);
      EXPECT_EQ(gunzip(target), c.text);
    }
  }
}

// Any index of an earlier file goes when a BGZF file takes its place, also
// one that is not indexed (a top-K report) and one written in place.
TEST(ResultsFileBgzf, EarlierIndexesGoWithTheEarlierFile) {
  const std::string long_name = std::string(246, 'n') + ".gz";
  struct Case {
    const char* name;
    std::string file_name;
  };
  const Case cases[] = {{"replaced", "top.tsv.gz"}, {"written in place", long_name}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string target = dir.write(c.file_name, "earlier rows\n");
    dir.write(c.file_name + ".tbi", "earlier index");
    dir.write(c.file_name + ".csi", "earlier index");
    {
      ResultsFile file(target, Packing::bgzf);
      file.write(kHeader);
      // Until the commit the earlier file keeps its indexes.
      EXPECT_EQ(read_file(target + ".tbi"), "earlier index");
      file.commit();
    }
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{c.file_name});
    EXPECT_EQ(gunzip(target), kHeader);
  }
}

// tabix looks for the index beside the name it is given: a results file
// named through a symbolic link gets its index beside the link, and the file
// the link leads to loses any index of its earlier rows.
TEST(ResultsFileBgzf, IndexOfAFileNamedThroughALinkIsBesideTheLink) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("data").c_str(), 0755), 0);
  commit_indexed(dir.file("data/real.tsv.gz"), kHeader + "1\t100\tA\t0.1\n");
  ASSERT_EQ(symlink("data/real.tsv.gz", dir.file("link.tsv.gz").c_str()), 0);
  const std::string text = kHeader + "1\t200\tG\t0.2\n";
  commit_indexed(dir.file("link.tsv.gz"), text);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"data", "link.tsv.gz", "link.tsv.gz.tbi"}));
  EXPECT_EQ(entries(dir.file("data")), std::vector<std::string>{"real.tsv.gz"});
  EXPECT_EQ(gunzip(dir.file("data/real.tsv.gz")), text);
  EXPECT_EQ(tabix_rows(dir.file("link.tsv.gz"), "1:1-1000"), std::vector<std::string>{"1\t200\tG\t0.2"});
}

// Whether a process waits for an flock(2) lock on the file with this inode,
// as /proc/locks tells it ("N: -> FLOCK ADVISORY WRITE PID MAJ:MIN:INODE ...").
bool someone_waits_for(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string file = ":" + std::to_string(inode) + " ";
  while (std::getline(locks, line)) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(file) != std::string::npos) return true;
  }
  return false;
}

// Two runs replacing one indexed file take turns: while another holds the
// lock on NAME.lock (as `flock NAME.lock` would), a commit waits; then it
// puts its data and its own index in place, whatever the other did
// meanwhile, and leaves no lock file behind.
TEST(ResultsFileBgzf, ReplacementWaitsForTheLockAndLeavesAMatchingPair) {
  ScratchDir dir;
  EarlierResults earlier(dir);
  const std::string target = earlier.target();
  const int lock = open((target + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  struct stat lock_file {};
  ASSERT_EQ(fstat(lock, &lock_file), 0);
  const std::string text = kHeader + "1\t200\tG\t0.2\n";
  std::atomic<bool> committed{false};
  std::thread run([&] {
    commit_indexed(target, text);
    committed = true;
  });
  while (!committed && !someone_waits_for(lock_file.st_ino)) usleep(1000);
  EXPECT_FALSE(committed) << "the commit did not wait for the lock";
  EXPECT_EQ(tabix_rows(target, "1:1-1000"), std::vector<std::string>{"1\t100\tA\t0.5"});
  // Meanwhile another run puts a pair of its own in place.
  ASSERT_EQ(mkdir(dir.file("other").c_str(), 0755), 0);
  commit_indexed(dir.file("other/results.tsv.gz"), kHeader + "1\t300\tT\t0.3\n2\t5\tC\t0.4\n");
  ASSERT_EQ(rename(dir.file("other/results.tsv.gz").c_str(), target.c_str()), 0);
  ASSERT_EQ(rename(dir.file("other/results.tsv.gz.tbi").c_str(), (target + ".tbi").c_str()), 0);
  ASSERT_EQ(flock(lock, LOCK_UN), 0);
  close(lock);
  run.join();
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"other", "results.tsv.gz", "results.tsv.gz.tbi"}));
  EXPECT_EQ(gunzip(target), text);
  EXPECT_EQ(tabix_rows(target, "1:1-1000"), std::vector<std::string>{"1\t200\tG\t0.2"});
  EXPECT_TRUE(tabix_rows(target, "2:1-1000").empty());
}

// A step that must succeed before the results replace the target (the run
// log's end): taken once the file and its index are complete, and when it
// throws the target and its index stay as they were.
TEST(ResultsFileBgzf, StepBeforeReplacingComesLastAndCanStopTheReplacement) {
  for (bool step_fails : {false, true}) {
    SCOPED_TRACE(step_fails ? "the step fails" : "the step succeeds");
    ScratchDir dir;
    EarlierResults earlier(dir);
    std::vector<std::string> seen;
    auto commit = [&] {
      ResultsFile file(earlier.target(), Packing::bgzf_indexed);
      file.before_replacing([&] {
        seen = entries(dir.path());
        if (step_fails) throw BadFile("ERROR! Fail to write file: run.log", "No space left on device");
      });
      file.write(kHeader + "1\t200\tG\t0.2\n");
      file.commit();
    };
    if (step_fails) {
      BadFile e = thrown_by(commit);
      EXPECT_EQ(e.message, "ERROR! Fail to write file: run.log");
      earlier.expect_as_they_were();
    } else {
      commit();
      EXPECT_EQ(tabix_rows(earlier.target(), "1:1-1000"), std::vector<std::string>{"1\t200\tG\t0.2"});
    }
    // When the step is taken, the new data and index are complete beside the earlier pair.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].rfind("results.tsv.gz.tmp", 0), 0u) << seen[2];
    EXPECT_EQ(seen[3].rfind("results.tsv.gz.tmp", 0), 0u) << seen[3];
  }
}

// ---------------------------------------------------------------------------
// Signals

// A child writes rows and is then stopped by `sig`, from outside.
TEST(ResultsFileSignals, InterruptedRunLeavesTheOldFileAndNoTemporary) {
  // A name too long for a temporary file's suffix: the target is written in
  // place at the commit, and one the run made is removed.
  for (const std::string& name : {std::string("out.txt"), std::string(250, 'n')}) {
    for (int sig : {SIGINT, SIGTERM}) {
      for (bool exists : {true, false}) {
        SCOPED_TRACE(std::string(strsignal(sig)) + (exists ? ", existing target " : ", new target ") +
                     name.substr(0, 8));
        ScratchDir dir;
        std::string target = dir.file(name);
        if (exists) dir.write(name, "old\n");
        const int status = status_stopped_in(sig, [&](const std::function<void()>& stop_here) {
          ResultsFile file(target);
          file.write(kBig.data(), kBig.size());
          stop_here();
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        expect_only_old_file(dir, name, exists ? "old\n" : nullptr);
      }
    }
  }
}

// Two files written at once (the results and the QC table), one beside an
// earlier file and one new, one in a temporary file and one in place: a
// signal takes back both, and the handlers come back only once both are done.
TEST(ResultsFileSignals, InterruptedRunTakesBackEveryFileItWrites) {
  for (const std::string& second : {std::string("qc.tsv"), std::string(250, 'q')}) {
    SCOPED_TRACE(second.substr(0, 8));
    ScratchDir dir;
    dir.write("results.txt", "old\n");
    const int status = status_stopped_in(SIGTERM, [&](const std::function<void()>& stop_here) {
      {
        // Taken and given back before: its place is free again.
        ResultsFile before(dir.file("before.txt"));
      }
      ResultsFile results(dir.file("results.txt"));
      ResultsFile table(dir.file(second));
      results.write(kBig.data(), kBig.size());
      table.write(kBig.data(), kBig.size());
      stop_here();
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    expect_only_old_file(dir, "results.txt", "old\n");
  }
  // The handler stays while one of the two is still open.
  struct sigaction before {};
  sigaction(SIGTERM, nullptr, &before);
  ScratchDir dir;
  {
    ResultsFile results(dir.file("results.txt"));
    {
      ResultsFile table(dir.file("qc.tsv"));
      table.commit();
    }
    struct sigaction during {};
    sigaction(SIGTERM, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// Stopped while the index is being built, the run leaves the earlier file
// and index, and neither the temporary file nor its index.
TEST(ResultsFileSignals, RunStoppedWhileIndexingLeavesTheOldFileAndIndex) {
  // Enough rows for indexing to take a while.
  std::string rows = kHeader;
  for (long position = 1; position <= 2000000; ++position) rows += "1\t" + std::to_string(position) + "\tA\t0.5\n";
  // On a loaded machine the watcher may not be scheduled while the index is
  // being written; such a try shows nothing and is made again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    ScratchDir dir;
    EarlierResults earlier(dir);
    bool seen = false;
    int status = status_of_child(
        [&] {
          signal(SIGTERM, SIG_DFL);
          commit_indexed(earlier.target(), rows);
          for (int wait = 0; wait < 100; ++wait) usleep(100000);
          _exit(4);
        },
        [&](pid_t child) {
          // The index of the temporary file appears as indexing starts.
          siginfo_t ended{};
          while (!seen && waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                 ended.si_pid == 0) {
            for (const std::string& name : entries(dir.path())) {
              seen = seen || (name.rfind("results.tsv.gz.tmp", 0) == 0 && name.size() > 4 &&
                              name.compare(name.size() - 4, 4, ".tbi") == 0);
            }
            // Once the pair is in place without the watcher having seen the
            // index, this try is lost.
            if (!seen && read_file(earlier.target()) != earlier.data()) break;
          }
          kill(child, SIGTERM);
        });
    if (!seen) continue;
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // A signal that comes once the pair is being put in place waits until both
    // are: then the new data and its own index stand, and nothing else.
    if (read_file(earlier.target()) != earlier.data()) {
      ScratchDir reference;
      const std::string expected = reference.file("results.tsv.gz");
      commit_indexed(expected, rows);
      EXPECT_EQ(entries(dir.path()), data_and_index("results.tsv.gz"));
      EXPECT_EQ(read_file(earlier.target()), read_file(expected));
      EXPECT_EQ(read_file(earlier.target() + ".tbi"), read_file(expected + ".tbi"));
      return;
    }
    earlier.expect_as_they_were();
    return;
  }
  FAIL() << "the child ended before indexing, in every try";
}

// A run started in the background of a script has SIGINT ignored; it must stay so.
TEST(ResultsFileSignals, IgnoredSignalStaysIgnored) {
  ScratchDir dir;
  std::string target = dir.file("out.txt");
  int status = status_of_child([&] {
    signal(SIGINT, SIG_IGN);
    ResultsFile file(target);
    file.write("rows\n");
    raise(SIGINT);
    file.commit();
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(target), "rows\n");
}

void own_handler(int) {}

TEST(ResultsFileSignals, PreviousHandlersComeBackAfterCommitAndAfterDestruction) {
  ScratchDir dir;
  struct sigaction own {
  }, before_int{}, before_term{};
  own.sa_handler = own_handler;
  sigemptyset(&own.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &own, &before_term), 0);
  sigaction(SIGINT, nullptr, &before_int);
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "destruction");
    {
      ResultsFile file(dir.file("out.txt"));
      struct sigaction during {};
      sigaction(SIGTERM, nullptr, &during);
      EXPECT_NE(during.sa_handler, own_handler);  // the clean-up is in place
      if (commit) file.commit();
    }
    struct sigaction after_int {
    }, after_term{};
    sigaction(SIGINT, nullptr, &after_int);
    sigaction(SIGTERM, nullptr, &after_term);
    EXPECT_EQ(after_term.sa_handler, own_handler);
    EXPECT_EQ(after_int.sa_handler, before_int.sa_handler);
  }
  sigaction(SIGTERM, &before_term, nullptr);
}

}  // namespace
