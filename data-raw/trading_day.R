# Makes data/trading_day.rda: one simulated trading day of buyer- and
# seller-initiated trades with millisecond time stamps, a stand-in for real
# trade data (none is copied here).  Run from the package root with the
# package installed:  Rscript data-raw/trading_day.R
library(vortelle)
truth <- hawkes(mu = c(0.045, 0.04), alpha = matrix(c(17, 5, 6, 16), 2), beta = 42,
                components = c("buy", "sell"))
session <- 6.5 * 3600                      # 09:30 to 16:00, in seconds
set.seed(20240301)
path <- hsim(truth, horizon = session)
open <- as.POSIXct("2024-03-01 09:30:00", tz = "America/New_York")
trading_day <- data.frame(time = open + round(path$time, 3),
                     type = factor(truth$components[path$type], levels = truth$components))
attr(trading_day, "start") <- open
attr(trading_day, "end") <- open + session
save(trading_day, file = "data/trading_day.rda", compress = "xz", version = 2)
