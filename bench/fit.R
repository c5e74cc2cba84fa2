# Fitting a bivariate single-exponential model to 1e5 events: total time, the
# number of likelihood evaluations, and the share of time spent in R outside
# the likelihood routine (measured by timing every routine call).
suppressPackageStartupMessages(library(vortelle))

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
rows <- lapply(seq_len(runs), function(r) {
  clock$seconds <- 0
  clock$calls <- 0L
  gc()
  total <- system.time(fit <- hawkes_fit(start, path))[["elapsed"]]
  data.frame(run = r, fit_s = total, routine_s = clock$seconds, calls = clock$calls,
             r_share = 1 - clock$seconds / total)
})
table <- do.call(rbind, rows)
cat(sprintf("bivariate single-exponential fit, %d events, %d runs\n", length(path$time), runs))
print(table, digits = 3, row.names = FALSE)
cat(sprintf("median: fit %.2f s, %d likelihood evaluations (%.1f ms each), R outside the routine %.1f%%\n",
            median(table$fit_s), median(table$calls),
            1000 * median(table$routine_s / table$calls), 100 * median(table$r_share)))
