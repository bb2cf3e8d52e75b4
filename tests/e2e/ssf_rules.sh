# The GWAS-SSF standard's rules for a results file, for the scripts that
# check one: source it, then `valid_ssf FILE` (status 0 where it obeys them).
# The standard's columns come first, by these names in this order (columns
# of the meta-analysis's own may follow); then
# per row chromosome 1-25 (or another name), a whole position, alleles of
# bases, P in [0, 1] (an exponent of any size allowed), -log10 P >= 0, an
# rsid or #NA, and a direction of +, -, 0 and ?. An odds ratio may follow
# beta. After them only the fixed-effects result (beta, standard error and
# P), then the frequencies' spread, least and most, then each cohort's P, then each
# cohort's effect and then its standard error, then for each cohort the
# result without it (beta, standard error and P, or z and P), all numbers or
# #NA, a P without a cohort obeying P's rule.
valid_ssf() {
  awk -F'\t' '
    NR == 1 {
      want = "chromosome base_pair_location effect_allele other_allele beta standard_error effect_allele_frequency p_value neg_log_10_p_value ci_upper ci_lower rsid n z q p_heterogeneity i2 tau2 n_studies direction"
      n = split(want, w, " ")
      # o: the columns after beta move on by one where the odds ratio follows it.
      o = $6 == "odds_ratio" ? 1 : 0
      for (i = 1; i <= n; i++) if ($(i > 5 ? i + o : i) != w[i]) { print "column " i " is " $(i > 5 ? i + o : i) ", not " w[i]; bad = 1 }
      i = n + 1 + o
      if ($i == "beta_fixed") {
        if ($(i + 1) != "standard_error_fixed" || $(i + 2) != "p_value_fixed") {
          print "columns " i "-" i + 2 " are " $i " " $(i + 1) " " $(i + 2); bad = 1
        }
        p_column[i + 2] = 1
        i += 3
      }
      if ($i == "effect_allele_frequency_se") {
        if ($(i + 1) != "effect_allele_frequency_min" || $(i + 2) != "effect_allele_frequency_max") {
          print "columns " i "-" i + 2 " are " $i " " $(i + 1) " " $(i + 2); bad = 1
        }
        i += 3
      }
      split("p_value_cohort_ beta_cohort_ standard_error_cohort_", group, " ")
      for (g = 1; g <= 3; g++) for (k = 1; i <= NF && index($i, group[g]) == 1; i++) {
        if ($i != group[g] k++) { print "column " i " is " $i; bad = 1 }
      }
      # z_without_K for method 3, else beta_ and standard_error_without_K; then p_value_without_K.
      for (k = 1; i <= NF && ($i == "beta_without_" k || $i == "z_without_" k); k++) {
        if ($i == "beta_without_" k && $(++i) != "standard_error_without_" k) { print "column " i " is " $i; bad = 1 }
        if ($(++i) != "p_value_without_" k) { print "column " i " is " $i; bad = 1 }
        p_column[i++] = 1
      }
      if (i <= NF) { print "column " i " is " $i; bad = 1 }
      next
    }
    function number(x) { return x ~ /^-?[0-9]+(\.[0-9]*)?(e[-+][0-9]+)?$/ }
    {
      if (!($1 ~ /^([1-9]|1[0-9]|2[0-5])$/)) { print "row " NR ": chromosome " $1; bad = 1 }
      if (!($2 ~ /^[0-9]+$/)) { print "row " NR ": position " $2; bad = 1 }
      if (!($3 ~ /^[ACGT]+$/ && $4 ~ /^[ACGT]+$/)) { print "row " NR ": alleles " $3 " " $4; bad = 1 }
      p = 8 + o; lp = 9 + o; id = 12 + o; dir = 20 + o
      if (!(number($p) && ($p ~ /e-/ || ($p + 0 >= 0 && $p + 0 <= 1)))) { print "row " NR ": p_value " $p; bad = 1 }
      if (!(number($lp) && $lp + 0 >= 0)) { print "row " NR ": neg_log_10_p_value " $lp; bad = 1 }
      if (!($id ~ /^rs[0-9]+$/ || $id == "#NA")) { print "row " NR ": rsid " $id; bad = 1 }
      if (!($dir ~ /^[-+0?]+$/)) { print "row " NR ": direction " $dir; bad = 1 }
      for (i = 5; i <= NF; i++) if (i != id && i != dir && !(number($i) || $i == "#NA")) { print "row " NR ": column " i " " $i; bad = 1 }
      for (i in p_column) if ($i != "#NA" && !($i ~ /e-/ || ($i + 0 >= 0 && $i + 0 <= 1))) { print "row " NR ": column " i " " $i; bad = 1 }
    }
    END { exit bad }' "$1"
}
