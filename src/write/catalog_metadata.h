// The metadata file that a GWAS Catalog submission carries beside its
// GWAS-SSF results (--catalog-metadata STUDY.yaml): `<results>-meta.yaml`,
// with what the run knows of the file it wrote (its name, md5 sum, type,
// coordinate system, sample size, the method and the software) and what the
// study file says of the study (trait, ancestry, genotyping technology,
// assembly, ...).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The study file: a YAML mapping of the Catalog's metadata fields, each a
// text or a list of texts, kept in the order written.
struct CatalogStudy {
  struct Field {
    std::string key;
    bool is_list = false;
    std::vector<std::string> values;  // a text field holds one
  };
  std::vector<Field> fields;
  const Field* find(const std::string& key) const;
};

// Reads a study file; throws BadFile("ERROR! Fail to read file: " + path, why)
// where it cannot be read, is not such a mapping, names a field that the
// metadata schema does not have or that the run writes itself, or lacks a
// field the Catalog requires of the study (trait_description,
// sample_ancestry, genotyping_technology).
CatalogStudy read_catalog_study(const std::string& path);

// What the run tells of itself and its cohorts.
struct CatalogRun {
  std::string software;  // "vantro VERSION"
  std::string method;    // how the cohorts were combined
  bool sorted = true;    // rows in chromosome and position order
  struct Cohort {
    std::string file;
    std::string name;        // empty: none
    std::int64_t size = -1;  // -1: not given
  };
  std::vector<Cohort> cohorts;
};

// A sample size as the Catalog takes it: the nearest whole number, halves
// away from zero (60500.5 is 60501).
inline double whole_sample_size(double n) { return std::round(n); }

// The md5 sum of a file, as 32 hexadecimal digits; throws BadFile where it
// cannot be read.
std::string file_md5(const std::string& path);

// The metadata's text for the results named `results_name` (the name given,
// of which the metadata gives the last part), whose bytes have the md5 sum
// `md5`, whose largest `n` is `sample_size` (negative: none).
std::string catalog_metadata_text(const CatalogStudy& study, const CatalogRun& run, const std::string& results_name,
                                  const std::string& md5, double sample_size);

// The metadata file of a results file: `NAME-meta.yaml` beside the name given.
std::string catalog_metadata_path(const std::string& results_name);
