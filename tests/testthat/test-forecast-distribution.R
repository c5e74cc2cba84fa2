# Exact forecast distributions: against closed forms (Poisson, the empty
# interval, Borel-Tanner), the exact first two moments from a plain-R solve
# of the moment equations, and simulation.

# Mean and variance of the count over (0, h] of a one-component model from
# state S0: the moment equations of (S, N), a linear system solved by RK4.
#   d/dt (E S, E N, E S^2, E SN, E N^2) with dN at rate mu + S, dS = -beta S dt + J dN,
# for jumps J of mean `alpha` and second moment `jump2` (alpha^2 for a fixed jump).
univariate_moments <- function(mu, alpha, beta, S0, h, steps = 20000L, jump2 = alpha^2) {
  f <- function(y) {
    s <- y[1]; n <- y[2]; ss <- y[3]; sn <- y[4]; nn <- y[5]
    lam <- mu + s
    c(-beta * s + alpha * lam, lam,
      -2 * beta * ss + 2 * alpha * (mu * s + ss) + jump2 * lam,
      -beta * sn + alpha * (mu * n + sn) + (mu * s + ss) + alpha * lam,
      2 * (mu * n + sn) + lam)
  }
  y <- c(S0, 0, S0^2, 0, 0)
  dt <- h / steps
  for (i in seq_len(steps)) {
    k1 <- f(y); k2 <- f(y + dt / 2 * k1); k3 <- f(y + dt / 2 * k2); k4 <- f(y + dt * k3)
    y <- y + dt / 6 * (k1 + 2 * k2 + 2 * k3 + k4)
  }
  c(mean = y[2], var = y[5] - y[2]^2)
}

pmf_moments <- function(p) {
  n <- seq_along(p) - 1
  c(mean = sum(n * p), var = sum(n^2 * p) - sum(n * p)^2)
}

test_that("one component: P(N = 0), the moments and the total mass are exact", {
  cases <- list(list(mu = 0.5, alpha = 0.6, beta = 1.5, S0 = 0.8, h = 5),
                list(mu = 2, alpha = 3, beta = 40, S0 = 10, h = 1),      # a fast decay
                list(mu = 0.1, alpha = 0.9, beta = 1, S0 = 0, h = 20))   # near-critical
  for (k in cases) {
    m <- hawkes(mu = k$mu, alpha = k$alpha, beta = k$beta, initial_state = matrix(k$S0))
    d <- forecast_distribution(m, horizon = k$h)
    p <- d$pmf[[1]]
    expect_equal(sum(p), 1, tolerance = 1e-8)
    expect_equal(p[1], exp(-k$mu * k$h - k$S0 * (1 - exp(-k$beta * k$h)) / k$beta),
                 tolerance = 1e-9)
    # The counts left out (less than 1e-8 in all) shift the variance most.
    expect_equal(pmf_moments(p), univariate_moments(k$mu, k$alpha, k$beta, k$S0, k$h),
                 tolerance = 1e-6)
    expect_equal(d$pmf$total, p)
  }
})

test_that("a decay far faster than the horizon does not end the step refinement early", {
  # beta h = 600 with jumps of 150: steps of many decay times barely move the
  # solution, and two such solves agree with each other on a wrong answer.
  m <- hawkes(mu = 2, alpha = 150, beta = 200, initial_state = matrix(50))
  p <- forecast_distribution(m, horizon = 3)$pmf[[1]]
  expect_equal(p[1], exp(-2 * 3 - 50 / 200), tolerance = 1e-9)
  expect_equal(pmf_moments(p), univariate_moments(2, 150, 200, 50, 3), tolerance = 1e-6)
})

test_that("marks enter through the law of all of them, not of groups of them", {
  # Jumps 0.4 + 0.1 (m - 1) over 1000 distinct marks: the variance of the
  # count needs the second moment of the jumps, which grouping marks would blur.
  set.seed(9)
  marks <- 1 + stats::rexp(1000, 0.5)
  jump <- 0.4 + 0.1 * (marks - 1)
  m <- hawkes(mu = 0.5, alpha = 0.4, beta = 1.5, eta = 0.1, initial_state = matrix(0.7))
  d <- forecast_distribution(m, horizon = 6, marks = marks)
  expect_equal(pmf_moments(d$pmf[[1]]),
               univariate_moments(0.5, mean(jump), 1.5, 0.7, 6, jump2 = mean(jump^2)),
               tolerance = 1e-6)
})

test_that("without excitation the counts are Poisson, and one event's offspring Borel-Tanner", {
  m <- hawkes(mu = c(0.5, 1), alpha = matrix(0, 2, 2), beta = 1)
  d <- forecast_distribution(m, horizon = 3)
  for (i in 1:2) expect_equal(d$pmf[[i]], dpois(seq_along(d$pmf[[i]]) - 1, 1.5 * i),
                              tolerance = 1e-10)
  expect_equal(d$pmf$total, dpois(seq_along(d$pmf$total) - 1, 4.5), tolerance = 1e-10)
  # All offspring of one event (its jump as the start state, mu = 0): the
  # total progeny (the event included) follows the Borel law with mean n / (1 - n).
  n <- 0.6
  b <- forecast_distribution(hawkes(mu = 0, alpha = 2 * n, beta = 2,
                                    initial_state = matrix(2 * n)), horizon = 300)
  k <- seq_along(b$pmf[[1]])
  expect_equal(b$pmf[[1]], exp(-n * k + (k - 1) * log(n * k) - lgamma(k + 1)), tolerance = 1e-8)
})

test_that("the distribution of a fit matches its simulated continuations", {
  truth <- hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.4, 0.2, 0.3, 0.5), 2), beta = 1.5)
  set.seed(3)
  p <- hsim(truth, horizon = 200)
  fit <- hawkes_fit(truth, p, fixed = "beta")
  d <- forecast_distribution(fit, horizon = 4)
  expect_equal(vapply(d$pmf[1:2], function(q) pmf_moments(q)[["mean"]], 0),
               predict(fit, horizon = 4, nsim = 0)$expected, tolerance = 1e-8,
               ignore_attr = TRUE)
  sims <- simulate(fit, nsim = 2000, seed = 1, horizon = 4)
  total <- vapply(sims, function(s) length(s$time), 0)
  empirical <- tabulate(total + 1, length(d$pmf$total)) / length(total)
  # The distance of the exact pmf from 2000 draws, against its 99.9% quantile
  # under multinomial sampling of the same size.
  set.seed(4)
  null <- replicate(500, sum(abs(stats::rmultinom(1, 2000, d$pmf$total) / 2000 - d$pmf$total)))
  expect_lt(sum(abs(empirical - d$pmf$total)), stats::quantile(null, 0.999))
  df <- as.data.frame(d)
  expect_named(df, c("component", "count", "probability"))
  expect_identical(levels(df$component), c("1", "2", "total"))
  expect_equal(prob_at_least(d, 1)[, 1], 1 - vapply(d$pmf, `[`, 0, 1))
  q <- quantile(d, 0.5)
  expect_true(all(vapply(names(d$pmf), function(i) sum(d$pmf[[i]][seq_len(q[i, 1] + 1)]) >= 0.5, NA)))
})

test_that("a piecewise baseline enters bin by bin", {
  # With no excitation the count over the horizon is Poisson with the
  # integral of the baseline: 1 x 0.5 + 3 x 1 + 1 x 0.5 from t = 1.5 to 3.5.
  m <- hawkes(c(1, 3), 0, 2, baseline = piecewise(c(0, 2), period = 3))
  fit_free <- forecast_distribution(m, horizon = 4)
  expect_equal(fit_free$pmf[[1]], dpois(seq_along(fit_free$pmf[[1]]) - 1, 1 * 2 + 3 * 1 + 1 * 1),
               tolerance = 1e-10)
})

test_that("with a piecewise baseline and excitation the mean count is exact", {
  # The bins meet at 2.1 + 3 = 5.1 up to rounding, which leaves a sliver of a
  # piece there; a solve that took its tiny steps for a settled state lost
  # the baseline after it.  The mean by hand, bin by bin: with
  # kappa = beta - alpha the excitation s moves to alpha mu / kappa at rate
  # kappa, and the count grows with mu + s.
  m <- hawkes(c(1, 3, 0.5), 0.5, 2, baseline = piecewise(c(0, 0.7, 2.1), period = 3))
  d <- forecast_distribution(m, horizon = 7)
  at <- c(0, 0.7, 2.1, 3, 3.7, 5.1, 6, 6.7, 7)
  mu <- c(1, 3, 0.5, 1, 3, 0.5, 1, 3)
  kappa <- 1.5
  s <- 0
  mean_count <- 0
  for (i in seq_along(mu)) {
    len <- at[i + 1] - at[i]
    limit <- 0.5 * mu[i] / kappa
    mean_count <- mean_count + (mu[i] + limit) * len + (s - limit) * (1 - exp(-kappa * len)) / kappa
    s <- limit + (s - limit) * exp(-kappa * len)
  }
  expect_equal(pmf_moments(d$pmf[[1]])[["mean"]], mean_count, tolerance = 1e-8)
})

test_that("bad requests get classed errors", {
  m <- hawkes(mu = c(0.5, 0.3), alpha = matrix(0.2, 2, 2), beta = 1, components = c("a", "total"))
  expect_error(forecast_distribution(m, horizon = 1), class = "vortelle_argument_error")
  marked <- hawkes(mu = 0.5, alpha = 0.2, beta = 1, eta = 0.5)
  expect_error(forecast_distribution(marked, horizon = 1), class = "vortelle_argument_error")
  expect_error(forecast_distribution(marked, horizon = 1, marks = c(0.1, 2)),
               class = "vortelle_unsupported")
  d <- forecast_distribution(marked, horizon = 1, marks = c(1, 2))
  expect_equal(sum(d$pmf[[1]]), 1, tolerance = 1e-8)
  expect_error(quantile(d, 2), class = "vortelle_argument_error")
  expect_error(prob_at_least(1), class = "vortelle_argument_error")
})

test_that("forecast_check conditions on the events before each origin and scores the counts after", {
  truth <- hawkes(mu = 0.6, alpha = 0.7, beta = 2)
  set.seed(8)
  p <- hsim(truth, horizon = 60)
  fit <- hawkes_fit(truth, p, fixed = "beta")
  check <- forecast_check(fit, origins = c(20, 40, 58), horizon = 5, seed = 1)
  expect_identical(attr(check, "skipped"), 58)
  expect_identical(as.character(check$component), rep(c("1", "total"), 2))
  # By hand at origin 40: the state from the events before it, the count after.
  a <- coef(fit)[["alpha[1,1]"]]
  S <- sum(a * exp(-2 * (40 - p$time[p$time <= 40])))
  m <- hawkes(mu = coef(fit)[["mu[1]"]], alpha = a, beta = 2, initial_state = matrix(S))
  pmf <- forecast_distribution(m, horizon = 5)$pmf[[1]]
  n <- sum(p$time > 40 & p$time <= 45)
  row <- check[check$origin == 40 & check$component == "1", ]
  expect_identical(row$observed, n)
  expect_equal(row$log_score, log(pmf[n + 1]), tolerance = 1e-8)
  expect_true(row$pit >= sum(pmf[seq_len(n)]) && row$pit <= sum(pmf[seq_len(n + 1)]))
  expect_identical(check, forecast_check(fit, origins = c(20, 40, 58), horizon = 5, seed = 1))
  expect_error(forecast_check(fit, origins = 59, horizon = 5), class = "vortelle_error")
})

test_that("forecast_check reads each date-time window on its own clock", {
  # Two days, each counted from its own opening: an origin on the second day
  # is scored from that day's events alone, as with that day on its own.
  data(trades)
  first_hour <- function(d) {
    start <- attr(d, "start")
    out <- d[d$time <= start + 1800, ]
    attr(out, "start") <- start
    attr(out, "end") <- start + 1800
    out
  }
  days <- lapply(trades[1:2], first_hour)
  fit <- hawkes_fit(hawkes(mu = c(0.05, 0.05), alpha = matrix(c(0.03, 0.012, 0.012, 0.03), 2),
                           beta = 0.1, components = c("buy", "sell")), days,
                    fixed = c("alpha", "beta"))
  at <- attr(days[[2]], "start") + c(600, 1200)
  both <- forecast_check(fit, data = days, origins = at, horizon = 300, seed = 1)
  expect_null(attr(both, "skipped"))
  expect_identical(both$origin, rep(at, each = 3))
  alone <- forecast_check(fit, data = days[[2]], origins = at, horizon = 300, seed = 1)
  expect_equal(both, alone, ignore_attr = TRUE)
})

test_that("predict(interval = \"exact\") takes its intervals from the exact distribution", {
  truth <- hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.4, 0.2, 0.3, 0.5), 2), beta = 1.5)
  set.seed(3)
  fit <- hawkes_fit(truth, hsim(truth, horizon = 100), fixed = "beta")
  pr <- predict(fit, horizon = 4, interval = "exact", level = 0.8)
  q <- quantile(forecast_distribution(fit, horizon = 4), c(0.1, 0.9))
  expect_equal(unname(as.matrix(pr[c("lower", "upper")])), unname(q[1:2, ]))
  expect_identical(attr(pr, "interval"), "exact")
  expect_output(print(pr), "intervals from the exact distribution", fixed = TRUE)
  # Exact is the default, and the printed bounds say which kind they are.
  expect_identical(predict(fit, horizon = 4, level = 0.8), pr)
  expect_output(print(pr), "expected exact 10% exact 90%", fixed = TRUE)
  sim <- predict(fit, horizon = 4, level = 0.8, interval = "simulation", nsim = 20, seed = 1)
  expect_identical(attr(sim, "interval"), "simulation")
  expect_output(print(sim), "simulated simulated 10% simulated 90%", fixed = TRUE)
  # A mark function of one's own has no known law: simulated, and said so.
  marked <- hawkes_fit(hawkes(0.5, 0.3, 1.5, eta = 0.1),
                       hsim(hawkes(0.5, 0.3, 1.5, eta = 0.1), horizon = 100,
                            mark = function() 1 + stats::rexp(1)), fixed = c("beta", "eta"))
  ps <- predict(marked, horizon = 2, interval = "exact", nsim = 50, seed = 1,
                mark = function() 2)
  expect_identical(attr(ps, "interval"), "simulation")
  expect_match(attr(ps, "note"), "no exact intervals", fixed = TRUE)
  # A decay so fast that the exact solve would take minutes: simulated at once.
  fast <- hawkes_fit(hawkes(0.5, 1000, 2000), hsim(hawkes(0.5, 1000, 2000), horizon = 50),
                     fixed = c("alpha", "beta"))
  pf <- predict(fast, horizon = 5, nsim = 20, seed = 1)
  expect_identical(attr(pf, "interval"), "simulation")
  expect_match(attr(pf, "note"), "no exact intervals: the fastest decay (2000)", fixed = TRUE)
})
