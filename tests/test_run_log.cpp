// RunLog: every text escaped so that no name or message splits a field or
// forges a record; a write that fails, at any record or at the end, fails
// with the file named and the system's reason; a failed run's end carries its
// cause and takes back an end written before the failure.
#include "io/run_log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/bad_file.h"
#include "file_helpers.h"
#include "run_helpers.h"
#include "version.h"

namespace {

// Records of removed variants, spooled as the run spools them.
std::unique_ptr<SpoolFile> spooled(const std::vector<std::string>& records) {
  auto spool = std::make_unique<SpoolFile>();
  for (const std::string& record : records) spool->put(record);
  return spool;
}

using testsupport::FileSizeLimit;
using testsupport::read_file;
using testsupport::ScratchDir;
using testsupport::thrown_by;

// The log with its times (2024-01-31T12:00:00Z) masked, as TIME.
std::string masked(const std::string& text) {
  const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
  auto time_at = [&](std::size_t at) {
    if (at + shape.size() > text.size()) return false;
    for (std::size_t k = 0; k < shape.size(); ++k) {
      const char c = text[at + k];
      if (shape[k] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[k]) return false;
    }
    return true;
  };
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (time_at(at)) {
      out += "TIME";
      at += shape.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

TEST(RunLog, EveryTextIsEscapedAndEveryFieldStaysOneField) {
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain", "study1.txt", "study1.txt"},
      {"tab", "a\tb.txt", "a\\tb.txt"},
      {"newline", "a\nfinished\tTIME\tdone", "a\\nfinished\\tTIME\\tdone"},
      {"backslash", "C:\\data\\n.txt", "C:\\\\data\\\\n.txt"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_log_field(c.text), c.written);
    ScratchDir dir;
    const std::string path = dir.file("run.log");
    {
      RunLog log(path);
      log.start({"vantro", "--cohort", c.text});
      log.record("input", {"1", c.text, "bytes=3"});
      log.removed(spooled({escape_log_field(c.text) + "\t.\t100"}));
      log.finish(c.text);
    }
    // A shell gives the argument back from the command as written, once unescaped.
    const std::string argument = c.written == c.text && !c.text.empty() ? c.text : "'" + c.written + "'";
    EXPECT_EQ(masked(read_file(path)), "vantro run log\nversion\t" VANTRO_VERSION "\ncommand\tvantro --cohort " +
                                           argument + "\nstarted\tTIME\ninput\t1\t" + c.written +
                                           "\tbytes=3\nremoved\trsid\tchromosome\tposition\tcohort\talleles\treference"
                                           "\treason\nremoved\t" +
                                           c.written + "\t.\t100\nfinished\tTIME\t" + c.written + "\n");
  }
}

TEST(RunLog, FailedRunEndsWithItsMessageAndCause) {
  struct Case {
    const char* name;
    std::string cause;
    std::string end;
  };
  const Case cases[] = {
      {"with a cause", "No such file or directory",
       "failed: ERROR! Fail to open file: a\\tb.txt\tCause: No such file or directory"},
      {"without a cause", "", "failed: ERROR! Fail to open file: a\\tb.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.file("run.log");
    {
      RunLog log(path);
      log.start({"vantro"});
      EXPECT_TRUE(log.fail("ERROR! Fail to open file: a\tb.txt", c.cause));
    }
    const std::string text = masked(read_file(path));
    EXPECT_EQ(text.substr(text.rfind("finished")), "finished\tTIME\t" + c.end + "\n");
  }
}

// The end is written before the results take their place; a failure after it
// (the rename) takes that end back, keeping the records before it.
TEST(RunLog, FailureAfterTheEndReplacesTheEnd) {
  ScratchDir dir;
  const std::string path = dir.file("run.log");
  {
    RunLog log(path);
    log.start({"vantro"});
    log.removed(spooled({"rs1\t.\t100"}));
    log.finish("done");
    log.finish("done");  // the end once only
    EXPECT_TRUE(log.fail("ERROR! Fail to write file: out.txt", "Read-only file system"));
  }
  EXPECT_EQ(masked(read_file(path)),
            "vantro run log\nversion\t" VANTRO_VERSION
            "\ncommand\tvantro\nstarted\tTIME\n"
            "removed\trsid\tchromosome\tposition\tcohort\talleles\treference\treason\nremoved\trs1\t.\t100\n"
            "finished\tTIME\tfailed: ERROR! Fail to write file: out.txt\tCause: Read-only file system\n");
}

// The log cut off at each record in turn, and at its end: the record that
// does not fit fails with the file named and the reason, and so does every
// record after it; a failed run's end then adds no error of its own.
TEST(RunLog, WriteFailureAtAnyRecordFailsWithTheReason) {
  ScratchDir dir;
  const std::string path = dir.file("run.log");
  const std::vector<std::function<void(RunLog&)>> records = {
      [](RunLog& log) {
        log.start({"vantro", "--cohort", "a.txt"});
      },
      [](RunLog& log) {
        log.record("input", {"1", "a.txt"});
      },
      [](RunLog& log) { log.record("union", {"7"}); },
      [](RunLog& log) { log.finish("done"); },
  };
  // The size of the whole log, and where each record ends.
  std::vector<std::size_t> ends;
  {
    RunLog log(path);
    log.removed(spooled({"rs1\t.\t100"}));
    for (const auto& write : records) {
      write(log);
      ends.push_back(read_file(path).size());
    }
  }
  for (std::size_t cut = 0; cut < records.size(); ++cut) {
    SCOPED_TRACE("cut in record " + std::to_string(cut + 1));
    const std::size_t limit = ends[cut] - 1;
    FileSizeLimit size_limit(limit);
    RunLog log(path);
    log.removed(spooled({"rs1\t.\t100"}));
    for (std::size_t k = 0; k < cut; ++k) records[k](log);
    for (std::size_t k = cut; k < records.size(); ++k) {
      BadFile e = thrown_by([&] { records[k](log); });
      EXPECT_EQ(e.message, "ERROR! Fail to write file: " + path);
      EXPECT_EQ(e.cause, std::strerror(EFBIG));
    }
    EXPECT_TRUE(log.fail("ERROR! Fail to write file: " + path, std::strerror(EFBIG)));
    EXPECT_EQ(read_file(path).size(), limit);
  }
}

// A log whole until the failure of the run that cannot take its end: the
// run's error stands, and the log's failure is there to be told.
TEST(RunLog, FailedRunsEndThatCannotBeWrittenIsReported) {
  ScratchDir dir;
  const std::string path = dir.file("run.log");
  std::size_t started = 0;
  {
    RunLog log(path);
    log.start({"vantro"});
    started = read_file(path).size();
  }
  FileSizeLimit size_limit(started + 10);
  RunLog log(path);
  log.start({"vantro"});
  EXPECT_FALSE(log.fail("ERROR! Fail to open file: missing.txt", "No such file or directory"));
  EXPECT_EQ(log.failure(), std::strerror(EFBIG));
}

TEST(RunLog, LogThatCannotBeOpenedOrWrittenIsRefused) {
  ScratchDir dir;
  BadFile e = thrown_by([&] { RunLog log(dir.file("missing/run.log")); });
  EXPECT_EQ(e.message, "ERROR! Fail to open file: " + dir.file("missing/run.log"));
  EXPECT_EQ(e.cause, std::strerror(ENOENT));

  RunLog full("/dev/full");
  e = thrown_by([&] { full.start({"vantro"}); });
  EXPECT_EQ(e.message, "ERROR! Fail to write file: /dev/full");
  EXPECT_EQ(e.cause, std::strerror(ENOSPC));
}

}  // namespace
