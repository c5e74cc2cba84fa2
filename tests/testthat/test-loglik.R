test_that("log-likelihood matches the model written out, across sizes and features", {
  cases <- expand.grid(K = 1:3, C = 1:3)
  for (r in seq_len(nrow(cases))) {
    K <- cases$K[r]; C <- cases$C[r]
    features <- list(
      plain = list(),
      marks = list(marks = TRUE, eta = TRUE),
      observed = list(observed = TRUE),
      impacts = list(impacts = TRUE, marks = TRUE, eta = TRUE))
    for (f in names(features)) {
      a <- do.call(random_loglik_model,
                   c(list(K = K, C = C, n = 25, seed = 100 * r + nchar(f)), features[[f]]))
      got <- run_loglik(a)
      expect_named(got, "loglikelihood")
      expect_rel_equal(got$loglikelihood, reference_loglik(a)$loglikelihood)
    }
  }
})

test_that("worked examples give their stated values", {
  a <- loglik_args(inter_arrival = c(0, 2), type = c(1L, 1L), mu = 1, alpha = matrix(0),
                   beta = matrix(1))
  expect_identical(run_loglik(a)$loglikelihood, -2)

  # n = 1: only the start row, nothing integrated.
  a1 <- loglik_args(inter_arrival = 0, type = NA_integer_, mu = c(1, 2),
                    alpha = matrix(0.5, 2, 2), beta = matrix(1, 2, 2),
                    initial_state = matrix(3, 2, 2), kernel_mapping = list(0L, 1L))
  expect_identical(run_loglik(a1), list(loglikelihood = 0))

  # Zero baseline and zero state: the first event has intensity 0.
  a$mu <- 0
  expect_identical(run_loglik(a)$loglikelihood, -Inf)
})

test_that("zero gaps, unit marks and zero cells behave as the model says", {
  a <- random_loglik_model(2, 2, 12, seed = 3, marks = TRUE, eta = TRUE)
  a$inter_arrival[c(4, 7)] <- 0
  expect_rel_equal(run_loglik(a)$loglikelihood, reference_loglik(a)$loglikelihood)

  # Marks all equal to 1: eta adds nothing, to the last bit.
  a$mark[] <- 1
  without <- a; without$eta <- NULL
  expect_identical(run_loglik(a)$loglikelihood, run_loglik(without)$loglikelihood)

  # A cell that stays exactly 0 contributes exactly 0: with alpha and the
  # initial state of one column zero, that column changes nothing.
  b <- random_loglik_model(1, 1, 10, seed = 4)
  wide <- b
  wide$alpha <- cbind(b$alpha, 0); wide$beta <- cbind(b$beta, 2)
  wide$initial_state <- cbind(b$initial_state, 0)
  wide$kernel_mapping <- list(c(0L, 1L))
  expect_identical(run_loglik(wide)$loglikelihood, run_loglik(b)$loglikelihood)
})

test_that("an event's own jump does not enter its log term", {
  a <- loglik_args(inter_arrival = c(0, 1), type = c(1L, 1L), mu = 0.5,
                   alpha = matrix(100), beta = matrix(1), initial_state = matrix(0.25))
  expected <- log(0.5 + 0.25 * exp(-1)) - (0.5 + 0.25 * (1 - exp(-1)))
  expect_rel_equal(run_loglik(a)$loglikelihood, expected, 1e-14)
})

test_that("histories and residuals match the model written out", {
  for (cfg in list(c(K = 1, C = 1), c(K = 2, C = 3), c(K = 3, C = 2))) {
    for (observed in c(FALSE, TRUE)) {
      a <- random_loglik_model(cfg[["K"]], cfg[["C"]], 30, seed = sum(cfg) + observed,
                               marks = TRUE, eta = TRUE, observed = observed,
                               impacts = !observed, infer = TRUE)
      got <- run_loglik(a)
      ref <- reference_loglik(a)
      expect_named(got, c("loglikelihood", "lambda", "lambda_component", "rambda",
                          "rambda_component", "residuals"))
      for (nm in names(ref)) expect_rel_equal(got[[nm]], ref[[nm]])
      # No names on histories without a callback.
      expect_null(dimnames(got$lambda))
    }
  }
})

test_that("inference on a few small paths gives the expected shapes and values", {
  # Events of component 1 at rows 2 and 5 (0-based): one residual.
  a <- loglik_args(inter_arrival = c(0, 0.5, 1, 0.25, 0.75, 2), type = c(1L, 2L, 1L, 2L, 2L, 1L),
                   mu = c(0.5, 1), alpha = matrix(c(0.3, 0.1, 0.2, 0.4), 2),
                   beta = matrix(c(1, 2, 3, 1.5), 2), kernel_mapping = list(0L, 1L),
                   infer = TRUE)
  got <- run_loglik(a)
  ref <- reference_loglik(a)
  expect_length(got$residuals[[1]], 1)
  expect_length(got$residuals[[2]], 2)
  expect_rel_equal(got$residuals, ref$residuals)

  # The residual example: unit baseline, no excitation.
  b <- loglik_args(inter_arrival = c(0, 1, 2), type = c(1L, 1L, 1L), mu = 1,
                   alpha = matrix(0), beta = matrix(1), infer = TRUE)
  got <- run_loglik(b)
  expect_identical(got$residuals, list(2))
  expect_identical(got$lambda, matrix(1, 3, 1))
  expect_identical(got$rambda, matrix(1, 3, 1))

  # n = 1: single history rows, empty residuals, log-likelihood 0.
  c1 <- loglik_args(inter_arrival = 0, type = 1L, mu = c(1, 2), alpha = matrix(0, 2, 3),
                    beta = matrix(1, 2, 3), initial_state = matrix(1:6 / 10, 2, 3),
                    kernel_mapping = list(0L, 2L), infer = TRUE,
                    observed_baseline = matrix(5, 2, 1))
  got <- run_loglik(c1)
  expect_identical(got$loglikelihood, 0)
  expect_identical(got$residuals, list(numeric(0), numeric(0)))
  expect_equal(got$lambda, matrix(c(1 + 0.9, 2 + 1.2), 1))
  expect_equal(got$lambda_component, matrix(c(0.1, 0.3, 0.5, 0.2, 0.4, 0.6), 1))
  expect_identical(got$rambda, got$lambda)
  expect_identical(got$rambda_component, got$lambda_component)
})

test_that("observed baseline: row 0 uses mu, the last post-jump row the terminal column", {
  a <- random_loglik_model(2, 1, 6, seed = 9, observed = TRUE, infer = TRUE)
  a$mu <- c(10, 20)
  got <- run_loglik(a)
  state0 <- rowSums(a$initial_state)
  expect_equal(got$lambda[1, ], a$mu + state0)
  expect_equal(got$rambda[1, ], a$mu + state0)
  last <- got$rambda_component[6, ]
  expect_equal(got$rambda[6, ], a$observed_baseline[, 7] + last)
})

test_that("infer changes only the last bits of the log-likelihood", {
  a <- random_loglik_model(3, 2, 200, seed = 11, marks = TRUE, eta = TRUE)
  plain <- run_loglik(a)$loglikelihood
  a$infer <- TRUE
  expect_equal(run_loglik(a)$loglikelihood, plain, tolerance = 1e-13)
})

test_that("the caller's objects are never modified", {
  a <- random_loglik_model(2, 2, 15, seed = 12, marks = TRUE, eta = TRUE, impacts = TRUE,
                           infer = TRUE)
  before <- lapply(a, function(x) if (is.numeric(x)) x + 0 else x)
  run_loglik(a)
  a$gradient <- TRUE
  run_loglik(a)
  expect_identical(a$initial_state, before$initial_state)
  expect_identical(a$alpha, before$alpha)
  expect_identical(a$impact_matrix, before$impact_matrix)
})

test_that("the double instantiation agrees closely with the extended one", {
  # The accumulator type is chosen once per process, so the double build runs
  # in a fresh R whose capabilities() denies long double support.
  a <- random_loglik_model(3, 2, 300, seed = 13, marks = TRUE, eta = TRUE, impacts = TRUE,
                           infer = TRUE)
  a$gradient <- TRUE
  input <- tempfile(fileext = ".rds")
  output <- tempfile(fileext = ".rds")
  on.exit(unlink(c(input, output)))
  saveRDS(a, input)
  script <- sprintf(paste(
    'unlockBinding("capabilities", baseenv())',
    'assign("capabilities", function(...) FALSE, envir = baseenv())',
    'a <- readRDS("%s")',
    'saveRDS(do.call(vortelle:::hawkes_loglik_cpp, unname(a)), "%s")', sep = "; "),
    input, output)
  expect_identical(attr(run_child(script, stdout = FALSE), "status"), 0L)
  in_double <- readRDS(output)
  extended <- run_loglik(a)
  expect_identical(names(in_double), names(extended))
  expect_equal(in_double, extended, tolerance = 1e-12)
  # Running sums over many terms round differently in the two builds.
  expect_false(identical(in_double$residuals, extended$residuals))
})
