# Log-likelihood timing against a floor that does only the unavoidable work:
# one exp and one expm1 per cell per row over the same data.
#
#   make bench      (or R_LIBS=.rlib Rscript bench/loglik.R)
#
# Reports, per (K, C) and n: nanoseconds per row per cell of the floor, the
# plain log-likelihood and the score; the plain/floor and score/plain ratios;
# the R memory the plain evaluation allocates; and the growth of the plain
# time from n = 1e5 to n = 1e6.  Ratios are of medians; plain_over_floor_min
# compares the fastest runs (steadier on a shared machine), and
# plain_over_floor_log compares with a floor that also takes one log per row.
suppressPackageStartupMessages({
  library(bench)
  library(vortelle)
})

Rcpp::sourceCpp(code = '
#include <Rcpp.h>
#include <cmath>
// [[Rcpp::export]]
double loglik_floor(Rcpp::NumericVector inter_arrival, Rcpp::NumericVector beta) {
    const R_xlen_t n = inter_arrival.size();
    const int cells = beta.size();
    const double* b = beta.begin();
    double acc = 0;
    for (R_xlen_t j = 1; j < n; ++j) {
        const double dt = inter_arrival[j];
        for (int k = 0; k < cells; ++k) {
            const double x = b[k] * dt;
            acc += std::exp(-x) + std::expm1(-x);
        }
    }
    return acc;
}

// The same with the log of one intensity per row, the other unavoidable
// call of a likelihood evaluation (for reference only).
// [[Rcpp::export]]
double loglik_floor_log(Rcpp::NumericVector inter_arrival, Rcpp::NumericVector beta) {
    const R_xlen_t n = inter_arrival.size();
    const int cells = beta.size();
    const double* b = beta.begin();
    double acc = 0;
    for (R_xlen_t j = 1; j < n; ++j) {
        const double dt = inter_arrival[j];
        double last = 0;
        for (int k = 0; k < cells; ++k) {
            const double x = b[k] * dt;
            last = std::exp(-x);
            acc += last + std::expm1(-x);
        }
        acc += std::log(0.5 + last);
    }
    return acc;
}
')

loglik <- vortelle:::hawkes_loglik_cpp

make_data <- function(K, C, n, seed = 1) {
  set.seed(seed)
  list(inter_arrival = c(0, rexp(n - 1, 5)),
       type = sample.int(K, n, replace = TRUE),
       mark = rep(1, n),
       mu = runif(K, 0.2, 1),
       alpha = matrix(runif(K * C, 0.05, 0.3), K, C),
       beta = matrix(runif(K * C, 0.5, 3), K, C),
       initial_state = matrix(runif(K * C, 0.1, 0.5), K, C),
       kernel_mapping = lapply(seq_len(K), function(h) as.integer((h - 1) %% C)))
}

run <- function(d, gradient) {
  loglik(d$inter_arrival, d$type, d$mark, d$mu, d$alpha, d$beta, NULL, d$initial_state,
         d$kernel_mapping, FALSE, gradient, NULL, NULL, FALSE, FALSE, NULL, NULL, NULL, FALSE)
}

sizes <- list(c(1, 1), c(2, 2), c(5, 3))
rows <- list()
for (s in sizes) {
  K <- s[1]; C <- s[2]
  for (n in c(1e5, 1e6)) {
    d <- make_data(K, C, n)
    iters <- if (n >= 1e6) 10 else 30
    beta <- as.vector(d$beta)
    m <- bench::mark(
      floor = loglik_floor(d$inter_arrival, beta),
      floor_log = loglik_floor_log(d$inter_arrival, beta),
      plain = run(d, FALSE),
      score = run(d, TRUE),
      iterations = iters, check = FALSE, filter_gc = FALSE, time_unit = "s")
    med <- setNames(as.numeric(m$median), as.character(m$expression))
    low <- setNames(as.numeric(m$min), as.character(m$expression))
    mem <- setNames(as.numeric(m$mem_alloc), as.character(m$expression))
    per <- med / ((n - 1) * K * C) * 1e9
    rows[[length(rows) + 1]] <- data.frame(
      K = K, C = C, n = n,
      floor_ns = per[["floor"]], plain_ns = per[["plain"]], score_ns = per[["score"]],
      plain_over_floor = med[["plain"]] / med[["floor"]],
      plain_over_floor_log = med[["plain"]] / med[["floor_log"]],
      plain_over_floor_min = low[["plain"]] / low[["floor"]],
      score_over_plain = med[["score"]] / med[["plain"]],
      plain_mem_bytes = mem[["plain"]], plain_median_s = med[["plain"]])
  }
}
tab <- do.call(rbind, rows)
tab$growth <- NA_real_
for (s in sizes) {
  i <- which(tab$K == s[1] & tab$C == s[2])
  tab$growth[i[2]] <- tab$plain_median_s[i[2]] / tab$plain_median_s[i[1]]
}
tab$plain_median_s <- NULL
cat(sprintf("long double accumulators: %s\n", capabilities("long.double")))
print(format(tab, digits = 3), row.names = FALSE)
cat("targets: plain/floor <= 1.5, score/plain <= 2.5, growth in [9, 11], plain memory constant in n\n")
