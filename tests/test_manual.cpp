// The manual page and the bash completion made from the option table: every
// option told (the usage text's own in full words), each with --help's text,
// set for roff; a row the page could tell nothing of stops the build.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "manual.h"
#include "options/parameter.h"
#include "read/layouts.h"

namespace {

std::string unwrapped(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

std::string item_of(const std::string& name) { return ".TP\n\\fB" + roff_text(name) + "\\fR"; }

// The words the completion offers for an argument that begins with "-".
std::vector<std::string> offered_options(const std::string& completion) {
  const std::string marker = "if [[ $cur == -* ]]; then\n    COMPREPLY=($(compgen -W \"";
  const std::size_t at = completion.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t start = at + marker.size();
  std::istringstream list(completion.substr(start, completion.find('"', start) - start));
  std::vector<std::string> words;
  for (std::string word; list >> word;) words.push_back(word);
  return words;
}

bool contains(const std::vector<std::string>& words, const std::string& word) {
  for (const std::string& w : words) {
    if (w == word) return true;
  }
  return false;
}

TEST(ManualPage, EveryOptionHasAnItemWithItsHelpText) {
  const std::vector<OptionEntry> options = option_entries();
  const std::string page = manual_page(options, "9.8.7");
  EXPECT_EQ(page.rfind(".TH VANTRO 1 \"\" \"vantro 9.8.7\"", 0), 0u) << page.substr(0, 80);
  for (const OptionEntry& option : options) {
    if (option.name == "--min-mac") {
      // Told on --min-maf's line, as --help does.
      EXPECT_EQ(page.find(item_of(option.name)), std::string::npos);
      EXPECT_NE(page.find(item_of("--min-maf") + " \\fIX, [" + roff_text("--min-mac") + "] X\\fR"), std::string::npos);
      continue;
    }
    const std::size_t item = page.find(item_of(option.name));
    ASSERT_NE(item, std::string::npos) << option.name;
    const std::size_t text = page.find('\n', item + 4) + 1;  // past the item's tag line
    const std::string body = page.substr(text, page.find('\n', text) - text);
    if (!option.help.empty()) {
      EXPECT_EQ(body, roff_text(unwrapped(option.help))) << option.name;
    }
    EXPECT_GT(body.size(), 10u) << option.name;
  }
  // The usage text's options are told in full words, their values named.
  EXPECT_NE(page.find(item_of("--method") + " \\fI1|2|3\\fR\nThe combining method (required)"), std::string::npos);
  EXPECT_NE(page.find(item_of("--cohort") + " \\fIFILEs\\fR\n"), std::string::npos);
}

TEST(ManualPage, AnOptionWithNothingToTellStopsIt) {
  EXPECT_THROW(manual_page({{"--new", "", "", false, false}}, "1"), std::logic_error);
  // Told on the line of an option before it, it needs no item of its own.
  const std::string page =
      manual_page({{"--low", "X, [--high] X", "Bounds", true, false}, {"--high", "", "", true, false}}, "1");
  EXPECT_NE(page.find(item_of("--low")), std::string::npos);
  EXPECT_EQ(page.find(item_of("--high")), std::string::npos);
  // But not on a line after it.
  EXPECT_THROW(manual_page({{"--high", "", "", true, false}, {"--low", "X, [--high] X", "Bounds", true, false}}, "1"),
               std::logic_error);
}

TEST(ManualPage, TextIsSetForRoff) {
  const std::pair<std::string, std::string> cases[] = {
      {"--top-snp K", "\\-\\-top\\-snp K"},
      {"With --layout ssf, add", "With \\-\\-layout ssf, add"},
      {"effect-allele frequencies", "effect-allele frequencies"},
      {"exactly -1 (a [-x] (-y)", "exactly \\-1 (a [\\-x] (\\-y)"},
      {"a \\ backslash", "a \\e backslash"},
      {".bim first", "\\&.bim first"},
      {"'quoted", "\\&'quoted"},
      {"", ""},
  };
  for (const auto& [text, set] : cases) EXPECT_EQ(roff_text(text), set) << text;
}

TEST(BashCompletion, OffersEveryOptionAndTheLayoutsAndMethods) {
  const std::vector<OptionEntry> options = option_entries();
  const std::string completion = bash_completion(options);
  const std::vector<std::string> offered = offered_options(completion);
  ASSERT_FALSE(offered.empty()) << completion;
  for (const OptionEntry& option : options) EXPECT_TRUE(contains(offered, option.name)) << option.name;
  EXPECT_TRUE(contains(offered, "--help"));
  EXPECT_EQ(offered.size(), options.size() + 1);
  // The layouts --format reads, every one of them.
  const std::string format_case = "    --format) COMPREPLY=($(compgen -W \"";
  const std::size_t format = completion.find(format_case);
  ASSERT_NE(format, std::string::npos);
  const std::size_t from = format + format_case.size();
  std::istringstream format_words(completion.substr(from, completion.find('"', from) - from));
  std::vector<std::string> offered_layouts;
  for (std::string word; format_words >> word;) offered_layouts.push_back(word + ", ");
  std::string expected_layouts;
  for (const std::string& word : offered_layouts) expected_layouts += word;
  EXPECT_EQ(expected_layouts, layout_names() + ", ");
  EXPECT_NE(completion.find("    --method) COMPREPLY=($(compgen -W \"1 2 3\" -- \"$cur\"))"), std::string::npos);
  // Files after each option that names one, and after no other.
  const std::string files_case = ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;";
  const std::size_t end = completion.find(files_case);
  ASSERT_NE(end, std::string::npos);
  const std::size_t start = completion.rfind('\n', end) + 5;  // past the line break and the indent
  const std::string file_options = "|" + completion.substr(start, end - start) + "|";
  for (const OptionEntry& option : options) {
    EXPECT_EQ(file_options.find("|" + option.name + "|") != std::string::npos, option.takes_files) << option.name;
  }
  EXPECT_NE(file_options.find("|--output|"), std::string::npos);
  EXPECT_NE(file_options.find("|--manifest|"), std::string::npos);
}

}  // namespace
