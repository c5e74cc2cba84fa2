# Log-likelihood timing against a floor that does only the unavoidable work:
# one exp and one expm1 per cell per row over the same data.
#
#   make bench      (or R_LIBS=.rlib Rscript bench/loglik.R)
#
# Reports, per (K, C) and n: nanoseconds per row per cell of the floor, the
# plain log-likelihood and the score; the plain/floor and score/plain ratios;
# the R memory the plain evaluation allocates; and the growth of the plain
# time from n = 1e5 to n = 1e6.  Times are medians of process time, which a
# shared machine disturbs less than wall time; plain_floor_log compares with
# a floor that also takes one log per row.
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

# Process (CPU) time of one evaluation, the median of `reps` runs with the
# variants interleaved: on a shared machine wall time also counts the time
# other processes hold the CPU.
cpu_medians <- function(exprs, reps, env) {
  times <- matrix(NA_real_, reps, length(exprs), dimnames = list(NULL, names(exprs)))
  for (r in seq_len(reps))
    for (nm in names(exprs))
      times[r, nm] <- as.numeric(bench::system_time(eval(exprs[[nm]], env))[["process"]])
  apply(times, 2, median)
}

sizes <- list(c(1, 1), c(2, 2), c(5, 3))
rows <- list()
for (s in sizes) {
  K <- s[1]; C <- s[2]
  for (n in c(1e5, 1e6)) {
    d <- make_data(K, C, n)
    reps <- if (n >= 1e6) 9 else 31
    beta <- as.vector(d$beta)
    exprs <- list(floor = quote(loglik_floor(d$inter_arrival, beta)),
                  floor_log = quote(loglik_floor_log(d$inter_arrival, beta)),
                  plain = quote(run(d, FALSE)),
                  score = quote(run(d, TRUE)))
    cpu <- cpu_medians(exprs, reps, environment())
    # Wall-clock medians and R memory from bench::mark.
    m <- bench::mark(floor = loglik_floor(d$inter_arrival, beta), plain = run(d, FALSE),
                     iterations = 5, check = FALSE, filter_gc = FALSE)
    wall <- setNames(as.numeric(m$median), as.character(m$expression))
    mem <- setNames(as.numeric(m$mem_alloc), as.character(m$expression))
    per <- cpu / ((n - 1) * K * C) * 1e9
    rows[[length(rows) + 1]] <- data.frame(
      K = K, C = C, n = n,
      floor_ns = per[["floor"]], plain_ns = per[["plain"]], score_ns = per[["score"]],
      plain_floor = cpu[["plain"]] / cpu[["floor"]],
      plain_floor_log = cpu[["plain"]] / cpu[["floor_log"]],
      score_plain = cpu[["score"]] / cpu[["plain"]],
      wall_plain_floor = wall[["plain"]] / wall[["floor"]],
      plain_mem_bytes = mem[["plain"]], plain_s = cpu[["plain"]])
  }
}
tab <- do.call(rbind, rows)
tab$growth <- NA_real_
for (s in sizes) {
  i <- which(tab$K == s[1] & tab$C == s[2])
  tab$growth[i[2]] <- tab$plain_s[i[2]] / tab$plain_s[i[1]]
}
tab$plain_s <- NULL
cat(sprintf("long double accumulators: %s\n", capabilities("long.double")))
cat("ns per row per cell and ratios from median process times; wall_plain_floor from bench::mark medians\n")
print(format(tab, digits = 3), row.names = FALSE)
cat("targets: plain/floor <= 1.5, score/plain <= 2.5, growth in [9, 11], plain memory constant in n\n")
