fit_truth <- function() {
  hawkes(mu = c(0.4, 0.25), alpha = matrix(c(0.5, 0.2, 0.3, 0.6), 2),
         beta = matrix(c(1.5, 1.5, 2.5, 2.5), 2))
}

test_that("the log-likelihood is the routine's and matches the textbook recursion", {
  m <- rapi_model()
  set.seed(21)
  p <- hsim(m, n = 200)
  ll <- hawkes_loglik(m, p)
  direct <- vortelle:::hawkes_loglik_cpp(c(0, diff(c(0, p$time))), c(0L, p$type), rep(1, 201),
                                         m$mu, m$alpha, m$beta, NULL, m$initial_state,
                                         list(0L, 1L), FALSE, FALSE, NULL, NULL, FALSE, FALSE,
                                         NULL, NULL, NULL, FALSE)
  expect_identical(as.numeric(ll), direct$loglikelihood)
  expect_equal(as.numeric(ll), rapi_reference_loglik(m, p$time, p$type), tolerance = 1e-12)
  expect_identical(attr(ll, "df"), 10L)
  expect_identical(attr(ll, "nobs"), 200L)
})

test_that("times, a data frame and a path give the same result", {
  m <- rapi_model()
  set.seed(22)
  p <- hsim(m, n = 100)
  by_path <- hawkes_loglik(m, p, score = TRUE)
  expect_identical(hawkes_loglik(m, p$time, p$type, score = TRUE), by_path)
  expect_identical(hawkes_loglik(m, as.data.frame(p), score = TRUE), by_path)
  expect_identical(hawkes_loglik(m, list(time = p$time, type = p$type), score = TRUE), by_path)
})

test_that("the score is the gradient of the log-likelihood", {
  m <- hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.4, 0.1, 0.2, 0.3), 2),
              beta = matrix(c(1.5, 1.2, 2.0, 1.8), 2), eta = matrix(0.05, 2, 2))
  set.seed(23)
  p <- hsim(rapi_model(), n = 150)
  marks <- 1 + rexp(150)
  ll <- function(par) {
    as.numeric(hawkes_loglik(vortelle:::set_model_parameters(m, par), p$time, p$type, marks))
  }
  s <- attr(hawkes_loglik(m, p$time, p$type, marks, score = TRUE), "score")
  par <- vortelle:::model_parameters(m)
  expect_equal(c(s$mu, s$alpha, s$beta, s$eta), numDeriv::grad(ll, par), tolerance = 1e-6)
})

test_that("histories and residuals come back with inference", {
  m <- rapi_model()
  set.seed(24)
  p <- hsim(m, n = 120)
  r <- hawkes_loglik(m, p, infer = TRUE)
  expect_equal(attr(r, "lambda"), p$lambda, tolerance = 1e-12)
  expect_equal(attr(r, "rambda_component"), p$rambda_component, tolerance = 1e-12)
  # Residuals of component 1: the integrated intensity between its events.
  t1 <- p$time[p$type == 1]
  integral <- function(a, b) {
    f <- function(s) vapply(s, function(x) {
      last <- max(which(c(0, p$time) < x))
      sum(p$rambda_component[last, 1:2] * exp(-m$beta[1, ] * (x - c(0, p$time)[last]))) + m$mu[1]
    }, 0)
    stats::integrate(f, a, b, subdivisions = 1000L, rel.tol = 1e-10)$value
  }
  expect_equal(attr(r, "residuals")[[1]][1:3],
               vapply(1:3, function(k) integral(t1[k], t1[k + 1]), 0), tolerance = 1e-6)
  expect_length(attr(r, "residuals")[[2]], sum(p$type == 2) - 1)
})

test_that("an observed baseline as a function or a path, and impacts", {
  m <- rapi_model()
  set.seed(25)
  p <- hsim(m, n = 60)
  plain <- as.numeric(hawkes_loglik(m, p))
  flat <- function(n) matrix(m$mu, ncol = 1)
  expect_equal(as.numeric(hawkes_loglik(m, p, baseline = flat)), plain, tolerance = 1e-13)
  expect_equal(as.numeric(hawkes_loglik(m, p, baseline = matrix(m$mu, 2, 61))), plain,
               tolerance = 1e-13)
  # A baseline that doubles from row 31 on equals the plain-R recursion with it.
  step <- function(n, at) matrix(m$mu * (1 + (n >= at)), ncol = 1)
  two <- hawkes_loglik(m, p, baseline = step, baseline_args = list(at = 31), infer = TRUE)
  path <- attr(two, "lambda")[, 1] - rowSums(attr(two, "lambda_component")[, 1:2])
  expect_equal(path[c(30, 31, 61)], c(0.5, 1, 1))
  expect_equal(as.numeric(hawkes_loglik(m, p, impact = matrix(0, 4, 61))), plain)
  # The impact score of the cell (1, 1) at an event of component 1 is the
  # derivative in that event's own jump.
  row <- which(p$type == 1)[3] + 1
  bumped <- function(h) {
    x <- matrix(0, 4, 61)
    x[1, row] <- h
    as.numeric(hawkes_loglik(m, p, impact = x))
  }
  s <- attr(hawkes_loglik(m, p, impact = matrix(0, 4, 61), score = TRUE), "impact_score")
  expect_equal(s[1, row], (bumped(1e-6) - bumped(-1e-6)) / 2e-6, tolerance = 1e-6)
  # An impact function returning zeros changes nothing; one adding to
  # alpha equals the model with the larger alpha.
  zero <- function(lambda_component_n) 0 * lambda_component_n
  expect_equal(as.numeric(hawkes_loglik(m, p, impact = zero)), plain)
  more <- function(extra) matrix(extra, 2, 2)
  m2 <- m
  m2$alpha <- m$alpha + 0.1
  expect_equal(as.numeric(hawkes_loglik(m, p, impact = more, impact_args = list(extra = 0.1))),
               as.numeric(hawkes_loglik(m2, p)), tolerance = 1e-13)
  # The impact function of hsim(), function(lambda_component_n, event), works
  # here too; jumping only the triggered column it equals a larger alpha.
  own <- function(lambda_component_n, event) {
    x <- 0 * lambda_component_n
    x[, event] <- 0.1
    x
  }
  expect_equal(as.numeric(hawkes_loglik(m, p, impact = own)), as.numeric(hawkes_loglik(m2, p)),
               tolerance = 1e-13)
  bad <- function() matrix(NaN, 2, 2)
  expect_identical(attr(hawkes_loglik(m, p, impact = bad), "nonfinite_impact"), TRUE)
})

test_that("a fit recovers the parameters within three standard errors", {
  truth <- fit_truth()
  set.seed(26)
  p <- hsim(truth, n = 5000)
  start <- hawkes(mu = c(0.3, 0.3), alpha = matrix(0.2, 2, 2), beta = matrix(2, 2, 2))
  fit <- hawkes_fit(start, p)
  est <- coef(fit)
  se <- sqrt(diag(vcov(fit)))
  true <- vortelle:::model_parameters(truth)
  expect_identical(names(est), names(true))
  expect_true(all(abs(est - true) < 3 * se), info = paste(round((est - true) / se, 2), collapse = " "))
  expect_equal(as.numeric(logLik(fit)), as.numeric(hawkes_loglik(fit$model, p)))
  expect_equal(AIC(fit), -2 * fit$loglik + 2 * 10)
  expect_equal(BIC(fit), -2 * fit$loglik + log(5000) * 10)
  expect_identical(nobs(fit), 5000L)
  expect_output(print(summary(fit)), "Std. Error", fixed = TRUE)
  expect_output(print(fit), "5000 events", fixed = TRUE)
  r <- residuals(fit, type = "pooled")
  expect_length(r, 5000)
  expect_gt(stats::ks.test(as.numeric(r), "pexp")$p.value, 0.001)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_true(all(plot(fit) > 0.001))
})

test_that("fixed parameters stay at their values", {
  truth <- fit_truth()
  set.seed(27)
  p <- hsim(truth, n = 500)
  fit <- hawkes_fit(truth, p, fixed = c("beta", "alpha[2,1]"))
  expect_identical(coef(fit)[c(4, 7:10)], vortelle:::model_parameters(truth)[c(4, 7:10)])
  expect_identical(dim(vcov(fit)), c(5L, 5L))
  expect_identical(attr(logLik(fit), "df"), 5L)
  expect_output(print(summary(fit)), "Fixed:", fixed = TRUE)
})

test_that("a parameter map is fitted through the gradient in theta", {
  truth <- fit_truth()
  set.seed(28)
  p <- hsim(truth, n = 800)
  # theta = the free parameters of the model itself: the same fit as without a map.
  map <- function(theta) {
    hawkes(mu = theta[1:2], alpha = matrix(theta[3:6], 2), beta = truth$beta)
  }
  start <- c(m1 = 0.3, m2 = 0.3, a11 = 0.2, a21 = 0.2, a12 = 0.2, a22 = 0.2)
  direct <- hawkes_fit(map(start), p, fixed = "beta")
  mapped <- hawkes_fit(map, p, theta = start, lower = 1e-4)
  expect_equal(unname(coef(mapped)), unname(coef(direct)[1:6]), tolerance = 1e-4)
  expect_equal(unname(vcov(mapped)), unname(vcov(direct)), tolerance = 1e-3)
  expect_equal(mapped$model$alpha, direct$model$alpha, tolerance = 1e-4)
  # A smaller map: a common decay on the log scale and a shared cross jump.
  small <- function(theta) {
    hawkes(mu = truth$mu, alpha = matrix(c(0.5, theta[["cross"]], theta[["cross"]], 0.6), 2),
           beta = exp(theta[["log_beta"]]))
  }
  fit <- hawkes_fit(small, p, theta = c(cross = 0.1, log_beta = 0), fixed = "log_beta")
  expect_identical(coef(fit)[["log_beta"]], 0)
  profile <- function(x) as.numeric(hawkes_loglik(small(c(cross = x, log_beta = 0)), p))
  best <- stats::optimize(profile, c(0, 1), maximum = TRUE, tol = 1e-8)$maximum
  expect_equal(coef(fit)[["cross"]], best, tolerance = 1e-4)
  expect_identical(attr(logLik(fit), "df"), 1L)
})

test_that("bad data and fit requests give clear errors", {
  m <- rapi_model()
  rapi_expect_errors(list(
    rapi_case(hawkes_loglik(m, "a", 1), "event times must be numeric, POSIXct or difftime"),
    rapi_case(hawkes_loglik(m, c(1, 2)), "event types are needed for a model with 2 components"),
    rapi_case(hawkes_loglik(m, c(1, 2), 1), "there are 1 event types for 2 event times"),
    rapi_case(hawkes_loglik(m, c(1, 2), c(1, 1), 1), "there are 1 marks for 2 event times"),
    rapi_case(hawkes_loglik(m, c(-1, 2), c(1, 1)), "event times must be nonnegative"),
    rapi_case(hawkes_loglik(m, c(2, 1), c(1, 1)), "event times must be sorted in increasing order"),
    rapi_case(hawkes_loglik(m, c(1, Inf), c(1, 1)), "event times must be finite"),
    rapi_case(hawkes_loglik(m, c(1, 2), c(1, 3)), "event types must be component numbers in 1..2"),
    rapi_case(hawkes_loglik(m, c(1, 2), c(1, 1.5)), "event types must be component numbers in 1..2"),
    rapi_case(hawkes_loglik(m, c(1, 2, 3), factor(c("a", "b", "c"))),
              "event types have 3 levels but the model has 2 components"),
    rapi_case(hawkes_loglik(m, c(1, 2), c(1, 2), c(1, NA)), "marks must be finite"),
    rapi_case(hawkes_loglik(m, data.frame(t = 1, type = 1)), "event data need column 'time'"),
    rapi_case(hawkes_loglik(m, list(data.frame(time = 1, type = 3))),
              "sequence 1: event types must be component numbers in 1..2"),
    rapi_case(hawkes_loglik(m, list(data.frame(time = 1, type = 1)), type = 1),
              "'type' and 'mark' go inside each sequence"),
    rapi_case(hawkes_loglik(hawkes(1, 1, 1), hsim(m, n = 2)),
              "the path has 2 components but the model 1"),
    rapi_case(hawkes_loglik(m, 1, 1, score = NA), "'score' must be TRUE or FALSE"),
    rapi_case(hawkes_loglik(m, 1, 1, score = TRUE, baseline = function(n) 1),
              "the score is not available with an observed baseline"),
    rapi_case(hawkes_loglik(m, 1, 1, score = TRUE, impact = function() 1),
              "the score is not available with an impact function"),
    rapi_case(hawkes_loglik(m, 1, 1, baseline = "x"), "'baseline' must be a function or a numeric matrix"),
    rapi_case(hawkes_loglik(m, 1, 1, baseline = matrix(1, 3, 2)),
              "the baseline path must have 2 rows (one per component)"),
    rapi_case(hawkes_loglik(m, 1, 1, baseline = matrix(1, 2, 3)),
              "the baseline path must have 2 columns (the start and one per event)"),
    rapi_case(hawkes_loglik(m, 1, 1, baseline = matrix(-1, 2, 2)),
              "the baseline path must be finite and nonnegative"),
    rapi_case(hawkes_loglik(m, 1, 1, baseline = function(n) 1),
              "'baseline' must return a plain numeric 2 x 1 matrix for every observation"),
    rapi_case(hawkes_loglik(m, 1, 1, baseline = function(n) matrix(-1, 2, 1)),
              "'baseline' returned a baseline that is negative, NA or not finite"),
    rapi_case(hawkes_loglik(m, 1, 1, impact = matrix(0, 4, 3)),
              "a precomputed impact must be a 4 x 2 matrix (cells by rows, row 1 the start)"),
    rapi_case(hawkes_loglik(m, 1, 1, impact = function() 1),
              "'impact' must return a plain numeric 2 x 2 matrix (one row per component, one column per kernel column)"),
    rapi_case(hawkes_loglik(m, 1, 1, impact_args = list(1)), "'impact_args' must be a named list"),
    rapi_case(hawkes_fit(m, c(1, 2), c(1, 2), fixed = "gamma"), "unknown parameter in 'fixed': gamma"),
    rapi_case(hawkes_fit(m, c(1, 2), c(1, 2), fixed = c("mu", "alpha", "beta")),
              "every parameter is fixed; nothing to fit"),
    rapi_case(hawkes_fit(m, c(1, 2), c(1, 2), lower = 0), "'lower' must be a named numeric vector"),
    rapi_case(hawkes_fit(m, c(1, 2), c(1, 2), lower = c(mu = 2), upper = c(mu = 1)),
              "each lower bound must be below its upper bound"),
    rapi_case(hawkes_fit(m, c(1, 2), c(1, 2), theta = 1), "'theta' is for a parameter map"),
    rapi_case(hawkes_fit(m, c(1, 2), c(1, 2), cl = 1), "'cl' must be a cluster made by the parallel package"),
    rapi_case(hawkes_fit(function(theta) m, c(1, 2), c(1, 2)),
              "'theta' must be a vector of finite start values for the parameters of the map"),
    rapi_case(hawkes_fit(function(theta) m, c(1, 2), c(1, 2), theta = 1),
              "'theta' must have distinct names"),
    rapi_case(hawkes_fit(function(theta) 1, c(1, 2), c(1, 2), theta = c(a = 1)),
              "the parameter map must return a model from hawkes() or a list with at least 'mu', 'alpha' and 'beta'"),
    rapi_case(hawkes_fit(function(theta) m, c(1, 2), c(1, 2), theta = c(a = 1), lower = 1:2),
              "unnamed 'lower' must have one value or one per parameter"),
    rapi_case(hawkes_fit(function(theta) hawkes(c(0, 0), diag(2), 1), c(1, 2), c(1, 2),
                         theta = c(a = 1)),
              "the log-likelihood is not finite at the start values")
  ))
})
