// The two-sided normal P-value and its z, both ways, for cohorts that give a
// P-value and the effect's direction, or a z, and no standard error.
#pragma once

// ln(x sqrt(pi) e^(x^2) erfc(x)) for x >= 20, by the asymptotic series
// sum_k (-1)^k (2k-1)!! / (2x^2)^k: a few thousandths, tiny beside x^2, so
// that -ln erfc(x) = x^2 + ln(x sqrt(pi)) - this holds far beyond where erfc
// underflows.
double log_scaled_erfc_tail(double x);

// |z| of a two-sided P-value p = 2 P(Z < -|z|), for 0 < p <= 1; 0 at p = 1,
// NaN outside (0, 1] and for NaN.
double z_of_p(double p);

// |z| of the two-sided P-value 10^-neg_log10_p, worked out on the log scale
// so that it stays exact far below where P underflows a double (P = 1e-400 is
// neg_log10_p = 400); 0 at 0, +inf at +inf, NaN below 0 and for NaN.
double z_of_neg_log10_p(double neg_log10_p);

// The two-sided P-value of z, 2 P(Z < -|z|): 0 where it underflows.
double p_of_z(double z);
