# Piecewise-constant baselines: cost of an evaluation against the constant
# baseline, and the time of a fit on the trades stand-in, measured side by side
# in one run.
#
#   1. K = 2, about 1e5 and 3e5 events: value, and value with the full
#      gradient, for a constant baseline and piecewise baselines of B = 13 and
#      48 bins per period.  "_fit" is what the optimiser pays per point (the
#      data converted, and their bins and exposures found, once per fit); the
#      others are calls of hawkes_loglik(), which also convert the data and
#      locate the events in their bins.  Ratios are to the constant baseline's
#      time of the same kind.
#   2. hawkes_fit() of the 20 days x ~3,400 events of `trades`: constant
#      baseline against 13 half-hour bins, process and elapsed time, with the
#      machine's load average.
#
#   R_LIBS=.rlib Rscript bench/baseline.R
#
# Times are medians of process (CPU) time over interleaved repetitions.
suppressPackageStartupMessages({
  library(bench)
  library(vortelle)
})

source("bench/lib/timing.R")

constant <- hawkes(c(0.3, 0.25), matrix(c(0.5, 0.2, 0.2, 0.5), 2), 1.5)
with_bins <- function(B, period) {
  shape <- 1 + ((seq_len(B) - (B + 1) / 2) / (B / 2))^2
  hawkes(rbind(0.3 * shape, 0.25 * shape), constant$alpha, constant$beta,
         baseline = piecewise(seq(0, period, length.out = B + 1)[-(B + 1)], period = period))
}

# Per-point cost inside a fit: the layout is made once.
fit_point <- function(model, sequences, score) {
  layouts <- vortelle:::profile_layouts(model, sequences)
  function() vortelle:::profile_sequence(sequences[[1]], model, layouts[[1]], score)
}

rows <- list()
for (events in c(1e5, 3e5)) {
  set.seed(1)
  path <- hsim(constant, n = events)
  end <- path$time[length(path$time)] + 1
  data <- data.frame(time = path$time, type = path$type)
  period <- end / 40                      # 40 periods in the window
  m13 <- with_bins(13, period)
  m48 <- with_bins(48, period)
  seqs <- vortelle:::as_sequences(data, constant, end = end)
  p13v <- fit_point(m13, seqs, FALSE); p48v <- fit_point(m48, seqs, FALSE)
  p13s <- fit_point(m13, seqs, TRUE); p48s <- fit_point(m48, seqs, TRUE)
  seq <- seqs[[1]]
  cpu <- cpu_medians(list(
    const_value_fit = quote(vortelle:::call_loglik(seq, constant)),
    const_value = quote(hawkes_loglik(constant, data, end = end)),
    b13_value_fit = quote(p13v()), b48_value_fit = quote(p48v()),
    b13_value_call = quote(hawkes_loglik(m13, data, end = end)),
    b48_value_call = quote(hawkes_loglik(m48, data, end = end)),
    const_score_fit = quote(vortelle:::call_loglik(seq, constant, score = TRUE)),
    const_score = quote(hawkes_loglik(constant, data, end = end, score = TRUE)),
    b13_score_fit = quote(p13s()), b48_score_fit = quote(p48s()),
    b13_score_call = quote(hawkes_loglik(m13, data, end = end, score = TRUE)),
    b48_score_call = quote(hawkes_loglik(m48, data, end = end, score = TRUE))), reps = 9)
  # Each time against the constant baseline's of the same kind: value or
  # score, a point of a fit (data converted once) or a call of hawkes_loglik().
  reference <- paste0("const_", ifelse(grepl("value", names(cpu)), "value", "score"),
                      ifelse(grepl("fit", names(cpu)), "_fit", ""))
  rows[[length(rows) + 1L]] <- data.frame(
    events = events, what = names(cpu), ms = round(1000 * cpu, 1),
    ratio = round(cpu / cpu[reference], 2))
}
cat("\n1. One evaluation, K = 2: medians of process time, ratio to the constant baseline\n")
print(do.call(rbind, rows), row.names = FALSE)

data(trades)
breaks <- sprintf("%02d:%02d", 9 + (30 + 30 * (0:12)) %/% 60, (30 + 30 * (0:12)) %% 60)
day <- as.difftime(1, units = "days")
fit_exprs <- list(
  constant = quote(hawkes_fit(trades, K = 2)),
  bins13 = quote(hawkes_fit(trades, K = 2, baseline = piecewise(breaks, period = day))))
# Process and elapsed time of each fit, interleaved, with the load of the
# machine before and after.
load_before <- readLines("/proc/loadavg")
times <- list()
for (r in seq_len(5))
  for (nm in names(fit_exprs)) {
    t <- bench::system_time(fit <- eval(fit_exprs[[nm]]))
    times[[length(times) + 1L]] <- data.frame(fit = nm, process = as.numeric(t[["process"]]),
                                              elapsed = as.numeric(t[["real"]]),
                                              evaluations = fit$evaluations,
                                              converged = fit$convergence == 0L)
  }
times <- do.call(rbind, times)
cat(sprintf("\n2. Fit of trades (%d events, 20 days): medians over 5 interleaved runs\n",
            nobs(fit)))
summary_of <- function(x) data.frame(process = median(x$process), elapsed = median(x$elapsed),
                                     evaluations = x$evaluations[1], converged = all(x$converged))
fits <- do.call(rbind, lapply(split(times, times$fit)[names(fit_exprs)], summary_of))
fits$process_ratio <- fits$process / fits["constant", "process"]
print(round(fits, 2))
cat("load average before:", load_before, "\n")
cat("load average after: ", readLines("/proc/loadavg"), "\n")
