# Continuations of fits drawn as cluster processes, against the exact
# forecast (expected counts and the exact count distribution); the
# event-by-event continuations that remain where branching does not apply,
# against paths stored from them; and the reproducibility of both.

# Fits whose continuations are cluster processes: a univariate one ending
# just after a burst, two components with unequal decays, a carried state
# with a negative cell (its first generation thinned), mark effects with
# each component's own marks, and a piecewise baseline whose bins the
# horizon crosses.
branching_fits <- function() {
  ev <- diag_events(30, 5)
  end <- max(ev$time) + 0.1
  window <- list(window_sequence(ev, end = end))
  burst <- list(time = c(1, 1.2, 1.3, 1.35), type = rep(1L, 4), mark = rep(1, 4))
  # A negative cell with a slower decay than the positive one: intensity 1
  # stays positive (0.5 + 2 exp(-3 t) - exp(-t) from time 0).
  signed_state <- hawkes(mu = c(0.5, 0.4), alpha = matrix(c(0.4, 0.1, 0.2, 0.3), 2),
                         beta = matrix(c(3, 2, 1, 1.5), 2),
                         initial_state = matrix(c(2, 0.2, -1, 0), 2))
  one <- list(time = 0.15, type = 2L, mark = 1)
  pw <- hawkes(c(0.5, 3, 1), 0.5, 2, baseline = piecewise(c(0, 1, 2.5), period = 3))
  list(
    univariate = list(fit = fake_fit(hawkes(0.5, 0.8, 1.2), list(window_sequence(burst, end = 1.4))),
                      horizon = 6),
    unequal = list(fit = fake_fit(hawkes(mu = c(0.4, 0.3), alpha = matrix(c(0.5, 0.2, 0.1, 0.4), 2),
                                         beta = matrix(c(1, 2, 3, 1.5), 2)), window),
                   horizon = 5),
    negative_state = list(fit = fake_fit(signed_state, list(window_sequence(one, end = 0.2))),
                          horizon = 4),
    marked = list(fit = fake_fit(diag_model(), window), horizon = 4),
    piecewise = list(fit = structure(list(model = pw, sequences = vortelle:::as_sequences(
      c(0.5, 1.2, 2.6), pw, end = 2.75)), class = "hawkes_fit"), horizon = 2.5))
}

# Fits that are not cluster processes, simulated event by event: a negative
# kernel cell (decaying faster than the positive one, so admissible), a fit
# with an impact function, and a mark function of the user's.
fallback_fits <- function() {
  ev <- diag_events(20, 3)
  end <- max(ev$time) + 0.5
  window <- list(window_sequence(ev, end = end))
  signed <- hawkes(mu = 0.5, alpha = matrix(c(0.6, -0.2), 1), beta = matrix(c(1, 3), 1),
                   kernel_mapping = list(1:2))
  ev$type[] <- 1L
  plain <- hawkes(mu = c(0.5, 0.4), alpha = matrix(c(0.4, 0.1, 0.2, 0.3), 2), beta = 1.5)
  impact <- fake_fit(plain, window)
  impact$inputs <- list(impact = function(lambda_component_n, event) matrix(0, 2, 2))
  list(negative = list(fit = fake_fit(signed, list(window_sequence(ev, end = end))), mark = NULL),
       impact = list(fit = impact, mark = NULL),
       mark = list(fit = fake_fit(plain, window), mark = function() runif(1, 1, 2)))
}

test_that("continuations by branching have the law of the exact forecast", {
  nsim <- 2000
  for (name in names(branching_fits())) {
    case <- branching_fits()[[name]]
    fit <- case$fit
    K <- fit$model$K
    start <- vortelle:::continued_model(fit, NULL)
    if (name == "negative_state") expect_lt(min(start$model$initial_state), 0)
    sims <- simulate(fit, nsim = nsim, seed = 1, horizon = case$horizon)
    # Drawn by branching: the paths keep no intensities of their own.
    expect_null(sims[[1]]$lambda)
    counts <- matrix(vapply(sims, function(p) tabulate(p$type, K), numeric(K)), K)
    pr <- predict(fit, horizon = case$horizon, nsim = nsim, seed = 1, interval = "simulation")
    # predict() counts the paths that simulate() draws from the same seed.
    expect_equal(pr$simulated, rowMeans(counts), info = name)
    se <- apply(counts, 1, sd) / sqrt(nsim)
    z <- (rowMeans(counts) - pr$expected) / se
    expect_true(all(abs(z) < 4), info = paste(name, paste(round(z, 2), collapse = " ")))
    d <- forecast_distribution(fit, case$horizon)
    expect_gt(chisq_p(colSums(counts), d$pmf[["total"]]), 0.001)
  }
})

test_that("continued paths hold the intensities of the fitted model at their events", {
  fit <- branching_fits()$marked$fit
  sims <- simulate(fit, nsim = 20, seed = 2, horizon = 4)
  model <- attr(sims, "model")
  p <- sims[[which.max(lengths(lapply(sims, `[[`, "time")))]]
  expect_gt(length(p$time), 5)
  expect_true(all(p$time > p$start & p$time <= p$start + 4))
  own <- lapply(1:2, function(i) fit$sequences[[1]]$mark[-1][fit$sequences[[1]]$type[-1] == i])
  expect_true(all(vapply(seq_along(p$mark), function(j) p$mark[j] %in% own[[p$type[j]]], NA)))
  before <- vapply(p$time, function(t) definition_intensity(model, p, p$start, t), numeric(2))
  df <- as.data.frame(p)
  expect_equal(unname(t(as.matrix(df[c("lambda1", "lambda2")]))), before, tolerance = 1e-10)
  expect_equal(as.numeric(hawkes_loglik(model, df)), as.numeric(hawkes_loglik(model, p)),
               tolerance = 1e-10)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(p))
})

test_that("a seed gives the same continuations, by branching or event by event", {
  fits <- branching_fits()
  for (fit in list(fits$marked$fit, fits$piecewise$fit, fallback_fits()$negative$fit)) {
    set.seed(99)
    before <- .Random.seed
    a <- simulate(fit, nsim = 5, seed = 3, horizon = 2)
    expect_identical(simulate(fit, nsim = 5, seed = 3, horizon = 2), a)
    expect_identical(predict(fit, horizon = 2, nsim = 50, seed = 3, interval = "simulation"),
                     predict(fit, horizon = 2, nsim = 50, seed = 3, interval = "simulation"))
    expect_identical(.Random.seed, before)
  }
})

test_that("what is not a cluster process is simulated event by event, as before", {
  # Paths and simulated intervals of the event-by-event continuation, stored
  # from it (two paths over 3 past the window end, seed 7; simulated mean,
  # 5% and 95% of 50 paths).
  stored <- list(
    negative = list(time = list(c(18.2060166802971, 18.6554841189434, 18.7321195201131,
                                  19.0253386129621, 19.3920947679709, 19.5108020598572,
                                  19.906225358222, 20.7103097672668), 19.5260351883238),
                    type = list(rep(1L, 8), 1L), predict = c(3.28, 0, 8)),
    impact = list(time = list(18.2499581770789, c(18.4455415092361, 19.3374988751438)),
                  type = list(1L, c(1L, 1L)), predict = c(2, 1.56, 0, 0, 6, 5)),
    mark = list(time = list(c(18.2499581770789, 18.3166421089142, 18.3217498759203,
                              18.3725643358075, 19.0925381802836, 19.783018315466,
                              20.8218232414442), numeric(0)),
                type = list(c(1L, 2L, 1L, 2L, 1L, 1L, 1L), integer(0)),
                predict = c(1.84, 1.7, 0, 0, 5, 4)))
  for (name in names(stored)) {
    case <- fallback_fits()[[name]]
    sims <- simulate(case$fit, nsim = 2, horizon = 3, seed = 7, mark = case$mark)
    expect_false(is.null(sims[[1]]$lambda), info = name)
    expect_equal(lapply(sims, `[[`, "time"), stored[[name]]$time, tolerance = 1e-12, info = name)
    expect_identical(lapply(sims, `[[`, "type"), stored[[name]]$type, info = name)
    pr <- predict(case$fit, horizon = 3, interval = "simulation", nsim = 50, seed = 7,
                  mark = case$mark)
    expect_equal(unname(unlist(pr[c("simulated", "lower", "upper")])), stored[[name]]$predict,
                 info = name)
  }
})
