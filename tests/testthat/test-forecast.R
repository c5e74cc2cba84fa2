# Models to forecast from: thinning (unequal decays in a row) and marks
# (equal decays, mark effects, a kernel column shared by both components).
forecast_cases <- function() {
  list(
    thinning = hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.6, 0.2, 0.1, 0.4, 0.1, 0.1), 2),
                      beta = matrix(c(1, 2, 3, 1.5, 0.8, 2.5), 2),
                      kernel_mapping = list(c(1, 3), 2)),
    marks = hawkes(mu = c(0.4, 0.6), alpha = matrix(c(0.5, 0.1, 0.2, 0.3), 2), beta = matrix(c(1.2, 2), 2, 2),
                   eta = matrix(c(0.05, 0.02, 0.01, 0.04), 2),
                   kernel_mapping = list(1, c(1, 2))))
}

test_that("continued simulations start from the state at the window end", {
  model <- forecast_cases()$thinning
  ev <- diag_events(30, 11)
  end <- max(ev$time) + 0.4
  fit <- fake_fit(model, list(window_sequence(ev, end = end)))
  sims <- simulate(fit, nsim = 2, seed = 5, horizon = 8)
  expect_equal(attr(sims, "origin"), end)
  state <- definition_state(model, ev, 0, end)
  expect_equal(attr(sims, "model")$initial_state, state, tolerance = 1e-12)
  # A cluster process continues by branching: one path is hsim()'s branching
  # path of the continued model, and its intensities start from the state.
  one <- simulate(fit, nsim = 1, seed = 5, horizon = 8)[[1]]
  set.seed(5)
  replay <- hsim(attr(sims, "model"), horizon = 8, method = "branching")
  # Continued paths are on the data's scale: they start at the window end.
  expect_equal(one$time, end + replay$time, tolerance = 1e-14)
  expect_identical(one$type, replay$type)
  expect_equal(unname(vortelle:::event_intensities(one)[1, ]), model$mu + rowSums(state),
               tolerance = 1e-12)
  # The same seed gives the same paths and leaves the caller's stream alone.
  set.seed(99)
  before <- .Random.seed
  expect_identical(unclass(simulate(fit, nsim = 2, seed = 5, horizon = 8)), unclass(sims))
  expect_identical(.Random.seed, before)
  df <- as.data.frame(sims)
  expect_equal(df$time, c(sims[[1]]$time, sims[[2]]$time))
  expect_identical(df$sim, rep(1:2, c(length(sims[[1]]$time), length(sims[[2]]$time))))

  m <- simulate(model, nsim = 2, seed = 3, n = 5)
  set.seed(3)
  expect_identical(m[[2]]$time, {hsim(model, n = 5); hsim(model, n = 5)$time})
})

test_that("expected counts near the end agree with the mean of continued simulations", {
  for (name in names(forecast_cases())) {
    model <- forecast_cases()[[name]]
    ev <- diag_events(40, 12)
    fit <- fake_fit(model, list(window_sequence(ev, end = max(ev$time) + 0.2)))
    pr <- predict(fit, horizon = 3, nsim = 3000, seed = 13, level = 0.8,
                  interval = "simulation")
    sims <- simulate(fit, nsim = 3000, seed = 13, horizon = 3)
    counts <- vapply(sims, function(p) tabulate(p$type, 2), numeric(2))
    se <- apply(counts, 1, sd) / sqrt(3000)
    expect_equal(pr$simulated, rowMeans(counts))
    expect_true(all(abs(pr$expected - rowMeans(counts)) < 4 * se),
                info = paste(name, paste(round((pr$expected - rowMeans(counts)) / se, 2), collapse = " ")))
    expect_equal(pr$lower, apply(counts, 1, quantile, 0.1, type = 1, names = FALSE))
    expect_equal(pr$upper, apply(counts, 1, quantile, 0.9, type = 1, names = FALSE))
  }
})

test_that("expected counts and intensities far ahead reach the stationary rates", {
  for (model in forecast_cases()) {
    ev <- diag_events(40, 14)
    fit <- fake_fit(model, list(window_sequence(ev)))
    # Each component's events at their own mean mark.
    m <- vapply(1:2, function(i) mean(ev$mark[ev$type == i]), 0)
    G <- vortelle:::offspring_matrix(model, m)
    rate <- solve(diag(2) - G, model$mu)
    H <- 500
    ahead_of <- function(h) predict(fit, horizon = h, interval = "simulation", nsim = 1)$expected
    far <- ahead_of(2 * H) - ahead_of(H)
    expect_equal(far / H, rate, tolerance = 1e-8)
    ahead <- predict(fit, times = max(ev$time) + c(0, H))
    expect_equal(unlist(ahead[2, -1], use.names = FALSE), rate, tolerance = 1e-8)
    expect_equal(unlist(ahead[1, -1], use.names = FALSE),
                 definition_intensity(model, ev, 0, max(ev$time) + 1e-12), tolerance = 1e-9)
  }
})

test_that("a univariate expected intensity relaxes to the stationary level in closed form", {
  model <- hawkes(mu = 0.5, alpha = 0.6, beta = 1.5)
  ev <- list(time = c(1, 1.5, 2.2), type = c(1L, 1L, 1L), mark = c(1, 1, 1))
  fit <- fake_fit(model, list(window_sequence(ev, end = 3)))
  start <- definition_intensity(model, ev, 0, 3)
  limit <- 0.5 * 1.5 / (1.5 - 0.6)
  t <- c(3, 3.5, 4, 10, 7)
  got <- predict(fit, times = t)
  expect_equal(got$time, t)
  expect_equal(got[["1"]], limit + (start - limit) * exp(-(1.5 - 0.6) * (t - 3)), tolerance = 1e-12)
  expect_equal(predict(fit, horizon = 2, nsim = 1)$expected,
               limit * 2 + (start - limit) * (1 - exp(-0.9 * 2)) / 0.9, tolerance = 1e-12)
})

test_that("forecast arguments are checked", {
  model <- forecast_cases()$thinning
  ev <- diag_events(10, 15)
  fit <- fake_fit(model, list(window_sequence(ev, end = 20)))
  cases <- list(
    list(quote(simulate(fit, nsim = 2)),
         "'horizon' is needed: the length of time to simulate past the window end"),
    list(quote(simulate(fit, nsim = 0, horizon = 1)), "'nsim' must be a single whole number of at least 1"),
    list(quote(simulate(fit, horizon = 1, sequence = 2)), "'sequence' must be a sequence number in 1..1"),
    list(quote(predict(fit)), "give either 'horizon' (expected counts) or 'times' (expected intensities)"),
    list(quote(predict(fit, times = 19)), "'times' must be finite times at or after the window end (20)"),
    list(quote(predict(fit, horizon = 1, level = 1)), "'level' must be a single number between 0 and 1"),
    list(quote(predict(fit, horizon = -1)), "'horizon' must be a single finite number above 0"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("forecasts work for zero baselines and for marks with unequal decays", {
  models <- list(
    zero = hawkes(mu = c(0.5, 0), alpha = matrix(c(0.4, 0.3, 0, 0.2), 2),
                  beta = matrix(c(1, 2, 3, 1.5), 2)),
    marked = hawkes(mu = c(0.4, 0.3), alpha = matrix(c(0.3, 0.1, 0.2, 0.25), 2),
                    beta = matrix(c(1.5, 2, 1, 3), 2), eta = matrix(0.05, 2, 2)))
  for (name in names(models)) {
    model <- models[[name]]
    ev <- diag_events(30, 21)
    ev$mark <- ev$mark + 0.5          # marks of at least 1: jumps stay nonnegative
    fit <- fake_fit(model, list(window_sequence(ev, end = max(ev$time) + 0.3)))
    pr <- predict(fit, horizon = 2, nsim = 2000, seed = 4, interval = "simulation")
    sims <- simulate(fit, nsim = 2000, horizon = 2, seed = 4)
    counts <- vapply(sims, function(p) tabulate(p$type, 2), numeric(2))
    expect_equal(pr$simulated, rowMeans(counts), info = name)
    se <- pmax(apply(counts, 1, sd), 0.01) / sqrt(2000)
    expect_true(all(abs(pr$expected - rowMeans(counts)) < 4 * se), info = name)
    # The histories of a continued path are the model's intensities at its events.
    p <- sims[[which.max(lengths(lapply(sims, `[[`, "time")))]]
    before <- vapply(seq_along(p$time), function(k) definition_intensity(
      attr(sims, "model"), list(time = p$time, type = p$type, mark = p$mark),
      p$start, p$time[k]), numeric(2))
    expect_equal(unname(t(vortelle:::event_intensities(p)[-1, ])), before, tolerance = 1e-10,
                 info = name)
  }
  # nsim = 0 gives the exact counts alone and says so.
  fit <- fake_fit(models$zero, list(window_sequence(diag_events(30, 21))))
  exact <- predict(fit, horizon = 2, nsim = 0, interval = "simulation")
  expect_equal(exact$expected, predict(fit, horizon = 2, nsim = 5)$expected)
  expect_true(all(is.na(exact[c("simulated", "lower", "upper")])))
  expect_output(print(exact), "exact; no simulation intervals (nsim = 0)", fixed = TRUE)
  # Marks below 1 can make a jump without alpha negative: no intervals, and why.
  ev <- diag_events(30, 21)
  unsigned <- models$marked
  unsigned$alpha[2, 1] <- 0
  fit <- fake_fit(unsigned, list(window_sequence(ev)))
  signed <- predict(fit, horizon = 2)
  expect_true(all(is.finite(signed$expected)) && all(is.na(signed$lower)))
  expect_output(print(signed), paste("exact; no exact intervals: a mark makes a jump negative,",
                                     "and the forecast distribution needs jumps that no mark",
                                     "turns negative; no simulation intervals: a model whose",
                                     "marks can make a jump negative"), fixed = TRUE)
  expect_error(simulate(fit, horizon = 2), "simulate: a model whose marks can make a jump negative", fixed = TRUE)
})

test_that("a simulation without a seed stores the stream it started from", {
  fit <- fake_fit(forecast_cases()$thinning, list(window_sequence(diag_events(20, 3))))
  set.seed(8)
  x <- simulate(fit, nsim = 3, horizon = 4)
  .Random.seed <<- attr(x, "seed")
  y <- simulate(fit, nsim = 3, horizon = 4)
  expect_identical(lapply(y, `[[`, "time"), lapply(x, `[[`, "time"))
})

test_that("forecasts, paths and their data frames are on the data's clock", {
  model <- forecast_cases()$thinning
  ev <- diag_events(25, 5)
  # Numeric data: a continuation starts after the window end, and its data
  # frame keeps its window, so it reads back with the same log-likelihood.
  data <- data.frame(time = 100 + ev$time, type = ev$type)
  end <- 100 + max(ev$time) + 1
  fit <- hawkes_fit(model, data, end = end, fixed = c("alpha", "beta"))
  sims <- simulate(fit, nsim = 2, horizon = 5, seed = 1)
  path <- sims[[1]]
  df <- as.data.frame(path)
  expect_identical(c(attr(df, "start"), attr(df, "end")), c(end, end + 5))
  both <- rbind(data, as.data.frame(sims)[c("time", "type")])
  expect_false(is.unsorted(both$time[seq_len(nrow(data) + length(path$time))]))
  continued <- attr(sims, "model")
  expect_equal(as.numeric(hawkes_loglik(continued, df)), as.numeric(hawkes_loglik(continued, path)))
  set.seed(3)
  p <- hsim(model, horizon = 40)
  expect_equal(as.numeric(hawkes_loglik(model, as.data.frame(p))), as.numeric(hawkes_loglik(model, p)))
  # Date-time data measured in minutes from a session's open.
  t0 <- as.POSIXct("2024-03-01 09:30:00", tz = "UTC")
  clock <- data.frame(time = t0 + 60 * ev$time, type = ev$type)
  close <- t0 + 60 * (max(ev$time) + 1)
  tfit <- hawkes_fit(model, clock, start = t0 - 600, end = close, time_unit = "mins",
                     fixed = c("alpha", "beta"))
  nfit <- hawkes_fit(model, data.frame(time = ev$time + 10, type = ev$type), end = max(ev$time) + 11,
                     fixed = c("alpha", "beta"))
  # Negative times are data like any other when the window starts before them.
  neg <- hawkes_fit(model, data.frame(time = ev$time - 5, type = ev$type), start = -15,
                    end = max(ev$time) - 4, fixed = c("alpha", "beta"))
  expect_equal(logLik(neg), logLik(nfit), tolerance = 1e-9)
  expect_error(hawkes_fit(model, data.frame(time = ev$time - 5, type = ev$type)),
               "event times must be nonnegative, or come after a window 'start' given before them",
               fixed = TRUE)
  at <- close + c(0, 30, 300)
  got <- predict(tfit, times = at)
  expect_identical(got$time, at)
  expect_equal(unname(as.matrix(got[-1])),
               unname(as.matrix(predict(nfit, times = max(ev$time) + 11 + c(0, 0.5, 5))[-1])),
               tolerance = 1e-6)
  pr <- predict(tfit, horizon = as.difftime(90, units = "secs"), nsim = 0)
  expect_identical(c(attr(pr, "from"), attr(pr, "to")), c(close, close + 90))
  expect_output(print(pr), "Expected events in (2024-03-01 ", fixed = TRUE)
  tsims <- simulate(tfit, nsim = 2, horizon = 2, seed = 1)
  expect_identical(attr(tsims, "origin"), close)
  expect_output(print(tsims), sprintf("from %s to %s", format(close, usetz = TRUE),
                                      format(close + 120, usetz = TRUE)), fixed = TRUE)
  for (call in list(quote(predict(tfit, horizon = close + 60)),
                    quote(simulate(tfit, horizon = close + 60))))
    expect_error(eval(call), paste("'horizon' must be a length of time (a number in the data's",
                                   "time unit, or a difftime); date-times go to 'times ='"),
                 fixed = TRUE, class = "vortelle_error")
  tdf <- as.data.frame(tsims)
  expect_s3_class(tdf$time, "POSIXct")
  expect_true(all(tdf$time > close & tdf$time <= close + 120))
  expect_equal(as.numeric(hawkes_loglik(attr(tsims, "model"), as.data.frame(tsims[[1]]))),
               as.numeric(hawkes_loglik(attr(tsims, "model"), tsims[[1]])), tolerance = 1e-9)
  expect_error(predict(tfit, times = 5),
               "'times' must be date-times (POSIXct), like the fitted data", fixed = TRUE)
  expect_error(predict(tfit, times = close - 1),
               "'times' must be finite times at or after the window end (2024-03-01 ", fixed = TRUE)
})

test_that("a fit keeps the state at each window end", {
  model <- diag_model()
  ev <- diag_events(40, 9, start = 2)
  seqs <- list(window_sequence(ev, start = 1, end = max(ev$time) + 0.7),
               window_sequence(diag_events(5, 10), end = 9))
  for (s in seqs) {
    e <- list(time = s$time, type = s$type[-1], mark = s$mark[-1])
    expect_equal(vortelle:::window_end_state(model, s),
                 definition_state(model, e, s$start, s$end), tolerance = 1e-12)
  }
  # The likelihood of these four events is largest at alpha = 0, on its bound.
  expect_warning(fit <- hawkes_fit(hawkes(0.5, 0.4, 1.2), c(0.5, 1, 3, 3.2), end = 5, fixed = "beta"),
                 "no standard errors for alpha[1,1] (on a bound)", fixed = TRUE)
  expect_equal(fit$end_states[[1]],
               definition_state(fit$model, list(time = c(0.5, 1, 3, 3.2), type = rep(1, 4),
                                                mark = rep(1, 4)), 0, 5), tolerance = 1e-12)
})

# The expected counts of a continued marked model by a fine RK4 solve of the
# mean state: each cell decays at its rate and grows by the mean jump of the
# events of each component that triggers it (at that component's mean mark)
# times that component's intensity mu_h + sum_c S[h, c].
rk4_counts <- function(model, S, mark_mean, horizon, steps = 3000) {
  K <- model$K
  jump <- lapply(seq_len(K), function(h) {
    J <- 0 * model$alpha
    cols <- model$kernel_mapping[[h]]
    J[, cols] <- model$alpha[, cols] + model$eta[, cols] * (mark_mean[h] - 1)
    J
  })
  deriv <- function(z) {
    S <- matrix(z[seq_along(S)], K)
    lambda <- model$mu + rowSums(S)
    dS <- -model$beta * S
    for (h in seq_len(K)) dS <- dS + jump[[h]] * lambda[h]
    c(dS, lambda)
  }
  z <- c(S, numeric(K))
  dt <- horizon / steps
  for (s in seq_len(steps)) {
    k1 <- deriv(z)
    k2 <- deriv(z + dt / 2 * k1)
    k3 <- deriv(z + dt / 2 * k2)
    k4 <- deriv(z + dt * k3)
    z <- z + dt / 6 * (k1 + 2 * k2 + 2 * k3 + k4)
  }
  z[length(S) + seq_len(K)]
}

test_that("marked forecasts give each component its own marks", {
  # Marks 0.5 for component 1, 3 for component 2: pooling them moved every
  # forecast.  Cases: equal decays in a row (marks through the routine's
  # callbacks) and unequal ones (the split model).
  for (model in list(forecast_cases()$marks, diag_model())) {
    ev <- diag_events(60, 21)
    ev$mark <- ifelse(ev$type == 1, 0.5, 3)
    end <- max(ev$time) + 0.3
    fit <- fake_fit(model, list(window_sequence(ev, end = end)))
    own <- c(0.5, 3)
    S <- definition_state(model, ev, 0, end)
    pr <- predict(fit, horizon = 3, nsim = 300, seed = 4)
    expect_equal(pr$expected, rk4_counts(model, S, own, 3), tolerance = 1e-10)
    sims <- simulate(fit, nsim = 40, seed = 4, horizon = 3)
    for (p in sims) expect_identical(p$mark, own[p$type])
    # Simulated event by event (a mark function of the component), the
    # running sums of marks go with the drawn marks.
    sims <- simulate(fit, nsim = 40, seed = 4, horizon = 3, mark = function(component) own[component])
    for (p in sims) {
      expect_identical(p$mark, own[p$type])
      expect_equal(unname(p$Nc[nrow(p$Nc), ]),
                   vapply(1:2, function(i) sum(p$mark[p$type == i]), 0))
    }
  }
  # Simulated means agree with the exact counts (loosely: few paths).
  model <- hawkes(mu = c(0.8, 0.2), alpha = matrix(c(0.2, 0.1, 0.1, 0.2), 2), beta = 1,
                  eta = matrix(0.15, 2, 2))
  ev <- diag_events(40, 22)
  ev$mark <- ifelse(ev$type == 1, 1, 4)
  end <- max(ev$time) + 0.5
  fit <- fake_fit(model, list(window_sequence(ev, end = end)))
  pr <- predict(fit, horizon = 10, nsim = 400, seed = 6, interval = "simulation")
  se <- (pr$upper - pr$lower) / 3.3 / sqrt(400)
  expect_true(all(abs(pr$simulated - pr$expected) < 4 * se))
  expect_equal(pr$expected, rk4_counts(model, definition_state(model, ev, 0, end), c(1, 4), 10,
                                       steps = 5000), tolerance = 1e-9)
})

test_that("far ahead, a marked fit's forecast reaches solve(I - G, mu) of branching()", {
  m <- hawkes(mu = c(0.3, 0.3), alpha = matrix(c(0.2, 0.1, 0.1, 0.2), 2), beta = 1,
              eta = matrix(0.1, 2, 2))
  set.seed(2)
  p <- hsim(m, n = 1500)
  p$mark <- ifelse(p$type == 1, 1, 4)
  fit <- suppressWarnings(hawkes_fit(m, p, fixed = "beta"))
  b <- branching(fit)
  far <- predict(fit, times = max(p$time) + 200)
  expect_equal(unlist(far[1, -1], use.names = FALSE),
               unname(solve(diag(2) - b$matrix, fit$model$mu)), tolerance = 1e-8)
})

test_that("forecasts of an explosive fit are refused at once, as hsim() refuses its path", {
  set.seed(1)
  fx <- hawkes_fit(hawkes(0.5, 1.5, 1), hsim(hawkes(0.5, 0.5, 1), horizon = 100),
                   fixed = c("alpha", "beta"))
  expect_error(simulate(fx, horizon = 100, seed = 1),
               "simulate: the model is explosive (spectral radius of the branching matrix 1.5)",
               fixed = TRUE, class = "vortelle_explosive")
  expect_error(predict(fx, horizon = 100, nsim = 10, seed = 1),
               "predict: the model is explosive", fixed = TRUE, class = "vortelle_explosive")
  # The exact expected counts need no simulation.
  expect_gt(sum(predict(fx, horizon = 100, nsim = 0)$expected), 1e20)
  expect_length(simulate(fx, horizon = 2, seed = 1), 1)
  # Mark effects of both signs (found by the API fuzzer, case 2100066): the
  # continuation ran for minutes, its fitted marks drawn event by event,
  # until the memory guard stopped it.
  m <- hawkes(mu = 0.3, alpha = matrix(c(2.2, 0), 1), beta = 1.69,
              eta = matrix(c(-0.11, -0.4), 1), kernel_mapping = list(1:2))
  set.seed(2)
  data <- hsim(hawkes(mu = 0.3, alpha = matrix(c(0.55, 0), 1), beta = 1.69,
                      eta = matrix(c(0.06, 0.1), 1), kernel_mapping = list(1:2)),
               horizon = 100, mark = function() 0.5 + stats::rexp(1))
  fx <- hawkes_fit(m, data, fixed = c("alpha", "beta", "eta"))
  expect_error(simulate(fx, horizon = 100, seed = 1),
               "simulate: the model is explosive (spectral radius of the branching matrix",
               fixed = TRUE, class = "vortelle_explosive")
})

test_that("continuations of a fit that expects more events than a number holds are refused", {
  # A fit whose mark effects ran off to 1e30 expected NaN events ahead (found
  # by the API fuzzer, case 1300363) and sized its paths with NA rows.
  for (expected in list(c(NaN, 1), c(Inf, 0)))
    expect_error(vortelle:::continuation_size(expected), class = "vortelle_too_large")
  expect_identical(vortelle:::continuation_size(c(3, 1)), c(first = 8L, more = 8L))
})
