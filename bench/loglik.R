# Log-likelihood timings, each table measured side by side in one run:
#
#   1. univariate, n = 1e6: plain value and value + full score against
#      hawkesbow's loglik and loglik + dloglik (the same exponential model);
#   2. K = 5, C = 5 with one decay per component: plain and score against a
#      floor that only calls the scalar exp and expm1 once per cell and row;
#   3. K = 2 and K = 5 (one decay per component) against the hawkes package;
#   4. growth of the plain time from n = 1e5 to 1e6 and the R memory that
#      plain evaluations allocate.
#
#   make bench      (or R_LIBS=.rlib Rscript bench/loglik.R)
#
# Everything is measured twice: in this process on the maths path the
# machine picks (vector routines where available) and in a child process
# with VORTELLE_SCALAR_MATH=1; the two tables are printed side by side.
# Times are medians of process (CPU) time over interleaved repetitions, which
# a shared machine disturbs less than wall time.  hawkesbow and hawkes are
# comparison packages only: they are installed into a temporary library when
# missing, never into the package's.
suppressPackageStartupMessages({
  library(bench)
  library(vortelle)
})

args <- commandArgs(TRUE)
child_out <- if (length(args) >= 2 && args[1] == "--child") args[2] else NA

comparison_lib <- function() {
  libs <- c(Sys.getenv("VORTELLE_CRANLIB", "/tmp/vortelle-cranlib"),
            file.path(tempdir(), "cranlib"))
  for (lib in libs)
    if (all(file.exists(file.path(lib, c("hawkesbow", "hawkes"))))) return(lib)
  lib <- libs[2]
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
  install.packages(c("hawkesbow", "hawkes"), lib = lib, quiet = TRUE)
  lib
}
lib <- comparison_lib()
suppressPackageStartupMessages({
  library(hawkesbow, lib.loc = lib)
  library(hawkes, lib.loc = lib)
})

Rcpp::sourceCpp(code = '
#include <Rcpp.h>
#include <cmath>
// The scalar floor: one exp and one expm1 per cell per row.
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
')

loglik <- vortelle:::hawkes_loglik_cpp
run <- function(d, gradient) {
  loglik(d$inter_arrival, d$type, d$mark, d$mu, d$alpha, d$beta, NULL, d$initial_state,
         d$kernel_mapping, FALSE, gradient, NULL, NULL, FALSE, FALSE, NULL, NULL, NULL, FALSE)
}

# K components, one decay per component: cell (i, c) is the effect of
# component c on component i, decaying at the rate of component i.
make_data <- function(K, n, seed = 1) {
  set.seed(seed)
  rates <- seq(0.8, 2.5, length.out = K)
  list(inter_arrival = c(0, rexp(n - 1, 2 * K)),
       type = c(1L, sample.int(K, n - 1, replace = TRUE)),
       mark = rep(1, n), mu = rep(0.5, K),
       alpha = matrix(runif(K * K, 0.05, 0.3), K, K),
       beta = matrix(rates, K, K),
       initial_state = matrix(0, K, K),
       kernel_mapping = as.list(seq_len(K) - 1L))
}
times_of <- function(d) cumsum(d$inter_arrival)

source("bench/lib/timing.R")

results <- list()

# 1. Univariate against hawkesbow.
d1 <- make_data(1, 1e6)
d1$alpha[] <- 0.4; d1$beta[] <- 1.2
ev <- times_of(d1); end <- ev[length(ev)]
hb <- new(Exponential); hb$param <- c(0.5, 0.4 / 1.2, 1.2)
cpu <- cpu_medians(list(
  plain = quote(run(d1, FALSE)), score = quote(run(d1, TRUE)),
  hawkesbow = quote(hb$loglik(ev, end)),
  hawkesbow_grad = quote({ hb$loglik(ev, end); hb$dloglik(ev, end) })), 11, environment())
results$univariate <- data.frame(
  n = 1e6, plain_ms = 1e3 * cpu[["plain"]], score_ms = 1e3 * cpu[["score"]],
  hawkesbow_ms = 1e3 * cpu[["hawkesbow"]], hawkesbow_grad_ms = 1e3 * cpu[["hawkesbow_grad"]],
  plain_vs_hawkesbow = cpu[["plain"]] / cpu[["hawkesbow"]],
  score_vs_hawkesbow_grad = cpu[["score"]] / cpu[["hawkesbow_grad"]])

# 2. K = 5, C = 5 (25 cells, 5 decays) against the scalar floor.
d5 <- make_data(5, 1e6)
beta5 <- as.vector(d5$beta)
cpu <- cpu_medians(list(floor = quote(loglik_floor(d5$inter_arrival, beta5)),
                        plain = quote(run(d5, FALSE)), score = quote(run(d5, TRUE))),
                   7, environment())
per <- cpu / ((1e6 - 1) * 25) * 1e9
results$cells25 <- data.frame(
  K = 5, C = 5, n = 1e6, floor_ns = per[["floor"]], plain_ns = per[["plain"]],
  score_ns = per[["score"]], plain_vs_floor = cpu[["plain"]] / cpu[["floor"]],
  score_vs_plain = cpu[["score"]] / cpu[["plain"]])

# 3. Against the hawkes package (negative log-likelihood, one decay per component).
rows <- list()
for (K in c(2, 5)) {
  d <- make_data(K, 2e4, seed = K)
  history <- lapply(seq_len(K), function(h) times_of(d)[-1][d$type[-1] == h])
  rates <- d$beta[, 1]
  cpu <- cpu_medians(list(vortelle = quote(run(d, FALSE)),
                          hawkes = quote(likelihoodHawkes(d$mu, d$alpha, rates, history))),
                     7, environment())
  rows[[length(rows) + 1]] <- data.frame(
    K = K, n = 2e4, vortelle_ms = 1e3 * cpu[["vortelle"]], hawkes_ms = 1e3 * cpu[["hawkes"]],
    hawkes_vs_vortelle = cpu[["hawkes"]] / cpu[["vortelle"]])
}
results$hawkes <- do.call(rbind, rows)

# 4. Growth in n and memory of plain evaluations.
rows <- list()
for (K in c(1, 5)) {
  small <- make_data(K, 1e5); large <- make_data(K, 1e6)
  cpu <- cpu_medians(list(small = quote(run(small, FALSE)), large = quote(run(large, FALSE))),
                     7, environment())
  mem <- vapply(list(small, large), function(d)
    as.numeric(bench::mark(run(d, FALSE), iterations = 2, filter_gc = FALSE)$mem_alloc), 0)
  rows[[length(rows) + 1]] <- data.frame(
    K = K, C = K, growth_1e5_to_1e6 = cpu[["large"]] / cpu[["small"]],
    mem_bytes_1e5 = mem[1], mem_bytes_1e6 = mem[2])
}
results$scaling <- do.call(rbind, rows)

if (!is.na(child_out)) {
  saveRDS(results, child_out)
  quit(save = "no")
}

# The scalar maths path, measured in a child process.
scalar_file <- tempfile(fileext = ".rds")
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
status <- system2(file.path(R.home("bin"), "Rscript"),
                  c("--vanilla", shQuote(script), "--child", shQuote(scalar_file)),
                  env = "VORTELLE_SCALAR_MATH=1")
scalar <- if (status == 0) readRDS(scalar_file) else NULL

show <- function(name, title) {
  cat("\n==", title, "\n")
  tab <- results[[name]]
  if (!is.null(scalar)) {
    tab <- rbind(cbind(path = "vector", tab), cbind(path = "scalar", scalar[[name]]))
  }
  print(format(tab, digits = 3), row.names = FALSE)
}
cat(sprintf("long double accumulators: %s; medians of process time; a shared machine adds noise\n",
            capabilities("long.double")))
show("univariate", "univariate, n = 1e6, against hawkesbow (targets: plain <= 1.0, score <= 1.5)")
show("cells25", "K = 5, C = 5, one decay per component (targets: plain/floor <= 0.5, score/plain <= 1.6)")
show("hawkes", "against the hawkes package, n = 2e4 (target: hawkes/vortelle >= 50)")
show("scaling", "growth in n (linear: about 10) and R memory of a plain evaluation")
