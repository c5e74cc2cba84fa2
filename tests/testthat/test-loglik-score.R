# Scores against numerical derivatives of the routine's own log-likelihood.

score_blocks <- c(mu = "mu", alpha = "alpha", beta = "beta", eta = "eta",
                  initial = "initial_state")

numeric_score <- function(a, block) {
  base <- a[[block]]
  f <- function(theta) {
    b <- a
    b[[block]][] <- theta
    run_loglik(b)$loglikelihood
  }
  g <- numDeriv::grad(f, as.vector(base))
  if (is.matrix(base)) matrix(g, nrow(base)) else g
}

expect_scores_match <- function(a, tol = 1e-6) {
  a$gradient <- TRUE
  got <- run_loglik(a)
  expect_identical(names(got)[1:2], c("loglikelihood", "score"))
  expect_named(got$score, names(score_blocks))
  for (nm in names(score_blocks)) {
    block <- score_blocks[[nm]]
    if (is.null(a[[block]])) {
      expect_identical(got$score[[nm]], matrix(0, nrow(a$beta), ncol(a$beta)))
      next
    }
    expect_equal(got$score[[nm]], numeric_score(a, block), tolerance = tol,
                 info = paste("block", nm))
  }
}

test_that("every score block matches numerical derivatives", {
  for (cfg in list(c(1, 1), c(2, 2), c(3, 2), c(2, 3))) {
    a <- random_loglik_model(cfg[1], cfg[2], 20, seed = 40 + sum(cfg), marks = TRUE, eta = TRUE)
    expect_scores_match(a)
  }
  # Without eta the "eta" block is a matrix of zeros.
  expect_scores_match(random_loglik_model(2, 2, 15, seed = 47))
})

test_that("the beta score is right with beta * dt on both sides of 0.01", {
  # Small decays and short gaps put many intervals in the series branch.
  a <- random_loglik_model(2, 2, 20, seed = 50, marks = TRUE, eta = TRUE)
  a$beta[] <- c(0.004, 0.02, 0.001, 0.3)
  a$inter_arrival[-1] <- rep(c(0.5, 2, 0.05, 4), length.out = 19)
  x <- outer(as.vector(a$beta), a$inter_arrival[-1])
  expect_true(any(x < 0.01) && any(x > 0.01))
  expect_scores_match(a)
})

test_that("the beta score is continuous where the series meets the closed form", {
  one <- function(beta) {
    a <- loglik_args(inter_arrival = c(0, 1, 1), type = c(1L, 1L, 1L), mu = 0.5,
                     alpha = matrix(0.7), beta = matrix(beta), initial_state = matrix(0.3),
                     gradient = TRUE)
    run_loglik(a)$score$beta[1, 1]
  }
  below <- one(0.01 * (1 - 1e-12))
  above <- one(0.01 * (1 + 1e-12))
  expect_equal(below, above, tolerance = 1e-11)
})

test_that("worked score example and the edge cases", {
  a <- loglik_args(inter_arrival = c(0, 2), type = c(1L, 1L), mu = 1, alpha = matrix(0),
                   beta = matrix(1), gradient = TRUE)
  s <- run_loglik(a)$score
  expect_equal(s$mu, -1)
  expect_equal(s$alpha, matrix(0))
  expect_equal(s$beta, matrix(0))
  expect_equal(s$eta, matrix(0))
  expect_equal(s$initial, matrix(2 * exp(-2) - 1), tolerance = 1e-15)

  # A non-positive intensity: every score value and impact score is NaN.
  a$mu <- 0
  a$impact_matrix <- matrix(0, 1, 2)
  got <- run_loglik(a)
  expect_identical(got$loglikelihood, -Inf)
  expect_true(all(is.nan(unlist(got$score))))
  expect_true(all(is.nan(got$impact_score)))

  # n = 1: zero scores, a one-column zero impact score.
  b <- loglik_args(inter_arrival = 0, type = 1L, mu = c(1, 1), alpha = matrix(0.1, 2, 2),
                   beta = matrix(1, 2, 2), kernel_mapping = list(0L, 1L), gradient = TRUE,
                   impact_matrix = matrix(0, 4, 1))
  got <- run_loglik(b)
  expect_named(got, c("loglikelihood", "score", "impact_score"))
  expect_identical(got$score$mu, c(0, 0))
  expect_identical(got$score$alpha, matrix(0, 2, 2))
  expect_identical(got$impact_score, matrix(0, 4, 1))
})

test_that("impact score matches numerical derivatives in the impact matrix", {
  for (cfg in list(c(1, 1), c(2, 3), c(3, 2))) {
    a <- random_loglik_model(cfg[1], cfg[2], 12, seed = 60 + sum(cfg), marks = TRUE,
                             eta = TRUE, impacts = TRUE)
    a$gradient <- TRUE
    got <- run_loglik(a)
    expect_named(got, c("loglikelihood", "score", "impact_score"))
    f <- function(theta) {
      b <- a
      b$gradient <- FALSE
      b$impact_matrix[] <- theta
      run_loglik(b)$loglikelihood
    }
    num <- matrix(numDeriv::grad(f, as.vector(a$impact_matrix)), nrow(a$impact_matrix))
    expect_equal(got$impact_score, num, tolerance = 1e-6)
    # Cells that a row does not jump, and row 0, stay exactly 0.
    K <- cfg[1]
    expect_true(all(got$impact_score[, 1] == 0))
    for (j in seq_len(ncol(num))[-1]) {
      jumped <- as.vector(outer(seq_len(K), a$kernel_mapping[[a$type[j]]] * K, "+"))
      expect_true(all(got$impact_score[-jumped, j] == 0))
    }
    # The ordinary score blocks with precomputed impacts in the jumps.
    expect_scores_match(a)
  }
})
