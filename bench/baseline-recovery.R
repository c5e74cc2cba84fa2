# Recovery of an intraday profile on the trades stand-in (data-raw/trades.R):
# a constant-baseline fit and a fit with 13 half-hour bins, side by side.
#
#   1. the fitted profile against the truth: share of bins within 2 SE;
#   2. KS tests of the time-rescaled residuals (gof());
#   3. rolling forecasts: at every 15 minutes of 10 of the days, the 90%
#      interval of the count in the next 5 minutes (predict() from the state
#      at that time, 200 simulated paths) against the actual count, per side;
#      overall and by time of day (the first and last hour against midday).
#
#   R_LIBS=.rlib Rscript bench/baseline-recovery.R [days] [paths]
#
# (a quicker run: fewer days, every other one from the second, and paths).
suppressPackageStartupMessages(library(vortelle))
data(trades)
breaks <- sprintf("%02d:%02d", 9 + (30 + 30 * (0:12)) %/% 60, (30 + 30 * (0:12)) %% 60)
day <- as.difftime(1, units = "days")
shape <- 1 + 6 * ((1:13 - 7) / 6)^4
truth <- c(0.017 * shape, 0.016 * shape)

fits <- list(constant = hawkes_fit(trades, K = 2),
             bins13 = hawkes_fit(trades, K = 2, baseline = piecewise(breaks, period = day)))

profile <- baseline_profile(fits$bins13)
within <- abs(profile$estimate - truth) <= 2 * profile$se
cat(sprintf("1. bins within 2 SE of the truth: %d of %d (%.0f%%)\n", sum(within),
            length(within), 100 * mean(within)))

cat("\n2. KS tests of the residuals\n")
ks <- do.call(rbind, lapply(names(fits), function(nm) {
  g <- gof(fits[[nm]])
  data.frame(fit = nm, component = g$component, ks_p = signif(g$ks_p, 3))
}))
print(ks, row.names = FALSE)

# The fit as it stood at `cut` seconds after the first trade of day `d`.
fit_at <- function(fit, d, cut) {
  x <- trades[[d]]
  keep <- as.double(difftime(x$time, x$time[1L], units = "secs")) <= cut
  part <- x[keep, ]
  attr(part, "start") <- attr(x, "start")
  attr(part, "end") <- cut
  fit$sequences <- vortelle:::as_sequences(list(part), fit$model)
  fit
}

args <- as.integer(commandArgs(TRUE))
horizon <- 300
days <- seq(2, 20, by = 2)[seq_len(if (length(args) >= 1L) args[1] else 10L)]
paths <- if (length(args) >= 2L) args[2] else 200L
marks <- seq(15 * 60, 6.5 * 3600 - horizon, by = 15 * 60)
hits <- list(constant = NULL, bins13 = NULL)
hour <- NULL
seed <- 0L
for (d in days) {
  x <- trades[[d]]
  since <- as.double(difftime(x$time, x$time[1L], units = "secs"))
  for (m in marks) {
    cut <- m + attr(x, "start")          # m seconds after 09:30
    actual <- tabulate(as.integer(x$type[since > cut & since <= cut + horizon]), 2L)
    seed <- seed + 1L
    hour <- c(hour, rep(m / 3600, 2L))
    for (nm in names(fits)) {
      p <- predict(fit_at(fits[[nm]], d, cut), horizon = horizon, nsim = paths, level = 0.9,
                   seed = seed)
      hits[[nm]] <- c(hits[[nm]], actual >= p$lower & actual <= p$upper)
    }
  }
}
cat(sprintf("\n3. rolling 5-minute forecasts at 90%%: %d intervals per fit (%d days, %d paths)\n",
            length(hits$constant), length(days), paths))
edge <- hour < 1 | hour >= 5.5
share <- function(x) sprintf("%.1f%%", 100 * mean(x))
print(data.frame(fit = names(hits), all = vapply(hits, share, ""),
                 first_and_last_hour = vapply(hits, function(h) share(h[edge]), ""),
                 midday = vapply(hits, function(h) share(h[!edge]), "")), row.names = FALSE)
