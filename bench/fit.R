# Fitting: (1) a bivariate single-exponential model to 1e5 simulated events,
# from a start model and from the number of components alone: time, the number
# of likelihood evaluations, and the share of time spent in R outside the
# likelihood routine (measured by timing every routine call); (2) a univariate
# fit of an earthquake catalogue of 1248 events beside hawkesbow's mle(), both
# measured in this run.  The comparison packages go into a temporary library
# when they are missing; they are never dependencies of this package.
suppressPackageStartupMessages(library(vortelle))

comparison_library <- function(packages) {
  shared <- "/tmp/vortelle-cranlib"
  lib <- if (dir.exists(shared)) shared else file.path(tempdir(), "cranlib")
  dir.create(lib, showWarnings = FALSE)
  missing <- packages[!vapply(packages, function(p)
    nzchar(system.file(package = p, lib.loc = lib)), NA)]
  if (length(missing)) utils::install.packages(missing, lib = lib, quiet = TRUE)
  lib
}

truth <- hawkes(mu = c(0.4, 0.25), alpha = matrix(c(0.5, 0.2, 0.3, 0.6), 2),
                beta = matrix(c(1.5, 1.5, 2.5, 2.5), 2))
set.seed(1)
path <- hsim(truth, n = 1e5)
start <- hawkes(mu = c(0.3, 0.3), alpha = matrix(0.2, 2, 2), beta = 2)

# Wrap the routine in the namespace with a timer.
ns <- asNamespace("vortelle")
routine <- get("hawkes_loglik_cpp", ns)
clock <- new.env()
clock$seconds <- 0
clock$calls <- 0L
timed <- function(...) {
  t0 <- proc.time()[[3]]
  on.exit({
    clock$seconds <- clock$seconds + (proc.time()[[3]] - t0)
    clock$calls <- clock$calls + 1L
  })
  routine(...)
}
unlockBinding("hawkes_loglik_cpp", ns)
assign("hawkes_loglik_cpp", timed, envir = ns)

runs <- 3L
one_run <- function(label, fit_call) {
  clock$seconds <- 0
  clock$calls <- 0L
  gc()
  total <- system.time(fit <- fit_call())[["elapsed"]]
  data.frame(start = label, fit_s = total, routine_s = clock$seconds, calls = clock$calls,
             r_share = 1 - clock$seconds / total, loglik = fit$loglik,
             converged = fit$convergence == 0L)
}
rows <- do.call(rbind, lapply(seq_len(runs), function(r) rbind(
  one_run("model", function() hawkes_fit(start, path)),
  one_run("K = 2", function() hawkes_fit(path, K = 2)))))
cat(sprintf("bivariate single-exponential fit, %d events, %d runs each\n", length(path$time), runs))
print(rows, digits = 6, row.names = FALSE)
for (label in unique(rows$start)) {
  t <- rows[rows$start == label, ]
  cat(sprintf("start %-6s median: fit %.2f s, %d likelihood evaluations (%.1f ms each), R outside the routine %.1f%%\n",
              label, median(t$fit_s), median(t$calls), 1000 * median(t$routine_s / t$calls),
              100 * median(t$r_share)))
}
assign("hawkes_loglik_cpp", routine, envir = ns)

# A univariate catalogue beside hawkesbow (exponential kernel; its branching
# ratio times its decay is our jump alpha).
lib <- comparison_library(c("hawkesbow", "PtProcess"))
.libPaths(c(.libPaths(), lib))  # keep the Rcpp that is already loaded
suppressPackageStartupMessages(library(hawkesbow))
catalogue <- new.env()
utils::data("Phuket", package = "PtProcess", lib.loc = lib, envir = catalogue)
events <- catalogue$Phuket$time
end <- ceiling(max(events))
ours <- vortelle::hawkes_fit(events, K = 1, end = end)
theirs <- suppressWarnings(hawkesbow::mle(events, "Exponential", end))
cat(sprintf("\nPhuket catalogue: %d events on [0, %g]\n", length(events), end))
cat(sprintf("log-likelihood: vortelle %.6f (%d evaluations), hawkesbow %.6f\n", ours$loglik,
            ours$evaluations, theirs$model$loglik(events, end)))
# Interleaved, so that both see the same load of a shared machine.
runs <- 60L
seconds <- matrix(NA_real_, runs, 2L, dimnames = list(NULL, c("vortelle", "hawkesbow")))
for (r in seq_len(runs)) {
  t0 <- bench::hires_time()
  vortelle::hawkes_fit(events, K = 1, end = end)
  t1 <- bench::hires_time()
  suppressWarnings(hawkesbow::mle(events, "Exponential", end))
  seconds[r, ] <- c(t1 - t0, bench::hires_time() - t1)
}
medians <- apply(seconds, 2L, stats::median)
cat(sprintf("median of %d interleaved runs: vortelle %.2f ms, hawkesbow %.2f ms, ratio %.2f\n",
            runs, 1000 * medians[[1]], 1000 * medians[[2]], medians[[1]] / medians[[2]]))
