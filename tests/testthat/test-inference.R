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
