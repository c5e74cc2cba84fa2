# Simulation by branching: the law of its paths against closed forms, the
# expected-count ODE and the exact simulator, its refusals, and its paths as
# hawkes_path objects.

branching_counts <- function(model, horizon, nsim, mark = NULL, windows = c(0, horizon)) {
  law <- vortelle:::branching_mark_law(model, mark, NULL)
  ev <- vortelle:::branching_events(model, horizon, nsim, law)
  bin <- findInterval(ev$time, windows, rightmost.closed = TRUE)
  # paths x windows x components
  array(tabulate(ev$path + nsim * (bin - 1L + (length(windows) - 1L) * (ev$type - 1L)),
                 nsim * (length(windows) - 1L) * model$K),
        c(nsim, length(windows) - 1L, model$K))
}

# Mean within `z` standard errors of the target.
expect_mean_near <- function(x, target, z = 4) {
  se <- sd(x) / sqrt(length(x))
  expect_lt(abs(mean(x) - target), z * se + 1e-12)
}

test_that("a univariate count from an empty start has the closed-form mean and exact law", {
  mu <- 0.8
  a <- 0.6
  b <- 1.5
  H <- 10
  model <- hawkes(mu, a, b)
  set.seed(11)
  counts <- branching_counts(model, H, 4000)[, 1, 1]
  # E N(H) = mu H / (1 - n) - mu n (1 - exp(-(b - a) H)) / ((1 - n) (b - a)), n = a / b.
  n <- a / b
  mean_h <- mu * H / (1 - n) - mu * n * (1 - exp(-(b - a) * H)) / ((1 - n) * (b - a))
  expect_mean_near(counts, mean_h)
  # The whole law against the exact count distribution (from the generating
  # function), tail cells pooled to expected counts of at least 5.
  pmf <- forecast_distribution(model, H)$pmf[[1L]]
  support <- seq_along(pmf) - 1L
  expect_equal(sum(support * pmf), mean_h, tolerance = 1e-6)
  expect_gt(chisq_p(counts, pmf), 0.001)
  exact_var <- sum(support^2 * pmf) - sum(support * pmf)^2
  expect_lt(abs(var(counts) / exact_var - 1), 0.15)
})

test_that("expected counts per component follow the mean ODE", {
  # Two components, a mapped two-exponential kernel, marks with an effect,
  # a carried state with a negative cell (thinned) and a piecewise baseline.
  alpha <- matrix(c(0.3, 0.1, 0.2, 0.4, 0.1, 0.05), 2)
  beta <- matrix(c(1, 2, 1.5, 3, 0.5, 0.7), 2)
  eta <- matrix(c(0.1, 0, 0.05, 0.1, 0, 0.02), 2)
  S0 <- matrix(c(0.6, 2, 0.3, -1.5, 0, 0), 2)
  mapping <- list(c(1L, 3L), 2L)
  marks <- list(c(0.5, 1, 2.5), c(1, 3))
  cases <- list(
    constant = hawkes(c(0.4, 0.2), alpha, beta, eta, S0, mapping),
    piecewise = hawkes(matrix(c(0.4, 0.2, 1, 0.1, 0.2, 0.6), 2), alpha, beta, eta, S0, mapping,
                       baseline = piecewise(c(0, 2, 5), period = 8)))
  for (name in names(cases)) {
    model <- cases[[name]]
    set.seed(5)
    counts <- branching_counts(model, 12, 3000, marks, windows = c(0, 3, 12))
    expected <- vortelle:::expectation_path(model, model$initial_state,
                                            vapply(marks, mean, 0), c(3, 12))$counts
    for (k in 1:2) {
      expect_mean_near(counts[, 1, k], expected[1, k])
      expect_mean_near(counts[, 1, k] + counts[, 2, k], expected[2, k])
    }
  }
})

test_that("branching and exact paths agree in law", {
  model <- hawkes(c(0.3, 0.5), matrix(c(0.5, 0.2, 0.3, 0.4), 2), matrix(c(1, 2, 1.5, 3), 2),
                  initial_state = matrix(c(1, 0, 0, 0.5), 2))
  nsim <- 400
  set.seed(21)
  exact <- vapply(seq_len(nsim), function(i) {
    p <- hsim(model, horizon = 8)
    tabulate(findInterval(p$time, c(0, 2, 8)) + 2L * (p$type - 1L), 4L)
  }, numeric(4))
  fast <- branching_counts(model, 8, nsim, windows = c(0, 2, 8))
  fast <- rbind(fast[, 1, 1], fast[, 2, 1], fast[, 1, 2], fast[, 2, 2])
  for (r in 1:4) {
    diff <- mean(fast[r, ]) - mean(exact[r, ])
    expect_lt(abs(diff), 4 * sqrt((var(fast[r, ]) + var(exact[r, ])) / nsim))
    expect_lt(abs(log(var(fast[r, ]) / var(exact[r, ]))), 0.35)
  }
})

test_that("time-rescaled events of a branching path are a unit Poisson process", {
  mu <- 0.5
  a <- 1.2
  b <- 2
  eta <- 0.3
  model <- hawkes(mu, a, b, eta = eta)
  set.seed(7)
  p <- hsim(model, horizon = 2000, mark = function(n) rexp(n), method = "branching")
  # Compensator between events, in plain R.
  gaps <- diff(c(0, p$time))
  S <- 0
  rescaled <- numeric(length(gaps))
  for (i in seq_along(gaps)) {
    rescaled[i] <- mu * gaps[i] + S * (1 - exp(-b * gaps[i])) / b
    S <- S * exp(-b * gaps[i]) + a + eta * (p$mark[i] - 1)
  }
  expect_gt(length(rescaled), 2000)
  expect_gt(ks.test(rescaled, "pexp")$p.value, 0.01)
})

test_that("a branching path is a hawkes_path with intensities on demand", {
  model <- hawkes(c(0.4, 0.3), matrix(c(0.3, 0.1, 0.2, 0.4, 0.2, 0), 2),
                  matrix(c(1, 2, 1.5, 3, 4, 1), 2), eta = matrix(0.1, 2, 3),
                  initial_state = matrix(c(0.5, 0, 0, 0.2, 0, 0), 2),
                  kernel_mapping = list(c(1L, 3L), 2L), components = c("a", "b"))
  set.seed(3)
  p <- hsim(model, horizon = 30, mark = list(c(1, 2), 1.5), method = "branching")
  expect_s3_class(p, "hawkes_path")
  expect_false(is.unsorted(p$time))
  expect_true(all(p$time <= 30))
  # Intensities before each event, by brute force.
  brute <- t(vapply(c(0, p$time), function(t) {
    past <- p$time < t
    vapply(1:2, function(k) {
      total <- model$mu[k] + sum(model$initial_state[k, ] * exp(-model$beta[k, ] * t))
      for (j in which(past)) for (c in model$kernel_mapping[[p$type[j]]])
        total <- total + (model$alpha[k, c] + model$eta[k, c] * (p$mark[j] - 1)) *
          exp(-model$beta[k, c] * (t - p$time[j]))
      total
    }, 0)
  }, numeric(2)))
  df <- as.data.frame(p)
  expect_equal(unname(as.matrix(df[, 4:5])), brute[-1, ], tolerance = 1e-10)
  expect_identical(levels(df$type), c("a", "b"))
  expect_equal(hawkes_loglik(model, p), hawkes_loglik(model, df))
  expect_output(print(p), "Hawkes path")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_silent(plot(p))
})

test_that("intensities computed from the events match the likelihood routine's", {
  # Fast and slow decays on a path many times 600 / beta long, so the decayed
  # sums run over many blocks; the likelihood routine's histories of the same
  # events are the reference.
  model <- hawkes(c(0.5, 1), matrix(c(20, 0.2, 10, 0.3, 0.001, 0.002), 2),
                  matrix(c(50, 1, 40, 2, 0.01, 0.02), 2),
                  eta = matrix(c(0.05, 0.05, 0.05, 0.05, 0, 0), 2),
                  initial_state = matrix(c(3, 0, 0, 0, 0, 1), 2),
                  kernel_mapping = list(c(1L, 3L), 2:3))
  set.seed(4)
  p <- hsim(model, horizon = 400, mark = c(0.5, 1, 2), method = "branching")
  expect_gt(length(p$time), 500)
  expect_equal(vortelle:::event_intensities(p), vortelle:::replayed_histories(p)$lambda,
               tolerance = 1e-9, ignore_attr = TRUE)
})

test_that("a piecewise baseline's bins enter the intensities of a branching path", {
  model <- hawkes(c(0.2, 2, 0.5), 0.6, 1.5, baseline = piecewise(c(0, 3, 4), period = 6))
  set.seed(8)
  p <- hsim(model, horizon = 20, method = "branching")
  level <- c(0.2, 2, 0.5)[findInterval(c(0, p$time) %% 6, c(0, 3, 4))]
  brute <- level + vapply(c(0, p$time), function(t)
    sum(0.6 * exp(-1.5 * (t - p$time[p$time < t]))), 0)
  expect_equal(as.data.frame(p)$lambda1, brute[-1], tolerance = 1e-12)
  expect_equal(vortelle:::path_intensity_window(p)$pre[, 1], brute, tolerance = 1e-12)
})

test_that("a seed gives the same branching path, and n cuts it", {
  model <- hawkes(c(0.5, 0.2), matrix(c(0.3, 0.1, 0.4, 0.2), 2), 1.5)
  draw <- function() {
    set.seed(9)
    hsim(model, horizon = 50, mark = function(n) runif(n), method = "branching")
  }
  expect_identical(draw(), draw())
  set.seed(9)
  cut <- hsim(model, n = 5, horizon = 50, method = "branching")
  expect_length(cut$time, 5)
  expect_true(is.na(cut$horizon))
  set.seed(9)
  empty <- hsim(hawkes(1e-9, 0.1, 1), horizon = 1, method = "branching")
  expect_length(empty$time, 0)
  expect_equal(nrow(as.data.frame(empty)), 0)
})

test_that("branching refuses what is not a cluster process, with a class", {
  ok <- hawkes(0.5, 0.4, 1, eta = 0.2)
  cases <- list(
    list(hawkes(c(0.5, 0.5), matrix(c(0.3, -0.1, 0.2, 0.3), 2), 1), NULL, NULL,
         "vortelle_unsupported"),
    list(ok, c(-4, 1), NULL, "vortelle_unsupported"),
    list(ok, NULL, function(lambda_component_n, event) matrix(0, 1, 1), "vortelle_unsupported"),
    list(ok, function() rexp(1), NULL, "vortelle_unsupported"),
    list(ok, function(component) rexp(1), NULL, "vortelle_unsupported"),
    list(ok, function(n) rep(-4, n), NULL, "vortelle_unsupported"),
    list(ok, function(n) 1, NULL, "vortelle_callback_error"),
    list(ok, "1", NULL, "vortelle_argument_error"),
    list(hawkes(0.5, 1.2, 1), NULL, NULL, "vortelle_explosive"),
    list(ok, c(1, 9), NULL, "vortelle_explosive"))
  for (case in cases) {
    set.seed(1)
    expect_error(hsim(case[[1]], horizon = 20, mark = case[[2]], impact = case[[3]],
                      method = "branching"), class = case[[4]])
  }
  expect_error(hsim(ok, n = 10, method = "branching"), "give 'horizon'", fixed = TRUE)
})
