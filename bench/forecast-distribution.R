# Exact forecast distributions against simulation, their cost, and the size
# and power of the bootstrap goodness-of-fit test (Rscript
# bench/forecast-distribution.R; several minutes).
#
# pmf:  the exact pmf of the total count against 2e4 simulated continuations:
#       the total-variation distance, beside the 95% quantile of the distance
#       between the exact pmf and multinomial draws of the same size; the
#       mean and variance of both.
# time: bench::mark of one forecast distribution (medians).
# gof:  100 data sets of about 1,000 events from a one-component model, each
#       fitted and tested with gof(bootstrap = 49) at the nominal 5%: the
#       rejection rate with its Monte Carlo SE, beside the naive tests';
#       and the power against a two-exponential truth fitted with one.
# trades: forecast_check coverage per half-hour bin, constant and piecewise
#       baselines.
suppressPackageStartupMessages(library(vortelle))
set.seed(1)

tv_row <- function(label, fit, horizon, nsim = 2e4) {
  d <- forecast_distribution(fit, horizon = horizon)
  sims <- simulate(fit, nsim = nsim, seed = 2, horizon = horizon)
  total <- vapply(sims, function(s) length(s$time), 0)
  p <- d$pmf$total
  n <- max(length(p), max(total) + 1)
  p <- c(p, numeric(n - length(p)))
  emp <- tabulate(total + 1, n) / nsim
  null <- replicate(200, sum(abs(stats::rmultinom(1, nsim, p) / nsim - p)) / 2)
  k <- seq_len(n) - 1
  data.frame(case = label, tv = sum(abs(emp - p)) / 2, tv_q95 = unname(stats::quantile(null, 0.95)),
             mean_exact = sum(k * p), mean_sim = mean(total),
             var_exact = sum(k^2 * p) - sum(k * p)^2, var_sim = stats::var(total))
}

k2 <- hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.4, 0.2, 0.3, 0.5), 2), beta = 1.5)
p2 <- hsim(k2, horizon = 300)
fit2 <- hawkes_fit(k2, p2, fixed = "beta")
k3 <- hawkes(mu = matrix(c(0.3, 0.2, 0.4, 0.6, 0.4, 0.8), 3), alpha = diag(0.3, 3) + 0.05,
             beta = 2, eta = matrix(0.05, 3, 3), baseline = piecewise(c(0, 10), period = 20))
p3 <- hsim(k3, horizon = 400, mark = function() 1 + stats::rexp(1))
fit3 <- hawkes_fit(k3, p3, fixed = c("beta", "eta"))

cat("== pmf against 2e4 simulated continuations\n")
print(rbind(tv_row("K = 2", fit2, 5), tv_row("K = 3, marked, piecewise", fit3, 15)), digits = 4)

cat("\n== time per forecast distribution\n")
print(bench::mark(`K = 2, unmarked` = forecast_distribution(fit2, horizon = 5),
                  `K = 3, marked, piecewise` = forecast_distribution(fit3, horizon = 15),
                  check = FALSE, min_iterations = 5)[c("expression", "median", "n_itr")])

cat("\n== bootstrap goodness of fit, nominal 5%\n")
# Rejection at p <= 0.05.  With B = 49 the bootstrap p-values are multiples of
# 1/50, so the bootstrap test's exact level is 0.04.  The alternative puts
# half of the offspring on a kernel 40 times faster than the other; a fast
# kernel with a small share of them (as alpha = 0.3 at decay 20 beside 0.25
# at 0.5: 3% of the offspring) is all but one exponential, and no test sees it.
one <- hawkes(mu = 0.5, alpha = 0.5, beta = 2)
two <- hawkes(mu = 0.5, alpha = c(6, 0.15), beta = c(20, 0.5), kernel_mapping = list(1:2))
rejections <- function(truth, sets = 100, B = 49) {
  out <- t(vapply(seq_len(sets), function(s) {
    p <- hsim(truth, n = 1000)
    fit <- hawkes_fit(one, p)
    g <- suppressWarnings(gof(fit, bootstrap = B, seed = s))
    c(naive_ks = g$ks_p[1], bootstrap_ks = g$bootstrap_p[1], naive_ljung_box = g$ljung_box_p[1],
      bootstrap_ljung_box = g$bootstrap_ljung_box_p[1]) <= 0.05
  }, logical(4)))
  rate <- colMeans(out)
  data.frame(test = names(rate), rejection = rate, mc_se = sqrt(rate * (1 - rate) / sets))
}
cat("size (truth: one exponential)\n")
print(rejections(one), row.names = FALSE)
cat("power (truth: two exponentials, decays 20 and 0.5, half the offspring each)\n")
print(rejections(two), row.names = FALSE)

cat("\n== trades: coverage of 90% forecast intervals of the next 5 minutes\n")
# Fitted on the first 5 days, scored on the next 5 at origins every 10
# minutes; coverage of the total count per half-hour bin of the origin.
data(trades)
breaks <- sprintf("%02d:%02d", 9 + (30 + 30 * (0:12)) %/% 60, (30 + 30 * (0:12)) %% 60)
day <- as.difftime(1, units = "days")
trade_fits <- list(constant = hawkes_fit(trades[1:5], K = 2),
                   piecewise = hawkes_fit(trades[1:5], K = 2,
                                          baseline = piecewise(breaks, period = day)))
test <- trades[6:10]
origins <- do.call(c, lapply(test, function(d)
  seq(attr(d, "start"), attr(d, "end") - 300, by = 600)))
checks <- lapply(trade_fits, function(f)
  forecast_check(f, data = test, origins = origins, horizon = as.difftime(5, units = "mins"),
                 seed = 1))
half_hour <- function(t) {
  minutes <- as.numeric(format(t, "%H")) * 60 + as.numeric(format(t, "%M")) - 570
  breaks[pmin(floor(minutes / 30), 12) + 1]
}
coverage <- vapply(checks, function(ch) {
  total <- ch[ch$component == "total", ]
  tapply(total$observed >= total$lower & total$observed <= total$upper, half_hour(total$origin),
         mean)
}, numeric(length(breaks)))
print(round(coverage, 2))
print(lapply(checks, summary))
