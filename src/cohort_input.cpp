// Reading the cohort files: the line reader, the two column layouts, and the
// driver that reads every cohort (on several workers when there are cores).
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <thread>

#include "meta_analysis.h"
#include "numbers.h"

namespace {

// The classic locale's white space: blank, tab, line feed, vertical tab, form feed, carriage return.
struct WhitespaceTable {
  bool is_space[256] = {};
  constexpr WhitespaceTable() {
    is_space[static_cast<unsigned char>(' ')] = true;
    is_space[static_cast<unsigned char>('\t')] = true;
    is_space[static_cast<unsigned char>('\n')] = true;
    is_space[static_cast<unsigned char>('\v')] = true;
    is_space[static_cast<unsigned char>('\f')] = true;
    is_space[static_cast<unsigned char>('\r')] = true;
  }
};
constexpr WhitespaceTable kWhitespace;

// The fields a layout can fill, and the value a field takes when its column is absent.
enum class Field { rsid, pos, allele_A, allele_B, beta, se, P_value, info, all_AA, all_AB, all_BB, count };

// An allele column that is absent shows as this character, not as a guess.
constexpr char kMissingAllele = '.';

const char* missing_value_text(Field field) {
  if (field == Field::rsid) return "empty";
  if (field == Field::allele_A || field == Field::allele_B) return "\".\"";
  return "0";
}

struct ColumnRule {
  const char* name;
  Field field;
  bool part_of_name;  // SNPTEST names its statistics after the model: "frequentist_add_pvalue"
};

constexpr ColumnRule kStandardRules[] = {
    {"rsid", Field::rsid, false},       {"pos", Field::pos, false}, {"allele_A", Field::allele_A, false},
    {"allele_B", Field::allele_B, false}, {"beta", Field::beta, false}, {"se", Field::se, false},
    {"P_value", Field::P_value, false}, {"info", Field::info, false},
};

constexpr ColumnRule kSnptestRules[] = {
    {"rsid", Field::rsid, false},        {"pos", Field::pos, false},         {"allele_A", Field::allele_A, false},
    {"allele_B", Field::allele_B, false}, {"all_AA", Field::all_AA, false},   {"all_AB", Field::all_AB, false},
    {"all_BB", Field::all_BB, false},    {"_pvalue", Field::P_value, true},  {"_info", Field::info, true},
    {"_beta_1", Field::beta, true},      {"_se_1", Field::se, true},
};

struct ColumnAction {
  std::size_t column;
  Field field;
};

// Converts the row's field at each recognised column into the record.
inline void apply(const ColumnAction& action, std::string_view text, CohortSNP& snp) {
  switch (action.field) {
    case Field::rsid: snp.rsid.assign(text.data(), text.size()); break;
    case Field::pos: snp.pos = numbers::read_int64(text); break;
    case Field::allele_A: snp.allele_A = text.front(); break;
    case Field::allele_B: snp.allele_B = text.front(); break;
    case Field::beta: snp.beta = numbers::read_double(text); break;
    case Field::se: snp.se = numbers::read_double(text); break;
    case Field::P_value: snp.P_value = numbers::read_double(text); break;
    case Field::info: snp.info = numbers::read_double(text); break;
    case Field::all_AA: snp.all_AA = numbers::read_double(text); break;
    case Field::all_AB: snp.all_AB = numbers::read_double(text); break;
    case Field::all_BB: snp.all_BB = numbers::read_double(text); break;
    case Field::count: break;
  }
}

// Thrown inside a worker to abandon a cohort whose result can no longer be reported.
struct Abandoned {};

// The cohort a worker is reading, and the first cohort known to have failed:
// a cohort after that one will never be reported.
thread_local std::size_t current_cohort = 0;

}  // namespace

int VANTRO::read_line(std::vector<std::string_view>& fields, LineSource& source) const {
  std::string_view line;
  if (!source.next(line)) return 0;
  fields.clear();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line.data());
  const unsigned char* const end = p + line.size();
  // Every white-space character is at most ' ': most bytes are told apart by
  // one comparison.
  auto space = [](unsigned char c) { return c <= ' ' && kWhitespace.is_space[c]; };
  while (true) {
    while (p != end && space(*p)) ++p;
    if (p == end) break;
    const unsigned char* start = p;
    while (p != end && !space(*p)) ++p;
    fields.emplace_back(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
  }
  return static_cast<int>(fields.size());
}

namespace {

template <std::size_t N>
int read_rows(const VANTRO& run, CohortTable& table, LineSource& source, std::vector<std::string>& warnings,
              const ColumnRule (&rules)[N], const char* count_message, const std::string& file_name,
              const std::atomic<std::size_t>& first_failed) {
  std::vector<std::string_view> fields;
  fields.reserve(64);
  const int columns = run.read_line(fields, source);

  // Resolve the header once: for each field, the rightmost column that names it.
  std::size_t column_of[static_cast<std::size_t>(Field::count)];
  std::fill(std::begin(column_of), std::end(column_of), SIZE_MAX);
  for (std::size_t c = 0; c < static_cast<std::size_t>(columns); ++c) {
    for (const ColumnRule& rule : rules) {
      const bool match = rule.part_of_name ? fields[c].find(rule.name) != std::string_view::npos
                                           : fields[c] == rule.name;
      if (match) column_of[static_cast<std::size_t>(rule.field)] = c;
    }
  }
  std::vector<ColumnAction> actions;
  CohortSNP snp;
  // A field without a column keeps one fixed value on every row.
  snp.allele_A = kMissingAllele;
  snp.allele_B = kMissingAllele;
  for (const ColumnRule& rule : rules) {
    const std::size_t c = column_of[static_cast<std::size_t>(rule.field)];
    if (c != SIZE_MAX) {
      actions.push_back({c, rule.field});
    } else if (columns > 0) {
      warnings.push_back(std::string("WARNING! Column [ ") + rule.name + " ] is not in the header of " + file_name +
                         "; its value is taken as " + missing_value_text(rule.field) + " on every row.");
    }
  }
  std::sort(actions.begin(), actions.end(),
            [](const ColumnAction& a, const ColumnAction& b) { return a.column < b.column; });

  int row = 0;
  while (run.read_line(fields, source) > 0) {
    ++row;
    if (fields.size() != static_cast<std::size_t>(columns)) throw BadFile(count_message + int2string(row));
    for (const ColumnAction& action : actions) apply(action, fields[action.column], snp);
    run.filter_data(table, snp);
    if ((row & 0xFFFF) == 0 && current_cohort > first_failed.load(std::memory_order_relaxed)) throw Abandoned{};
  }
  return row;
}

}  // namespace

int VANTRO::read_standard_output(CohortTable& table, LineSource& source, std::vector<std::string>& warnings) const {
  return read_rows(*this, table, source, warnings, kStandardRules,
                   "ERROR! The columns are not consistent with header columns at ",
                   cohort_files[current_cohort], first_failed_);
}

int VANTRO::read_snptest_output(CohortTable& table, LineSource& source, std::vector<std::string>& warnings) const {
  return read_rows(*this, table, source, warnings, kSnptestRules,
                   "ERROR! The columns are not consistent with header columns at row ",
                   cohort_files[current_cohort], first_failed_);
}

CohortLoad VANTRO::load_cohort(std::size_t index) const {
  current_cohort = index;
  CohortLoad load;
  load.table = CohortTable(snptest_flag);
  if (rsid_flag) load.table.rsid_hits.assign(rsids.size(), 0);
  try {
    LineSource source(cohort_files[index]);
    load.rows_read = snptest_flag ? read_snptest_output(load.table, source, load.warnings)
                                  : read_standard_output(load.table, source, load.warnings);
    load.table.finish();
  } catch (const Abandoned&) {
    load.error = std::make_exception_ptr(BadFile("abandoned"));
  } catch (...) {
    load.error = std::current_exception();
  }
  return load;
}

void VANTRO::printINFO(int rows_read, int cohort, int used, const std::string& file_name) {
  const double percentage = static_cast<double>(used) / static_cast<double>(rows_read) * 100.0;
  std::cout << "Cohort " << cohort << ": " << file_name << ", " << used << " out of " << rows_read << " ("
            << std::setprecision(4) << percentage << "%) "
            << "SNPs are used (threshold >= " << threshold << ")" << std::endl;
}

void VANTRO::read_data() {
  std::cout << "Reading the data ..." << std::endl;
  std::cout << "==> " << number_cohort << " cohorts being used: " << std::endl;
  if (rsid_flag) found_counters.assign(rsids.size(), 0);
  cohort_tables.reserve(cohort_files.size());

  const std::size_t n = cohort_files.size();
  const std::size_t workers = std::max<std::size_t>(1, std::min(worker_count(), n));
  first_failed_ = SIZE_MAX;

  // Cohorts are reported strictly in command-line order, whoever read them,
  // so the console and the failure reported are those of a one-by-one run.
  auto report = [&](std::size_t k, CohortLoad& load) {
    for (const std::string& w : load.warnings) std::cerr << w << std::endl;
    if (load.error) std::rethrow_exception(load.error);
    printINFO(load.rows_read, static_cast<int>(k + 1), static_cast<int>(load.table.size()), cohort_files[k]);
    if (rsid_flag) {
      for (std::size_t r = 0; r < rsids.size(); ++r) found_counters[r] += load.table.rsid_hits[r] > 0 ? 1 : 0;
    }
    cohort_tables.push_back(std::move(load.table));
  };

  if (workers == 1) {
    for (std::size_t k = 0; k < n; ++k) {
      CohortLoad load = load_cohort(k);
      report(k, load);
    }
  } else {
    std::vector<CohortLoad> loads(n);
    std::vector<char> ready(n, 0);
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t k = next++; k < n; k = next++) {
        if (k > first_failed_.load()) break;
        CohortLoad load = load_cohort(k);
        if (load.error) {
          std::size_t expected = first_failed_.load();
          while (k < expected && !first_failed_.compare_exchange_weak(expected, k)) {
          }
        }
        std::lock_guard<std::mutex> lock(mutex);
        loads[k] = std::move(load);
        ready[k] = 1;
        done.notify_all();
      }
    };
    std::vector<std::thread> pool;
    struct Joiner {
      std::vector<std::thread>& threads;
      ~Joiner() {
        for (std::thread& t : threads) t.join();
      }
    } joiner{pool};
    for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(work);
    for (std::size_t k = 0; k < n; ++k) {
      std::unique_lock<std::mutex> lock(mutex);
      done.wait(lock, [&] { return ready[k] != 0; });
      CohortLoad load = std::move(loads[k]);
      lock.unlock();
      report(k, load);
    }
  }

  if (rsid_flag) print_missing_SNP();
}
