# Standard errors, verdicts and the methods of a fit.

inference_truth <- function() {
  hawkes(mu = c(0.4, 0.25), alpha = matrix(c(0.5, 0.2, 0.3, 0.6), 2), beta = 1.5)
}

inference_path <- function(seed = 2, horizon = 500) {
  set.seed(seed)
  hsim(inference_truth(), horizon = horizon)
}

# The inverse observed information over the parameters `keep`: numDeriv's
# Jacobian of the exact score, taken on parameters scaled to 1 so that its
# steps suit every time unit, then symmetrised.
reference_vcov <- function(score, par, keep = rep(TRUE, length(par))) {
  size <- ifelse(par == 0, 1, abs(par))
  J <- numDeriv::jacobian(function(u) score(u * size) * size, par / size)
  H <- (J + t(J)) / 2 / outer(size, size)
  solve(-H[keep, keep, drop = FALSE])
}

model_score <- function(fit, ...) {
  function(par) {
    s <- attr(hawkes_loglik(vortelle:::set_model_parameters(fit$model, par), ..., score = TRUE),
              "score")
    c(s$mu, s$alpha, s$beta, if (!is.null(fit$model$eta)) s$eta)
  }
}

test_that("standard errors are the inverse observed information at the estimate", {
  p <- inference_path()
  fit2 <- hawkes_fit(inference_truth(), p, end = 500)
  set.seed(3)
  one <- hsim(hawkes(mu = 0.5, alpha = 0.8, beta = 2), horizon = 300)
  fit1 <- hawkes_fit(hawkes(mu = 0.5, alpha = 0.8, beta = 2), one$time, end = 320)
  marks <- 1 + stats::rexp(length(p$time))
  marked <- hawkes(mu = c(0.4, 0.25), alpha = matrix(c(0.5, 0.2, 0.3, 0.6), 2), beta = 1.5,
                   eta = matrix(0.05, 2, 2))
  fit_mark <- hawkes_fit(marked, p$time, p$type, marks, end = 500, fixed = "beta")
  # A symmetric map: one baseline, self and cross jumps, a decay on the log scale.
  sym <- function(theta) {
    hawkes(mu = rep(theta[["mu"]], 2),
           alpha = matrix(theta[c("self", "cross", "cross", "self")], 2),
           beta = exp(theta[["log_beta"]]))
  }
  fit_map <- hawkes_fit(sym, p, theta = c(mu = 0.3, self = 0.5, cross = 0.2, log_beta = 0.4),
                        end = 500)
  cases <- list(
    list(fit2, model_score(fit2, p, end = 500)),
    list(fit1, model_score(fit1, one$time, end = 320)),
    list(fit_mark, function(par) {
      full <- coef(fit_mark)
      full[fit_mark$free] <- par
      model_score(fit_mark, p$time, p$type, marks, end = 500)(full)[fit_mark$free]
    }),
    list(fit_map, function(theta) as.numeric(hawkes_gradient(theta, sym, p, end = 500))))
  for (case in cases) {
    fit <- case[[1]]
    expect_identical(fit$convergence, 0L)
    want <- reference_vcov(case[[2]], coef(fit)[fit$free])
    expect_equal(unname(vcov(fit)), unname(want), tolerance = 1e-4)
  }
  # The example that showed the fault: the last Newton Hessian gave 0.962.
  expect_equal(sqrt(vcov(fit2)[["beta[2,1]", "beta[2,1]"]]), 1.2044, tolerance = 1e-4)
})

test_that("standard errors follow the time unit and absolute times", {
  p <- inference_path()
  truth <- inference_truth()
  base <- hawkes_fit(truth, p, end = 500)
  se <- sqrt(diag(vcov(base)))
  for (s in c(1e-9, 1e-4, 1e9)) {
    scaled <- hawkes_fit(hawkes(mu = truth$mu / s, alpha = truth$alpha / s, beta = truth$beta / s),
                         p$time * s, p$type, end = 500 * s)
    expect_equal(coef(scaled) * s, coef(base), tolerance = 1e-5)
    expect_equal(sqrt(diag(vcov(scaled))) * s, se, tolerance = 1e-4)
  }
  shifted <- hawkes_fit(truth, p$time + 1e9, p$type, start = 1e9, end = 1e9 + 500)
  expect_equal(sqrt(diag(vcov(shifted))), se, tolerance = 1e-4)
})

test_that("a jump on its bound takes away only its own and its decay's standard errors", {
  truth <- hawkes(mu = c(0.4, 0.3), alpha = matrix(c(0.5, 0, 0.3, 0.4), 2), beta = 1.5)
  set.seed(2)
  p <- hsim(truth, horizon = 400)
  expect_warning(fit <- hawkes_fit(truth, p, end = 400),
                 paste("no standard errors for alpha[2,1] (on a bound) and beta[2,1] (the",
                       "observed information is singular along it)"), fixed = TRUE)
  expect_identical(coef(fit)[["alpha[2,1]"]], 0)
  V <- vcov(fit)
  out <- c("alpha[2,1]", "beta[2,1]")
  expect_true(all(is.na(V[out, ])) && all(is.na(V[, out])))
  keep <- !names(coef(fit)) %in% out
  want <- reference_vcov(model_score(fit, p, end = 400), coef(fit), keep)
  expect_equal(unname(V[keep, keep]), unname(want), tolerance = 1e-4)
  # The spectral radius holds the jump on its bound as known; its decay does
  # not enter the radius while the jump is 0.
  radius <- function(par) {
    full <- coef(fit)
    full[keep] <- par
    branching(vortelle:::set_model_parameters(fit$model, full))$radius
  }
  g <- numDeriv::grad(radius, coef(fit)[keep])
  b <- branching(fit)
  expect_equal(b$radius_se, sqrt(drop(g %*% want %*% g)), tolerance = 1e-5)
  expect_true(is.finite(b$se[1, 1]) && is.na(summary(fit)$coefficients["beta[2,1]", 2]))
})

test_that("a best start that ran off along tied times is not called converged", {
  set.seed(1)
  p <- hsim(hawkes(c(0.5, 0.5), matrix(c(0.8, 0.2, 0.2, 0.8), 2), 2), horizon = 2000)
  expect_warning(fit <- hawkes_fit(floor(p$time), K = 2, type = p$type, end = 2000, starts = 5),
                 "tied event times and the likelihood is unbounded", fixed = TRUE)
  expect_identical(fit$convergence, 1L)
  expect_match(fit$reason, "the likelihood is unbounded along tied event times", fixed = TRUE)
  expect_false(any(fit$starts$converged))
  expect_output(print(fit), "DID NOT CONVERGE", fixed = TRUE)
})

test_that("the Newton gain is judged within the bounds", {
  # Just above a lower bound, a free step would carry the second parameter
  # far below it and promise a gain of 0.33 that the bound forbids.
  H <- -matrix(c(1, 0.9, 0.9, 1), 2)
  step <- vortelle:::newton_step(c(1, 1e-8), c(0, -0.5), H, c(-Inf, 0), c(Inf, Inf), c(1, 1))
  expect_lt(step$gain, 1e-7)
  expect_equal(1e-8 + step$delta[2], 0)
  # A map fitted with a decay bound that holds: the same optimum as with the
  # decay fixed at the bound, and both converged.
  sym <- function(theta) {
    hawkes(mu = rep(theta[["mu"]], 2), alpha = matrix(theta[c("self", "cross", "cross", "self")], 2),
           beta = exp(theta[["log_beta"]]))
  }
  set.seed(1)
  p <- hsim(hawkes(mu = c(0.5, 0.2), alpha = matrix(c(0.3, 0.1, 0.4, 0.2), 2), beta = 1.5),
            n = 1000)
  start <- c(mu = 0.3, self = 0.3, cross = 0.2, log_beta = 0)
  expect_warning(bounded <- hawkes_fit(sym, p, theta = start, lower = c(mu = 1e-6, self = 0,
                                                                         cross = 0, log_beta = 0)),
                 "no standard errors for log_beta (on a bound)", fixed = TRUE)
  fixed <- hawkes_fit(sym, p, theta = start, fixed = "log_beta")
  expect_identical(c(bounded$convergence, fixed$convergence), c(0L, 0L))
  expect_equal(bounded$loglik, fixed$loglik, tolerance = 1e-10)
  expect_equal(coef(bounded), coef(fixed), tolerance = 1e-5)
})

test_that("a step within the bounds never promises a loss, and a loss is no optimum", {
  # Parameters carried to their bounds one round after another: the step of
  # that corner would lose 0.23 in the quadratic model of the log-likelihood.
  H <- matrix(c(-3.149, 3.853, 3.528, 2.13, 3.853, -9.18, -3.212, -0.603, 3.528, -3.212,
                -7.31, -3.651, 2.13, -0.603, -3.651, -2.553), 4)
  par <- c(1.159, 0.15, 0.218, 0.054)
  score <- c(-0.38, -3.938, 3.323, -3.023)
  step <- vortelle:::newton_step(par, score, H, rep(0, 4), rep(Inf, 4), rep(1, 4))
  expect_gt(step$gain, 0)
  expect_true(all(par + step$delta >= 0))
  expect_equal(step$gain, sum(score * step$delta) + sum(step$delta * (H %*% step$delta)) / 2)
  # A point whose best step within the bounds loses is not called converged.
  problem <- list(names = paste0("p", 1:4))
  losing <- list(delta = numeric(4), gain = -0.23, flat = 0, held = rep(FALSE, 4))
  v <- vortelle:::verdict(problem, par, list(loglik = -1, score = score), H, losing, "")
  expect_identical(v$convergence, 1L)
})

test_that("a step along a flat direction that overshoots a bound does not hide a large score", {
  # Where a row of a network fit stopped: the information is nearly singular,
  # the Newton step along the flat direction carries three amplitudes below
  # 0, and carrying them to 0 would lose.  The fourth parameter, inside its
  # bounds, still has a score of 10: this is no optimum.
  par <- c(0.4282, 0.1763, 0.2267, 0.08286, 1.717, 3.54, 2.252)
  score <- c(0.2113, 2.424, -0.0006669, 10.14, -0.4116, 0.6235, -0.5226)
  H <- matrix(c(-3915, -1016, -341.7, -829.9, 114.1, 24.31, 32.16, -1016, -896.7, -123.3,
                -295.1, 67.47, 8.789, 11.23, -341.7, -123.3, -222.1, -110.8, 12.56, 12.31, 3.745,
                -829.9, -295.1, -110.8, -593, 30.57, 7.521, 9.503, 114.1, 67.47, 12.56, 30.57,
                -7.77, -0.9201, -1.23, 24.31, 8.789, 12.31, 7.521, -0.9201, -1.032, -0.2762,
                32.16, 11.23, 3.745, 9.503, -1.23, -0.2762, -0.3009), 7)
  lower <- c(0, 0, 0, 0, 1e-11, 1e-11, 1e-11)
  typical <- c(0.4, 0.3, 0.2, 0.2, 2.5, 2.5, 2.5)
  step <- vortelle:::newton_step(par, score, H, lower, rep(Inf, 7), typical)
  # nothing sits on a bound, so nothing is held
  expect_false(any(step$held))
  expect_true(all(par + step$delta >= lower))
  expect_equal(step$gain, sum(score * step$delta) + sum(step$delta * (H %*% step$delta)) / 2)
  expect_gt(step$gain, 0.1)
  problem <- list(names = paste0("p", 1:7))
  v <- vortelle:::verdict(problem, par, list(loglik = -1, score = score), H, step, "")
  expect_identical(v$convergence, 1L)
  expect_equal(v$largest_score, c(p4 = 10.14))
})

test_that("an information that cannot be had leaves a fit without standard errors", {
  info <- diag(3)
  info[1, 2] <- info[2, 1] <- NaN
  expect_warning(v <- vortelle:::covariance(info, c("a", "b", "c"), c(1, 1, 0), rep(0, 3),
                                            rep(Inf, 3)),
                 "the score could not be differenced at the estimate", fixed = TRUE)
  expect_identical(names(v), c("vcov", "on_bound"))
  expect_identical(dim(v$vcov), c(3L, 3L))
  expect_true(all(is.na(v$vcov)))
  expect_identical(v$on_bound, c(a = FALSE, b = FALSE, c = TRUE))
})

test_that("an information of parameters on very different scales is inverted, not refused", {
  # Singular to working precision for solve() (reciprocal condition ~1e-40),
  # well conditioned once scaled to unit diagonal.
  d <- c(1e-10, 1, 1e10)
  R <- matrix(c(1, 0.5, 0.2, 0.5, 1, 0.3, 0.2, 0.3, 1), 3)
  info <- R * outer(d, d)
  v <- vortelle:::covariance(info, c("a", "b", "c"), rep(1, 3), rep(0, 3), rep(Inf, 3))
  expect_equal(v$vcov, solve(R) / outer(d, d), tolerance = 1e-10, ignore_attr = TRUE)
  # A multi-start fit to trades stamped to the half second (over half the times
  # tied) gives its verdict instead of base R's "computationally singular".
  data(trading_day, package = "vortelle")
  halves <- trading_day
  halves$time <- as.POSIXct(round(as.numeric(trading_day$time) * 2) / 2, origin = "1970-01-01")
  fit <- suppressWarnings(hawkes_fit(halves, K = 2, starts = 3))
  expect_s3_class(fit, "hawkes_fit")
  expect_identical(nrow(fit$starts), 3L)
})

test_that("only points outside the model's domain are walls; other errors stop the fit", {
  set.seed(4)
  p <- hsim(hawkes(0.5, 0.2, 1.5), horizon = 300)
  # The user's error is raised while hawkes() evaluates its arguments.
  lazy <- function(theta) {
    hawkes(mu = if (theta[["a"]] < 0.35) stop("the map refuses small jumps") else 0.5,
           alpha = theta[["a"]], beta = 1.5)
  }
  expect_error(hawkes_fit(lazy, p, theta = c(a = 0.6)), "the map refuses small jumps",
               fixed = TRUE)
  # A decay below 0 is outside the domain: the search backs off from it.
  free_decay <- function(theta) hawkes(mu = 0.5, alpha = 0.2, beta = theta[["b"]])
  fit <- hawkes_fit(free_decay, p, theta = c(b = 0.05))
  expect_identical(fit$convergence, 0L)
  m <- hawkes(0.5, 0.2, 1)
  m$mu <- -1
  cases <- list(
    list(quote(hawkes(-1, 0.2, 1)), "'mu' must be nonnegative", "vortelle_domain_error"),
    list(quote(hawkes(1, 0.2, 0)), "'beta' must be positive", "vortelle_domain_error"),
    list(quote(hawkes(1, Inf, 1)), "'alpha' must be finite", "vortelle_domain_error"),
    list(quote(hawkes_loglik(m, c(1, 2))), "Invalid native baseline intensity.",
         "vortelle_domain_error"),
    list(quote(hawkes_fit(m, c(1, 2), starts = 0)),
         "'starts' must be a single whole number of at least 1", "vortelle_error"))
  for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    expect_identical(conditionMessage(e), case[[2]])
    expect_s3_class(e, case[[3]])
  }
  expect_false(inherits(tryCatch(hawkes_fit(m, c(1, 2), starts = 0), error = identity),
                        "vortelle_domain_error"))
  expect_error(hawkes_fit(hawkes(0.5, 0.2, 1.5), p, control = list(fnscale = -1)),
               "'control' must not set 'fnscale': the fit sets it itself", fixed = TRUE)
  expect_error(hawkes_fit(hawkes(0.5, 0.2, 1.5), p, control = list(2)),
               "'control' must be a named list of optim() controls", fixed = TRUE)
})

test_that("update() refits from the fit's own inputs, and profiles use them", {
  p <- inference_path()
  truth <- inference_truth()
  fit <- hawkes_fit(truth, p, end = 500)
  again <- update(fit, fixed = "beta")
  direct <- hawkes_fit(truth, p, end = 500, fixed = "beta")
  expect_equal(coef(again), coef(direct))
  expect_equal(vcov(again), vcov(direct))
  expect_identical(deparse(again$call),
                   deparse(quote(hawkes_fit(model = truth, data = p, end = 500, fixed = "beta"))))
  expect_error(update(fit, fixd = "beta"), "not an argument of hawkes_fit(): fixd", fixed = TRUE)
  # Bounds given through a variable that the caller of confint() cannot see.
  bounded <- local({
    low <- c("alpha[1,1]" = 0.75)
    suppressWarnings(hawkes_fit(truth, p, end = 500, lower = low))
  })
  literal <- suppressWarnings(hawkes_fit(truth, p, end = 500, lower = c("alpha[1,1]" = 0.75)))
  expect_identical(coef(bounded)[["alpha[1,1]"]], 0.75)
  expect_equal(confint(bounded, "mu[1]", method = "profile"),
               confint(literal, "mu[1]", method = "profile"))
  expect_error(confint(fit, "mu[1]", method = "profile", lower = c(mu = 0.1)),
               "profile intervals use the fit's own data, bounds and controls", fixed = TRUE)
  # A fit from data-driven starts takes a start model in place of K.
  by_k <- hawkes_fit(p, K = 2, end = 500)
  expect_equal(coef(update(by_k, model = fit$model)), coef(fit), tolerance = 1e-6)
})

test_that("fitted() gives the intensity at each event, per sequence", {
  m <- hawkes(mu = c(0.4, 0.3), alpha = matrix(c(0.5, 0.1, 0.2, 0.4), 2),
              beta = matrix(c(1.5, 2, 1, 2.5), 2))
  set.seed(5)
  a <- hsim(m, n = 40)
  b <- hsim(m, n = 30)
  fit <- suppressWarnings(hawkes_fit(m, list(a, b), fixed = "beta"))
  # From the definition: the baseline plus every earlier event's kernel.
  brute <- function(model, time, type) {
    vapply(seq_along(time), function(j) {
      i <- type[j]
      earlier <- seq_len(j - 1L)
      model$mu[i] + sum(model$alpha[i, type[earlier]] *
                          exp(-model$beta[i, type[earlier]] * (time[j] - time[earlier])))
    }, 0)
  }
  expect_equal(fitted(fit), list(brute(fit$model, a$time, a$type),
                                 brute(fit$model, b$time, b$type)), tolerance = 1e-12)
  one <- suppressWarnings(hawkes_fit(m, a, fixed = "beta", end = max(a$time) + 5))
  expect_equal(fitted(one), brute(one$model, a$time, a$type), tolerance = 1e-12)
  expect_identical(coef(m), vortelle:::model_parameters(m))
  expect_error(vcov(m), "a model made by hawkes() has no covariance; fit it to data with hawkes_fit() for one", fixed = TRUE)
})

test_that("p-values below the machine precision print as such", {
  set.seed(1)
  p <- hsim(hawkes(0.5, 0.8, 2), horizon = 2400)
  poisson <- hawkes_fit(hawkes(0.5, 0.001, 2), p$time, fixed = c("alpha", "beta"))
  expect_identical(gof(poisson)$ks_p, 0)
  expect_output(print(gof(poisson)), "0.1589 < 2.2e-16", fixed = TRUE)
  expect_output(print(summary(poisson)), "mu\\[1\\] .* < 2.2e-16 \\*\\*\\*")
})

test_that("long work reports progress through progressr, and is silent otherwise", {
  skip_if_not_installed("progressr")
  p <- inference_path(horizon = 200)
  expect_silent(hawkes_fit(inference_truth(), p, starts = 3))
  # progressr reports in interactive sessions, or where the user enables it.
  old <- options(progressr.enable = TRUE)
  steps <- 0
  fit <- withCallingHandlers(hawkes_fit(inference_truth(), p, starts = 3),
                             progression = function(c) steps <<- steps + 1)
  expect_gt(steps, 3)
  seen <- 0
  withCallingHandlers(confint(fit, c("mu[1]", "mu[2]"), method = "profile"),
                      progression = function(c) seen <<- seen + 1)
  expect_gt(seen, 2)
  # Forecasts too, with the same paths as without progress.
  ticks <- 0
  sims <- withCallingHandlers(simulate(fit, nsim = 3, seed = 1, horizon = 5),
                              progression = function(c) ticks <<- ticks + 1)
  expect_gt(ticks, 3)
  options(progressr.enable = FALSE)
  expect_identical(simulate(fit, nsim = 3, seed = 1, horizon = 5), sims)
  options(old)
})

# The inverse information by central differences of the exact score in steps
# of 1e-4 of each parameter, formed afresh at `par`.
fresh_vcov <- function(score, par) {
  h <- 1e-4 * abs(par)
  H <- vapply(seq_along(par), function(j) {
    e <- replace(numeric(length(par)), j, h[j])
    (score(par + e) - score(par - e)) / (2 * h[j])
  }, par)
  solve(-(H + t(H)) / 2)
}

test_that("the search ends at the optimum, on the information there, with the same verdict", {
  set.seed(3)
  one <- hsim(hawkes(mu = 0.5, alpha = 0.8, beta = 2), n = 3000)
  p <- inference_path()
  marked <- hawkes(mu = c(0.4, 0.25), alpha = matrix(c(0.5, 0.2, 0.3, 0.6), 2), beta = 1.5,
                   eta = matrix(0.05, 2, 2))
  marks <- 1 + (seq_along(p$time) %% 3 == 0)
  cases <- list(
    list(args = list(hawkes(mu = 0.3, alpha = 0.5, beta = 1.5), one), data = list(one)),
    list(args = list(inference_truth(), p, end = 500), data = list(p, end = 500)),
    list(args = list(p, K = 2, end = 500), data = list(p, end = 500)),
    list(args = list(marked, p$time, p$type, marks, end = 500, fixed = "beta"),
         data = list(p$time, p$type, marks, end = 500)),
    # rounds of the search cut short
    list(args = list(inference_truth(), p, end = 500, control = list(maxit = 1L, factr = 1e14)),
         data = list(p, end = 500)))
  for (case in cases) {
    fit <- suppressWarnings(do.call(hawkes_fit, case$args))
    plain <- suppressWarnings(vortelle:::refit_with(fit, with_vcov = FALSE))
    expect_identical(fit$convergence, plain$convergence)
    expect_identical(fit$message, plain$message)
    expect_gte(fit$loglik, plain$loglik - 1e-10)
    if (fit$convergence != 0L) next
    # The standard errors are those of the information at the estimate (the
    # one the search ended on, reused where the estimate moved by less than
    # 1e-6 of each parameter since), and a Newton step with it would gain
    # nothing the log-likelihood can show.
    full_score <- do.call(model_score, c(list(fit), case$data))
    score <- function(par) {
      full <- coef(fit)
      full[fit$free] <- par
      full_score(full)[fit$free]
    }
    V <- fresh_vcov(score, coef(fit)[fit$free])
    expect_equal(unname(vcov(fit)), unname(V), tolerance = 1e-6)
    s <- score(coef(fit)[fit$free])
    expect_lt(drop(s %*% V %*% s) / 2, 1e-9)
  }
})
