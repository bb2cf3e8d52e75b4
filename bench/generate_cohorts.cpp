// Writes a synthetic GWAS consortium: K cohorts' summary files over one shared
// set of SNPs, with the allele mix-ups and imputation quality that real
// cohorts bring to a meta-analysis. The same arguments always give the same
// files: every random draw comes from a fixed generator with an explicit
// seed, turned into uniforms and normals by hand rather than by library
// distributions whose output may change between standard library versions.
//
//   generate_cohorts --cohorts K --snps M --seed S --out DIR
//                    [--layout standard|snptest] [--plain] [--level L] [--threads T]
//
// Files: DIR/c01.txt.gz ... (DIR/c01.txt ... with --plain; c001 ... from 100
// cohorts, c0001 ... from 1,000, at most 9,999), rows in ascending
// position order, and DIR/sample_sizes.txt holding the cohorts' sample sizes
// on one line, in cohort order.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Layout { standard, snptest };

struct Options {
  int cohorts = 10;
  long long snps = 1000000;
  Layout layout = Layout::standard;
  std::uint64_t seed = 1;
  std::string out;
  bool plain = false;
  int level = 6;
  int threads = 2;
};

// Shares of a cohort's rows; the strand-ambiguous A/T and C/G SNPs are never
// swapped or flipped, so every mix-up in the data has one right answer.
constexpr double kPresentShare = 0.9;  // of the common SNP set, per cohort
constexpr double kSwappedShare = 0.10;
constexpr double kFlippedShare = 0.01;
constexpr double kMismatchShare = 0.005;
constexpr double kLowInfoShare = 0.02;
constexpr double kGenotypedShare = 0.005;  // info printed as -1
constexpr double kSignalShare = 1e-4;      // SNPs with a true effect in every cohort

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr,
               "generate_cohorts: %s\n"
               "usage: generate_cohorts --cohorts K --snps M --seed S --out DIR\n"
               "                        [--layout standard|snptest] [--plain] [--level 1-9] [--threads T]\n",
               message.c_str());
  std::exit(2);
}

long long parse_integer(const char* text, const char* option, long long low, long long high) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) {
    usage_error(std::string(option) + " needs a whole number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not '" + text + "'");
  }
  return v;
}

Options parse_options(int argc, char** argv) {
  Options o;
  bool have_out = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--cohorts") {
      o.cohorts = static_cast<int>(parse_integer(value(), "--cohorts", 1, 9999));
    } else if (arg == "--snps") {
      o.snps = parse_integer(value(), "--snps", 1, 100000000);
    } else if (arg == "--seed") {
      o.seed = static_cast<std::uint64_t>(parse_integer(value(), "--seed", 0, INT64_MAX));
    } else if (arg == "--out") {
      o.out = value();
      have_out = true;
    } else if (arg == "--layout") {
      const std::string v = value();
      if (v == "standard") {
        o.layout = Layout::standard;
      } else if (v == "snptest") {
        o.layout = Layout::snptest;
      } else {
        usage_error("--layout is standard or snptest, not '" + v + "'");
      }
    } else if (arg == "--plain") {
      o.plain = true;
    } else if (arg == "--level") {
      o.level = static_cast<int>(parse_integer(value(), "--level", 1, 9));
    } else if (arg == "--threads") {
      o.threads = static_cast<int>(parse_integer(value(), "--threads", 1, 64));
    } else {
      usage_error("unknown argument '" + arg + "'");
    }
  }
  if (!have_out || o.out.empty()) usage_error("--out DIR is required");
  return o;
}

// Derives independent stream seeds from the one seed on the command line.
std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Uniforms and standard normals from the raw 64-bit output of mt19937_64,
// whose sequence the C++ standard fixes for a given seed.
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : engine_(seed) {}

  // Uniform on [0, 1).
  double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
  // Uniform whole number on [0, n).
  std::uint64_t below(std::uint64_t n) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(engine_()) * n) >> 64);
  }
  // Standard normal by Box-Muller; the second value of each pair is kept.
  double normal() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    const double u1 = 1.0 - uniform();  // (0, 1]: the log stays finite
    const double u2 = uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double angle = 6.283185307179586476925 * u2;
    spare_ = r * std::sin(angle);
    has_spare_ = true;
    return r * std::cos(angle);
  }

 private:
  std::mt19937_64 engine_;
  double spare_ = 0.0;
  bool has_spare_ = false;
};

char complement(char base) {
  switch (base) {
    case 'A': return 'T';
    case 'T': return 'A';
    case 'C': return 'G';
    default: return 'C';  // 'G'
  }
}

bool palindromic(char a, char b) { return complement(a) == b; }

// The SNPs every cohort draws from, in ascending position order, with the
// alleles, coded-allele (allele_B) frequency and true effect of the
// population; each cohort holds about 90% of them.
struct Catalogue {
  std::vector<std::int64_t> pos;
  std::vector<std::uint32_t> rs;
  std::vector<char> allele_A;
  std::vector<char> allele_B;
  std::vector<double> freq_B;
  std::vector<double> beta;  // per copy of allele_B
  std::size_t size() const { return pos.size(); }
};

Catalogue make_catalogue(std::size_t n, std::uint64_t seed) {
  Catalogue c;
  c.pos.resize(n);
  c.rs.resize(n);
  c.allele_A.resize(n);
  c.allele_B.resize(n);
  c.freq_B.resize(n);
  c.beta.resize(n);
  Draws d(splitmix64(seed ^ 0x5EED0F5A5A5A5A5AULL));
  // Densely typed one-coordinate genome: spacing like an imputed panel,
  // tightened for very large sets so positions stay below 2^31.
  const double mean_gap = std::min(2500.0, 2.0e9 / static_cast<double>(n));
  // rs numbers: distinct, not in position order, as in dbSNP. A multiplier
  // below the prime 2^31 - 1 makes i -> (a*i + b) mod p one-to-one.
  const std::uint64_t prime = 2147483647ULL;
  const std::uint64_t a = 1000003ULL + d.below(prime - 2000006ULL);
  const std::uint64_t b = d.below(prime);
  std::int64_t position = 10000;
  for (std::size_t i = 0; i < n; ++i) {
    position += 1 + static_cast<std::int64_t>(-std::log(1.0 - d.uniform()) * (mean_gap - 1.0));
    c.pos[i] = position;
    c.rs[i] = static_cast<std::uint32_t>(1 + (a * i + b) % prime);
    // Transitions (A/G, C/T) make up about two thirds of human SNPs; the
    // strand-ambiguous A/T and C/G about a sixth.
    static const char kPairs[6][2] = {{'A', 'G'}, {'C', 'T'}, {'A', 'C'}, {'G', 'T'}, {'A', 'T'}, {'C', 'G'}};
    const double kind = d.uniform();
    const int pair = kind < 0.66   ? static_cast<int>(d.below(2))
                     : kind < 0.83 ? 2 + static_cast<int>(d.below(2))
                                   : 4 + static_cast<int>(d.below(2));
    const bool swap = d.below(2) == 1;
    c.allele_A[i] = kPairs[pair][swap ? 1 : 0];
    c.allele_B[i] = kPairs[pair][swap ? 0 : 1];
    // Minor allele frequency skewed toward rare variants, at least 1%.
    const double u = d.uniform();
    const double maf = 0.01 + 0.49 * u * u;
    c.freq_B[i] = d.below(2) == 1 ? maf : 1.0 - maf;
    // A faint polygenic background, plus a few true signals of every cohort.
    double effect = 0.002 * d.normal();
    if (d.uniform() < kSignalShare) effect += (d.below(2) == 1 ? 1.0 : -1.0) * (0.04 + 0.08 * d.uniform());
    c.beta[i] = effect;
  }
  return c;
}

struct CohortSummary {
  std::string file;
  long long rows = 0;
  long long swapped = 0;
  long long flipped = 0;
  long long mismatched = 0;
  long long low_info = 0;
  long long genotyped = 0;
  std::int64_t sample_size = 0;
  std::uintmax_t bytes = 0;
  std::string error;
};

// Buffers rows and hands them to zlib in large blocks ("T" mode writes plain).
class RowWriter {
 public:
  RowWriter(const std::string& path, bool plain, int level) : path_(path), buffer_(kCapacity) {
    char mode[8];
    std::snprintf(mode, sizeof mode, plain ? "wbT" : "wb%d", level);
    file_ = gzopen(path.c_str(), mode);
    if (file_ == nullptr) throw std::runtime_error("cannot create " + path);
    gzbuffer(file_, 1 << 18);
  }
  ~RowWriter() {
    if (file_ != nullptr) gzclose(file_);
  }
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  // Room for one row of at most kMaxRow bytes.
  char* reserve() {
    if (used_ + kMaxRow > kCapacity) flush();
    return buffer_.data() + used_;
  }
  void commit(int written) {
    if (written < 0 || written >= static_cast<int>(kMaxRow)) throw std::runtime_error("row too long for " + path_);
    used_ += static_cast<std::size_t>(written);
  }
  void close() {
    flush();
    const int status = gzclose(file_);
    file_ = nullptr;
    if (status != Z_OK) throw std::runtime_error("cannot finish " + path_);
  }

 private:
  static constexpr std::size_t kCapacity = 1 << 20;
  static constexpr std::size_t kMaxRow = 1024;
  void flush() {
    if (used_ == 0) return;
    if (gzwrite(file_, buffer_.data(), static_cast<unsigned>(used_)) != static_cast<int>(used_)) {
      throw std::runtime_error("cannot write " + path_);
    }
    used_ = 0;
  }
  std::string path_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  gzFile file_ = nullptr;
};

// Numbers padded to the width of the largest (at least two digits), so the
// names of one consortium sort in cohort order.
std::string cohort_file_name(int index, int cohorts, bool plain) {
  const int width = cohorts > 999 ? 4 : cohorts > 99 ? 3 : 2;
  char name[32];
  std::snprintf(name, sizeof name, "c%0*d.txt%s", width, index + 1, plain ? "" : ".gz");
  return name;
}

// One cohort file: exactly `rows` SNPs of the catalogue, in position order.
void write_cohort(const Options& o, const Catalogue& cat, int index, CohortSummary& s) {
  Draws d(splitmix64(o.seed + 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(index + 1)));
  s.file = cohort_file_name(index, o.cohorts, o.plain);
  s.sample_size = 3000 + static_cast<std::int64_t>(d.below(12001));
  const double n = static_cast<double>(s.sample_size);
  const std::filesystem::path final_path = std::filesystem::path(o.out) / s.file;
  const std::string part_path = final_path.string() + ".part";

  RowWriter out(part_path, o.plain, o.level);
  const bool snptest = o.layout == Layout::snptest;
  {
    char* p = out.reserve();
    const char* header =
        snptest ? "alternate_ids rsid chromosome pos allele_A allele_B average_maximum_posterior_call info "
                  "all_AA all_AB all_BB all_NULL all_total all_maf frequentist_add_pvalue frequentist_add_info "
                  "frequentist_add_beta_1 frequentist_add_se_1 comment\n"
                : "rsid\tpos\tallele_A\tallele_B\tbeta\tse\tP_value\tinfo\n";
    out.commit(std::snprintf(p, 1024, "%s", header));
  }

  // Strand-ambiguous SNPs take no swaps or flips, so the other SNPs take
  // proportionally more to keep the shares of all rows.
  const double unambiguous = 0.83;
  const double swap_given_unambiguous = kSwappedShare / unambiguous;
  const double flip_given_unambiguous = kFlippedShare / unambiguous;

  const std::size_t total = cat.size();
  std::size_t needed = static_cast<std::size_t>(o.snps);
  for (std::size_t i = 0; i < total && needed > 0; ++i) {
    // Selection sampling: exactly `needed` of the remaining SNPs, in order.
    if (d.below(total - i) >= needed) continue;
    --needed;

    char a = cat.allele_A[i];
    char b = cat.allele_B[i];
    double f = cat.freq_B[i];
    // The cohort's own frequency estimate: binomial sampling of 2N alleles.
    f += std::sqrt(f * (1.0 - f) / (2.0 * n)) * d.normal();
    f = std::clamp(f, 1.0 / n, 1.0 - 1.0 / n);

    // Imputation quality in thousandths, so the printed value is exact and
    // a row below the 0.5 threshold never prints as 0.500.
    int info_milli;
    const double q = d.uniform();
    if (q < kLowInfoShare) {
      info_milli = 50 + static_cast<int>(d.below(450));  // 0.050 .. 0.499
      ++s.low_info;
    } else if (q < kLowInfoShare + kGenotypedShare) {
      info_milli = -1000;
      ++s.genotyped;
    } else {
      const double u = d.uniform();
      info_milli = 1000 - static_cast<int>(500.0 * u * u);  // mostly well imputed
    }
    const double info = info_milli < 0 ? 1.0 : info_milli / 1000.0;

    // Standard error of an additive effect on a standardised trait.
    const double se = 1.0 / std::sqrt(2.0 * n * f * (1.0 - f) * info);
    double beta = cat.beta[i] + se * d.normal();
    const double p_value = std::erfc(std::fabs(beta / se) / std::sqrt(2.0));

    const bool ambiguous = palindromic(a, b);
    const double kind = d.uniform();
    if (!ambiguous && kind < swap_given_unambiguous) {
      // Coded the other way round: the effect and frequency follow the allele.
      std::swap(a, b);
      beta = -beta;
      f = 1.0 - f;
      ++s.swapped;
    } else if (!ambiguous && kind < swap_given_unambiguous + flip_given_unambiguous) {
      // Reported on the opposite strand.
      a = complement(a);
      b = complement(b);
      ++s.flipped;
    } else if (kind > 1.0 - kMismatchShare) {
      // A third allele no strand or coding change can reconcile.
      char other[2];
      int k = 0;
      for (char base : {'A', 'C', 'G', 'T'}) {
        if (base != a && base != b) other[k++] = base;
      }
      b = other[d.below(2)];
      ++s.mismatched;
    }

    // Genotyped SNPs carry -1, as imputation software writes them.
    char info_text[16];
    if (info_milli < 0) {
      std::memcpy(info_text, "-1", 3);
    } else {
      std::snprintf(info_text, sizeof info_text, "%d.%03d", info_milli / 1000, info_milli % 1000);
    }
    char* p = out.reserve();
    int written;
    if (!snptest) {
      written = std::snprintf(p, 1024, "rs%u\t%lld\t%c\t%c\t%.4g\t%.4g\t%.4g\t%s\n", cat.rs[i],
                              static_cast<long long>(cat.pos[i]), a, b, beta, se, p_value, info_text);
    } else {
      // Expected genotype counts of allele_B dosage under Hardy-Weinberg.
      const double bb = n * f * f;
      const double ab = 2.0 * n * f * (1.0 - f);
      const double aa = n - ab - bb;
      const double maf = std::min(f, 1.0 - f);
      const double call = 0.9 + 0.1 * info;
      written =
          std::snprintf(p, 1024, "rs%u rs%u 1 %lld %c %c %.3f %s %.3f %.3f %.3f 0 %lld %.4g %.4g %s %.4g %.4g NA\n",
                        cat.rs[i], cat.rs[i], static_cast<long long>(cat.pos[i]), a, b, call, info_text, aa, ab, bb,
                        static_cast<long long>(s.sample_size), maf, p_value, info_text, beta, se);
    }
    out.commit(written);
    ++s.rows;
  }
  out.close();
  std::filesystem::rename(part_path, final_path);
  s.bytes = std::filesystem::file_size(final_path);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  try {
    std::filesystem::create_directories(o.out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generate_cohorts: %s\n", e.what());
    return 1;
  }

  // The common set is sized so that each cohort's 90% share is exactly M rows.
  const std::size_t common = static_cast<std::size_t>(std::ceil(static_cast<double>(o.snps) / kPresentShare));
  const Catalogue cat = make_catalogue(common, o.seed);

  std::vector<CohortSummary> summaries(static_cast<std::size_t>(o.cohorts));
  std::atomic<int> next{0};
  auto worker = [&] {
    for (int j = next++; j < o.cohorts; j = next++) {
      CohortSummary& s = summaries[static_cast<std::size_t>(j)];
      try {
        write_cohort(o, cat, j, s);
      } catch (const std::exception& e) {
        s.error = e.what();
      }
    }
  };
  std::vector<std::thread> pool;
  const int workers = std::min(o.threads, o.cohorts);
  for (int t = 0; t < workers; ++t) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();

  int status = 0;
  for (const CohortSummary& s : summaries) {
    if (!s.error.empty()) {
      std::fprintf(stderr, "generate_cohorts: %s\n", s.error.c_str());
      status = 1;
      continue;
    }
    std::printf(
        "%s: %lld SNPs, N=%lld, swapped %lld, flipped %lld, mismatched %lld, info<0.5 %lld, info=-1 %lld, %.1f MB\n",
        s.file.c_str(), s.rows, static_cast<long long>(s.sample_size), s.swapped, s.flipped, s.mismatched, s.low_info,
        s.genotyped, static_cast<double>(s.bytes) / 1e6);
  }
  if (status != 0) return status;

  // Method 3 weighs each cohort by its sample size: one line, cohort order.
  const std::filesystem::path sizes_path = std::filesystem::path(o.out) / "sample_sizes.txt";
  std::FILE* sizes = std::fopen(sizes_path.c_str(), "w");
  if (sizes == nullptr) {
    std::fprintf(stderr, "generate_cohorts: cannot create %s\n", sizes_path.c_str());
    return 1;
  }
  for (std::size_t j = 0; j < summaries.size(); ++j) {
    std::fprintf(sizes, "%s%lld", j == 0 ? "" : " ", static_cast<long long>(summaries[j].sample_size));
  }
  std::fprintf(sizes, "\n");
  if (std::fclose(sizes) != 0) {
    std::fprintf(stderr, "generate_cohorts: cannot write %s\n", sizes_path.c_str());
    return 1;
  }
  return 0;
}
