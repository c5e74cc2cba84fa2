# The exponentials and logs of the likelihood's block pass (vector routines
# where the machine has them, the standard math library otherwise) against
# R's own exp, expm1 and log, and the sharing of exponentials between cells
# with equal decays.  Run on both paths: `make test` repeats this file with
# VORTELLE_SCALAR_MATH=1.

# Distance of a from b in units in the last place of the larger of the two.
ulp_distance <- function(a, b) {
  u <- 2^pmax(floor(log2(pmax(abs(a), abs(b)))) - 52, -1074)
  ifelse(a == b, 0, abs(a - b) / u)
}
ulp_bound <- 4

test_that("decay factors and integrated decays stay within the ulp bound over beta*dt", {
  set.seed(11)
  # One component per argument x = beta * dt with dt = 1: the decayed state
  # of an initial 1 is exp(-x), and a component without events has the
  # score -w for its initial state, w = -expm1(-x) / beta.
  x <- c(1e-300, 1e-200, 1e-100, 1e-30, 1e-16, 1e-8, 1e-3, 0.00999, 0.01, 0.1, 1,
         10, 100, 700, 709, 740, 746, 1e3, 1e300,
         exp(runif(20000, log(1e-300), log(700))), runif(5000, 0, 40))
  K <- length(x) + 1
  beta <- matrix(c(1, x), K, 1)
  a <- loglik_args(inter_arrival = c(0, 1, 0), type = c(1L, 1L, 1L), mu = rep(1, K),
                   alpha = matrix(0, K, 1), beta = beta, initial_state = matrix(1, K, 1),
                   kernel_mapping = rep(list(0L), K), infer = TRUE, gradient = TRUE)
  got <- run_loglik(a)
  d <- got$lambda_component[2, -1]
  w <- -got$score$initial[-1, 1]
  d_ref <- exp(-x)
  w_ref <- -expm1(-x) / x
  expect_false(anyNA(d) || anyNA(w))
  expect_identical(is.finite(d), is.finite(d_ref))
  expect_identical(is.finite(w), is.finite(w_ref))
  expect_lte(max(ulp_distance(d, d_ref)), ulp_bound)
  expect_lte(max(ulp_distance(w, w_ref)), ulp_bound)
  # A gap of 0 (the third row) decays nothing and integrates nothing.
  expect_identical(got$lambda_component[3, ], got$lambda_component[2, ])
  expect_identical(got$score$initial[-1, 1], -w)
})

test_that("logs of event intensities stay within the ulp bound", {
  set.seed(12)
  # With a gap of 0 nothing is integrated, so the log-likelihood of one
  # event is the log of its intensity mu.
  y <- c(5e-324, 1e-310, 2.2e-308, 1e-300, 0.5, 1, 2, 1e300, 1.7e308,
         exp(runif(500, log(1e-300), log(1e300))))
  one <- function(mu) {
    run_loglik(loglik_args(inter_arrival = c(0, 0), type = c(1L, 1L), mu = mu,
                           alpha = matrix(0), beta = matrix(1)))$loglikelihood
  }
  got <- vapply(y, one, 0)
  expect_false(anyNA(got))
  expect_lte(max(ulp_distance(got, log(y))), ulp_bound)
  # Intensity 0 gives -Inf as log(0) does; rows of a longer path share one
  # call of the array function and give the same sum.
  expect_identical(one(0), -Inf)
  n <- length(y) + 1
  b <- rbind(c(0, y))
  a <- loglik_args(inter_arrival = rep(0, n), type = rep(1L, n), mu = 1, alpha = matrix(0),
                   beta = matrix(1), observed_baseline = b)
  expect_identical(run_loglik(a)$loglikelihood, Reduce(`+`, got, accumulate = FALSE))
})

test_that("cells sharing a decay get the same factors bit for bit as a cell alone", {
  K <- 4; C <- 3; n <- 300
  set.seed(13)
  rates <- list(
    shared = matrix(1.3, K, C),
    partly = matrix(c(0.7, 0.7, 2.1, 0.7, 1.3, 1.3, 2.1, 0.4, 0.9, 0.9, 0.9, 1.3), K, C),
    distinct = matrix(runif(K * C, 0.3, 3), K, C))
  ia <- c(0, rexp(n - 1, 3))
  type <- c(3L, sample(3:4, n - 1, replace = TRUE))  # components 1 and 2 have no events
  mapping <- list(0L, 1L, c(0L, 2L), 1:2)
  alpha <- matrix(runif(K * C, 0.1, 0.5), K, C)
  initial <- matrix(runif(K * C, 0.1, 1), K, C)
  for (case in names(rates)) {
    beta <- rates[[case]]
    full <- run_loglik(loglik_args(
      inter_arrival = ia, type = type, mu = rep(0.5, K), alpha = alpha, beta = beta,
      initial_state = initial, kernel_mapping = mapping, infer = TRUE, gradient = TRUE))
    for (i in 1:2) for (c in seq_len(C)) {
      # The cell alone beside a second component that carries every event;
      # precomputed impacts give it the jumps it gets in the full model.
      jumps <- vapply(type, function(h) (c - 1L) %in% mapping[[h]], TRUE)
      impacts <- rbind(ifelse(jumps, alpha[i, c], 0), 0)
      impacts[, 1] <- 0
      alone <- run_loglik(loglik_args(
        inter_arrival = ia, type = rep(2L, n), mu = c(0.5, 0.5), alpha = matrix(0, 2, 1),
        beta = matrix(c(beta[i, c], 1), 2, 1), initial_state = matrix(c(initial[i, c], 0), 2, 1),
        impact_matrix = impacts, infer = TRUE, gradient = TRUE))
      label <- sprintf("%s decays, cell (%d, %d)", case, i, c)
      expect_identical(full$lambda_component[, (i - 1) * C + c], alone$lambda_component[, 1],
                       label = label)
      expect_identical(full$score$initial[i, c], alone$score$initial[1, 1], label = label)
    }
  }
})

test_that("one-cell evaluations give the same values bit for bit in every mode", {
  # One-cell evaluations without histories or callback run their own loop;
  # with a callback (here one that gives the same jumps) or with infer they
  # run the general one, with the same operations.
  set.seed(14)
  n <- 400
  impacts <- c(0, runif(n - 1, 0, 0.2))
  base <- loglik_args(inter_arrival = c(0, rexp(n - 1, 2)), type = rep(1L, n),
                      mark = c(1, runif(n - 1, 0.5, 2)), mu = 0.4, alpha = matrix(0.3),
                      beta = matrix(1.7), initial_state = matrix(0.2))
  cases <- list(
    plain = list(),
    marks = list(eta = matrix(0.1)),
    impacts = list(impact_matrix = matrix(impacts, 1, n)),
    observed = list(observed_baseline = matrix(runif(n, 0.2, 1), 1, n)))
  for (case in names(cases)) {
    a <- modifyList(base, cases[[case]])
    own <- run_loglik(a)$loglikelihood
    general <- a
    general$impact_matrix <- NULL
    general$impact <- if (is.null(a$impact_matrix)) function() matrix(0) else
      function(n) matrix(impacts[n])
    general$impact_arguments <- if (is.null(a$impact_matrix)) list() else list(n = NULL)
    expect_identical(run_loglik(general)$loglikelihood, own, label = case)
    if (case == "observed") next
    a$gradient <- TRUE
    own <- run_loglik(a)
    a$infer <- TRUE
    general <- run_loglik(a)
    expect_identical(own$loglikelihood, run_loglik(modifyList(a, list(infer = FALSE,
      gradient = FALSE)))$loglikelihood, label = case)
    expect_identical(own$score, general$score, label = case)
    expect_identical(own$impact_score, general$impact_score, label = case)
  }
})
