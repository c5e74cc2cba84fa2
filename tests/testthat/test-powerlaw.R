# Power-law kernels against the power law itself: the kernel, its integral
# and the log-likelihood written from phi(t) = n theta c^theta / (t + c)^(1 + theta).

powerlaw_phi <- function(t, theta, c) theta * c^theta / (t + c)^(1 + theta)

# The kernel of source j (n = 1) that the model's columns sum to.
model_kernel <- function(model, t, j = 1, i = 1) {
  cols <- model$kernel_mapping[[j]]
  colSums(model$alpha[i, cols] / model$powerlaw$n[i, j] * exp(-outer(model$beta[i, cols], t)))
}

# Log-likelihood of a power-law model over [0, end], summed over every pair
# of events (O(n^2)), with the exact compensator of the power law.
brute_powerlaw_loglik <- function(mu, n, theta, c, time, type, end) {
  K <- length(mu)
  ll <- 0
  for (j in seq_along(time)) {
    i <- type[j]
    k <- seq_len(j - 1L)
    h <- type[k]
    ll <- ll + log(mu[i] + sum(n[i, h] * powerlaw_phi(time[j] - time[k], theta[h], c[h])))
  }
  tail <- 1 - (c[type] / (end - time + c[type]))^theta[type]
  ll - sum(mu) * end - sum(colSums(n[, type, drop = FALSE]) * tail)
}

test_that("the kernel stays within 1e-3 of the power law and integrates to n", {
  cases <- expand.grid(theta = c(0.05, 0.3, 1, 2.5, 6), c = c(0.01, 1, 30))
  t <- c(0, exp(seq(log(1e-4), log(1e6), length.out = 300)))
  for (r in seq_len(nrow(cases))) {
    m <- hawkes(mu = 1, kernel = "powerlaw", n = 0.7, theta = cases$theta[r], c = cases$c[r])
    exact <- powerlaw_phi(t * cases$c[r], cases$theta[r], cases$c[r])
    expect_lt(max(abs(model_kernel(m, t * cases$c[r]) / exact - 1)), 1e-3)
    expect_equal(sum(m$alpha / m$beta), 0.7, tolerance = 1e-13)
    expect_equal(branching(m)$matrix[1, 1], 0.7, tolerance = 1e-13)
  }
  # Fewer terms reach less far: the grid of 28 terms covers 60 c.
  short <- hawkes(mu = 1, kernel = "powerlaw", n = 1, theta = 0.5, c = 1, terms = 28)
  near <- c(0, exp(seq(log(1e-3), log(60), length.out = 100)))
  expect_lt(max(abs(model_kernel(short, near) / powerlaw_phi(near, 0.5, 1) - 1)), 1e-3)
  expect_gt(abs(model_kernel(short, 1e5) / powerlaw_phi(1e5, 0.5, 1) - 1), 1e-2)
})

test_that("the log-likelihood is within 1e-3 per event of the power law's", {
  set.seed(5)
  mu <- c(0.4, 0.3)
  n <- matrix(c(0.3, 0.2, 0.1, 0.4), 2)
  theta <- c(0.6, 1.5)
  c <- c(0.05, 0.8)
  m <- hawkes(mu = mu, kernel = "powerlaw", n = n, theta = theta, c = c)
  p <- hsim(m, horizon = 150)
  events <- length(p$time)
  expect_gt(events, 50)
  end <- 160
  brute <- brute_powerlaw_loglik(mu, n, theta, c, p$time, p$type, end)
  value <- as.numeric(hawkes_loglik(m, p, end = end))
  expect_lt(abs(value - brute) / events, 1e-3)
})

test_that("the score in (mu, n, theta, c) is the derivative of the log-likelihood", {
  set.seed(8)
  m <- hawkes(mu = c(0.4, 0.3), kernel = "powerlaw", n = matrix(c(0.3, 0.2, 0.1, 0.4), 2),
              theta = c(0.6, 1.5), c = c(0.05, 0.8), terms = 30)
  p <- hsim(m, horizon = 100)
  at <- function(par) vortelle:::set_powerlaw_parameters(m, par)
  par <- coef(m)
  expect_named(par, c("mu[1]", "mu[2]", "n[1,1]", "n[2,1]", "n[1,2]", "n[2,2]", "theta[1]",
                      "theta[2]", "c[1]", "c[2]"))
  numeric_score <- numDeriv::grad(function(x) as.numeric(hawkes_loglik(at(x), p)), par)
  score <- attr(hawkes_loglik(m, p, score = TRUE), "score")
  expect_equal(vortelle:::powerlaw_score(m, score), numeric_score, tolerance = 1e-7)
  shared <- hawkes(mu = 0.4, kernel = "powerlaw", n = 0.5, theta = 0.9, c = 0.2, terms = 30)
  q <- hsim(shared, horizon = 100)
  numeric_score <- numDeriv::grad(function(x)
    as.numeric(hawkes_loglik(vortelle:::set_powerlaw_parameters(shared, x), q)), coef(shared))
  expect_equal(vortelle:::powerlaw_score(shared, attr(hawkes_loglik(shared, q, score = TRUE),
                                                      "score")),
               numeric_score, tolerance = 1e-7)
})

test_that("a fit recovers a simulated truth within 3 standard errors", {
  set.seed(2)
  truth <- hawkes(mu = 0.5, kernel = "powerlaw", n = 0.6, theta = 0.8, c = 0.2)
  p <- hsim(truth, horizon = 2000)
  fit <- hawkes_fit(p, K = 1, kernel = "powerlaw")
  expect_named(coef(fit), c("mu", "n", "theta", "c"))
  expect_identical(fit$convergence, 0L)
  z <- (coef(fit) - coef(truth)) / sqrt(diag(vcov(fit)))
  expect_true(all(abs(z) < 3))
  expect_lt(fit$kernel_error, 1e-3)
  expect_equal(branching(fit)$matrix[1, 1], coef(fit)[["n"]], tolerance = 1e-12)
  expect_equal(fit$loglik, as.numeric(hawkes_loglik(fit$model, p)))
  # The exact forecast of the columns against paths simulated from the window end.
  ahead <- predict(fit, horizon = 20, nsim = 400, seed = 1, interval = "simulation")
  expect_lt(abs(ahead$expected - ahead$simulated), 2)
  # Refits (update(), profile intervals) keep the grid of the fit.
  expect_identical(update(fit, fixed = "c")$model$powerlaw$terms, fit$model$powerlaw$terms)
  # One theta and c shared by the sources of a bivariate model.
  two <- hawkes(mu = c(0.3, 0.3), kernel = "powerlaw", n = matrix(0.2, 2, 2), theta = 1,
                c = 0.3, components = c("a", "b"))
  q <- hsim(two, horizon = 500)
  shared <- hawkes_fit(two, q)
  expect_named(coef(shared), c("mu[a]", "mu[b]", "n[a,a]", "n[b,a]", "n[a,b]", "n[b,b]",
                               "theta", "c"))
  expect_equal(shared$model$powerlaw$theta[1], shared$model$powerlaw$theta[2])
  # Exponential data push theta to its bound of 6, where the grid still holds.
  set.seed(1)
  fast <- hsim(hawkes(0.5, 0.5, 3), horizon = 1000)
  expect_warning(steep <- hawkes_fit(fast, K = 1, kernel = "powerlaw"), class = "vortelle_no_se")
  expect_identical(coef(steep)[["theta"]], 6)
  expect_lt(steep$kernel_error, 1e-3)
})

test_that("bad power-law arguments are refused with a class", {
  for (terms in list(5, 12.5, "a", 1000))
    expect_error(hawkes(mu = 1, kernel = "powerlaw", n = 0.5, theta = 1, c = 1, terms = terms),
                 class = "vortelle_terms_error")
  expect_error(hawkes(mu = 1, kernel = "powerlaw", n = 0.5, theta = 1),
               class = "vortelle_argument_error")
  expect_error(hawkes(mu = 1, kernel = "powerlaw", n = 0.5, theta = 0, c = 1),
               class = "vortelle_domain_error")
  expect_error(hawkes(mu = c(1, 1), kernel = "powerlaw", n = diag(2), theta = c(1, 1, 1), c = 1),
               class = "vortelle_argument_error")
  expect_error(hawkes(mu = 1, alpha = 0.5, kernel = "powerlaw", n = 0.5, theta = 1, c = 1),
               class = "vortelle_unsupported")
  expect_error(hawkes(mu = 1, alpha = 0.5, beta = 1, theta = 1),
               class = "vortelle_argument_error")
  expect_error(hawkes_fit(c(1, 2, 3), K = 1, kernel = "gamma"), class = "vortelle_argument_error")
})
