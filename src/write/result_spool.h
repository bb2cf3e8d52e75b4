// Results held back on disk until the meta-analysis result's own inflation
// factor is known (--meta-gc), and the chi-square values behind that factor:
// an anonymous temporary file each, gone when closed, so a run of tens of
// millions of SNPs keeps none of them in memory.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "base/bad_file.h"
#include "base/snp_records.h"

class SpoolFile {
 public:
  SpoolFile() : file_(std::tmpfile()) {
    if (file_ == nullptr) throw BadFile("ERROR! Fail to open a temporary file.", std::strerror(errno));
  }
  ~SpoolFile() { std::fclose(file_); }
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  void put(const void* data, std::size_t size) {
    buffer_.append(static_cast<const char*>(data), size);
    if (buffer_.size() >= kChunk) flush();
  }
  template <typename T>
  void put(const T& value) {
    put(&value, sizeof value);
  }
  void put(const std::string& text) {
    put(static_cast<std::uint64_t>(text.size()));
    put(text.data(), text.size());
  }
  // Back to the start, for reading what was put.
  void rewind() {
    flush();
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
      throw BadFile("ERROR! Fail to write a temporary file.", std::strerror(errno));
    }
    buffer_.clear();
    read_at_ = 0;
  }
  // False at the end of what was put.
  bool get(void* data, std::size_t size) {
    char* to = static_cast<char*>(data);
    while (size > 0) {
      if (read_at_ == buffer_.size() && !refill()) return false;
      const std::size_t n = std::min(size, buffer_.size() - read_at_);
      std::memcpy(to, buffer_.data() + read_at_, n);
      read_at_ += n;
      to += n;
      size -= n;
    }
    return true;
  }
  template <typename T>
  bool get(T& value) {
    return get(&value, sizeof value);
  }
  bool get(std::string& text) {
    std::uint64_t size = 0;
    if (!get(size)) return false;
    text.resize(size);
    return get(text.data(), size);
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  void flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      throw BadFile("ERROR! Fail to write a temporary file.", std::strerror(errno));
    }
    buffer_.clear();
  }
  bool refill() {
    buffer_.resize(kChunk);
    const std::size_t got = std::fread(buffer_.data(), 1, kChunk, file_);
    if (got == 0 && std::ferror(file_)) throw BadFile("ERROR! Fail to read a temporary file.", std::strerror(errno));
    buffer_.resize(got);
    read_at_ = 0;
    return got != 0;
  }

  std::FILE* file_;
  std::string buffer_;  // what waits to be written, or what was read and not yet taken
  std::size_t read_at_ = 0;
};

// Chi-square values, replayed for each pass of the median's estimate.
class ChiSquareSpool {
 public:
  void add(double chisq) { file_.put(chisq); }
  template <typename Fn>
  void replay(Fn fn) {
    file_.rewind();
    double chisq;
    while (file_.get(chisq)) fn(chisq);
  }

 private:
  SpoolFile file_;
};

// Combined SNPs with their per-cohort P-values.
class ResultSpool {
 public:
  explicit ResultSpool(std::size_t cohorts) : cohorts_(cohorts), p_(cohorts) {}
  void add(const MetaSNP& s, const double* cohort_p) {
    file_.put(s.rsid);
    fields_after_rsid(s, [&](const auto& field) { file_.put(field); });
    file_.put(cohort_p, cohorts_ * sizeof(double));
  }
  // Calls fn(snp, cohort_p) for every SNP added, in order.
  template <typename Fn>
  void replay(Fn fn) {
    file_.rewind();
    MetaSNP s;
    while (file_.get(s.rsid)) {
      fields_after_rsid(s, [&](auto& field) { file_.get(field); });
      file_.get(p_.data(), cohorts_ * sizeof(double));
      fn(s, p_.data());
    }
  }

 private:
  // The fields written after the rsid (which starts a record), in file
  // order, for writing and reading alike.
  template <typename Snp, typename Op>
  static void fields_after_rsid(Snp& s, Op op) {
    op(s.allele_A);
    op(s.allele_B);
    op(s.beta);
    op(s.se);
    op(s.P_value);
    op(s.coded_af);
    op(s.nu);
    op(s.Q);
    op(s.P_heterogeneity);
    op(s.I2);
    op(s.z);
    op(s.n);
    op(s.eaf);
    op(s.pos);
    op(s.chromosome);
    op(s.n_studies);
    op(s.allele_A_text);
    op(s.allele_B_text);
    op(s.direction);
  }

  std::size_t cohorts_;
  std::vector<double> p_;
  SpoolFile file_;
};
