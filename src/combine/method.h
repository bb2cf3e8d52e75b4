// The combining methods (--method 1, 2, 3) and what each one is: what it
// weighs the cohorts by and which of the result's values it gives, so that
// the stages ask a method what it does rather than which number it is.
#pragma once

#include <cstdint>
#include <optional>

enum class Method : std::int32_t {
  fixed_effects = 1,   // inverse-variance weighting, fixed-effects model
  random_effects = 2,  // inverse-variance weighting, DerSimonian-Laird between-cohort variance
  z_score = 3,         // z statistics weighted by the square root of the sample size (Stouffer)
};

struct MethodTraits {
  // The echo's "==> Method being used: " line.
  const char* echo;
  // Weighs each cohort by the inverse of its variance: the result has an
  // effect, its standard error and the heterogeneity of the cohorts' effects.
  bool inverse_variance;
  // Adds the between-cohort variance (tau squared) to each cohort's variance.
  bool random_effects;
  // Weighs each cohort by its sample size, which it therefore needs.
  bool weighs_by_sample_size;
  // Has a form for cohorts whose statistics are correlated by shared samples.
  bool takes_correlation;
  // In the standard results, a SNP is named after the last cohort that
  // holds it (its rsid and alleles), not after the first.
  bool named_after_last_cohort;
};

constexpr MethodTraits traits_of(Method method) {
  switch (method) {
    case Method::fixed_effects:
      return {"inverse-variance method (fixed effects model)", true, false, false, true, false};
    case Method::random_effects:
      return {"inverse-variance method (random effects model)", true, true, false, false, false};
    case Method::z_score: return {"combining z-statistics method", false, false, true, true, true};
  }
  return {"", false, false, false, false, false};
}

// The method of a --method number, if there is one.
constexpr std::optional<Method> method_numbered(std::int64_t number) {
  if (number < 1 || number > 3) return std::nullopt;
  return static_cast<Method>(number);
}

// The --method number of a method, for messages.
constexpr std::int32_t number_of(Method method) { return static_cast<std::int32_t>(method); }
