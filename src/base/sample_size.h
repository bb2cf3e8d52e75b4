// Sample sizes: the effective size of a case/control study, and which of the
// sizes given a cohort and a row take. NaN stands for a size not given.
#pragma once

#include <cmath>

// The effective sample size of a binary trait, 4/(1/cases + 1/controls): a
// balanced study of that size carries as much information. NaN unless both
// counts are given.
inline double effective_sample_size(double cases, double controls) {
  if (std::isnan(cases) || std::isnan(controls)) return std::nan("");
  return 4.0 / (1.0 / cases + 1.0 / controls);
}

// A cohort's size: the effective size of its cases and controls where both
// are given, else the size given for it (the cohort list's sample_size, or
// --sample-size).
inline double cohort_sample_size(double cases, double controls, double given) {
  const double effective = effective_sample_size(cases, controls);
  return std::isnan(effective) ? given : effective;
}

// A row's size without case and control counts: its N where its file gives
// one, else its cohort's size. Every use of a row's size takes it from here.
inline double row_sample_size(double n, double cohort) { return std::isnan(n) ? cohort : n; }

// A row's size: the effective size of its own cases and controls where both
// are given, else its N, else its cohort's size.
inline double row_sample_size(double cases, double controls, double n, double cohort) {
  const double effective = effective_sample_size(cases, controls);
  return std::isnan(effective) ? row_sample_size(n, cohort) : effective;
}
