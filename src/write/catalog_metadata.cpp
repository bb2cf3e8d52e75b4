#include "write/catalog_metadata.h"

#include <htslib/hts.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "base/bad_file.h"
#include "base/numbers.h"

namespace {

// The fields of the Catalog's metadata schema that a study gives, and where
// the metadata puts them: beside the file's, or in its `samples` record.
struct StudyKey {
  const char* key;
  bool in_samples;
};
constexpr StudyKey kStudyKeys[] = {
    {"gwas_id", false},
    {"trait_description", false},
    {"ontology_mapping", false},
    {"genome_assembly", false},
    {"genotyping_technology", false},
    {"imputation_panel", false},
    {"imputation_software", false},
    {"adjusted_covariates", false},
    {"minor_allele_freq_lower_limit", false},
    {"sex", false},
    {"author_notes", false},
    {"gwas_catalog_api", false},
    {"harmonisation_reference", false},
    {"sample_ancestry", true},
    {"sample_ancestry_category", true},
    {"ancestry_method", true},
    {"case_control_study", true},
    {"case_count", true},
    {"control_count", true},
};
// What the run writes itself, from the file it wrote.
constexpr const char* kRunKeys[] = {"data_file_name",
                                    "data_file_md5sum",
                                    "file_type",
                                    "is_harmonised",
                                    "is_sorted",
                                    "coordinate_system",
                                    "analysis_software",
                                    "samples",
                                    "sample_size",
                                    "cohorts",
                                    "date_metadata_last_modified",
                                    "date_last_modified"};
// What the Catalog requires of a study that the run cannot know.
constexpr const char* kRequired[] = {"trait_description", "sample_ancestry", "genotyping_technology"};

const StudyKey* study_key(const std::string& key) {
  for (const StudyKey& k : kStudyKeys) {
    if (key == k.key) return &k;
  }
  return nullptr;
}

std::string trimmed(const std::string& text) {
  const std::size_t from = text.find_first_not_of(" \t\r");
  if (from == std::string::npos) return std::string();
  return text.substr(from, text.find_last_not_of(" \t\r") - from + 1);
}

// A text as a double-quoted YAML scalar, whatever it holds.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(c));
      out.append(code);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// A field, its key after `key_indent`, its list items after `item_indent`.
void append_field(std::string& out, const CatalogStudy::Field& field, const char* key_indent, const char* item_indent) {
  out.append(key_indent).append(field.key).append(":");
  if (!field.is_list) {
    out.append(" ").append(field.values.front()).append("\n");
    return;
  }
  out.append("\n");
  for (const std::string& value : field.values) out.append(item_indent).append("  - ").append(value).append("\n");
}

std::string whole_text(double n) {
  char text[numbers::kMaxFormatted];
  return std::string(text, numbers::format_int64(text, static_cast<std::int64_t>(whole_sample_size(n))));
}

}  // namespace

const CatalogStudy::Field* CatalogStudy::find(const std::string& key) const {
  for (const Field& field : fields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

CatalogStudy read_catalog_study(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw BadFile("ERROR! Fail to open file: " + path, "it cannot be read");
  const auto fail = [&path](std::size_t line, const std::string& why) {
    throw BadFile("ERROR! Fail to read file: " + path, "line " + std::to_string(line) + ": " + why);
  };
  CatalogStudy study;
  std::string line;
  std::size_t number = 0;
  CatalogStudy::Field* open_list = nullptr;  // a field given as a list, its items to come
  while (std::getline(in, line)) {
    ++number;
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#' || (number == 1 && text == "---")) continue;
    if (text[0] == '-') {
      if (open_list == nullptr || line[0] != ' ') fail(number, "a list item belongs under a field of its own");
      const std::string item = trimmed(text.substr(1));
      if (item.empty()) fail(number, "an empty list item");
      open_list->values.push_back(item);
      continue;
    }
    if (line[0] == ' ' || line[0] == '\t') fail(number, "only fields and their list items are read, not nested ones");
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) fail(number, "a field is written as `name: value`");
    const std::string key = trimmed(text.substr(0, colon));
    const std::string value = trimmed(text.substr(colon + 1));
    if (std::find_if(std::begin(kRunKeys), std::end(kRunKeys), [&](const char* k) { return key == k; }) !=
        std::end(kRunKeys)) {
      fail(number, key + " is written by vantro from the results, not taken from the study");
    }
    if (study_key(key) == nullptr) fail(number, "the metadata has no field " + key);
    if (study.find(key) != nullptr) fail(number, key + " is given twice");
    study.fields.push_back(CatalogStudy::Field{key, value.empty(), {}});
    if (value.empty()) {
      open_list = &study.fields.back();
    } else {
      open_list = nullptr;
      study.fields.back().values.push_back(value);
    }
  }
  for (const CatalogStudy::Field& field : study.fields) {
    if (field.values.empty()) fail(number, field.key + " has no value");
  }
  for (const char* key : kRequired) {
    if (study.find(key) == nullptr) {
      throw BadFile("ERROR! Fail to read file: " + path,
                    std::string("it lacks ") + key + ", which the GWAS Catalog requires of a study");
    }
  }
  return study;
}

std::string file_md5(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  std::unique_ptr<hts_md5_context, void (*)(hts_md5_context*)> md5(hts_md5_init(), hts_md5_destroy);
  if (!file || !md5) throw BadFile("ERROR! Fail to read file: " + path, "its md5 sum cannot be taken");
  std::vector<char> buffer(1 << 20);
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
    hts_md5_update(md5.get(), buffer.data(), got);
  if (std::ferror(file.get())) throw BadFile("ERROR! Fail to read file: " + path, "its md5 sum cannot be taken");
  unsigned char digest[16];
  hts_md5_final(digest, md5.get());
  char hex[33];
  hts_md5_hex(hex, digest);
  return std::string(hex, 32);
}

std::string catalog_metadata_path(const std::string& results_name) { return results_name + "-meta.yaml"; }

std::string catalog_metadata_text(const CatalogStudy& study, const CatalogRun& run, const std::string& results_name,
                                  const std::string& md5, double sample_size) {
  const std::size_t slash = results_name.rfind('/');
  const std::string file_name = slash == std::string::npos ? results_name : results_name.substr(slash + 1);
  std::string out = "# GWAS-SSF metadata of " + file_name + ", written by " + run.software + "\n";
  out.append("data_file_name: ").append(quoted(file_name)).append("\n");
  out.append("file_type: GWAS-SSF v1.0\n");
  out.append("data_file_md5sum: ").append(md5).append("\n");
  out.append("is_harmonised: false\n");
  out.append(run.sorted ? "is_sorted: true\n" : "is_sorted: false\n");
  out.append("coordinate_system: 1-based\n");
  out.append("analysis_software: ").append(quoted(run.software + ", " + run.method)).append("\n");
  for (const CatalogStudy::Field& field : study.fields) {
    if (!study_key(field.key)->in_samples) append_field(out, field, "", "");
  }
  out.append("samples:\n");
  // One record for the whole meta-analysis: its first field opens it.
  bool opened = false;
  const auto open = [&] {
    out.append(opened ? "    " : "  - ");
    opened = true;
  };
  if (sample_size >= 0) {
    open();
    out.append("sample_size: ").append(whole_text(sample_size)).append("\n");
  }
  for (const CatalogStudy::Field& field : study.fields) {
    if (!study_key(field.key)->in_samples) continue;
    open();
    append_field(out, field, "", "    ");
  }
  out.append("cohorts:\n");
  for (const CatalogRun::Cohort& cohort : run.cohorts) {
    out.append("  - file: ").append(quoted(cohort.file)).append("\n");
    if (!cohort.name.empty()) out.append("    name: ").append(quoted(cohort.name)).append("\n");
    if (cohort.size >= 0) out.append("    sample_size: ").append(std::to_string(cohort.size)).append("\n");
  }
  return out;
}
