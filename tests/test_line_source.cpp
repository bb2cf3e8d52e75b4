// LineSource: gzgets framing (1,048,575-byte pieces, NUL cut), plain and gzip
// files alike, multi-member gzip and BGZF, trailing bytes, every read or
// decompression error reported with its cause, the bytes taken, and the
// memory a small file costs, for each gzip back end this build has.
#include "io/line_source.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/bad_file.h"

// Under AddressSanitizer malloc's statistics see nothing; its own count does.
#if defined(__SANITIZE_ADDRESS__)
#define LINE_SOURCE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LINE_SOURCE_TEST_ASAN 1
#endif
#endif
#ifdef LINE_SOURCE_TEST_ASAN
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();  // the ASan runtime's
#endif

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr std::size_t kMaxPiece = LineSource::kMaxPiece;

// ---------------------------------------------------------------------------
// Fixture data

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Deflates `data` with zlib: window_bits 31 gives a gzip member, -15 raw deflate.
std::string deflate_bytes(const std::string& data, int window_bits, int level = 1) {
  z_stream strm{};
  if (deflateInit2(&strm, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    ADD_FAILURE() << "deflateInit2";
    return {};
  }
  std::string out(deflateBound(&strm, static_cast<uLong>(data.size())) + 64, '\0');
  strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  strm.avail_in = static_cast<uInt>(data.size());
  strm.next_out = reinterpret_cast<Bytef*>(&out[0]);
  strm.avail_out = static_cast<uInt>(out.size());
  const int ret = deflate(&strm, Z_FINISH);
  EXPECT_EQ(ret, Z_STREAM_END);
  out.resize(strm.total_out);
  deflateEnd(&strm);
  return out;
}

std::string gzip_member(const std::string& data, int level = 1) { return deflate_bytes(data, 31, level); }

// Several gzip members, cut at the given offsets (an empty member included
// when two offsets are equal).
std::string gzip_members(const std::string& data, std::vector<std::size_t> cuts) {
  std::string out;
  std::size_t from = 0;
  cuts.push_back(data.size());
  for (std::size_t cut : cuts) {
    cut = std::min(cut, data.size());
    out += gzip_member(data.substr(from, cut - from));
    from = cut;
  }
  return out;
}

void put_le16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void put_le32(std::string& out, std::uint32_t v) {
  put_le16(out, v & 0xffff);
  put_le16(out, v >> 16);
}

// BGZF as bgzip writes it: members of at most 65,280 input bytes, each with
// the "BC" extra field holding the member size, then the 28-byte EOF member.
std::string bgzf_bytes(const std::string& data, std::size_t block = 65280) {
  std::string out;
  for (std::size_t from = 0; from < data.size(); from += block) {
    const std::string chunk = data.substr(from, block);
    const std::string body = deflate_bytes(chunk, -15);
    std::string header("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
    put_le16(header, static_cast<std::uint32_t>(header.size() + 2 + body.size() + 8 - 1));
    out += header;
    out += body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
    put_le32(out, static_cast<std::uint32_t>(crc));
    put_le32(out, static_cast<std::uint32_t>(chunk.size()));
  }
  out += std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0\x1b\0\x03\0\0\0\0\0\0\0\0\0", 28);
  return out;
}

// Text whose lines have lengths from 0 to a few thousand bytes, a few of them
// longer than a piece, CR before some line feeds, a NUL in some lines, and no
// line feed at the end.
const std::string& mixed_text(std::size_t approx_size, unsigned seed) {
  static std::map<std::pair<std::size_t, unsigned>, std::string> made;
  std::string& text = made[{approx_size, seed}];
  if (!text.empty()) return text;
  std::mt19937 rng(seed);
  const char alphabet[] = "ACGT0123456789.-e\t rs";
  while (text.size() < approx_size) {
    const unsigned kind = rng() % 1000;
    std::size_t length;
    if (kind == 0) {
      length = kMaxPiece - 1 + rng() % 3;  // around the piece size
    } else if (kind == 1) {
      length = 1500000 + rng() % 100000;
    } else if (kind < 50) {
      length = rng() % 5000;
    } else {
      length = 20 + rng() % 100;
    }
    const std::size_t start = text.size();
    for (std::size_t i = 0; i < length; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];
    // Now and then a NUL, in most of the long lines (which straddle buffers).
    if (length != 0 && (kind < 2 ? rng() % 4 != 0 : rng() % 300 == 0)) text[start + rng() % length] = '\0';
    if (rng() % 10 == 0) text += '\r';
    text += '\n';
  }
  text += "last line without a line feed";
  return text;
}

// ---------------------------------------------------------------------------
// Readers

// What the old reader saw: gzgets(file, buf, 1048576) per line, the buffer
// read as a C string.
Lines gzgets_lines(const fs::path& path) {
  Lines lines;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    ADD_FAILURE() << "gzopen " << path;
    return lines;
  }
  std::vector<char> buf(LineSource::kLineBufferSize);
  while (gzgets(file, buf.data(), static_cast<int>(buf.size())) != nullptr) lines.emplace_back(buf.data());
  gzclose(file);
  return lines;
}

// The framing rule written out plainly: the piece at `pos` runs up to and
// including a line feed, or kMaxPiece bytes; its line is cut at its first NUL.
// Advances `pos` past the piece.
std::string_view model_piece(const std::string& text, std::size_t& pos) {
  std::size_t length = 0;
  while (pos + length < text.size() && length < kMaxPiece) {
    ++length;
    if (text[pos + length - 1] == '\n') break;
  }
  std::string_view piece(text.data() + pos, length);
  pos += length;
  return piece.substr(0, piece.find('\0'));
}

Lines model_lines(const std::string& text) {
  Lines lines;
  std::size_t pos = 0;
  while (pos < text.size()) lines.emplace_back(model_piece(text, pos));
  return lines;
}

// Reads `path` and checks it line by line against the rule applied to `text`
// (no copies, for files of a million lines).
void expect_model_lines(const fs::path& path, GzipBackend backend, const std::string& text) {
  LineSource source(path.string(), backend);
  std::string_view line;
  std::size_t pos = 0;
  std::size_t count = 0;
  while (source.next(line)) {
    ASSERT_LT(pos, text.size()) << "a line past the end: " << count;
    const std::string_view expected = model_piece(text, pos);
    ASSERT_EQ(line, expected) << "line " << count;
    ++count;
  }
  EXPECT_EQ(pos, text.size()) << "lines missing after " << count;
}

// Every line of `path`; `trailing` (when given) gets trailing_garbage().
Lines read_lines(const fs::path& path, GzipBackend backend, bool* trailing = nullptr) {
  Lines lines;
  LineSource source(path.string(), backend);
  std::string_view line;
  while (source.next(line)) lines.emplace_back(line);
  // The end stays the end.
  EXPECT_FALSE(source.next(line));
  if (trailing != nullptr) *trailing = source.trailing_garbage();
  return lines;
}

// Reads as the cohort readers do: up to the first line that holds no field.
void read_until_blank_line(const fs::path& path, GzipBackend backend) {
  LineSource source(path.string(), backend);
  std::string_view line;
  while (source.next(line) && line.find_first_not_of(" \t\n\v\f\r") != std::string_view::npos) {
  }
}

// Runs `action` and checks that it throws BadFile with exactly `message` and,
// unless `cause` is null, exactly that cause (an empty one: any but empty).
void expect_bad_file(const std::function<void()>& action, const std::string& message, const char* cause = nullptr) {
  try {
    action();
  } catch (const BadFile& error) {
    EXPECT_EQ(std::string(error.what()), message);
    if (cause != nullptr) {
      if (*cause != '\0') {
        EXPECT_EQ(error.cause, cause);
      } else {
        EXPECT_NE(error.cause, "");
      }
    }
    return;
  } catch (const std::exception& error) {
    ADD_FAILURE() << "expected BadFile \"" << message << "\", got std::exception: " << error.what();
    return;
  }
  ADD_FAILURE() << "expected BadFile \"" << message << "\", nothing was thrown";
}

std::string read_error(const fs::path& path) { return "ERROR! Fail to read file: " + path.string(); }
std::string open_error(const fs::path& path) { return "ERROR! Fail to open file: " + path.string(); }

// Reads every line of `path`, expecting the read error (never a silent end)
// with `cause` (as expect_bad_file takes it); once thrown, next() keeps
// throwing the same.
void expect_read_error(const fs::path& path, GzipBackend backend, const char* cause = "") {
  LineSource source(path.string(), backend);
  std::string_view line;
  expect_bad_file(
      [&] {
        while (source.next(line)) {
        }
      },
      read_error(path), cause);
  expect_bad_file([&] { source.next(line); }, read_error(path), cause);
}

std::vector<GzipBackend> available_backends() {
  std::vector<GzipBackend> backends{GzipBackend::zlib};
  if (LineSource::has_isal()) backends.push_back(GzipBackend::isal);
  return backends;
}

std::string backend_name(const ::testing::TestParamInfo<GzipBackend>& info) {
  switch (info.param) {
    case GzipBackend::zlib: return "zlib";
    case GzipBackend::isal: return "isal";
    case GzipBackend::automatic: return "automatic";
  }
  return "unknown";
}

bool have_bgzip() { return std::system("command -v bgzip >/dev/null 2>&1") == 0; }

// ---------------------------------------------------------------------------

class LineSourceTest : public ::testing::TestWithParam<GzipBackend> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "line_source_XXXXXX").string();
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr) << "mkdtemp " << pattern;
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path file(const std::string& name, const std::string& bytes) {
    fs::path path = dir_ / name;
    write_file(path, bytes);
    return path;
  }

  // The same text written every way the program may meet it; each must give
  // `expected`, and the same as gzgets.
  void check_all_encodings(const std::string& text, const Lines& expected) {
    const std::vector<std::pair<std::string, std::string>> encodings = {
        {"plain.txt", text},
        {"plain_named.gz", text},
        {"one_member.gz", gzip_member(text, 6)},
        {"members.gz", gzip_members(text, {text.size() / 3, text.size() / 3, text.size() / 2 + 1})},
        {"bgzf_small_blocks.gz", bgzf_bytes(text, 1000)},
        {"bgzf.gz", bgzf_bytes(text)},
    };
    for (const auto& [name, bytes] : encodings) {
      SCOPED_TRACE(name);
      const fs::path path = file(name, bytes);
      bool trailing = true;
      const Lines lines = read_lines(path, GetParam(), &trailing);
      EXPECT_FALSE(trailing);
      ASSERT_EQ(lines.size(), expected.size());
      for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], expected[i]) << "line " << i;
      ASSERT_EQ(gzgets_lines(path), expected);
    }
  }

  fs::path dir_;
};

struct FramingCase {
  const char* name;
  std::string text;
  Lines expected;
};

std::vector<FramingCase> framing_cases() {
  const std::string max_x(kMaxPiece, 'x');
  const std::string long_y(2500000, 'y');
  return {
      {"lf", "a\tb\nc\td\n", {"a\tb\n", "c\td\n"}},
      {"crlf", "a\tb\r\nc\td\r\n", {"a\tb\r\n", "c\td\r\n"}},
      {"last_line_without_lf", "a\nlast", {"a\n", "last"}},
      {"empty", "", {}},
      {"empty_lines", "\n\n\r\n", {"\n", "\n", "\r\n"}},
      {"single_byte", "z", {"z"}},
      {"piece_size_with_lf",
       std::string(kMaxPiece - 1, 'x') + "\nnext\n",
       {std::string(kMaxPiece - 1, 'x') + "\n", "next\n"}},
      {"piece_size_plus_lf", max_x + "\nnext\n", {max_x, "\n", "next\n"}},
      {"piece_size_no_lf", max_x, {max_x}},
      {"long_line_three_pieces",
       "head\n" + long_y + "\ntail\n",
       {"head\n", long_y.substr(0, kMaxPiece), long_y.substr(0, kMaxPiece),
        long_y.substr(0, 2500000 - 2 * kMaxPiece) + "\n", "tail\n"}},
      {"embedded_nul", std::string("ab\0cd\nef\n\0gh\nij\0", 16), {"ab", "ef\n", "", "ij"}},
      {"nul_in_second_piece", max_x + std::string("yy\0zz\nend\n", 10), {max_x, "yy", "end\n"}},
      {"nul_right_before_lf", std::string("abc\0\n", 5), {"abc"}},
  };
}

TEST_P(LineSourceTest, FramingTable) {
  for (const FramingCase& framing : framing_cases()) {
    SCOPED_TRACE(framing.name);
    ASSERT_EQ(model_lines(framing.text), framing.expected);  // the table itself
    check_all_encodings(framing.text, framing.expected);
  }
}

TEST_P(LineSourceTest, MixedTextAcrossManyBuffers) {
  const std::string& text = mixed_text(3u << 20, 7);
  check_all_encodings(text, model_lines(text));
}

TEST_P(LineSourceTest, ShortLinesOfEveryPeriod) {
  // Line feeds (and NULs) at every offset of the reads underneath: with a
  // period of one every byte is a line feed, wherever a buffer ends; with
  // "\0\n" lines every other byte is a NUL.
  for (const bool leading_nul : {false, true}) {
    for (const std::size_t period : {1, 2, 3, 7, 64, 4097}) {
      SCOPED_TRACE(::testing::Message() << "period " << period << (leading_nul ? " with NUL" : ""));
      std::string text;
      while (text.size() < (std::size_t{3} << 19)) {
        if (leading_nul) text += '\0';
        text.append(period - 1, 'a');
        text += '\n';
      }
      expect_model_lines(file("plain.txt", text), GetParam(), text);
      expect_model_lines(file("packed.gz", gzip_member(text)), GetParam(), text);
    }
  }
}

TEST_P(LineSourceTest, BgzipOutput) {
  if (!have_bgzip()) GTEST_SKIP() << "bgzip (package tabix) is not installed";
  const std::string text = mixed_text(1u << 20, 11);
  const fs::path plain = file("input.txt", text);
  const fs::path packed = dir_ / "input.txt.gz";
  const std::string command = "bgzip -c '" + plain.string() + "' > '" + packed.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(read_lines(packed, GetParam()), model_lines(text));
}

TEST_P(LineSourceTest, EmptyGzipMembersAndEmptyFile) {
  EXPECT_TRUE(read_lines(file("empty.txt", ""), GetParam()).empty());
  EXPECT_TRUE(read_lines(file("empty_member.gz", gzip_member("")), GetParam()).empty());
  EXPECT_TRUE(read_lines(file("eof_block_only.gz", bgzf_bytes("")), GetParam()).empty());
  EXPECT_EQ(read_lines(file("empty_members_between.gz",
                            gzip_member("") + gzip_member("a\nb") + gzip_member("") + gzip_member("c\n")),
                       GetParam()),
            (Lines{"a\n", "bc\n"}));
}

TEST_P(LineSourceTest, PlainFilesWhateverTheirStart) {
  // gzopen reads a file without the gzip magic as it is: one 0x1f byte, or
  // 0x1f followed by anything but 0x8b, is plain text.
  EXPECT_EQ(read_lines(file("one_byte.gz", "\x1f"), GetParam()), (Lines{"\x1f"}));
  EXPECT_EQ(read_lines(file("almost_magic.gz", "\x1f\x8a\nx\n"), GetParam()), (Lines{"\x1f\x8a\n", "x\n"}));
  EXPECT_EQ(read_lines(file("magic_second.txt", "\x8b\x1f\n"), GetParam()), (Lines{"\x8b\x1f\n"}));
}

TEST_P(LineSourceTest, TrailingBytesAfterGzipAreIgnoredAndFlagged) {
  // zlib's gz interface ends the data at a complete member followed by
  // anything but the gzip magic; gzip warns about those bytes, and so must
  // the program, so the source says they were there.
  const std::string text = "a\tb\nc\td\nlast";
  const Lines expected = model_lines(text);
  const std::string member = gzip_member(text);
  for (const std::string& trailer :
       {std::string("garbage\n"), std::string(512, '\0'), std::string("\x1f"), std::string("\x8b\x1f\x8b")}) {
    SCOPED_TRACE(::testing::PrintToString(trailer));
    const fs::path path = file("trailing.gz", member + trailer);
    bool trailing = false;
    EXPECT_EQ(read_lines(path, GetParam(), &trailing), expected);
    EXPECT_TRUE(trailing);
    EXPECT_EQ(gzgets_lines(path), expected);
  }
  // The same after the EOF member of BGZF.
  bool trailing = false;
  EXPECT_EQ(read_lines(file("bgzf_trailing.gz", bgzf_bytes(text) + "junk"), GetParam(), &trailing), expected);
  EXPECT_TRUE(trailing);
  // Plain text has no end of compressed data: bytes like a trailer are data.
  EXPECT_EQ(read_lines(file("plain_with_nuls.txt", text + std::string(3, '\0')), GetParam(), &trailing),
            model_lines(text + std::string(3, '\0')));
  EXPECT_FALSE(trailing);
}

TEST_P(LineSourceTest, ReadsFromAPipe) {
  // A path that is not a regular file goes through zlib's gz interface in
  // every back end. The content fits the pipe buffer, so it is written at once.
  const std::string text = "x\ty\n1\t2\n";
  const std::string packed = gzip_member(text);
  ASSERT_LT(packed.size(), 4096u);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], packed.data(), packed.size()), static_cast<ssize_t>(packed.size()));
  close(fds[1]);
  const std::string path = "/dev/fd/" + std::to_string(fds[0]);
  Lines lines;
  {
    LineSource source(path, GetParam());
    std::string_view line;
    while (source.next(line)) lines.emplace_back(line);
    EXPECT_EQ(source.compressed_bytes_read(), packed.size());
  }
  EXPECT_EQ(LineSource::file_size(path), 0u);  // unknown for a pipe
  close(fds[0]);
  EXPECT_EQ(lines, model_lines(text));
}

TEST_P(LineSourceTest, BytesTakenFromTheFile) {
  // What a progress line shows: bytes taken so far against the file's size.
  const std::string text = mixed_text(3u << 20, 17);
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"large.txt", text},
                                    std::pair<std::string, std::string>{"large.gz", gzip_member(text, 6)}}) {
    SCOPED_TRACE(name);
    const fs::path path = file(name, bytes);
    EXPECT_EQ(LineSource::file_size(path.string()), bytes.size());
    LineSource source(path.string(), GetParam());
    EXPECT_EQ(source.compressed_bytes_read(), 0u);
    std::string_view line;
    ASSERT_TRUE(source.next(line));
    // Some of the file is taken for the first line, not all of it.
    EXPECT_GT(source.compressed_bytes_read(), 0u);
    EXPECT_LT(source.compressed_bytes_read(), bytes.size());
    while (source.next(line)) {
    }
    EXPECT_EQ(source.compressed_bytes_read(), bytes.size());
  }
  EXPECT_EQ(LineSource::file_size((dir_ / "no_such_file").string()), 0u);
  EXPECT_EQ(LineSource::file_size(dir_.string()), 0u);  // a directory
}

// ---------------------------------------------------------------------------
// Errors

TEST_P(LineSourceTest, MissingFileIsAnOpenError) {
  const fs::path path = dir_ / "no_such_file.gz";
  expect_bad_file([&] { LineSource source(path.string(), GetParam()); }, open_error(path), "No such file or directory");
}

TEST_P(LineSourceTest, OutOfFileDescriptorsNamesTheCause) {
  // With no descriptor left, the file exists but cannot be opened: the cause
  // says why. The limit is lowered in a child, which reports what it caught.
  const fs::path path = file("exists.txt", "a\n");
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    struct rlimit saved = {0, 0};
    getrlimit(RLIMIT_NOFILE, &saved);
    struct rlimit none = saved;
    none.rlim_cur = 0;
    std::string caught = "nothing thrown";
    try {
      if (setrlimit(RLIMIT_NOFILE, &none) != 0) throw std::runtime_error("setrlimit failed");
      LineSource source(path.string(), GetParam());
      setrlimit(RLIMIT_NOFILE, &saved);
    } catch (const BadFile& error) {
      // Descriptors back first: the sanitizers need some to inspect the object.
      setrlimit(RLIMIT_NOFILE, &saved);
      caught = std::string(error.what()) + "|" + error.cause;
    } catch (const std::exception& error) {
      caught = error.what();
    }
    const ssize_t written = write(report[1], caught.data(), caught.size());
    _exit(written == static_cast<ssize_t>(caught.size()) ? 0 : 1);
  }
  close(report[1]);
  std::string caught;
  char chunk[256];
  for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) caught.append(chunk, static_cast<std::size_t>(n));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(caught, open_error(path) + "|Too many open files");
}

TEST_P(LineSourceTest, DirectoryIsAnError) {
  const fs::path path = dir_ / "a_directory";
  fs::create_directory(path);
  try {
    LineSource source(path.string(), GetParam());
    std::string_view line;
    while (source.next(line)) {
    }
    ADD_FAILURE() << "a directory read as a file";
  } catch (const BadFile& error) {
    const std::string message = error.what();
    EXPECT_TRUE(message == open_error(path) || message == read_error(path)) << message;
    EXPECT_EQ(error.cause, "Is a directory");
  }
}

TEST_P(LineSourceTest, TruncatedGzipIsAReadError) {
  const std::string text = mixed_text(300000, 3);
  const std::string member = gzip_member(text);
  const std::string members = gzip_members(text, {100000, 200000});
  const std::string bgzf = bgzf_bytes(text);
  struct Cut {
    const char* name;
    std::string bytes;
  };
  const std::vector<Cut> cuts = {
      {"last_byte", member.substr(0, member.size() - 1)},
      {"isize", member.substr(0, member.size() - 4)},
      {"whole_trailer", member.substr(0, member.size() - 8)},
      {"middle", member.substr(0, member.size() / 2)},
      {"header_only", member.substr(0, 10)},
      {"magic_only", member.substr(0, 2)},
      {"three_header_bytes", member.substr(0, 3)},
      {"second_member_middle", members.substr(0, members.size() - 1000)},
      {"second_member_header", members.substr(0, gzip_member(text.substr(0, 100000)).size() + 5)},
      {"bgzf_middle_of_block", bgzf.substr(0, bgzf.size() / 2)},
      {"bgzf_eof_block_cut", bgzf.substr(0, bgzf.size() - 3)},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    expect_read_error(file(std::string("truncated_") + cut.name + ".gz", cut.bytes), GetParam(),
                      "unexpected end of file");
  }
}

TEST_P(LineSourceTest, CorruptGzipIsAReadError) {
  const std::string text = mixed_text(300000, 5);
  const std::string member = gzip_member(text);
  // The cause as zlib and ISA-L name it; "" where any cause will do.
  struct Damage {
    const char* name;
    std::size_t offset;
    unsigned char mask;
    const char* zlib_cause;
    const char* isal_cause;
  };
  const std::vector<Damage> damages = {
      {"middle", member.size() / 2, 0xff, "", ""},
      {"middle_bit", member.size() / 2 + 17, 0x10, "", ""},
      {"crc", member.size() - 8, 0x01, "incorrect data check", "CRC or length mismatch"},
      {"crc_high_byte", member.size() - 5, 0x80, "incorrect data check", "CRC or length mismatch"},
      {"isize", member.size() - 1, 0x01, "incorrect length check", "CRC or length mismatch"},
      {"method", 2, 0x01, "unknown compression method", "unknown compression method"},
      {"reserved_flag", 3, 0x20, "unknown header flags set", "unknown header flags set"},
      {"first_deflate_byte", 10, 0xff, "", ""},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    std::string bytes = member;
    bytes[damage.offset] = static_cast<char>(bytes[damage.offset] ^ damage.mask);
    expect_read_error(file(std::string("corrupt_") + damage.name + ".gz", bytes), GetParam(),
                      GetParam() == GzipBackend::isal ? damage.isal_cause : damage.zlib_cause);
  }
  // A damaged member after good ones, and a second "member" that is the magic
  // followed by garbage.
  std::string bytes = gzip_member("good\n") + member;
  bytes[bytes.size() - 6] = static_cast<char>(bytes[bytes.size() - 6] ^ 0x04);
  expect_read_error(file("corrupt_second_member.gz", bytes), GetParam());
  expect_read_error(file("magic_then_garbage.gz", gzip_member("good\n") + "\x1f\x8bnot a header at all"), GetParam());
  // A BGZF block whose data check fails.
  std::string bgzf = bgzf_bytes(text);
  bgzf[70000] = static_cast<char>(bgzf[70000] ^ 0x55);
  expect_read_error(file("corrupt_bgzf.gz", bgzf), GetParam());
}

TEST_P(LineSourceTest, DamageAfterABlankLineIsFoundByAReaderThatStopsThere) {
  // The cohort readers stop at the first blank line. A file whose data ends
  // in one and whose trailer is damaged or cut must still be rejected, by
  // every back end alike: a fault is raised as soon as it is met, not left
  // for a read that never comes.
  std::string text = "rsid pos allele_A allele_B\n";
  for (int i = 0; i < 50; ++i) text += "rs" + std::to_string(i) + " " + std::to_string(1000 + i) + " A G\n";
  text += "\n";
  const std::string member = gzip_member(text, 6);
  const std::size_t size = member.size();
  std::string crc_zeroed = member;
  std::fill(crc_zeroed.end() - 8, crc_zeroed.end() - 4, '\0');
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"crc_zeroed_cut_1", crc_zeroed.substr(0, size - 1)},
      {"crc_zeroed_cut_2", crc_zeroed.substr(0, size - 2)},
      {"cut_in_isize", member.substr(0, size - 2)},
      {"cut_in_crc", member.substr(0, size - 6)},
      {"trailer_missing", member.substr(0, size - 8)},
      {"crc_zeroed", crc_zeroed},
      // Found by fuzzing: "a b\rr" and blank lines, CRC wrong, ISIZE one byte short.
      {"fuzzed",
       std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x4b\x54\x48\xe2\x2d\xe2\xe2\xe2\xe2\xe2\xe2\xe2\xe2"
                   "\xe2\xe2\xe2\xe2\xe2\xe2\x00\x00\x8d\x04\x2d\x04\x00\x00\x00",
                   38)},
  };
  for (const Case& damaged : cases) {
    SCOPED_TRACE(damaged.name);
    const fs::path path = file(std::string(damaged.name) + ".gz", damaged.bytes);
    expect_bad_file([&] { read_until_blank_line(path, GetParam()); }, read_error(path));
  }
  // The whole file read up to the blank line is no fault.
  const fs::path whole = file("whole.gz", member);
  read_until_blank_line(whole, GetParam());
}

TEST_P(LineSourceTest, ManySmallCohortsOpenAtOnceCostLittle) {
  // A thousand cohorts of 200 rows, every one open and started at once as a
  // streamed run holds them: the buffers must fit their files, not the
  // largest a file may need.
  constexpr int kSources = 1000;
  struct rlimit files;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < kSources + 64) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, kSources + 64);
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < kSources + 64) GTEST_SKIP() << "too few file descriptors allowed";
  }
  auto allocated = []() -> std::size_t {
#ifdef LINE_SOURCE_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
  };
  {
    const std::size_t before = allocated();
    std::unique_ptr<char[]> probe(new char[8u << 20]);
    probe[0] = 1;
    if (allocated() - before < (8u << 20)) GTEST_SKIP() << "allocation statistics unavailable";
  }
  std::string rows = "rsid pos allele_A allele_B beta se P_value info\n";
  for (int i = 0; i < 200; ++i) {
    rows += "rs" + std::to_string(100000 + i) + " " + std::to_string(5000000 + 37 * i) +
            " A G 0.0123 0.0045 0.00612 0.93\n";
  }
  const std::vector<fs::path> paths = {file("small.txt", rows), file("small.txt.gz", gzip_member(rows, 6))};
  const std::size_t before = allocated();
  std::vector<std::unique_ptr<LineSource>> sources;
  std::string_view line;
  for (int i = 0; i < kSources; ++i) {
    sources.push_back(std::make_unique<LineSource>(paths[i % 2].string(), GetParam()));
    ASSERT_TRUE(sources.back()->next(line));
  }
  const std::size_t used = allocated() - before;
  EXPECT_LT(used, std::size_t{256} << 20) << "bytes held by " << kSources << " open sources";
  // And every one still reads to its end.
  for (auto& source : sources) {
    int count = 1;
    while (source->next(line)) ++count;
    ASSERT_EQ(count, 201);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, LineSourceTest, ::testing::ValuesIn(available_backends()), backend_name);

// ---------------------------------------------------------------------------

TEST(LineSourceBuild, AutomaticAndIsalReadLikeZlib) {
  // automatic (and isal, whether or not the build has it) give what zlib gives.
  std::string pattern = (fs::path(::testing::TempDir()) / "line_source_XXXXXX").string();
  ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
  const fs::path dir = pattern;
  const std::string text = mixed_text(200000, 13);
  const fs::path path = dir / "auto.gz";
  write_file(path, bgzf_bytes(text));
  const Lines expected = read_lines(path, GzipBackend::zlib);
  EXPECT_EQ(read_lines(path, GzipBackend::automatic), expected);
  EXPECT_EQ(read_lines(path, GzipBackend::isal), expected);
  EXPECT_EQ(read_lines(path, GzipBackend{}), expected);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
