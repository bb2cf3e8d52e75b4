// The GWAS Catalog's metadata: the study file read as the mapping it must
// be (refused where it is another, or lacks what the Catalog requires), the
// metadata written with the study's fields in their places, and method 3's
// standardised effect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/bad_file.h"
#include "write/catalog_metadata.h"
#include "write/standardised_effect.h"

namespace {

const char* const kRequired =
    "trait_description:\n  - height\nsample_ancestry:\n  - European\ngenotyping_technology:\n  - array\n";

std::string study_path(const std::string& text) {
  // Each test runs in a process of its own, side by side with the others.
  const std::string path =
      ::testing::TempDir() + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-study.yaml";
  std::ofstream(path) << text;
  return path;
}

// The cause a study file is refused with; empty where it is read.
std::string refusal(const std::string& text) {
  try {
    read_catalog_study(study_path(text));
  } catch (const BadFile& e) {
    return e.cause;
  }
  return std::string();
}

TEST(CatalogStudy, StudyFilesOtherThanAFlatMappingAreRefused) {
  EXPECT_EQ(refusal(kRequired), "");
  const std::string required = kRequired;
  const struct {
    std::string text;
    const char* cause;
  } cases[] = {
      {"trait_description:\n  - height\ngenotyping_technology:\n  - array\n", "it lacks sample_ancestry"},
      {required + "tissue: blood\n", "the metadata has no field tissue"},
      {required + "data_file_md5sum: 0\n", "data_file_md5sum is written by vantro"},
      {required + "sex: M\nsex: F\n", "sex is given twice"},
      {required + "imputation_panel:\n  nested: 1\n", "only fields and their list items"},
      {required + "- European\n", "a list item belongs under a field"},
      {required + "genome_assembly:\n", "genome_assembly has no value"},
      {required + "genome_assembly GRCh38\n", "a field is written as"},
  };
  for (const auto& c : cases) {
    const std::string cause = refusal(c.text);
    EXPECT_NE(cause.find(c.cause), std::string::npos) << c.text << " gave: " << cause;
  }
}

TEST(CatalogStudy, MetadataPutsTheStudysFieldsBesideTheFilesAndInItsSample) {
  const CatalogStudy study =
      read_catalog_study(study_path(std::string(kRequired) + "genome_assembly: GRCh37\nancestry_method:\n  - self\n"));
  CatalogRun run;
  run.software = "vantro 9";
  run.method = "method 1";
  run.cohorts = {{"a \"x\".tsv", "UKB", 1000}, {"b.tsv", "", -1}};
  const std::string text = catalog_metadata_text(study, run, "out/meta.tsv.gz", "abc", 60500.5);
  for (const char* line :
       {"data_file_name: \"meta.tsv.gz\"\n", "data_file_md5sum: abc\n", "genome_assembly: GRCh37\n",
        "samples:\n  - sample_size: 60501\n    sample_ancestry:\n      - European\n"
        "    ancestry_method:\n      - self\n",
        "  - file: \"a \\\"x\\\".tsv\"\n    name: \"UKB\"\n    sample_size: 1000\n  - file: \"b.tsv\"\n",
        "is_sorted: true\n", "trait_description:\n  - height\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " not in:\n" << text;
  }
}

TEST(CatalogStudy, SampleSizesRoundHalvesAwayFromZero) {
  EXPECT_EQ(whole_sample_size(60500.5), 60501);
  EXPECT_EQ(whole_sample_size(60501.5), 60502);
  EXPECT_EQ(whole_sample_size(60500.49), 60500);
}

TEST(StandardisedEffect, FromZTheSampleSizeAndTheFrequency) {
  // z = 8 at n = 36 and p = 0.5: 2p(1-p) = 0.5, n + z^2 = 100, se = 1/sqrt(50).
  const StandardisedEffect e = standardised_effect(8.0, 36.0, 0.5);
  EXPECT_DOUBLE_EQ(e.se, 1.0 / std::sqrt(50.0));
  EXPECT_DOUBLE_EQ(e.beta, 8.0 / std::sqrt(50.0));
  for (const auto& [n, p] : {std::pair<double, double>{std::nan(""), 0.3},
                             {1000.0, std::nan("")},
                             {1000.0, 0.0},
                             {1000.0, 1.0},
                             {0.0, 0.3}}) {
    const StandardisedEffect none = standardised_effect(1.0, n, p);
    EXPECT_TRUE(std::isnan(none.beta) && std::isnan(none.se)) << n << " " << p;
  }
}

}  // namespace
