test_that("errors of the compiled routines carry the package's classes and keep their own", {
  m <- hawkes(mu = 1, alpha = 0.2, beta = 1)
  sim <- vortelle:::simulation_routine(m)
  cases <- list(
    list(quote(sim(m$initial_state, matrix(0, 2, 1), matrix(0, 3, 1), numeric(2), numeric(2),
                   rep(1, 2))),
         "Invalid native simulation dimensions.", "vortelle_routine_error"),
    list(quote(vortelle:::baseline_jacobian_path(list(), list(n = NULL), 0L,
                                                 list(inter_arrival = 0, type = 1), "a")),
         "Invalid native baseline Jacobian dimensions.", "vortelle_routine_error"))
  for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    expect_identical(conditionMessage(e), case[[2]])
    expect_s3_class(e, case[[3]])
    expect_s3_class(e, "vortelle_error")
    expect_s3_class(e, "Rcpp::exception")
    expect_false(inherits(e, "vortelle_domain_error"))
  }
})

test_that("an impact function's unusable value is one error, worded alike everywhere", {
  m <- hawkes(mu = c(1, 1), alpha = matrix(0.2, 2, 2), beta = 1)
  msg <- paste("'impact' must return a plain numeric 2 x 2 matrix",
               "(one row per component, one column per kernel column)")
  expect_error(hawkes_loglik(m, c(1, 2), c(1, 2), impact = function() 1), msg, fixed = TRUE,
               class = "vortelle_error")
  map <- function(theta) hawkes(mu = c(1, 1), alpha = matrix(theta[["a"]], 2, 2), beta = 1)
  expect_error(hawkes_gradient(c(a = 0.2), map, c(1, 2), c(1, 2),
                               impact = function(n, theta) 1),
               msg, fixed = TRUE, class = "vortelle_error")
})

test_that("hsim's early stop is a classed warning, and a mark function's warnings pass as they are", {
  m <- hawkes(mu = 1e-320, alpha = 0, beta = 1, initial_state = 5)
  seen <- list()
  set.seed(5)
  p <- withCallingHandlers(
    hsim(m, n = 10, mark = function() {
      warning("from the mark function")
      1
    }),
    warning = function(w) {
      seen[[length(seen) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
  expect_length(p$time, 4)
  expect_length(seen, 5)
  for (w in seen[1:4]) {
    expect_identical(conditionMessage(w), "from the mark function")
    expect_false(inherits(w, "vortelle_warning"))
  }
  expect_s3_class(seen[[5]], "vortelle_early_stop")
  expect_s3_class(seen[[5]], "vortelle_warning")
  expect_warning(hsim(hawkes(mu = 1e-320, alpha = 0.5, beta = 1), n = 5),
                 class = "vortelle_early_stop")
})

test_that("a failed run gives the routine's held warnings, classed, before its error", {
  # Thinning with a bound the samplers cannot use: R's "NAs produced", then the error.
  m <- hawkes(mu = 1, alpha = matrix(c(0.5, 0.1), 1, 2), beta = matrix(c(1, 2), 1, 2),
              kernel_mapping = list(1:2))
  sim <- vortelle:::simulation_routine(m)
  state <- matrix(c(1e308, 1e308), 1, 2)
  w <- NULL
  e <- tryCatch(withCallingHandlers(
    sim(state, matrix(0, 3, 1), matrix(0, 3, 1), numeric(3), numeric(3), rep(1, 3)),
    warning = function(x) {
      w <<- x
      invokeRestart("muffleWarning")
    }), error = identity)
  expect_s3_class(e, "vortelle_routine_error")
  expect_identical(conditionMessage(w), "NAs produced")
  expect_s3_class(w, "vortelle_routine_warning")
})

test_that("an inadmissible state between two routine calls has its own class", {
  m <- hawkes(mu = 1, alpha = matrix(c(0.5, -0.1), 1, 2), beta = matrix(1, 1, 2),
              kernel_mapping = list(1:2))
  k <- 0
  breaking <- function(lambda_component_n, event) {
    k <<- k + 1
    out <- 0 * lambda_component_n
    if (k == 1000) out[1, 2] <- -100
    out
  }
  set.seed(1)
  expect_error(hsim(m, horizon = 1e6, impact = breaking), class = "vortelle_inadmissible_state")
  k <- 0
  set.seed(1)
  # cut elsewhere, the same failure is the routine's own
  expect_error(hsim(m, n = 3000, impact = breaking), class = "vortelle_routine_error")
})

test_that("'param_fn' of hawkes_gradient() still works, with a deprecation warning", {
  map <- function(theta) hawkes(mu = 0.5, alpha = theta[["a"]], beta = 1.5)
  times <- c(0.5, 1.2, 2.9, 3.1)
  expect_warning(old <- hawkes_gradient(c(a = 0.3), param_fn = map, data = times),
                 "'param_fn' of hawkes_gradient() is deprecated; use 'map'", fixed = TRUE,
                 class = "vortelle_deprecated")
  expect_identical(old, hawkes_gradient(c(a = 0.3), map, times))
  expect_identical(hawkes_gradient(c(a = 0.3), map = map, data = times), old)
  expect_error(hawkes_gradient(c(a = 0.3), map, times, param_fn = map),
               "give the parameter map once, as 'map'", fixed = TRUE, class = "vortelle_error")
})

test_that("a map's own error while the branching standard errors are differenced is not swallowed", {
  set.seed(3)
  p <- hsim(hawkes(mu = 0.5, alpha = 0.3, beta = 1.5), horizon = 200)
  map <- function(theta) hawkes(mu = 0.5, alpha = theta[["a"]], beta = 1.5)
  fit <- hawkes_fit(map, p, theta = c(a = 0.3))
  a <- coef(fit)[["a"]]
  # beyond the estimate the map stops on its own terms
  fit$map <- function(theta) {
    if (theta[["a"]] > a) stop("the map stops above the estimate")
    map(theta)
  }
  expect_error(branching(fit), "the map stops above the estimate", fixed = TRUE)
  # a step outside the model's domain makes the quotient one-sided instead
  fit$map <- function(theta) hawkes(mu = 0.5, alpha = theta[["a"]],
                                    beta = if (theta[["a"]] > a) -1 else 1.5)
  expect_true(is.finite(branching(fit)$se[1, 1]))
})
