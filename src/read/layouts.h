// The column layouts of cohort files: today's standard and SNPTEST layouts,
// the layouts that other association tools write, and a user's column map.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The fields a layout can fill.
enum class Field {
  rsid,
  pos,
  allele_A,  // the other allele
  allele_B,  // the coded allele: the one the effect refers to
  beta,
  se,
  P_value,
  info,
  all_AA,
  all_AB,
  all_BB,
  chromosome,
  n,
  eaf,         // frequency of allele_B
  log10p,      // -log10 P, where a tool gives that instead of P
  odds_ratio,  // exp(beta), where a tool gives that instead of beta
  test,        // the test a row reports, for tools that write one row per test
  ref,         // reference and alternative alleles, for tools that name the
  alt,         // coded allele and leave the other one to be worked out
  n_cases,     // a binary trait's cases and controls in the row, read with
  n_controls,  // --case-control-n only
  z,           // the row's z statistic, where a cohort gives no standard error
  direction,   // the effect's sign (+ or -, or a signed number), where a cohort gives no standard error
  count
};

struct ColumnRule {
  std::string name;
  Field field;
  bool part_of_name = false;  // SNPTEST names its statistics after the model: "frequentist_add_pvalue"
  bool mapped = false;        // given by a column map: the header must hold it
  // Where that map comes from, for messages: empty for --columns, else the
  // cohort list's line ("cohort list FILE, line N").
  std::string map_source;
};

struct Layout {
  std::string name;  // as --format and the cohort list file name it
  std::string echo;  // "==> <echo> output used"
  // Per field, the names in order of preference: the first that the header
  // holds is read (of two columns with that name, the rightmost).
  std::vector<ColumnRule> rules;
  bool reads_chromosome = false;
  std::string additive_test;       // the TEST value of the additive model, where rows are per test
  bool plink_chromosomes = false;  // numbered as PLINK numbers them: 25 is XY, 26 MT
  // Rows are placed where a reference puts their rsid: the file's own
  // chromosome and position, if any, are not read, and the rsid must be.
  bool placed_by_rsid = false;
};

// The layout of that name, or null. "standard" is today's default.
const Layout* find_layout(std::string_view name);
const Layout& standard_layout();
const Layout& snptest_layout();
// The names --format accepts, for messages: "standard, ssf, ...".
std::string layout_names();
// Whether the layout's rows give a binary trait's case and control counts
// (read with --case-control-n).
bool reads_case_control_counts(const Layout& layout);
// The --format names of the layouts that give them, for messages: "saige or regenie".
std::string case_control_layout_names();
// The layouts as --help lists them: "standard (default), ssf (GWAS-SSF), ..., saige or bolt (BOLT-LMM)".
std::string layouts_help();
// The first other tool's layout whose needed columns (chromosome, position,
// both alleles, effect, standard error, P) a header holds by their exact
// names, or null: for telling a user which --format reads a file.
const Layout* layout_of_header(const std::vector<std::string_view>& columns);
// Whether a column's name is one that a layout reads the chromosome from
// (in any case: CHR, chrom, #CHROM, Chromosome).
bool names_chromosome(std::string_view column);

// A column map (--columns, or a cohort's in the cohort list): (field, column)
// pairs. Throws BadFile naming the entry that is not FIELD=COLUMN or whose
// field is not one the program reads, and the field given twice (or with its
// other form: beta and or, P_value and log10p); each message starts with
// "ERROR! " and `subject`, what gave the map.
std::vector<std::pair<Field, std::string>> parse_column_map(const std::string& text,
                                                            const std::string& subject = "Parameter [ --columns ]");
// The field's name in a column map: the results' names, and "or" for odds_ratio.
const char* field_name(Field field);

// A layout with a column map applied: each mapped field is read from its
// column alone, and must be in the header. `source` is where the map comes
// from (ColumnRule::map_source).
Layout apply_column_map(const Layout& layout, const std::vector<std::pair<Field, std::string>>& map,
                        const std::string& source = "");

// The layout for a cohort placed by rsid: its chromosome and position
// columns (the map's too) left unread.
Layout placed_by_rsid(const Layout& layout);
