// The two distribution functions that the combining methods need.
#pragma once

// Upper tail P(X > x) of a chi-square variable with df degrees of freedom.
// Exactly 1 at x = 0; 0 where the probability is below the smallest normal double.
double chdtrc(double df, double x);

// Standard normal distribution function P(Z <= x).
// Exactly 0.5 at x = 0; 0 where the probability is below the smallest normal double.
double ndtr(double x);
