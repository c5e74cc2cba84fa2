# State sensitivities: the checks of sensitivity_spec, the gradient against
# finite differences of the log-likelihood, and hawkes_gradient().

test_that("sensitivity_spec is checked in order, each failure with its message", {
  bad <- function(...) { s <- sens_spec(); s[names(list(...))] <- list(...); s }
  m <- function(r, c = 2L, v = 0) matrix(v, r, c)
  cases <- list(
    list(bad(names = 1:3), "Invalid native sensitivity dimensions: mu"),  # names coerced, P = 3
    list(bad(mu = NULL, alpha = NULL), "Invalid native sensitivity matrix: mu"),
    list(bad(mu = m(2, 2, TRUE)), "Invalid native sensitivity matrix: mu"),
    list(bad(mu = data.frame(a = 1:2, b = 1:2)), "Invalid native sensitivity matrix: mu"),
    list(bad(mu = structure(m(2), class = "foo")), "Invalid native sensitivity matrix: mu"),
    list(bad(mu = m(2, 3, NaN)), "Invalid native sensitivity dimensions: mu"),
    list(bad(mu = m(2, 2, NA_real_), alpha = m(1)), "Nonfinite native sensitivity: mu"),
    list(bad(alpha = m(4, 2, Inf), beta = NULL), "Nonfinite native sensitivity: alpha"),
    list(bad(beta = m(2)), "Invalid native sensitivity dimensions: beta"),
    list(bad(eta = "x"), "Invalid native sensitivity matrix: eta"),
    list(bad(initial = m(4, 1)), "Invalid native sensitivity dimensions: initial"),
    list(bad(eta = NULL, initial = NULL)[-5], "Index out of bounds: [index='eta']."),
    list(unname(sens_spec()), "Object was created without names."),
    list(bad(stateful = NULL), "Expecting a single value: [extent=0]."),
    list(bad(stateful = TRUE), "State feedback requires an impact callback."),
    list(bad(stateful = NA), "State feedback requires an impact callback.")
  )
  for (case in cases)
    expect_error(sens_loglik_cpp(case[[1]]), case[[2]], fixed = TRUE)
  # an integer matrix is accepted; 'eta' is required even without marks
  expect_named(sens_loglik_cpp(bad(mu = matrix(1L, 2, 2))), c("loglikelihood", "gradient"))
  # the likelihood's own checks come first
  expect_error(sens_loglik_cpp(bad(mu = NULL), gradient = FALSE),
               "Full state sensitivities require gradient = true and infer = false.", fixed = TRUE)
  expect_error(sens_loglik_cpp(bad(mu = NULL), beta = matrix(-1, 2, 2)),
               "Invalid native Hawkes parameter or initial state.", fixed = TRUE)
})

test_that("K * C * P beyond 32 bits is refused before any matrix is read", {
  K <- 256L
  spec <- list(names = paste0("p", seq_len(32769L)))  # 256 * 256 * 32769 > 2^31 - 1
  expect_error(sens_loglik_cpp(spec, inter_arrival = 0, type = NA_integer_, mark = 1,
                               mu = rep(1, K), alpha = matrix(0, K, K), beta = matrix(1, K, K),
                               initial_state = matrix(0, K, K),
                               kernel_mapping = as.list(seq_len(K) - 1L)),
               "Native sensitivity dimensions are too large.", fixed = TRUE)
})

test_that("baseline Jacobian paths are checked in either form", {
  ob <- matrix(1, 2, 4)
  with_baseline <- function(b, stateful = FALSE) {
    s <- sens_spec(); s["baseline"] <- list(b); s$stateful <- stateful
    sens_loglik_cpp(s, observed_baseline = ob)
  }
  P <- 2L; n <- 4L
  proj <- function(...) {
    p <- list(event = matrix(0, P, n), sum = matrix(0, P, n), exponent = matrix(0L, P, n))
    p[names(list(...))] <- list(...); p
  }
  cases <- list(
    list(NULL, "Invalid native baseline Jacobian path."),
    list(structure(matrix(0, 4, 4), class = "foo"), "Invalid native baseline Jacobian path."),
    list(matrix(NA, 4, 4), "Invalid native baseline Jacobian path."),  # logical
    list(matrix(0, 4, 2), "Invalid native baseline Jacobian path dimensions."),
    list(matrix(NaN, 3, 4), "Invalid native baseline Jacobian path dimensions."),
    list(matrix(c(0, Inf), 4, 4), "Nonfinite native baseline Jacobian."),
    list(proj(event = matrix(0, P, 1)), "Invalid native sensitivity dimensions: event"),
    list(proj(sum = NULL, exponent = NULL), "Invalid native sensitivity matrix: sum"),
    list(proj(sum = matrix(NaN, P, n)), "Nonfinite native sensitivity: sum"),
    list(proj(exponent = matrix(0, P, n)), "Invalid native baseline projection exponents."),
    list(proj(exponent = structure(matrix(0L, P, n), class = "foo")),
         "Invalid native baseline projection exponents."),
    list(proj(exponent = matrix(0L, P, 1)), "Invalid native baseline projection exponent dimensions."),
    list(proj(exponent = matrix(c(0L, 1075L), P, n)), "Invalid native baseline projection exponent."),
    list(proj(exponent = matrix(c(0L, -1075L), P, n)), "Invalid native baseline projection exponent."),
    list(proj(exponent = matrix(c(0L, NA), P, n)), "Invalid native baseline projection exponent."),
    list(list(event = matrix(0, P, n)), "Index out of bounds: [index='sum'].")
  )
  for (case in cases) expect_error(with_baseline(case[[1]]), case[[2]], fixed = TRUE)
  # the baseline is read before the stateful test
  expect_error(with_baseline(NULL, stateful = TRUE), "Invalid native baseline Jacobian path.", fixed = TRUE)
  expect_error(with_baseline(matrix(0, 4, 1), stateful = TRUE),
               "State feedback requires an impact callback.", fixed = TRUE)
  # accepted: a single column, n columns, exponents of +-1074
  expect_named(with_baseline(matrix(0, 4, 1)), c("loglikelihood", "gradient"))
  expect_named(with_baseline(matrix(0L, 4, 4)), c("loglikelihood", "gradient"))
  expect_named(with_baseline(proj(exponent = matrix(c(1074L, -1074L), P, n))),
               c("loglikelihood", "gradient"))
  # without an observed baseline the element is never read
  s <- sens_spec(); s$baseline <- "ignored"
  expect_named(sens_loglik_cpp(s), c("loglikelihood", "gradient"))
})

test_that("impact Jacobians: construction, labels and fixed matrices", {
  imp <- function(n) matrix(0.1, 2, 2)
  with_impacts <- function(spec, ...) sens_loglik_cpp(spec, impact = imp, impact_arguments = list(n = NULL), ...)
  s <- sens_spec()
  s$impact_arguments <- list(x = 1)  # the source is looked up before its arguments
  expect_error(with_impacts(s), "Index out of bounds: [index='impact_param'].", fixed = TRUE)
  s$impact_arguments <- list(param = list(), state = list())
  s["impact_param"] <- list(NULL)  # neither a function nor a matrix
  expect_error(with_impacts(s), "jacobian$impact$param must return a finite plain numeric matrix.",
               fixed = TRUE)
  s$impact_param <- matrix(0, 4, 2, dimnames = list(NULL, c("p2", "p1")))
  expect_named(with_impacts(s), c("loglikelihood", "gradient"))
  s$stateful <- TRUE
  expect_error(with_impacts(s), "Index out of bounds: [index='impact_state'].", fixed = TRUE)
  s["impact_state"] <- list(NULL)
  expect_error(with_impacts(s), "jacobian$impact$state must return a finite plain numeric matrix.",
               fixed = TRUE)
  s$impact_state <- function(n) matrix(0, 4, 3)
  expect_error(with_impacts(s), "jacobian$impact$state has incorrect dimensions.", fixed = TRUE)
  s$impact_arguments$state <- list(1)
  expect_error(with_impacts(s), "Jacobian arguments must be named.", fixed = TRUE)
  s$impact_arguments <- list(param = list())
  expect_error(with_impacts(s), "Index out of bounds: [index='state'].", fixed = TRUE)
  s$impact_param <- function(n) matrix(0, 4, 2, dimnames = list(NULL, c("p1", "x")))
  s$impact_arguments <- list(param = list(n = NULL), state = list())
  expect_error(with_impacts(s), "jacobian$impact$param column names must match all fitted parameters.",
               fixed = TRUE)
  # precomputed impacts count as impacts too
  s <- sens_spec(); s$impact_arguments <- list(param = list(), state = list())
  s$impact_param <- matrix(0, 4, 2, dimnames = list(NULL, c("p1", "p2")))
  expect_named(sens_loglik_cpp(s, impact_matrix = matrix(0.1, 4, 4)), c("loglikelihood", "gradient"))
})

test_that("edge cases: no parameters, no events, non-positive intensities", {
  res <- sens_loglik_cpp(sens_spec(0L))
  expect_identical(res$gradient, structure(numeric(0), names = character(0)))
  s <- sens_spec(); s$mu[] <- 1
  expect_identical(sens_loglik_cpp(s, inter_arrival = 0, type = 1L, mark = 1),
                   list(loglikelihood = 0, gradient = c(p1 = 0, p2 = 0)))
  res <- sens_loglik_cpp(s, mu = c(0, 0.4))  # lambda = 0 at the first event
  expect_identical(res$loglikelihood, -Inf)
  expect_identical(res$gradient, c(p1 = NaN, p2 = NaN))
  # the impact callback's special results carry no gradient
  s$impact_arguments <- list(param = list(), state = list())
  s$impact_param <- matrix(0, 4, 2, dimnames = list(NULL, c("p1", "p2")))
  run <- function(value) sens_loglik_cpp(s, impact = function() value, impact_arguments = list())
  expect_identical(run(matrix(NaN, 2, 2)), list(loglikelihood = -Inf, nonfinite_impact = TRUE))
  expect_named(run(1), "unsupported")
})

grad_check <- function(theta, param_fn, ev, ..., tolerance = 1e-7) {
  dots <- list(...)
  g <- do.call(hawkes_gradient, c(list(theta, param_fn, sens_times(ev)), dots))
  f <- function(th) sens_loglik(th, param_fn, ev, baseline = dots$baseline, impact = dots$impact,
                                stateful = isTRUE(dots$stateful))
  expect_equal(attr(g, "loglik"), f(theta))
  expect_equal(as.vector(g), numDeriv::grad(f, theta), tolerance = tolerance)
  expect_named(g, names(theta))
  g
}

test_that("gradient of a model with marks matches finite differences", {
  ev <- sens_events(80)
  # the Jacobians computed by differences and given exactly agree
  g1 <- grad_check(sens_theta, sens_param_fn, ev)
  J <- numDeriv::jacobian(function(th) unlist(sens_param_fn(th)), sens_theta)
  given <- list(mu = J[1:2, ], alpha = J[3:6, ], beta = J[7:10, ], eta = J[11:14, ], initial = J[15:18, ])
  g2 <- grad_check(sens_theta, sens_param_fn, ev, jacobian = given)
  expect_equal(g1, g2, tolerance = 1e-8)
})

# A baseline path depending on theta, with its exact Jacobian per observation.
sens_baseline <- function(K) {
  list(fn = function(n, theta) matrix(exp(theta[["a"]]) * (1 + 0.3 * sin(n * seq_len(K))) +
                                        theta[["b"]]^2 * seq_len(K) / K, K, 1),
       jac = function(n, theta) {
         m <- cbind(c = 0, b = 2 * theta[["b"]] * seq_len(K) / K,
                    a = exp(theta[["a"]]) * (1 + 0.3 * sin(n * seq_len(K))))
         m  # columns deliberately out of order
       })
}
sens_param_k <- function(K) function(theta)
  list(mu = rep(0.5, K), alpha = diag(0.3 * exp(theta[["c"]]), K) + 0.05,
       beta = matrix(1.5 * exp(theta[["c"]]) + seq_len(K * K) / 10, K, K), eta = matrix(0.1, K, K))

test_that("gradient through an observed baseline: matrix and projected Jacobian paths", {
  for (K in 2:3) {
    ev <- sens_events(40, K = K, seed = K)
    b <- sens_baseline(K)
    path <- vortelle:::hawkes_jacobian_path_cpp(b$jac, list(n = NULL, theta = sens_theta), K,
                                                ev$inter_arrival, ev$type, names(sens_theta))
    expect_identical(is.list(path), K == 3L)  # matrix form for K = 2, projected for K = 3
    grad_check(sens_theta, sens_param_k(K), ev, baseline = b$fn, jacobian = list(mu = b$jac))
    grad_check(sens_theta, sens_param_k(K), ev, baseline = b$fn)  # by differences
  }
})

test_that("a one-column baseline Jacobian path serves every observation", {
  s <- sens_spec()
  J <- matrix(c(0.5, -1, 2, 0.25), 4, 1)
  s$baseline <- J
  one <- sens_loglik_cpp(s, observed_baseline = matrix(1, 2, 4))
  s$baseline <- J[, rep(1, 4)]
  expect_identical(sens_loglik_cpp(s, observed_baseline = matrix(1, 2, 4)), one)
  expect_true(all(one$gradient != 0))
})

test_that("the decay derivative is right on both sides of the series threshold", {
  # One cell with beta = exp(theta); beta * dt runs through 0.01.  Reference:
  # the same forward derivative in plain R with the closed form, accurate
  # enough for these z (finite differences are not, at this size).
  param_fn <- function(theta) list(mu = 0.5, alpha = matrix(0.4), beta = matrix(exp(theta[["lb"]])),
                                   initial_state = matrix(0.3))
  reference <- function(dts) {
    b <- 1; s <- 0.3; ds <- 0; d <- 0
    for (dt in dts) {
      f <- exp(-b * dt); w <- -expm1(-b * dt) / b
      d <- d - (w * ds + s * (dt * f - w))  # d/dlog(beta) of the integral, dbeta = b
      ds <- (ds - s * dt * b) * f
      s <- s * f
      d <- d + ds / (0.5 + s)
      s <- s + 0.4
    }
    d
  }
  for (z in c(1e-3, 0.01 * (1 - 1e-12), 0.01, 0.01 * (1 + 1e-12), 0.7)) {
    dts <- c(z, z, 2 * z)
    g <- hawkes_gradient(c(lb = 0), param_fn, cumsum(dts), rep(1L, 3), jacobian = list(beta = matrix(1)))
    expect_equal(g[["lb"]], reference(dts), tolerance = 1e-11, info = z)
  }
})

test_that("projected column sums beyond the double range enter the gradient", {
  # K = 3 with one huge baseline derivative; tiny gaps keep dt * sum finite.
  big <- 1.5e308
  n <- 10L
  dt <- c(0, rep(2^-1000, n - 1L))
  type <- c(NA, rep(1L, n - 1L))
  J <- matrix(c(1, big, big), 3, 1, dimnames = list(NULL, "p"))
  path <- vortelle:::hawkes_jacobian_path_cpp(J, list(), 3L, dt, type, "p")
  spec <- list(names = "p", mu = matrix(0, 3, 1), alpha = matrix(0, 9, 1), beta = matrix(0, 9, 1),
               eta = matrix(0, 9, 1), initial = matrix(0, 9, 1), stateful = FALSE, baseline = path)
  res <- sens_loglik_cpp(spec, inter_arrival = dt, type = type, mark = rep(1, n), mu = rep(1, 3),
                         alpha = matrix(0, 3, 3), beta = matrix(1, 3, 3), initial_state = matrix(0, 3, 3),
                         kernel_mapping = list(0L, 1L, 2L), observed_baseline = matrix(2, 3, n))
  # each event: d log(lambda) = 1 / 2; each interval: - dt * (1 + 2 * big)
  per_interval <- 2^-1000 * 2 * big + 2^-1000
  expect_equal(res$gradient, c(p = (n - 1) * (0.5 - per_interval)))
  expect_true(is.finite(per_interval) && per_interval > 1e7)
})

test_that("gradient through a stateful impact: Jacobians by parameter and by state", {
  ev <- sens_events(60, seed = 3)
  impact <- function(n, theta, lambda_component_n)
    0.1 * tanh(theta[["b"]] * lambda_component_n) + 0.02 * theta[["a"]]^2
  by_param <- function(n, theta, lambda_component_n) {
    x <- as.vector(lambda_component_n)
    cbind(b = 0.1 * x / cosh(theta[["b"]] * x)^2, c = 0, a = 0.04 * theta[["a"]])
  }
  by_state <- function(n, theta, lambda_component_n)
    diag(0.1 * theta[["b"]] / cosh(theta[["b"]] * as.vector(lambda_component_n))^2)
  exact <- grad_check(sens_theta, sens_param_fn, ev, impact = impact, stateful = TRUE,
                      jacobian = list(impact = list(param = by_param, state = by_state)))
  diffs <- grad_check(sens_theta, sens_param_fn, ev, impact = impact, stateful = TRUE)
  expect_equal(exact, diffs, tolerance = 1e-8)
  # without state feedback the impact sees no state and its Jacobian by state is not asked for
  flat <- function(n, theta) matrix(0.05 * theta[["c"]] + 0.01 * n / 60, 2, 2)
  grad_check(sens_theta, sens_param_fn, ev, impact = flat)
})

test_that("hawkes_gradient reports unusable inputs clearly", {
  ev <- sens_events(10)
  g <- function(...) hawkes_gradient(sens_theta, sens_param_fn, sens_times(ev), ...)
  expect_error(hawkes_gradient(c(a = NA), sens_param_fn, 1, 1L),
               "'theta' must be a non-empty vector of finite numbers", fixed = TRUE)
  expect_error(hawkes_gradient(c(a = 1, a = 2), sens_param_fn, 1, 1L),
               "the names of 'theta' must be distinct and non-empty", fixed = TRUE)
  expect_error(g(stateful = TRUE), "'stateful = TRUE' needs an 'impact' function", fixed = TRUE)
  expect_error(g(jacobian = list(alpha = matrix(0, 3, 3))),
               "'jacobian$alpha' must be a numeric 4 x 3 matrix", fixed = TRUE)
  expect_error(g(baseline = function(n, theta) matrix(-1, 2, 1)),
               "'baseline' returned a baseline that is negative, NA or not finite", fixed = TRUE)
  expect_error(g(baseline = function(n, theta) 1),
               "'baseline' must return a plain numeric 2 x 1 matrix for every observation", fixed = TRUE)
  expect_error(g(impact = function(n, theta) matrix(0, 1, 1)),
               "'impact' must return a plain numeric 2 x 2 matrix", fixed = TRUE)
  expect_error(hawkes_gradient(sens_theta, function(th) list(mu = 1), 1, 1L),
               "'map' must return a model from hawkes() or a list with at least 'mu', 'alpha' and 'beta'",
               fixed = TRUE)
  # unnamed theta gets names theta1, theta2, ...
  expect_named(hawkes_gradient(unname(sens_theta), function(th) sens_param_fn(setNames(th, c("a", "b", "c"))),
                               sens_times(ev)), c("theta1", "theta2", "theta3"))
})

test_that("an R error inside a Jacobian function leaves no memory behind", {
  # Many parameters make every evaluation's own buffers large (4 x 3000 long
  # doubles three times over), so anything left behind shows in R's heap
  # (gc) or in the process's resident size.
  P <- 3000L
  spec <- sens_spec(P)
  spec$impact_arguments <- list(param = list(n = NULL), state = list())
  spec$impact_param <- function(n) stop("no Jacobian here")
  run <- function() tryCatch(sens_loglik_cpp(spec, impact = function() matrix(0, 2, 2),
                                             impact_arguments = list()),
                             error = conditionMessage)
  expect_identical(run(), "no Jacobian here")
  r_heap <- function() { gc(); sum(gc()[, 2]) }  # megabytes in use
  resident <- function() {
    status <- tryCatch(readLines("/proc/self/status"), error = function(e) character(0))
    line <- grep("^VmRSS:", status, value = TRUE)
    if (length(line)) as.numeric(gsub("[^0-9]", "", line)) / 1024 else NA_real_
  }
  for (i in 1:100) run()
  heap <- r_heap(); rss <- resident()
  for (i in 1:1000) run()  # a leak would keep over 1000 * 0.5 MB
  expect_lt(r_heap() - heap, 2)
  # Under AddressSanitizer freed memory is held back on purpose (quarantine).
  if (!is.na(rss) && !nzchar(Sys.getenv("VORTELLE_SANITIZER")))
    expect_lt(resident() - rss, 50)
})
