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
  set.seed(5)
  replay <- hsim(attr(sims, "model"), horizon = 8)
  # Continued paths are on the data's scale: they start at the window end.
  expect_equal(sims[[1]]$time, end + replay$time, tolerance = 1e-14)
  expect_identical(sims[[1]]$type, replay$type)
  expect_equal(unname(sims[[1]]$lambda[1, ]), model$mu + rowSums(state), tolerance = 1e-12)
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
    pr <- predict(fit, horizon = 3, nsim = 3000, seed = 13, level = 0.8)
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
    m <- mean(ev$mark)
    G <- vortelle:::offspring_matrix(model, rep(m, 2))
    rate <- solve(diag(2) - G, model$mu)
    H <- 500
    far <- predict(fit, horizon = 2 * H, nsim = 1)$expected - predict(fit, horizon = H, nsim = 1)$expected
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
