# Piecewise-constant baselines: the likelihood against a plain-R computation
# from the model's definition, the gradient against numDeriv, bad input.

# Baseline of component i at times t: the bin whose start is the last break at
# or before t (with a period, of the phase t mod period).
brute_baseline <- function(mu, breaks, period, i, t) {
  phase <- if (is.null(period)) t else breaks[1] + (t - breaks[1]) %% period
  mu[i, vapply(phase, function(p) max(which(breaks <= p)), 0L)]
}

# log-likelihood over [start, end]: sum of log intensities at the events (each
# a sum over all earlier events) minus the integral, the baseline's split at
# every break inside the window.
brute_piecewise <- function(mu, alpha, beta, breaks, period, time, type, start, end) {
  K <- nrow(mu)
  ll <- 0
  for (j in seq_along(time)) {
    h <- type[j]
    past <- seq_len(j - 1L)
    ll <- ll + log(brute_baseline(mu, breaks, period, h, time[j]) +
                     sum(alpha[h, type[past]] * exp(-beta[h, type[past]] * (time[j] - time[past]))))
  }
  cuts <- if (is.null(period)) breaks else
    outer(breaks, period * (floor((start - breaks[1]) / period) - 1):(ceiling(end / period) + 1),
          function(b, shift) b + shift)
  cuts <- sort(c(start, end, cuts[cuts > start & cuts < end]))
  mids <- (cuts[-1] + cuts[-length(cuts)]) / 2
  for (i in seq_len(K)) {
    ll <- ll - sum(brute_baseline(mu, breaks, period, i, mids) * diff(cuts))
    ll <- ll - sum(alpha[i, type] / beta[i, type] * (1 - exp(-beta[i, type] * (end - time))))
  }
  ll
}

# Windows and breaks in binary fractions, so that the events placed on breaks
# sit exactly on them.
piecewise_cases <- list(
  list(what = "K = 1, no period, window past the last event", K = 1L, breaks = c(0, 2, 5.5),
       period = NULL, time = c(0.25, 2, 2.5, 5.5, 7), start = 0, end = 9.75),
  list(what = "K = 2, a period shorter than the window", K = 2L, breaks = c(0.5, 1.5, 3),
       period = 4, time = c(0.75, 1.5, 2, 4.5, 5.5, 7, 8.5, 11, 12.25), start = 0.5, end = 13),
  list(what = "K = 2, a period longer than the window", K = 2L, breaks = c(0, 3, 6.5),
       period = 32, time = c(1.25, 3, 3.5, 6.5, 8), start = 1, end = 9),
  list(what = "K = 2, the window ends at the last event", K = 2L, breaks = c(0, 1, 2.5),
       period = 3, time = c(0.5, 1, 2.5, 3, 4, 5.5, 6.25), start = 0, end = 6.25)
)

piecewise_model <- function(case) {
  K <- case$K
  B <- length(case$breaks)
  mu <- matrix(seq(0.3, 1.4, length.out = K * B), K, B)
  alpha <- matrix(c(0.6, 0.2, 0.3, 0.5)[seq_len(K * K)], K, K)
  beta <- matrix(c(1.5, 2, 0.8, 1.2)[seq_len(K * K)], K, K)
  hawkes(mu, alpha, beta, baseline = piecewise(case$breaks, case$period))
}

piecewise_data <- function(case) {
  type <- rep_len(seq_len(case$K), length(case$time))
  data.frame(time = case$time, type = type)
}

test_that("the log-likelihood equals the brute force from the model's definition", {
  for (case in piecewise_cases) {
    model <- piecewise_model(case)
    d <- piecewise_data(case)
    ll <- hawkes_loglik(model, if (case$K == 1L) d$time else d, start = case$start, end = case$end)
    expected <- brute_piecewise(model$profile$mu, model$alpha, model$beta, case$breaks,
                                case$period, d$time, d$type, case$start, case$end)
    expect_equal(as.numeric(ll), expected, tolerance = 1e-12, info = case$what)
    expect_equal(attr(ll, "df"), length(model$profile$mu) + 2 * case$K^2)
  }
})

test_that("the gradient agrees with numDeriv for every bin and kernel parameter", {
  for (case in piecewise_cases) {
    model <- piecewise_model(case)
    d <- piecewise_data(case)
    data <- if (case$K == 1L) d$time else d
    ll <- hawkes_loglik(model, data, start = case$start, end = case$end, score = TRUE)
    par <- vortelle:::model_parameters(model)
    f <- function(p) as.numeric(hawkes_loglik(vortelle:::set_model_parameters(model, p), data,
                                              start = case$start, end = case$end))
    expect_identical(names(attr(ll, "score")), names(par))
    expect_equal(attr(ll, "score"), stats::setNames(numDeriv::grad(f, par), names(par)),
                 tolerance = 1e-7, info = case$what)
  }
})

# A marked two-component path over several periods, some of its events
# placed exactly on breaks, so that runs of events in one bin start and end
# on breaks and some bins hold no event of a component.
marked_case <- function() {
  set.seed(19)
  breaks <- c(0, 1.5, 2.25, 3.5)
  on_breaks <- rep(breaks, 8) + rep(4 * (0:7), each = 4)
  time <- sort(c(runif(160, 0, 32), sample(on_breaks, 20)))
  type <- sample(1:2, length(time), replace = TRUE)
  type[time >= 1.5 & time < 2.25 & (time %/% 4) %% 2 == 0] <- 1L
  model <- hawkes(matrix(c(0.8, 0.5, 1.6, 0.9, 0.4, 1.2, 1.1, 0.7), 2),
                  matrix(c(0.5, 0.2, 0.3, 0.4), 2), matrix(c(1.5, 2.5, 0.8, 1.2), 2),
                  eta = matrix(c(0.1, -0.05, 0.05, 0.08), 2), initial_state = matrix(0.3, 2, 2),
                  baseline = piecewise(breaks, period = 4))
  list(model = model, breaks = breaks, period = 4, time = time, type = type,
       mark = 1 + rexp(length(time)), start = 0, end = 33.1)
}

test_that("the score of marked paths with many runs and events on breaks is exact", {
  case <- marked_case()
  model <- case$model
  mu <- model$profile$mu
  ll <- hawkes_loglik(model, case$time, case$type, case$mark, start = case$start,
                      end = case$end, score = TRUE)
  # Each bin's score from its definition: the inverse intensities at its
  # component's events in it, less its exposure.
  intensity <- vapply(seq_along(case$time), function(j) {
    h <- case$type[j]
    past <- seq_len(j - 1L)
    jump <- model$alpha[h, case$type[past]] + (case$mark[past] - 1) * model$eta[h, case$type[past]]
    brute_baseline(mu, case$breaks, case$period, h, case$time[j]) +
      sum(jump * exp(-model$beta[h, case$type[past]] * (case$time[j] - case$time[past]))) +
      sum(model$initial_state[h, ] * exp(-model$beta[h, ] * (case$time[j] - case$start)))
  }, 0)
  bin <- findInterval(case$time %% 4, case$breaks)
  cuts <- sort(c(case$start, case$end, outer(case$breaks, 4 * 0:8, `+`)))
  cuts <- cuts[cuts >= case$start & cuts <= case$end]
  exposure <- tapply(diff(cuts), findInterval(head(cuts, -1) %% 4, case$breaks), sum)
  bins <- sapply(1:4, function(k) vapply(1:2, function(i)
    sum(1 / intensity[case$type == i & bin == k]), 0) - exposure[k])
  s <- attr(ll, "score")
  expect_equal(unname(s[1:8]), as.vector(t(bins)), tolerance = 1e-11)
  f <- function(p) as.numeric(hawkes_loglik(vortelle:::set_model_parameters(model, p), case$time,
                                            case$type, case$mark, start = case$start,
                                            end = case$end))
  expect_equal(unname(s), numDeriv::grad(f, vortelle:::model_parameters(model)),
               tolerance = 1e-7)
})

test_that("several windows add up, an empty one and a nonzero start state included", {
  model <- hawkes(c(0.5, 1.5, 0.8), 0.6, 1.5, initial_state = 0.6,
                  baseline = piecewise(c(0, 1, 2.5), period = 4))
  windows <- list(list(time = c(0.5, 1, 3.25), start = 0, end = 5),
                  list(time = numeric(0), start = 2, end = 7.5))
  data <- lapply(windows, function(w) list(time = w$time, start = w$start, end = w$end))
  f <- function(p) as.numeric(hawkes_loglik(vortelle:::set_model_parameters(model, p), data))
  # The start state decays from each window's start like an event there.
  brute <- sum(vapply(windows, function(w) {
    with_start <- brute_piecewise(model$profile$mu, model$alpha, model$beta, c(0, 1, 2.5), 4,
                                  c(w$start, w$time), rep(1L, length(w$time) + 1L), w$start,
                                  w$end)
    with_start - log(brute_baseline(model$profile$mu, c(0, 1, 2.5), 4, 1, w$start))
  }, 0))
  ll <- hawkes_loglik(model, data, score = TRUE)
  expect_equal(as.numeric(ll), brute, tolerance = 1e-12)
  par <- vortelle:::model_parameters(model)
  expect_equal(unname(attr(ll, "score")), numDeriv::grad(f, par), tolerance = 1e-7)
})

test_that("a flat profile gives the constant-baseline likelihood and score", {
  case <- piecewise_cases[[2]]
  d <- piecewise_data(case)
  flat <- hawkes(c(0.4, 0.9), matrix(c(0.6, 0.2, 0.3, 0.5), 2), matrix(c(1.5, 2, 0.8, 1.2), 2))
  constant <- hawkes_loglik(flat, d, start = case$start, end = case$end, score = TRUE)
  profiled <- hawkes_loglik(flat, d, start = case$start, end = case$end, score = TRUE,
                            baseline = piecewise(case$breaks, case$period))
  expect_equal(as.numeric(profiled), as.numeric(constant), tolerance = 1e-13)
  s <- attr(profiled, "score")
  # Each component's bins add up to its constant baseline's score.
  expect_equal(c(sum(s[grep("^mu\\[1,", names(s))]), sum(s[grep("^mu\\[2,", names(s))])),
               attr(constant, "score")$mu, tolerance = 1e-12)
  expect_equal(unname(s[-(1:6)]), c(attr(constant, "score")$alpha, attr(constant, "score")$beta),
               tolerance = 1e-12)
})

test_that("a model saved when piecewise baselines had one class works as before", {
  case <- piecewise_cases[[3L]]
  model <- piecewise_model(case)
  saved <- model
  class(saved$profile$baseline) <- "hawkes_piecewise"
  data <- piecewise_data(case)
  ll <- function(m) hawkes_loglik(m, data, start = case$start, end = case$end, score = TRUE)
  expect_identical(ll(saved), ll(model))
  expect_identical(coef(saved), coef(model))
  expect_identical(capture.output(print(saved)), capture.output(print(model)))
  set.seed(5)
  path <- hsim(saved, horizon = 10)
  set.seed(5)
  expect_identical(path$time, hsim(model, horizon = 10)$time)
})

test_that("clock-time breaks follow the local clock of date-time data", {
  day <- as.difftime(1, units = "days")
  baseline <- piecewise(c("09:30", "12:00", "14:00"), period = day)
  expect_identical(baseline$breaks, c(34200, 43200, 50400))
  t0 <- as.POSIXct("2024-03-04 09:30:00", tz = "America/New_York")
  times <- t0 + c(0, 3600 * 2.5, 3600 * 5, 86400 + 3600)
  model <- hawkes(c(2, 1, 3), 0.5, 2, baseline = baseline)
  ll <- hawkes_loglik(model, times, start = t0, end = t0 + 86400 + 3600 * 6.5)
  # On the seconds clock the same profile, with numeric breaks from 09:30.
  secs <- as.numeric(difftime(times, t0, units = "secs"))
  numeric_model <- hawkes(c(2, 1, 3), 0.5, 2, baseline = piecewise(c(0, 9000, 16200), 86400))
  expect_equal(as.numeric(ll),
               as.numeric(hawkes_loglik(numeric_model, secs, start = 0, end = 86400 + 3600 * 6.5)),
               tolerance = 1e-12)
})

test_that("bad baselines get clear errors", {
  day <- as.difftime(1, units = "days")
  model <- hawkes(c(1, 1), 0.5, 2, baseline = piecewise(c(0, 1)))
  cases <- list(
    list(quote(piecewise(c(0, 2, 1))), "'breaks' must be strictly increasing"),
    list(quote(piecewise(c(0, 2, 5), period = 4)),
         "'breaks' must lie within one period, in [0, period): 5 is outside"),
    list(quote(piecewise(c("09:30", "10:00"))), "clock times or durations as 'breaks' need a 'period'"),
    list(quote(piecewise(c("9h30"), period = day)), "must be written \"HH:MM\""),
    list(quote(piecewise(c(0, 1), period = day)),
         "a 'period' given as a duration needs clock times or durations as 'breaks'"),
    list(quote(hawkes_loglik(hawkes(c(1, 1), 0.5, 2, baseline = piecewise(c("09:30", "10:00"), day)),
                             c(1, 2))),
         "the baseline's breaks are clock times or durations but the event times are plain numbers"),
    list(quote(hawkes_loglik(model, c(0.1, 0.2), end = 0.5)),
         "the baseline bin 1 has no exposure in any window: its baseline is not identified"),
    list(quote(hawkes_loglik(model, c(1.1, 1.2), start = -1)),
         "a window starts at -1, before the first break 0 of the baseline"),
    list(quote(hawkes(matrix(1, 2, 3), 0.5, 2, baseline = piecewise(c(0, 1)))),
         "'mu' must have one column per bin (2), not 3"),
    # a mu of the wrong size is blamed on mu, not on the kernel matrices
    list(quote(hawkes(c(1, 2, 3), 0.5, 2, baseline = piecewise(c(0, 1)))),
         "or one value per bin for one component; it has 3 values"),
    list(quote(hawkes(matrix(1, 3, 2), matrix(0.5, 2, 2), 2, baseline = piecewise(c(0, 1)))),
         "with a piecewise baseline 'mu' must have one row per component (2), not 3"),
    list(quote(hawkes(c(1, 2), matrix(0.5, 2, 2), matrix(2, 2, 2), baseline = piecewise(c(0, 1)))),
         "with a piecewise baseline 'mu' must have one row per component (2), not 1"),
    list(quote(hawkes_loglik(model, c(0.5, 1.5), baseline = piecewise(c(0, 1)))),
         "the model already has a piecewise baseline; leave 'baseline' out")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

# Compensator of component i from the window start to each time in `t`, from
# the model's definition (the baseline split at every break).
brute_compensator <- function(model, breaks, period, time, type, start, t, i) {
  mu <- model$profile$mu
  vapply(t, function(b) {
    cuts <- if (is.null(period)) breaks else
      outer(breaks, period * (floor((start - breaks[1]) / period) - 1):(ceiling(b / period) + 1),
            `+`)
    cuts <- sort(c(start, b, cuts[cuts > start & cuts < b]))
    mids <- (cuts[-1] + cuts[-length(cuts)]) / 2
    past <- time < b
    sum(brute_baseline(mu, breaks, period, i, mids) * diff(cuts)) +
      sum(model$alpha[i, type[past]] / model$beta[i, type[past]] *
            (1 - exp(-model$beta[i, type[past]] * (b - time[past]))))
  }, 0)
}

test_that("residuals use the time-varying compensator", {
  case <- piecewise_cases[[2]]
  model <- piecewise_model(case)
  d <- piecewise_data(case)
  seq <- vortelle:::as_sequences(d, model, start = case$start, end = case$end)[[1]]
  w <- vortelle:::replay_window(model, seq)
  r <- vortelle:::window_residuals(w, 2L)
  # The intensity between events, as the intensity plot draws it.
  grid <- c(0.6, 1.5, 3.1, 4.4, 9.99, 12.9)
  brute_intensity <- sapply(1:2, function(i) brute_baseline(model$profile$mu, case$breaks,
    case$period, i, grid) + vapply(grid, function(t) {
      past <- d$time < t
      sum(model$alpha[i, d$type[past]] * exp(-model$beta[i, d$type[past]] * (t - d$time[past])))
    }, 0))
  expect_equal(vortelle:::window_intensity(model, w, grid), brute_intensity, tolerance = 1e-12)
  for (i in 1:2) {
    own <- d$time[d$type == i]
    L <- brute_compensator(model, case$breaks, case$period, d$time, d$type, case$start,
                           c(own, case$end), i)
    expect_equal(r[[i]]$values, diff(c(0, L[-length(L)])), tolerance = 1e-10)
    expect_equal(r[[i]]$censored, L[length(L)] - L[length(L) - 1L], tolerance = 1e-10)
  }
})

test_that("a fit names and recovers the bins, and its profile carries standard errors", {
  truth <- hawkes(c(0.6, 2, 0.9), 0.4, 1.5, baseline = piecewise(c(0, 2, 3), period = 4))
  set.seed(11)
  path <- hsim(truth, horizon = 400)
  fit <- hawkes_fit(path$time, K = 1, baseline = piecewise(c(0, 2, 3), period = 4), end = 400)
  expect_identical(names(coef(fit)), c("mu[1,0]", "mu[1,2]", "mu[1,3]", "alpha[1,1]", "beta[1,1]"))
  expect_identical(fit$convergence, 0L)
  profile <- baseline_profile(fit)
  expect_identical(profile$bin, c("0", "2", "3"))
  expect_equal(profile$se, unname(sqrt(diag(vcov(fit)))[1:3]))
  expect_true(all(abs(profile$estimate - c(0.6, 2, 0.9)) < 3 * profile$se))
  # The mean baseline weighs each bin by its time in the window (200, 100, 100).
  expect_equal(fit$model$mu, sum(profile$estimate * c(2, 1, 1)) / 4, tolerance = 1e-12)
  expect_equal(truth$mu, (0.6 * 2 + 2 + 0.9) / 4)
  # The plots draw the profile and the fitted intensity with its bins.
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(profile), profile)
  drawn <- plot(fit, which = "intensity", points = 3)
  # At the window start nothing has excited the process yet.
  expect_equal(drawn$intensity[1, 1], fit$model$profile$mu[1, 1])
  # The fit's log-likelihood is the likelihood of its model.
  expect_equal(fit$loglik, as.numeric(hawkes_loglik(fit$model, path$time, end = 400)),
               tolerance = 1e-12)
})

test_that("update() and profile intervals refit a profile fit from its own inputs", {
  baseline <- piecewise(c(0, 2, 3), period = 4)
  set.seed(11)
  path <- hsim(hawkes(c(0.6, 2, 0.9), 0.4, 1.5, baseline = baseline), horizon = 300)
  fit <- hawkes_fit(path$time, K = 1, baseline = baseline, end = 300)
  held <- update(fit, fixed = "beta[1,1]", model = fit$model)
  expect_equal(held$loglik, fit$loglik, tolerance = 1e-6)
  ci <- confint(fit, parm = "alpha[1,1]", method = "profile")
  expect_true(ci[1] < coef(fit)[["alpha[1,1]"]] && coef(fit)[["alpha[1,1]"]] < ci[2])
})

test_that("a path simulated piece by piece is one path at each bin's rate", {
  model <- hawkes(c(0.5, 3, 1), 0, 2, baseline = piecewise(c(0, 1, 2.5), period = 3))
  set.seed(5)
  path <- hsim(model, horizon = 300)
  expect_false(is.unsorted(path$time))
  expect_lte(max(path$time), 300)
  expect_equal(unname(path$N[, 1]), seq(0, length(path$time)))
  # Without excitation the counts per bin are Poisson: mean = rate x exposure.
  phase <- path$time %% 3
  counts <- tabulate(findInterval(phase, c(0, 1, 2.5)), 3)
  expected <- c(0.5 * 1, 3 * 1.5, 1 * 0.5) * 100
  expect_true(all(abs(counts - expected) < 4 * sqrt(expected)))
  set.seed(5)
  short <- hsim(model, n = 10)
  expect_length(short$time, 10)
  expect_identical(nrow(short$N), 11L)
})

test_that("a simulated path's intensity curve reads the bins on the model's time", {
  # The plot of a path used to look its baseline up on a clock it does not
  # have, and failed; the intensity drawn after each event must be the one
  # the simulation recorded, bin by bin.
  model <- hawkes(matrix(c(0.5, 0.25, 1, 0.5), 2), matrix(c(0.16, 0.06, 0.75, 0.28), 2),
                  0.9, baseline = piecewise(c(0, 5), period = 10))
  set.seed(1)
  path <- hsim(model, horizon = 40)
  w <- vortelle:::path_intensity_window(path)
  expect_equal(vortelle:::post_jump_intensity(model, w), unname(path$rambda[-1L, ]))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(path))
})

test_that("expected counts ahead match the mean of simulated continuations", {
  model <- hawkes(c(0.5, 3, 1), 0.5, 2, baseline = piecewise(c(0, 1, 2.5), period = 3))
  fit <- structure(list(model = model, sequences = vortelle:::as_sequences(c(0.5, 1.2, 2.6), model,
                                                                           end = 2.75)),
                   class = "hawkes_fit")
  p <- predict(fit, horizon = 2.5, nsim = 300, seed = 3, interval = "simulation")
  sims <- simulate(fit, nsim = 300, seed = 3, horizon = 2.5)
  counts <- vapply(sims, function(s) length(s$time), 0)
  expect_equal(p$simulated, mean(counts))
  expect_lt(abs(p$expected - mean(counts)), 4 * sd(counts) / sqrt(300))
  # A quiet bin of the profile shows in the intensity ahead.
  ahead <- predict(fit, times = 2.75 + c(0.5, 1.5))
  expect_gt(ahead[2, 2], ahead[1, 2] + 1)
})

test_that("fits with a piecewise baseline reject what they do not support", {
  pw <- piecewise(c(0, 1))
  expect_error(hawkes_fit(function(th) list(mu = 1, alpha = 0.1, beta = 1), c(0.5, 1.5),
                          theta = c(a = 1), baseline = pw),
               "a piecewise baseline is not available with a parameter map", fixed = TRUE)
  expect_error(hawkes_fit(c(0.5, 1.5), K = 1, baseline = function(n) 1),
               "'baseline' must be a piecewise baseline made by piecewise()", fixed = TRUE)
  expect_error(baseline_profile(list()), "'fit' must be a fit made by hawkes_fit() with a piecewise baseline",
               fixed = TRUE)
})

test_that("the Hessian with all bins differenced at once equals the one bin by bin", {
  case <- marked_case()
  model <- case$model
  score <- function(p) attr(hawkes_loglik(vortelle:::set_model_parameters(model, p), case$time,
                                          case$type, case$mark, start = case$start,
                                          end = case$end, score = TRUE), "score")
  p <- vortelle:::model_parameters(model)
  owner <- vortelle:::profile_owner(model)
  bins <- seq_along(p) <= length(model$profile$mu)
  skip <- names(p) %in% c("mu[2,2.25]", "beta[1,2]")
  open <- rep(Inf, length(p))
  for (central in c(FALSE, TRUE)) {
    hessian <- function(diagonal) vortelle:::score_hessian(p, score, pmax(abs(p), 0.1), -open,
                                                         open, owner, central, skip,
                                                         diagonal = diagonal)
    by_bin <- hessian(NULL)
    together <- hessian(bins)
    expect_identical(is.na(together), is.na(by_bin))
    expect_equal(together, by_bin, tolerance = if (central) 1e-8 else 1e-5, info = central)
  }
})
