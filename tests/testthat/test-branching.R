# A random symmetric positive-definite covariance of size p.
random_vcov <- function(p, seed) {
  set.seed(seed)
  A <- matrix(rnorm(p * p, sd = 0.05), p)
  crossprod(A) + diag(1e-4, p)
}

delta_se <- function(f, x, V) {
  J <- numDeriv::jacobian(f, x)
  sqrt(diag(J %*% V %*% t(J)))
}

test_that("the mean offspring matrix integrates each kernel at the mean mark", {
  model <- diag_model()
  ev <- diag_events(50, 5)
  fit <- fake_fit(model, list(window_sequence(ev)))
  b <- branching(fit)
  m <- vapply(1:2, function(h) mean(ev$mark[ev$type == h]), 0)
  jump <- function(i, c, h) model$alpha[i, c] + model$eta[i, c] * (m[h] - 1)
  G <- matrix(c(jump(1, 1, 1) / model$beta[1, 1] + jump(1, 3, 1) / model$beta[1, 3],
                jump(2, 1, 1) / model$beta[2, 1] + jump(2, 3, 1) / model$beta[2, 3],
                jump(1, 2, 2) / model$beta[1, 2], jump(2, 2, 2) / model$beta[2, 2]), 2)
  expect_equal(unname(b$matrix), G, tolerance = 1e-14)
  expect_equal(unname(b$mark_mean), m)
  expect_equal(b$radius, max(Mod(eigen(G)$values)))
  expect_identical(b$stationary, "stationary")
  # A model alone: marks at 1, no standard errors.
  bm <- branching(model)
  expect_equal(unname(bm$matrix), unname(branching(fit, mark_mean = 1)$matrix))
  expect_true(all(is.na(bm$se)) && is.na(bm$radius_se))
  expect_output(print(b), "spectral radius", fixed = TRUE)
})

test_that("delta-method standard errors agree with finite differences", {
  model <- diag_model()
  ev <- diag_events(50, 6)
  par <- vortelle:::model_parameters(model)
  V <- random_vcov(length(par), 7)
  fit <- fake_fit(model, list(window_sequence(ev)), vcov = V)
  b <- branching(fit)
  m <- b$mark_mean
  f <- function(p) {
    G <- vortelle:::offspring_matrix(vortelle:::set_model_parameters(model, p), m)
    c(G, max(Mod(eigen(G)$values)))
  }
  se <- delta_se(f, par, V)
  expect_equal(as.vector(b$se), se[1:4], tolerance = 1e-7)
  expect_equal(b$radius_se, se[5], tolerance = 1e-7)

  # Through a parameter map, with one parameter held fixed.
  map <- function(theta) hawkes(mu = rep(theta[["mu"]], 2),
                                alpha = matrix(theta[c("self", "cross", "cross", "self")], 2),
                                beta = exp(theta[["log_beta"]]))
  theta <- c(mu = 0.4, self = 0.5, cross = 0.2, log_beta = 0.3)
  mfit <- fake_fit(map(theta), list(window_sequence(ev)))
  mfit$map <- map
  mfit$coefficients <- theta
  mfit$free <- c(TRUE, TRUE, TRUE, FALSE)
  mfit$vcov <- random_vcov(3, 8)
  mb <- branching(mfit)
  g <- function(th) {
    G <- vortelle:::offspring_matrix(map(c(th, theta[4])))
    c(G, max(Mod(eigen(G)$values)))
  }
  se <- delta_se(g, theta[1:3], mfit$vcov)
  expect_equal(c(mb$se, mb$radius_se), se, tolerance = 1e-6)
})

test_that("stationarity is judged from the branching matrix, signed kernels included", {
  cases <- list(
    list(alpha = matrix(c(0.5, 0.2, 0.3, 0.4), 2), beta = 1, verdict = "stationary"),
    list(alpha = matrix(c(0.9, 0.4, 0.5, 0.8), 2), beta = 1, verdict = "not stationary"),
    list(alpha = matrix(c(0.5, -0.2, 0.3, 0.4), 2), beta = 1, verdict = "stationary"),
    list(alpha = matrix(c(1.2, -0.3, 0.3, 0.4), 2), beta = 1,
         verdict = "not established (signed kernels)"))
  for (case in cases) {
    b <- branching(hawkes(mu = c(1, 1), alpha = case$alpha, beta = case$beta))
    expect_identical(b$stationary, case$verdict)
  }
  expect_error(branching(1), "'x' must be a fit made by hawkes_fit() or a model made by hawkes()",
               fixed = TRUE)
  expect_error(branching(diag_model(), mark_mean = 1:3),
               "'mark_mean' must be one finite mean mark or one per component (2)", fixed = TRUE)
})

test_that("a fit's print-out can show the branching matrix and stationarity", {
  fit <- fake_fit(diag_model(), list(window_sequence(diag_events(30, 9))))
  expect_output(vortelle:::describe_branching(fit),
                "Mean offspring \\(rows triggered by columns\\):.*spectral radius .*: stationary")
})

test_that("an offspring entry whose amplitude sits on its bound has no standard error, as the amplitude", {
  truth <- hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.3, 0.1, 0.05, 0.2), 2), beta = 1.5)
  set.seed(4)
  p <- hsim(truth, horizon = 300)
  fit <- suppressWarnings(hawkes_fit(truth, p, fixed = "beta", lower = c("alpha[1,2]" = 0.3)))
  expect_true(is.na(vcov(fit)["alpha[1,2]", "alpha[1,2]"]))
  b <- branching(fit)
  expect_true(is.na(b$se[1, 2]))
  expect_false(anyNA(b$se[-3]))
  printed <- capture.output(print(b))
  expect_true(any(grepl(" 0\\.20*0 \\(NA\\)", printed)))
  expect_false(any(grepl("(0.000)", printed, fixed = TRUE)))
})
