// The cohorts placed on axes of genetic variation from their own allele
// frequencies, for the meta-regression of effects on ancestry: the mean
// squared difference of every pair of cohorts' frequencies over common
// autosomal variants that every cohort holds, one variant per megabase, and
// the classical multidimensional scaling of that matrix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Variants whose minor-allele frequency is at or below this in any cohort
// are left out of the distance: rare variants' frequencies say little about
// ancestry and much about sampling.
constexpr double kAxesMinMaf = 0.05;
// One variant per this many base pairs (the first in each window), so that
// a region of strong linkage disequilibrium weighs as much as any other.
constexpr std::int64_t kAxesWindow = 1000000;

// The distance between cohorts, fed one variant at a time in position order.
class AxesDistance {
 public:
  explicit AxesDistance(std::size_t cohorts);
  // One variant's frequency of the aligned allele in each cohort (NaN where a
  // cohort lacks the variant or gives no frequency). Taken only where it is
  // on an autosome (or the cohorts are read without chromosomes), every cohort gives a frequency with a minor-allele
  // frequency above kAxesMinMaf, and no variant was taken before in its
  // window.
  void add(std::int32_t chromosome, std::int64_t pos, const double* frequency);
  // The K x K matrix (row-major) of mean squared differences; zeros where no
  // variant was taken.
  std::vector<double> matrix() const;
  std::uint64_t variants() const { return variants_; }

 private:
  std::size_t cohorts_;
  std::vector<double> sum_;  // upper triangle used
  std::uint64_t variants_ = 0;
  std::int32_t last_chromosome_ = -1;
  std::int64_t last_window_ = -1;
};

// Each cohort's place on the axes, and what each axis explains.
struct AncestryAxes {
  std::size_t cohorts = 0;
  std::size_t axes = 0;
  std::vector<double> coordinates;  // cohorts x axes, row-major
  std::vector<double> share;        // each axis's share of the distance (its eigenvalue over all positive ones)
  std::uint64_t variants = 0;       // the variants behind the distance
  double at(std::size_t cohort, std::size_t axis) const { return coordinates[cohort * axes + axis]; }
};

// Classical multidimensional scaling of the K x K `distance` (row-major, the
// squared Euclidean distances between cohorts' frequency profiles) onto
// `axes` axes: the eigenvectors of the double-centred matrix -D/2 with the
// largest eigenvalues, scaled by their square roots (an axis with a negative
// eigenvalue is all zero). Each axis's sign is fixed so that its coordinate
// of largest magnitude is positive (the first cohort's where two tie), so
// the axes never flip between runs.
AncestryAxes place_cohorts(const std::vector<double>& distance, std::size_t cohorts, std::size_t axes,
                           std::uint64_t variants);
