// The columns of a results layout, as one table per layout. A row of the
// table is a column, or a family of columns written for each cohort in turn:
// its name (a family's names take the cohort's number), the layout's settings
// that add it, what it reads of the estimates carried beside each result,
// and how it writes its field. The header, each row and what a held result
// keeps are all made from the table, so a new column is one row of it.
//
// Rows are written in the hot path, a call per result: the table is walked
// at compile time, so each field's writer is called directly (and inlined),
// and nothing is allocated but the row's own text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "combine/method.h"
#include "write/results_layout.h"

namespace columns {

// The settings of a layout that add columns: a column is written where the
// layout has every setting the column names.
using Settings = std::uint32_t;
constexpr Settings kAlways = 0;
constexpr Settings kInverseVariance = 1u << 0;  // the method gives an effect and its standard error
constexpr Settings kStatisticOnly = 1u << 1;    // the method gives a statistic and no estimate (method 3)
constexpr Settings kSnptest = 1u << 2;
constexpr Settings kChromosomeColumn = 1u << 3;
constexpr Settings kPerCohortP = 1u << 4;
constexpr Settings kPerCohortEffects = 1u << 5;
constexpr Settings kFrequencySummary = 1u << 6;
constexpr Settings kLeaveOneOut = 1u << 7;
constexpr Settings kFixedEffects = 1u << 8;
constexpr Settings kOddsRatios = 1u << 9;

inline Settings settings_of(const ResultsLayout& layout) {
  Settings settings = traits_of(layout.method).inverse_variance ? kInverseVariance : kStatisticOnly;
  if (layout.snptest) settings |= kSnptest;
  if (layout.chromosome_column) settings |= kChromosomeColumn;
  if (layout.per_cohort_p) settings |= kPerCohortP;
  if (layout.per_cohort_effects) settings |= kPerCohortEffects;
  if (layout.frequency_summary) settings |= kFrequencySummary;
  if (layout.leave_one_out) settings |= kLeaveOneOut;
  if (layout.fixed_effects) settings |= kFixedEffects;
  if (layout.odds_ratios) settings |= kOddsRatios;
  return settings;
}

// What a column reads of the estimates carried beside a result (the
// CohortEstimate row: each cohort's, then the results without each cohort).
using Reads = std::uint32_t;
constexpr Reads kResultOnly = 0;
constexpr Reads kCohortP = 1u << 0;        // each cohort's P-value
constexpr Reads kCohortEffects = 1u << 1;  // each cohort's aligned effect and its standard error
constexpr Reads kLeftOut = 1u << 2;        // the result without each cohort
constexpr Reads kRegression = 1u << 3;     // the meta-regression's estimates, after the above

// Writes one field, without its separator; `cohort` counts from 0 in a
// family and is 0 elsewhere. `Row` holds what the layout's fields read.
template <typename Row>
using Writer = void (*)(const Row& row, std::size_t cohort, std::string& out);

template <typename Row>
struct Field {
  const char* name = nullptr;
  Writer<Row> write = nullptr;
};

template <typename Row>
struct Column {
  static constexpr std::size_t kMostFields = 3;
  // One field; or a family's fields, written for cohort 1, then for cohort 2, ...
  Field<Row> fields[kMostFields];
  Settings when = kAlways;
  Reads reads = kResultOnly;
  bool per_cohort = false;

  // A column of the result's own.
  static constexpr Column one(const char* name, Writer<Row> write, Settings when = kAlways) {
    return Column{{{name, write}}, when, kResultOnly, false};
  }
  // A family of columns, one of each field per cohort.
  static constexpr Column each_cohort(Settings when, Reads reads, Field<Row> a, Field<Row> b = {}, Field<Row> c = {}) {
    return Column{{a, b, c}, when, reads, true};
  }
  constexpr bool written(Settings settings) const { return (when & ~settings) == 0; }
};

// Whether every column of a table has its fields first, each named and with
// a writer, and one field only where it is not a family.
template <typename Row, std::size_t N>
constexpr bool well_formed(const Column<Row> (&table)[N]) {
  for (const Column<Row>& column : table) {
    std::size_t fields = 0;
    while (fields < Column<Row>::kMostFields && column.fields[fields].write != nullptr) ++fields;
    for (std::size_t f = 0; f < Column<Row>::kMostFields; ++f) {
      const bool used = f < fields;
      if (used != (column.fields[f].name != nullptr) || used != (column.fields[f].write != nullptr)) return false;
    }
    if (fields == 0 || (!column.per_cohort && fields != 1)) return false;
  }
  return true;
}

// How a layout tells its fields apart: a separator after every field, where
// the last one's either stays before the newline (the standard layout) or is
// the newline (tab-separated GWAS-SSF).
struct Separators {
  char after_field;
  bool kept_at_line_end;
};

inline void end_line(std::string& out, Separators separators) {
  if (separators.kept_at_line_end) {
    out.push_back('\n');
  } else {
    out.back() = '\n';
  }
}

// The header of the columns a layout's settings write, for `cohorts` cohorts.
template <typename Row, std::size_t N>
std::string header(const Column<Row> (&table)[N], Settings settings, std::size_t cohorts, Separators separators) {
  std::string out;
  for (const Column<Row>& column : table) {
    if (!column.written(settings)) continue;
    const std::size_t times = column.per_cohort ? cohorts : 1;
    for (std::size_t j = 1; j <= times; ++j) {
      for (const Field<Row>& field : column.fields) {
        if (field.name == nullptr) break;
        out.append(field.name);
        if (column.per_cohort) out.append(std::to_string(j));
        out.push_back(separators.after_field);
      }
    }
  }
  end_line(out, separators);
  return out;
}

// What the columns a layout's settings write read beside each result.
template <typename Row, std::size_t N>
Reads reads(const Column<Row> (&table)[N], Settings settings) {
  Reads out = kResultOnly;
  for (const Column<Row>& column : table) {
    if (column.written(settings)) out |= column.reads;
  }
  return out;
}

namespace walk {

template <const auto& kTable, std::size_t I, std::size_t F, typename Row>
inline void field(const Row& row, std::size_t cohort, char separator, std::string& out) {
  constexpr Writer<Row> write = kTable[I].fields[F].write;
  if constexpr (write != nullptr) {
    write(row, cohort, out);
    out.push_back(separator);
  }
}

template <const auto& kTable, std::size_t I, typename Row, std::size_t... F>
inline void fields(const Row& row, std::size_t cohort, char separator, std::string& out, std::index_sequence<F...>) {
  (field<kTable, I, F>(row, cohort, separator, out), ...);
}

template <const auto& kTable, std::size_t I, typename Row>
inline void column(const Row& row, Settings settings, std::size_t cohorts, char separator, std::string& out) {
  constexpr const auto& kColumn = kTable[I];
  using Fields = std::make_index_sequence<std::size(kColumn.fields)>;
  if (!kColumn.written(settings)) return;
  if constexpr (kColumn.per_cohort) {
    for (std::size_t j = 0; j < cohorts; ++j) fields<kTable, I>(row, j, separator, out, Fields{});
  } else {
    fields<kTable, I>(row, 0, separator, out, Fields{});
  }
}

template <const auto& kTable, typename Row, std::size_t... I>
inline void columns(const Row& row, Settings settings, std::size_t cohorts, char separator, std::string& out,
                    std::index_sequence<I...>) {
  (column<kTable, I>(row, settings, cohorts, separator, out), ...);
}

}  // namespace walk

// Appends the row of one result: the fields of the columns the settings
// write, in the table's order.
template <const auto& kTable, typename Row>
inline void write_row(const Row& row, Settings settings, std::size_t cohorts, Separators separators, std::string& out) {
  static_assert(well_formed(kTable), "a column of the table lacks a name or a writer");
  walk::columns<kTable>(row, settings, cohorts, separators.after_field, out,
                        std::make_index_sequence<std::size(kTable)>{});
  end_line(out, separators);
}

}  // namespace columns
