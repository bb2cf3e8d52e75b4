// ProgressLine: on a terminal a line with the share read, the rows and the
// time is drawn and cleared at the end; elsewhere nothing is written and no
// thread runs. The line's text for sizes, shares and an unknown total.
#include "io/progress.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

namespace {

int thread_count() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// Reads what is there, waiting up to `patience` for the first byte.
std::string read_available(int fd, std::chrono::milliseconds patience) {
  std::string text;
  pollfd wait{fd, POLLIN, 0};
  int timeout = static_cast<int>(patience.count());
  while (poll(&wait, 1, timeout) > 0 && (wait.revents & POLLIN)) {
    char chunk[4096];
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    timeout = 50;
  }
  return text;
}

TEST(ProgressLine, TextShowsShareOfTheInputRowsAndSeconds) {
  struct Case {
    std::uint64_t total;
    ProgressLine::Sample sample;
    std::uint64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {1300000000, {546000000, 4200000}, 12, "Reading: 42.0% of 1.3 GB, 4200000 rows, 12 s"},
      {1000, {0, 0}, 0, "Reading: 0.0% of 1.0 kB, 0 rows, 0 s"},
      {999, {998, 7}, 3, "Reading: 99.8% of 999 B, 7 rows, 3 s"},
      // Rounded down: 100.0% only once everything is read.
      {100000, {99999, 1}, 1, "Reading: 99.9% of 100.0 kB, 1 rows, 1 s"},
      {999950, {999950, 1}, 1, "Reading: 100.0% of 1.0 MB, 1 rows, 1 s"},
      // Counts that run past the total (a file grown since) stop at 100%.
      {2500000, {3000000, 9}, 61, "Reading: 100.0% of 2.5 MB, 9 rows, 61 s"},
      {0, {0, 5}, 2, "Reading: 5 rows, 2 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressLine::format(c.total, c.sample, c.seconds), c.text);
}

TEST(ProgressLine, TerminalGetsALineThatFinishClears) {
  int master = -1, terminal = -1;
  ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  termios raw{};
  tcgetattr(terminal, &raw);
  cfmakeraw(&raw);
  tcsetattr(terminal, TCSANOW, &raw);
  std::atomic<int> samples{0};
  {
    ProgressLine progress(
        2000,
        [&] {
          ++samples;
          return ProgressLine::Sample{500, 1234};
        },
        terminal);
    std::string drawn = read_available(master, std::chrono::seconds(10));
    EXPECT_EQ(drawn.rfind("\rReading: 25.0% of 2.0 kB, 1234 rows, ", 0), 0u) << drawn;
    EXPECT_NE(drawn.find(" s\033[K"), std::string::npos) << drawn;
    EXPECT_GT(samples.load(), 0);
    progress.finish();
    std::string rest = read_available(master, std::chrono::milliseconds(200));
    std::string all = drawn + rest;
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all.substr(all.size() - 4), "\r\033[K") << all;
    // Finished: nothing more is drawn, not even by the destructor.
    int after = samples.load();
    progress.finish();
    EXPECT_EQ(read_available(master, std::chrono::milliseconds(400)), "");
    EXPECT_EQ(samples.load(), after);
  }
  EXPECT_EQ(read_available(master, std::chrono::milliseconds(50)), "");
  close(master);
  close(terminal);
}

TEST(ProgressLine, NoTerminalNoThreadNoOutput) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
  std::atomic<int> samples{0};
  int threads_before = thread_count();
  {
    ProgressLine progress(
        2000,
        [&] {
          ++samples;
          return ProgressLine::Sample{500, 1234};
        },
        ends[1]);
    EXPECT_EQ(thread_count(), threads_before);
    progress.finish();
  }
  char byte;
  EXPECT_EQ(read(ends[0], &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(samples.load(), 0);
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
