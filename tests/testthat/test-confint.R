# Log-likelihood of a univariate model on [0, last event], vectorised from the
# definition: intensities as sums over all earlier events.
univariate_loglik <- function(mu, alpha, beta, t) {
  lag <- outer(t, t, "-")
  excite <- ifelse(lag > 0, exp(-beta * pmax(lag, 0)), 0)
  lambda <- mu + alpha * rowSums(excite)
  end <- max(t)
  sum(log(lambda)) - mu * end - alpha / beta * sum(1 - exp(-beta * (end - t)))
}

univariate_fit_data <- function() {
  set.seed(31)
  p <- hsim(hawkes(mu = 0.5, alpha = 0.8, beta = 2), n = 300)
  p$time
}

test_that("Wald intervals are the estimate plus and minus the normal quantile of the SE", {
  t <- univariate_fit_data()
  fit <- hawkes_fit(hawkes(mu = 0.4, alpha = 0.5, beta = 2), t, fixed = "beta")
  ci <- confint(fit, level = 0.9)
  se <- sqrt(diag(vcov(fit)))
  expect_identical(dimnames(ci), list(c("mu[1]", "alpha[1,1]"), c("5 %", "95 %")))
  expect_equal(ci[, 2], coef(fit)[1:2] + qnorm(0.95) * se)
  expect_equal(unname(confint(fit, "alpha[1,1]")[1, ]), unname(confint(fit)[2, ]))
  expect_true(all(is.na(confint(fit, 3))))
})

test_that("profile limits are where the profile log-likelihood falls by half the chi-square quantile", {
  t <- univariate_fit_data()
  fit <- hawkes_fit(hawkes(mu = 0.4, alpha = 0.5, beta = 2), t, fixed = "beta")
  ci <- confint(fit, "alpha[1,1]", method = "profile")
  target <- univariate_loglik(coef(fit)[[1]], coef(fit)[[2]], 2, t) - qchisq(0.95, 1) / 2
  profile <- function(a) optimize(function(mu) univariate_loglik(mu, a, 2, t), c(0.01, 3),
                                  maximum = TRUE, tol = 1e-10)$objective
  expect_equal(vapply(ci[1, ], profile, 0), c(target, target), tolerance = 1e-5,
               ignore_attr = TRUE)
  expect_lt(ci[1, 1], coef(fit)[[2]])
  expect_gt(ci[1, 2], coef(fit)[[2]])

  # One free parameter: the profile is the likelihood itself.  With no
  # excitation the model is a Poisson process, whose interval is known.
  pois <- hawkes_fit(hawkes(mu = 0.4, alpha = 0, beta = 1), t, fixed = c("alpha", "beta"))
  ci <- confint(pois, method = "profile")
  n <- length(t)
  end <- max(t)
  ll <- function(mu) n * log(mu) - mu * end
  expect_equal(ll(ci[1, ]) - ll(n / end), c(-1, -1) * qchisq(0.95, 1) / 2, tolerance = 1e-5,
               ignore_attr = TRUE)
  expect_error(confint(fit, "beta[1,1]", method = "profile"),
               "no profile for fixed parameter: beta[1,1]", fixed = TRUE)
  expect_error(confint(fit, "gamma"),
               "'parm' must name coefficients of the fit (or give their positions)", fixed = TRUE)
})

test_that("profiles through a parameter map match those of the same model fitted directly", {
  t <- univariate_fit_data()
  direct <- hawkes_fit(hawkes(mu = 0.4, alpha = 0.5, beta = 2), t, fixed = "beta")
  map <- function(theta) hawkes(mu = theta[["mu"]], alpha = theta[["alpha"]], beta = 2)
  # The map's start values are passed under the fitting function's own name for them.
  start_arg <- if ("theta" %in% names(formals(hawkes_fit))) "theta" else "start"
  args <- list(map, t, c(mu = 0.4, alpha = 0.5), lower = c(mu = 1e-6, alpha = 0))
  names(args)[3] <- start_arg
  mapped <- do.call(hawkes_fit, args)
  expect_equal(unname(confint(mapped, "alpha", method = "profile")),
               unname(confint(direct, "alpha[1,1]", method = "profile")), tolerance = 1e-4)
})

test_that("profiles of row-wise and refitted penalised fits match a joint profile", {
  truth <- hawkes(mu = c(0.4, 0.3), alpha = matrix(c(0.5, 0, 0.3, 0.4), 2), beta = 2)
  set.seed(8)
  p <- hsim(truth, n = 800)
  start <- hawkes(mu = c(0.5, 0.5), alpha = matrix(0.2, 2, 2), beta = 2)
  # (alpha[2,1] ends on its bound 0 without the penalty: no standard error)
  rows <- suppressWarnings(hawkes_fit(start, p, fixed = "beta", rowwise = TRUE))
  refitted <- hawkes_fit(start, p, fixed = "beta", penalty = "l1", refit = TRUE)
  expect_identical(unname(refitted$penalty$zero), truth$alpha == 0)
  # the profile at a value, from joint fits with that value held (and the
  # zero amplitudes of the penalised fit held at 0)
  joint_profile <- function(fit, name, value) {
    m <- fit$model
    held <- names(coef(fit))[!fit$free]
    par <- coef(fit)
    par[[name]] <- value
    m$alpha[] <- par[grepl("^alpha", names(par))]
    suppressWarnings(hawkes_fit(m, p, fixed = c(held, name)))$loglik
  }
  for (fit in list(rows, refitted)) {
    ci <- confint(fit, "alpha[1,2]", method = "profile")
    target <- fit$loglik - qchisq(0.95, 1) / 2
    expect_equal(vapply(ci[1, ], function(v) joint_profile(fit, "alpha[1,2]", v), 0),
                 c(target, target), tolerance = 1e-6, ignore_attr = TRUE)
  }
})

test_that("a penalised fit that was not refitted has no confidence intervals", {
  truth <- hawkes(mu = c(0.4, 0.3), alpha = matrix(c(0.5, 0, 0, 0.4), 2), beta = 2)
  set.seed(8)
  p <- hsim(truth, n = 500)
  fit <- hawkes_fit(truth, p, fixed = "beta", penalty = "l1", lambda = 5)
  for (method in c("wald", "profile"))
    expect_error(confint(fit, method = method),
                 paste("a penalised fit has no confidence intervals: its estimates are shrunk",
                       "towards 0; fit with refit = TRUE for intervals on the chosen support"),
                 fixed = TRUE, class = "vortelle_penalised_fit")
})

test_that("a profile whose refits fail inside the bracket gives no limit, with a classed warning", {
  m <- hawkes(mu = c(0.487, 0.885), alpha = matrix(c(0.172, 0.463), 2),
              beta = matrix(c(3.00, 1.27), 2), eta = matrix(c(0.0183, 0.0445), 2),
              kernel_mapping = list(1L, 1L))
  set.seed(118)
  p <- hsim(m, horizon = 63.3, mark = function() 0.5 + stats::rexp(1))
  df <- as.data.frame(p)[c("time", "type", "mark")]
  fit <- suppressWarnings(hawkes_fit(m, df, end = 63.3))
  seen <- list()
  ci <- withCallingHandlers(confint(fit, parm = "mu[1]", method = "profile"),
                            warning = function(w) {
                              seen[[length(seen) + 1L]] <<- w
                              invokeRestart("muffleWarning")
                            })
  expect_true(length(seen) > 0)
  for (w in seen) expect_s3_class(w, "vortelle_warning")
  expect_true(is.na(ci[1, 2]))
})
