# Makes data/trades.rda: a simulated stand-in for 20 days of stock trades,
# buyer- and seller-initiated, each day observed from 09:30 to 16:00 New York
# time, with a U-shaped intraday baseline (busy at the open and the close, a
# lull at midday) in 13 half-hour bins.  Run from the package root with the
# package installed:  Rscript data-raw/trades.R
library(vortelle)
open <- 9.5 * 3600
session <- 6.5 * 3600
bins <- seq(0, 6 * 3600, by = 1800)           # half-hour bins from the open, in seconds
shape <- 1 + 6 * ((seq_along(bins) - 7) / 6)^4
truth <- hawkes(mu = rbind(0.017 * shape, 0.016 * shape),
                alpha = matrix(c(0.030, 0.012, 0.012, 0.030), 2), beta = 0.1,
                components = c("buy", "sell"), baseline = piecewise(bins))
dates <- seq(as.Date("2024-04-01"), by = "day", length.out = 28)
dates <- dates[!format(dates, "%u") %in% c("6", "7")][1:20]
set.seed(20240401)
trades <- lapply(dates, function(day) {
  path <- hsim(truth, horizon = session)
  at_open <- as.POSIXct(paste(day, "09:30:00"), tz = "America/New_York")
  time <- at_open + round(path$time, 3)
  d <- data.frame(time = time, type = factor(c("buy", "sell")[path$type], c("buy", "sell")))
  attr(d, "start") <- at_open
  attr(d, "end") <- at_open + session
  d
})
names(trades) <- format(dates)
save(trades, file = "data/trades.rda", compress = "xz", version = 2)
