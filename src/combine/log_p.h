// P-values on the log scale, for results where the P-value itself underflows
// a double: with many cohorts a z of 40 is ordinary and its P is below 1e-300.
#pragma once

#include <cstddef>

// -log10 of the two-sided normal P-value 2 * P(Z < -|z|), the same as the
// upper tail of a chi-square with one degree of freedom at z^2. Worked out in
// log space, so it stays finite and accurate far beyond where the P-value
// underflows (worst relative error seen against 50-digit mpmath: 6e-16 for
// |z| up to 1e4); 0 at z = 0, +inf for infinite z and for |z| above about
// 2.9e154 (where the result exceeds the largest double), NaN for NaN.
double neg_log10_p_two_sided(double z);

// Where the method of neg_log10_p_two_sided changes, in x = |z| / sqrt(2):
// log1p(-erf(x)) below kLogPErfcFrom, log(erfc(x)) up to kLogPSeriesFrom, the
// asymptotic series of the scaled erfc from there on. The results meet
// without a visible step; the tests walk across both.
constexpr double kLogPErfcFrom = 0.5;
constexpr double kLogPSeriesFrom = 20.0;

// Room for what format_p_from_neg_log10 writes: a mantissa of at most seven
// characters, "e-" and an exponent of up to 309 digits (the integer part of
// the largest double).
constexpr std::size_t kMaxFormattedP = 320;

// Writes the P-value `p` for a results file and returns the number of
// characters written (no terminating NUL); `out` must have room for
// kMaxFormattedP characters. `neg_log10_p` is -log10 of the same P-value.
//
// A P-value that is a normal double, and anything that is not a P-value that
// underflowed (NaN, negative, infinite), is written exactly as
// numbers::format_general writes it (printf's %g). Where p underflowed (0 or
// subnormal) it is written from neg_log10_p = L instead, never as 0: mantissa
// 10^(ceil(L) - L) with six significant digits in %g style and exponent
// -ceil(L), e.g. "3.2e-500"; a mantissa that rounds to 10 is written as 1 with
// the exponent one higher. The digits of the mantissa are only as good as L's
// absolute error (about 1e-8 at z = 1e4, harmless to six digits). If L is NaN
// the result is written as format_general writes NaN; if L is infinite, the
// P-value is truly 0 and p is written as it is.
std::size_t format_p_from_neg_log10(char* out, double neg_log10_p, double p);
