#include "write/results_piece.h"

#include <cerrno>
#include <cstring>

#include "base/bad_file.h"
#include "base/numbers.h"
#include "write/results_rows.h"

namespace {

constexpr char kFirstLine[] = "vantro results piece\t1";
constexpr char kDataLine[] = "data";

// Values and texts appended to a results file's text, as a SpoolFile puts them.
struct TextOut {
  std::string& out;
  void put(const void* data, std::size_t size) { out.append(static_cast<const char*>(data), size); }
  template <typename T>
  void put(const T& value) {
    put(&value, sizeof value);
  }
  void put(const std::string& text) {
    put(static_cast<std::uint64_t>(text.size()));
    put(text.data(), text.size());
  }
};

std::string rows_text(bool top_snp_given, std::int64_t top_snp) {
  return top_snp_given ? "top " + std::to_string(top_snp) : std::string("all");
}

}  // namespace

PieceKind PieceKind::of(const ResultsLayout& layout, bool top_snp_given, std::int64_t top_snp) {
  PieceKind kind;
  kind.method = number_of(layout.method);
  kind.cohorts = layout.cohorts;
  kind.kept = estimates_read(layout);
  kind.columns = results_header(layout);
  while (!kind.columns.empty() && kind.columns.back() == '\n') kind.columns.pop_back();
  kind.top_snp_given = top_snp_given;
  kind.top_snp = top_snp;
  return kind;
}

std::string PieceKind::text() const {
  return std::string(kFirstLine) + "\nmethod\t" + std::to_string(method) + "\ncohorts\t" + std::to_string(cohorts) +
         "\nestimates\t" + std::to_string(kept) + "\nrows\t" + rows_text(top_snp_given, top_snp) + "\ncolumns\t" +
         columns + "\n" + kDataLine + "\n";
}

std::string PieceKind::unlike(const PieceKind& gather) const {
  if (method != gather.method) {
    return "it was combined with --method " + std::to_string(method) + ", this run with --method " +
           std::to_string(gather.method);
  }
  if (cohorts != gather.cohorts) {
    return "it holds " + std::to_string(cohorts) + " cohorts, this run " + std::to_string(gather.cohorts);
  }
  if (columns != gather.columns || kept != gather.kept) return "its results have other columns than this run's";
  if (top_snp_given && (!gather.top_snp_given || top_snp < gather.top_snp)) {
    return "it holds the " + rows_text(top_snp_given, top_snp) + " SNPs of its stretch, and this run writes " +
           (gather.top_snp_given ? "the " + rows_text(true, gather.top_snp) : std::string("all of them"));
  }
  return std::string();
}

void PieceWriter::open(std::string& out) const { out += kind_.text(); }

void PieceWriter::result(std::string& out, const MetaSNP& snp, const CohortEstimate* cohort_row) const {
  TextOut text{out};
  text.put(piece_tags::kResult);
  put_result(text, snp, cohort_row, kind_.cohorts, kind_.kept, layout_.regression_slots());
  // A chromosome's code is the run's own but for the standard ones: the
  // gather gives the others codes of its own, from their names.
  const bool other = layout_.chromosomes != nullptr && snp.chromosome > Chromosomes::kMT;
  text.put(other ? layout_.chromosomes->name(snp.chromosome) : std::string());
}

void PieceWriter::chisq(std::string& out, double value) const {
  TextOut text{out};
  text.put(piece_tags::kChisq);
  text.put(value);
}

void PieceWriter::end(std::string& out, std::uint64_t snps) const {
  TextOut text{out};
  text.put(piece_tags::kEnd);
  text.put(snps);
}

PieceReader::PieceReader(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "rb")) {
  if (file_ == nullptr) throw BadFile("ERROR! Fail to open file: " + path, std::strerror(errno));
  if (line() != kFirstLine) fail("it is not a piece of a sharded run (written with --piece)");
  const auto field = [&](const char* name) {
    const std::string text = line();
    const std::string lead = std::string(name) + "\t";
    if (text.compare(0, lead.size(), lead) != 0) fail(std::string("its line ") + name + " is missing");
    return text.substr(lead.size());
  };
  const auto whole = [&](const char* name) {
    const std::string text = field(name);
    const auto value = numbers::parse_whole(text);
    if (!value || *value < 0) fail(std::string("its line ") + name + " holds no count: " + text);
    return *value;
  };
  kind_.method = static_cast<int>(whole("method"));
  kind_.cohorts = static_cast<std::size_t>(whole("cohorts"));
  kind_.kept = static_cast<columns::Reads>(whole("estimates"));
  const std::string rows = field("rows");
  if (rows.compare(0, 4, "top ") == 0) {
    const auto k = numbers::parse_whole(rows.substr(4));
    if (!k) fail("its line rows holds no count: " + rows);
    kind_.top_snp_given = true;
    kind_.top_snp = *k;
  } else if (rows != "all") {
    fail("its line rows says neither all nor top K: " + rows);
  }
  kind_.columns = field("columns");
  if (line() != kDataLine) fail("its line data is missing");
}

PieceReader::~PieceReader() { std::fclose(file_); }

void PieceReader::fail(const std::string& reason) const {
  throw BadFile("ERROR! Fail to gather file: " + path_, reason);
}

bool PieceReader::refill() {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  buffer_.resize(kChunk);
  const std::size_t got = std::fread(buffer_.data(), 1, kChunk, file_);
  if (got == 0 && std::ferror(file_)) throw BadFile("ERROR! Fail to read file: " + path_, std::strerror(errno));
  buffer_.resize(got);
  at_ = 0;
  return got != 0;
}

bool PieceReader::get(void* data, std::size_t size) {
  char* to = static_cast<char*>(data);
  while (size > 0) {
    if (at_ == buffer_.size() && !refill()) return false;
    const std::size_t n = std::min(size, buffer_.size() - at_);
    std::memcpy(to, buffer_.data() + at_, n);
    at_ += n;
    to += n;
    size -= n;
  }
  return true;
}

bool PieceReader::get(std::string& text) {
  std::uint64_t size = 0;
  if (!get(size)) return false;
  // No text of a result is longer than what is left of a sane file.
  if (size > (std::uint64_t{1} << 32)) fail("it holds a text of " + std::to_string(size) + " bytes");
  text.resize(size);
  return get(text.data(), size);
}

// A line of the text that opens the file, without its line end; the first
// lines are short, so a long one ends the search.
std::string PieceReader::line() {
  std::string text;
  char c = 0;
  while (get(c) && c != '\n') {
    text.push_back(c);
    if (text.size() > (std::size_t{1} << 24)) break;
  }
  return text;
}
