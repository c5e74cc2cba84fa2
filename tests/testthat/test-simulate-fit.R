# Goodness of fit: on long simulated paths the compensator increments between
# consecutive events of each component are Exp(1) (time rescaling), with the
# compensator rebuilt in plain R from the parameters, times, types and marks.

rescaled_gaps <- function(res, mu, alpha, beta, kernel_mapping, eta = NULL) {
  K <- nrow(beta)
  n <- res$generated
  S <- matrix(0, K, ncol(beta))
  Lambda <- numeric(K)
  gaps <- vector("list", K)
  last <- numeric(K)
  for (l in 2:n) {
    dt <- res$inter_arrival[l]
    Lambda <- Lambda + mu * dt + rowSums(S * (-expm1(-beta * dt)) / beta)
    w <- res$type[l]
    gaps[[w]] <- c(gaps[[w]], Lambda[w] - last[w])
    last[w] <- Lambda[w]
    S <- S * exp(-beta * dt)
    cols <- unique(kernel_mapping[[w]]) + 1
    S[, cols] <- S[, cols] + alpha[, cols]
    if (!is.null(eta)) S[, cols] <- S[, cols] + (res$mark[l] - 1) * eta[, cols]
  }
  gaps
}

test_that("compensator increments of simulated paths are Exp(1)", {
  mu <- c(0.6, 0.4)
  map <- list(0L, 0:1)
  n <- 4000
  cases <- list(
    thinning = list(alpha = matrix(c(0.5, 0.2, -0.1, 0.3), 2), beta = matrix(c(1, 2, 3, 2.5), 2),
                    run = function(a) sim_cpp(a)),
    exact = list(alpha = matrix(c(0.5, 0.2, 0.1, 0.3), 2), beta = matrix(c(1.2, 2, 1.2, 2), 2),
                 run = function(a) sim_equal_cpp(a)),
    marks = list(alpha = matrix(c(0.3, 0.2, 0.1, 0.3), 2), beta = matrix(c(1.2, 2, 1.2, 2), 2),
                 eta = matrix(c(0.2, 0.1, 0.1, 0.1), 2),
                 run = function(a) sim_callbacks_cpp(a, eta = matrix(c(0.2, 0.1, 0.1, 0.1), 2),
                                                     rmark = function() rexp(1)))
  )
  for (name in names(cases)) {
    f <- cases[[name]]
    set.seed(2024)
    res <- f$run(sim_args(mu, f$alpha, f$beta, n = n, kernel_mapping = map))
    expect_identical(res$generated, as.integer(n))
    gaps <- rescaled_gaps(res, mu, f$alpha, f$beta, map, f$eta)
    for (k in 1:2) {
      expect_gt(length(gaps[[k]]), 500)
      expect_gt(suppressWarnings(ks.test(gaps[[k]], "pexp"))$p.value, 0.01)
    }
  }
})

test_that("a wrongly drawn path fails the same check", {
  # the check has power: gaps computed with a wrong alpha are rejected
  mu <- c(0.6, 0.4); map <- list(0L, 0:1)
  alpha <- matrix(c(0.5, 0.2, 0.1, 0.3), 2); beta <- matrix(c(1.2, 2, 1.2, 2), 2)
  set.seed(2024)
  res <- sim_equal_cpp(sim_args(mu, alpha, beta, n = 4000, kernel_mapping = map))
  gaps <- rescaled_gaps(res, mu, 2 * alpha, beta, map)
  expect_lt(suppressWarnings(ks.test(gaps[[1]], "pexp"))$p.value, 0.001)
})
