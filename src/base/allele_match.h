// Whether two allele pairs name the same variant, and how they differ.
#pragma once

#include <cstring>
#include <string_view>

enum class AlleleMatch { same, swapped, flipped, flipped_swapped, none };

// Strand complement of a base; 0 for anything else (lower case included:
// alleles read in full are upper-cased first).
inline char complement_base(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'T': return 'A';
    case 'C': return 'G';
    case 'G': return 'C';
    default: return 0;
  }
}

// How the pair b1/b2 matches the reference pair a1/a2, trying as it is,
// swapped, strand-complemented, then complemented and swapped. Complements
// apply only where all four alleles are single bases, so an indel matches
// only as it is or swapped. An A/T or C/G pair swapped is also its own
// complement: it is taken as swapped, never as flipped.
inline AlleleMatch match_alleles(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
  if (b1 == a1 && b2 == a2) return AlleleMatch::same;
  if (b1 == a2 && b2 == a1) return AlleleMatch::swapped;
  if (a1.size() != 1 || a2.size() != 1 || b1.size() != 1 || b2.size() != 1) return AlleleMatch::none;
  const char ca1 = complement_base(a1[0]), ca2 = complement_base(a2[0]);
  if (ca1 == 0 || ca2 == 0) return AlleleMatch::none;
  if (b1[0] == ca1 && b2[0] == ca2) return AlleleMatch::flipped;
  if (b1[0] == ca2 && b2[0] == ca1) return AlleleMatch::flipped_swapped;
  return AlleleMatch::none;
}

// Whether a pair is an A/T or C/G SNP: swapped, it is its own strand
// complement, so its alleles alone cannot tell its strand.
inline bool strand_ambiguous(std::string_view a, std::string_view b) {
  return a.size() == 1 && b.size() == 1 && complement_base(a[0]) != 0 && complement_base(a[0]) == b[0];
}

// An allele pair stored as "A\0B\0".
struct AllelePair {
  std::string_view a;
  std::string_view b;
};

inline AllelePair allele_pair_at(const char* text) {
  const std::size_t a = std::strlen(text);
  return AllelePair{std::string_view(text, a), std::string_view(text + a + 1)};
}
