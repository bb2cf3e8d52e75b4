// The results file: a header and one row per SNP, every field followed by a
// space; reals as printf's %g writes them.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <iostream>
#include <mutex>
#include <numeric>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "meta_analysis.h"
#include "numbers.h"
#include "work_split.h"

namespace {

constexpr std::size_t kFlushAt = 1 << 20;

inline void append_real(std::string& out, double value) {
  char text[numbers::kMaxFormatted];
  out.append(text, numbers::format_general(text, value));
  out.push_back(' ');
}

}  // namespace

void VANTRO::write_cohort(std::FILE*& out) {
  out = std::fopen(output_file.c_str(), "w");
  if (out == nullptr) throw BadFile("ERROR! Fail to open file: " + output_file);
}

void VANTRO::flush_buffer(std::string& buffer, std::FILE* out) const {
  if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) {
    throw BadFile("ERROR! Fail to write file: " + output_file);
  }
  buffer.clear();
}

void VANTRO::write_row(std::string& out, const MetaSNP& snp, const double* cohort_p) const {
  char text[numbers::kMaxFormatted];
  out.append(snp.rsid);
  out.push_back(' ');
  out.append(text, numbers::format_int64(text, snp.pos));
  out.push_back(' ');
  out.push_back(snp.allele_A);
  out.push_back(' ');
  out.push_back(snp.allele_B);
  out.push_back(' ');
  append_real(out, snp.P_value);
  if (method == 1 || method == 2) {
    if (snptest_flag) append_real(out, snp.coded_af);
    append_real(out, snp.beta);
    append_real(out, snp.se);
    append_real(out, snp.Q);
    append_real(out, snp.P_heterogeneity);
    append_real(out, snp.I2);
  }
  for (std::size_t j = 0; j < cohort_P_values.width(); ++j) append_real(out, cohort_p[j]);
  out.push_back('\n');
}

void VANTRO::write_data() { write_results(nullptr); }

void VANTRO::write_results(const SnpCombiner* combine) {
  std::cout << "Writing the data ..." << std::endl;
  std::FILE* raw = nullptr;
  write_cohort(raw);
  struct Closer {
    std::FILE* file;
    ~Closer() {
      if (file != nullptr) std::fclose(file);
    }
  } closer{raw};

  std::string buffer;
  buffer.reserve(kFlushAt + 4096);
  buffer.append("rsid pos allele_A allele_B P_value ");
  if (method == 1 || method == 2) {
    if (snptest_flag) buffer.append("coded_af ");
    buffer.append("beta se Q P_heterogeneity I2 ");
  }
  for (int j = 1; j <= number_cohort; ++j) buffer.append("P_cohort_" + std::to_string(j) + " ");
  buffer.push_back('\n');
  flush_buffer(buffer, raw);

  if (debug_flag) std::cout << "meta size = " << result_table.size() << std::endl;
  if (top_snp_flag) {
    write_top_SNP(raw);
  } else if (combine != nullptr) {
    combine_into(raw, *combine);
  } else {
    write_SNP(raw);
  }

  // A full disk shows only when the data reach it: check the flush and the close.
  closer.file = nullptr;
  const bool flushed = std::fflush(raw) == 0 && !std::ferror(raw);
  if (std::fclose(raw) != 0 || !flushed) throw BadFile("ERROR! Fail to write file: " + output_file);

  std::cout << std::endl << "DONE!" << std::endl << std::endl;
}

namespace {

// Writes all of `text` at `offset`; false on any error.
bool write_at(int fd, const std::string& text, off_t offset) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void VANTRO::write_chunks(std::FILE* out, std::size_t chunks, const ChunkFormatter& format) {
  struct stat info;
  const bool regular = ::fstat(fileno(out), &info) == 0 && S_ISREG(info.st_mode);
  const std::size_t workers = std::min(worker_count(), chunks);
  if (workers <= 1) {
    std::string text;
    for (std::size_t c = 0; c < chunks; ++c) {
      format(c, text);
      flush_buffer(text, out);
    }
    return;
  }

  // Formatting the reals and copying the text into the file are most of the
  // cost: each worker formats a chunk, learns where it starts once the chunk
  // before it has been formatted, and writes it there itself (into a file
  // that is not a regular one, in turn).
  if (std::fflush(out) != 0) throw BadFile("ERROR! Fail to write file: " + output_file);
  const int fd = fileno(out);
  const off_t start = regular ? ::lseek(fd, 0, SEEK_END) : 0;
  if (start < 0) throw BadFile("ERROR! Fail to write file: " + output_file);
  std::vector<off_t> offset(chunks + 1, 0);
  offset[0] = start;
  std::size_t placed = 0;  // chunks whose end offset is known
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> failed{false};
  run_in_chunks(chunks, workers, 1, [&](std::size_t c, std::size_t) {
    std::string text;
    std::exception_ptr error;  // raised only once the chunk is placed, so no later chunk waits forever
    try {
      format(c, text);
    } catch (...) {
      error = std::current_exception();
    }
    off_t at;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return placed == c; });
      at = offset[c];
      offset[c + 1] = at + static_cast<off_t>(text.size());
      if (!regular && !error && !failed && std::fwrite(text.data(), 1, text.size(), out) != text.size()) failed = true;
      placed = c + 1;
    }
    changed.notify_all();
    if (error) std::rethrow_exception(error);
    if (regular && !failed && !write_at(fd, text, at)) failed = true;
  });
  // Leave the stream at the end of what was written.
  if (failed || (regular && ::lseek(fd, offset[chunks], SEEK_SET) < 0)) {
    throw BadFile("ERROR! Fail to write file: " + output_file);
  }
}

void VANTRO::write_SNP(std::FILE* out) {
  const std::size_t rows = result_table.size();
  write_chunks(out, (rows + kChunkRows - 1) / kChunkRows, [&](std::size_t c, std::string& text) {
    const std::size_t end = std::min(rows, (c + 1) * kChunkRows);
    for (std::size_t r = c * kChunkRows; r < end; ++r) write_row(text, result_table[r], cohort_P_values[r]);
  });
  result_cursor = rows;
}

void VANTRO::write_top_SNP(std::FILE* out) {
  if (top_snp <= 0 || result_table.empty()) return;
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(top_snp), result_table.size());
  // Smallest P-value first, equal P-values in position order, NaN after all;
  // every SNP keeps its own row, however many share a P-value.
  std::vector<std::uint32_t> order(result_table.size());
  std::iota(order.begin(), order.end(), 0u);
  auto before = [&](std::uint32_t a, std::uint32_t b) {
    const double pa = result_table[a].P_value, pb = result_table[b].P_value;
    const bool na = std::isnan(pa), nb = std::isnan(pb);
    if (na != nb) return nb;
    if (!na && pa != pb) return pa < pb;
    return a < b;
  };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(), before);
  std::string buffer;
  buffer.reserve(kFlushAt + 4096);
  for (std::size_t i = 0; i < k; ++i) {
    result_cursor = order[i];
    write_row(buffer, result_table[result_cursor], cohort_P_values[result_cursor]);
    if (buffer.size() >= kFlushAt) flush_buffer(buffer, out);
  }
  flush_buffer(buffer, out);
}
