// Chromosome names as cohorts write them (chr1, 1, X, 23, chrM, MT ...),
// normalised to one code per chromosome and ordered 1-22, X, Y, MT, then
// other names (unplaced contigs, alternative haplotypes) in byte order.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Chromosomes {
 public:
  // A file without chromosomes: every row is on this one.
  static constexpr std::int32_t kNone = 0;
  static constexpr std::int32_t kX = 23;
  static constexpr std::int32_t kY = 24;
  static constexpr std::int32_t kMT = 25;

  // How numbers name chromosomes: 23 X, 24 Y, 25 MT; or PLINK's, where 25
  // is XY (read as X) and 26 MT.
  enum class Numbering { standard, plink };
  // The code of a chromosome name; names other than 1-25 (leading zeros
  // allowed, and a fraction of zeros, as a column of reals writes 1.0), X, Y
  // and MT (with or without "chr", in any case) get codes of their own.
  // Safe from any thread.
  std::int32_t code(std::string_view name, Numbering numbering = Numbering::standard);
  // The name written for a code: 1-22, X, Y, MT, or the other name as read
  // (without "chr").
  std::string name(std::int32_t code) const;
  void append_name(std::string& out, std::int32_t code) const {
    if (code > kNone && code < 10) {
      out.push_back(static_cast<char>('0' + code));
    } else if (code >= 10 && code < kX) {
      out.push_back(static_cast<char>('0' + code / 10));
      out.push_back(static_cast<char>('0' + code % 10));
    } else {
      out.append(name(code));
    }
  }
  // Whether a code names one of 1-22, X, Y and MT, rather than another
  // sequence (an unplaced contig, an alternative haplotype), whose rows
  // are not combined.
  static bool is_chromosome(std::int32_t code) { return code > kNone && code <= kMT; }
  // Orders codes as the results are ordered: negative, zero or positive.
  int compare(std::int32_t a, std::int32_t b) const {
    if (a == b) return 0;
    if (a < kFirstOther || b < kFirstOther) return a < b ? -1 : 1;
    return compare_other(a, b);
  }

 private:
  static constexpr std::int32_t kFirstOther = 26;
  int compare_other(std::int32_t a, std::int32_t b) const;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::int32_t> codes_;
  std::vector<std::unique_ptr<std::string>> names_;  // by code - kFirstOther
};
