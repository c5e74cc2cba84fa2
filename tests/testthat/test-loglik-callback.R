# The sequential impact function: what it receives at each row, how its
# result enters the jumps, and the two results that end an evaluation.

callback_model <- function(seed = 21, K = 2, C = 2, n = 8, ...) {
  a <- random_loglik_model(K, C, n, seed = seed, ...)
  dimnames(a$beta) <- list(paste0("to", seq_len(K)), paste0("k", seq_len(C)))
  a
}

test_that("the recognised arguments carry the row, the state and the histories so far", {
  a <- callback_model()
  seen <- list()
  a$impact <- function(n, lambda_component_n, lambda, lambda_component, other) {
    seen[[length(seen) + 1]] <<- list(n = n, state = lambda_component_n, lambda = lambda + 0,
                                      lambda_component = lambda_component + 0, other = other)
    matrix(0, 2, 2)
  }
  a$impact_arguments <- list(other = "as given", n = NULL, lambda_component_n = NULL,
                             lambda = NULL, lambda_component = NULL)
  a$keep_lambda <- TRUE
  a$keep_lambda_component <- TRUE
  got <- run_loglik(a)
  ref <- reference_loglik(a)
  expect_rel_equal(got$loglikelihood, ref$loglikelihood)
  expect_named(got, "loglikelihood")  # histories are returned only with infer
  n <- length(a$inter_arrival)
  expect_identical(vapply(seen, `[[`, 0L, "n"), 2:n)
  for (r in seq_along(seen)) {
    row <- r + 1
    s <- seen[[r]]
    expect_identical(s$other, "as given")
    expected_state <- matrix(ref$lambda_component[row, ], 2, 2, byrow = TRUE,
                             dimnames = dimnames(a$beta))
    expect_equal(s$state, expected_state, tolerance = 1e-12)
    expect_equal(unname(s$lambda[seq_len(row), , drop = FALSE]),
                 ref$lambda[seq_len(row), , drop = FALSE], tolerance = 1e-12)
    expect_true(all(s$lambda[-seq_len(row), ] == 0))
    expect_equal(unname(s$lambda_component[seq_len(row), , drop = FALSE]),
                 ref$lambda_component[seq_len(row), , drop = FALSE], tolerance = 1e-12)
    expect_true(all(s$lambda_component[-seq_len(row), ] == 0))
  }
  expect_identical(colnames(seen[[1]]$lambda), c("lambda1", "lambda2"))
  expect_identical(colnames(seen[[1]]$lambda_component),
                   c("lambda11", "lambda12", "lambda21", "lambda22"))

  # Histories not kept: their arguments receive NULL.
  a$keep_lambda <- FALSE
  a$keep_lambda_component <- FALSE
  seen <- list()
  a$impact <- function(lambda, lambda_component, ...) {
    seen[[length(seen) + 1]] <<- list(is.null(lambda), is.null(lambda_component))
    matrix(0, 2, 2)
  }
  run_loglik(a)
  expect_true(all(unlist(seen)))
})

test_that("the returned matrix joins the jumps of the mapped columns", {
  for (cfg in list(list(K = 1, C = 1), list(K = 2, C = 3), list(K = 3, C = 2))) {
    a <- callback_model(seed = 30 + cfg$K, K = cfg$K, C = cfg$C, n = 15, marks = TRUE,
                        eta = TRUE, observed = TRUE, infer = TRUE)
    fn <- function(n, state) 0.2 * state + n / 100
    a$impact <- function(n, lambda_component_n) fn(n, lambda_component_n)
    a$impact_arguments <- list(n = NULL, lambda_component_n = NULL)
    got <- run_loglik(a)
    ref <- reference_loglik(a, impact_fn = function(j, s) fn(j, s))
    for (nm in names(ref)) expect_rel_equal(got[[nm]], ref[[nm]])
  }
})

test_that("integer results are accepted; other shapes and classes are unsupported", {
  a <- callback_model()
  a$impact_arguments <- list()
  unsupported <- list(unsupported =
    "impact must return a plain numeric matrix matching the kernel dimensions.")
  results <- list(
    "1 x 1 matrix" = matrix(0),
    "transposed shape" = matrix(0, 1, 4),
    "plain vector" = c(0, 0, 0, 0),
    "data frame" = data.frame(a = c(0, 0), b = c(0, 0)),
    "classed matrix" = structure(matrix(0, 2, 2), class = c("special", "matrix")),
    "character matrix" = matrix("0", 2, 2),
    "NULL" = NULL)
  for (nm in names(results)) {
    value <- results[[nm]]
    a$impact <- function() value
    expect_identical(run_loglik(a), unsupported, info = nm)
  }
  a$impact <- function() matrix(1L, 2, 2)
  integer_result <- run_loglik(a)
  a$impact <- function() matrix(1, 2, 2)
  expect_identical(integer_result, run_loglik(a))
})

test_that("a non-finite impact ends the evaluation with its own result", {
  a <- callback_model(infer = TRUE)
  a$impact_arguments <- list(n = NULL)
  for (bad in list(NaN, Inf, -Inf, NA_integer_)) {
    calls <- 0
    a$impact <- function(n) {
      calls <<- calls + 1
      m <- matrix(0, 2, 2)
      if (n == 4) m[2, 1] <- bad
      m
    }
    expect_identical(run_loglik(a), list(loglikelihood = -Inf, nonfinite_impact = TRUE))
    expect_identical(calls, 3)
  }
})

test_that("a stored history keeps only the rows that existed when it was stored", {
  a <- callback_model(n = 10, infer = TRUE)
  stored <- list()
  a$impact <- function(n, lambda, lambda_component) {
    if (n %in% c(3, 6)) stored[[as.character(n)]] <<- list(lambda, lambda_component)
    matrix(0, 2, 2)
  }
  a$impact_arguments <- list(n = NULL, lambda = NULL, lambda_component = NULL)
  a$keep_lambda <- TRUE
  a$keep_lambda_component <- TRUE
  got <- run_loglik(a)
  for (nm in names(stored)) {
    rows <- seq_len(as.integer(nm))
    for (h in 1:2) {
      full <- got[[c("lambda", "lambda_component")[h]]]
      kept <- stored[[nm]][[h]]
      expect_identical(kept[rows, ], full[rows, ])
      expect_true(all(kept[-rows, ] == 0))
    }
  }
  # The returned histories are complete and carry the callback's column names.
  ref <- reference_loglik(a)
  expect_rel_equal(unname(got$lambda), ref$lambda)
  expect_identical(colnames(got$lambda), c("lambda1", "lambda2"))
  expect_null(colnames(got$rambda))
})

test_that("argument lists: empty, repeated names, and errors inside the function", {
  a <- callback_model()
  calls <- 0
  a$impact <- function() { calls <<- calls + 1; matrix(0, 2, 2) }
  a$impact_arguments <- list()
  run_loglik(a)
  expect_identical(calls, length(a$inter_arrival) - 1)

  # With n = 1 the function is never called.
  one <- a
  one$inter_arrival <- 0; one$type <- 1L; one$mark <- 1
  calls <- 0
  expect_identical(run_loglik(one), list(loglikelihood = 0))
  expect_identical(calls, 0)

  # The last argument of a repeated name is the one the engine fills.
  got <- NULL
  a$impact <- function(...) { got <<- list(...); matrix(0, 2, 2) }
  a$impact_arguments <- list(n = "first", n = NULL)
  run_loglik(a)
  expect_identical(got, list(n = "first", n = length(a$inter_arrival)))

  # An R error in the function is that error; a non-function fails in R.
  a$impact <- function() stop("impact failed here")
  a$impact_arguments <- list()
  expect_error(run_loglik(a), "impact failed here", fixed = TRUE)
  a$impact <- 42
  expect_error(run_loglik(a), "attempt to apply non-function", fixed = TRUE)
})

test_that("namespace mode evaluates in the package and leaves history arguments alone", {
  a <- callback_model()
  seen <- list()
  a$impact <- function(n, lambda, lambda_component_n) {
    seen[[length(seen) + 1]] <<- list(n = n, lambda = lambda, state = lambda_component_n)
    matrix(0, 2, 2)
  }
  # Expressions evaluated by R in the namespace, where the unexported
  # routine is visible, at every event.
  a$impact_arguments <- list(n = NULL, lambda = quote(is.function(hawkes_loglik_cpp)),
                             lambda_component_n = quote(identical(1, 1)))
  a$keep_lambda <- TRUE
  a$evaluate_in_namespace <- TRUE
  run_loglik(a)
  expect_identical(vapply(seen, `[[`, 0L, "n"), 2:length(a$inter_arrival))
  expect_true(all(vapply(seen, `[[`, NA, "lambda")))
  expect_true(all(vapply(seen, `[[`, NA, "state")))

  # Outside namespace mode the same expression for the state is replaced.
  a$evaluate_in_namespace <- FALSE
  a$keep_lambda <- FALSE
  a$impact_arguments <- list(n = NULL, lambda = NULL, lambda_component_n = quote(identical(1, 1)))
  seen <- list()
  run_loglik(a)
  expect_true(is.matrix(seen[[1]]$state))
  expect_identical(dimnames(seen[[1]]$state), dimnames(a$beta))
})
