# Forecasts: simulated intervals of a univariate fit (below), then forecasts
# from a fit of 1e6 events, measured side by side in one run
# (Rscript bench/forecast.R; about a minute after the fit).
#
# predict:   predict(fit, horizon = h, nsim = 1000), h giving about 20 events
#            per path: the end state kept with the fit, 1000 short paths.
# replay:    what a forecast cost when the end state came from a replay of
#            the whole history (the likelihood routine with its histories).
# per-path:  the same 1000 paths as 1000 hsim() calls.
# simulate:  simulate(fit, nsim = 1000, horizon = h), the paths built.
# one path:  hsim() of one path from the same state with as many events as
#            the 1000 paths together: the floor the short paths are held to.
# Times are elapsed medians of interleaved rounds; read the ratios.
suppressPackageStartupMessages(library(vortelle))

# Simulated forecast intervals of a univariate fit (bench::mark, medians side
# by side): predict(interval = "simulation") of 1000 paths over a horizon of
# 10 against one hsim() path of as many events as the 1000 paths together.
# Held to at most 3 times the one path.  `Rscript bench/forecast.R
# univariate` runs this part alone.
local({
  truth <- hawkes(mu = 0.5, alpha = 0.8, beta = 1.2)
  set.seed(2)
  uni <- hawkes_fit(truth, hsim(truth, n = 5000))
  start <- vortelle:::continued_model(uni, NULL)
  events <- round(sum(vortelle:::expected_counts(start, 10)) * 1000)
  cat(sprintf("univariate fit of %d events; 1000 paths over 10 hold %d expected events\n",
              uni$nobs, events))
  m <- bench::mark(
    predict = predict(uni, horizon = 10, interval = "simulation", nsim = 1000, seed = 1),
    simulate = simulate(uni, nsim = 1000, horizon = 10, seed = 1),
    `one path` = hsim(start$model, n = events),
    check = FALSE, min_iterations = 10, filter_gc = FALSE)
  med <- setNames(as.numeric(m$median), as.character(m$expression))
  print(data.frame(case = names(med), median_s = signif(med, 3),
                   ratio_to_one_path = signif(med / med[["one path"]], 3)), row.names = FALSE)
})
if (identical(commandArgs(TRUE), "univariate")) quit(save = "no")

model <- hawkes(mu = c(0.4, 0.3), alpha = matrix(c(0.9, 0.3, 0.4, 0.8), 2),
                beta = matrix(c(2, 3, 1.5, 2.5), 2))
set.seed(1)
path <- hsim(model, n = 1e6)
fit <- hawkes_fit(model, path, fixed = c("alpha", "beta"))
start <- vortelle:::continued_model(fit, NULL)
rate <- sum(vortelle:::expected_counts(start, 100)) / 100
h <- 20 / rate
events <- round(sum(vortelle:::expected_counts(start, h)) * 1000)
cat(sprintf("fit of %d events; horizon %.3g holds %.1f expected events per path\n",
            fit$nobs, h, events / 1000))

timed <- function(expr) {
  f <- function() NULL
  body(f) <- substitute(expr)
  environment(f) <- parent.frame()
  f
}
cases <- list(
  predict = timed(predict(fit, horizon = h, nsim = 1000, seed = 1)),
  replay = timed(vortelle:::replay_window(fit$model, fit$sequences[[1]])),
  `per-path` = timed(lapply(1:1000, function(k) hsim(start$model, horizon = h))),
  simulate = timed(simulate(fit, nsim = 1000, horizon = h, seed = 1)),
  `one path` = timed(hsim(start$model, n = events)))
rounds <- 5
times <- matrix(NA_real_, rounds, length(cases), dimnames = list(NULL, names(cases)))
for (r in seq_len(rounds)) for (k in names(cases))
  times[r, k] <- system.time(cases[[k]]())[["elapsed"]]
med <- apply(times, 2, median)
out <- data.frame(case = names(med), median_s = signif(med, 3),
                  ratio_to_one_path = signif(med / med[["one path"]], 3))
print(out, row.names = FALSE)
cat(sprintf("old forecast (replay twice + per-path) / predict: %.1f\n",
            (2 * med[["replay"]] + med[["per-path"]]) / med[["predict"]]))
