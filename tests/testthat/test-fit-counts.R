# Fits from binned counts: the exact spectrum of the counts against
# independent computations, the Whittle fit on simulated counts, and the
# refusals of what needs a likelihood.

# Counts of a path in `bins` bins of width `bin`, one column per component.
bin_path <- function(p, bin, bins, K = 1L) {
  vapply(seq_len(K), function(k) tabulate(ceiling(p$time[p$type == k] / bin), bins),
         numeric(bins))
}

counts_fixture <- local({
  fit <- NULL
  function() {
    if (is.null(fit)) {
      set.seed(11)
      truth <- hawkes(mu = 1, alpha = 1.2, beta = 2)
      counts <- bin_path(hsim(truth, horizon = 1500), 1, 1500)
      fit <<- list(truth = truth, counts = counts,
                   fit = hawkes_fit_counts(counts, bin = 1, nsim = 40, seed = 3))
    }
    fit
  }
})

test_that("bin autocovariances match the integrated covariance density of one component", {
  # Textbook covariance density of the univariate exponential process, for
  # u != 0: Lambda beta G (2 - G) / (2 (1 - G)) exp(-beta (1 - G) |u|).
  mu <- 0.7
  a <- 0.9
  b <- 1.5
  bin <- 0.8
  G <- a / b
  rate <- mu / (1 - G)
  density <- function(u) rate * b * G * (2 - G) / (2 * (1 - G)) * exp(-b * (1 - G) * abs(u))
  brute <- vapply(0:4, function(h) {
    if (h == 0) return(rate * bin + integrate(function(u) 2 * (bin - u) * density(u), 0, bin,
                                              rel.tol = 1e-12)$value)
    integrate(function(u) (bin - abs(u - h * bin)) * density(u), (h - 1) * bin, (h + 1) * bin,
              rel.tol = 1e-12)$value
  }, 0)
  closed <- vortelle:::bin_autocovariances(hawkes(mu = mu, alpha = a, beta = b), bin, 4L)
  expect_equal(closed[1, 1, ], brute, tolerance = 1e-9)
})

test_that("the binned spectrum is the aliased Bartlett spectrum", {
  # f(nu) = (I - Phi(nu))^-1 diag(Lambda) (I - Phi(nu))^-H / (2 pi), with
  # Phi[i, j](nu) the Fourier transform of the kernel; binning multiplies it
  # by |bin sinc|^2 and folds frequencies 2 pi m / bin apart.  The white part
  # diag(Lambda) / (2 pi) folds to Lambda bin exactly; the rest is summed over
  # |m| <= 2000 (its terms fall as 1 / m^3).
  aliased <- function(model, bin, w, M = 2000) {
    K <- model$K
    rate <- vortelle:::stationary_rate(model)
    S <- diag(rate * bin, K)
    for (m in -M:M) {
      nu <- (w + 2 * pi * m) / bin
      Phi <- matrix(0i, K, K)
      for (h in seq_len(K)) for (c in model$kernel_mapping[[h]])
        Phi[, h] <- Phi[, h] + model$alpha[, c] / (model$beta[, c] + 1i * nu)
      R <- solve(diag(K) - Phi)
      f <- (R %*% diag(rate, K) %*% Conj(t(R)) - diag(rate, K)) / (2 * pi)
      window <- if (nu == 0) bin^2 else (2 * sin(nu * bin / 2) / nu)^2
      S <- S + 2 * pi / bin * f * window
    }
    S
  }
  cases <- list(
    bivariate = list(hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.6, 0.2, 0.4, 0.5), 2),
                            beta = matrix(c(1.2, 2, 0.7, 3), 2)), 0.6),
    two_exponentials = list(hawkes(mu = 1, alpha = c(0.3, 2), beta = c(0.5, 6),
                                   kernel_mapping = list(1:2)), 0.25),
    shared_decay = list(hawkes(mu = c(0.2, 0.4), alpha = matrix(c(0.5, 0, 0.3, 0.2), 2),
                               beta = 1), 2))
  w <- c(0.4, 2.1, 3)
  for (name in names(cases)) {
    model <- cases[[name]][[1]]
    bin <- cases[[name]][[2]]
    brute <- matrix(vapply(w, function(x) as.vector(aliased(model, bin, x)), complex(model$K^2)),
                    length(w), byrow = TRUE)
    expect_equal(vortelle:::bin_spectrum(model, bin, w), brute, tolerance = 1e-7, label = name)
  }
})

test_that("the Whittle score and Hessian agree with numerical derivatives", {
  skip_if_not_installed("numDeriv")
  set.seed(5)
  model <- hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.6, 0.2, 0.4, 0.5), 2),
                  beta = matrix(c(1.2, 2, 0.7, 3), 2))
  data <- vortelle:::counts_data(bin_path(hsim(model, horizon = 100), 0.5, 200, 2), 0.5)
  free <- vortelle:::free_counts_parameters(model)
  # Away from the truth, so that the mean term's score is not near 0.
  u <- log(coef(model)) + c(0.2, -0.1, rep(0, 8))
  for (zero in c(TRUE, FALSE)) {
    data$zero <- zero
    criterion <- function(v) {
      vortelle:::whittle_criterion(vortelle:::counts_model_at(model, free, v), data)
    }
    score <- function(v) {
      vortelle:::whittle_score(vortelle:::whittle_score_parts(model, free, v, data),
                               data$periodogram, 2L)
    }
    expect_equal(score(u), numDeriv::grad(criterion, u), tolerance = 1e-6, label = zero)
    H <- vortelle:::score_hessian(u, score, rep(1, 10), rep(-Inf, 10), rep(Inf, 10),
                                  central = TRUE)
    expect_equal(H, numDeriv::hessian(criterion, u), tolerance = 1e-4, label = zero)
  }
})

test_that("Whittle terms and inverses agree with a per-frequency computation; K = 3 fits", {
  # One frequency at a time with solve() and the Hermitian eigenvalues.
  plain <- function(S, I, K) {
    out <- vapply(seq_len(nrow(S)), function(j) {
      s <- matrix(S[j, ], K)
      c(sum(log(eigen(s, symmetric = TRUE, only.values = TRUE)$values)),
        Re(sum(diag(solve(s, matrix(I[j, ], K))))))
    }, numeric(2))
    list(logdet = out[1, ], trace = out[2, ])
  }
  models <- list(
    hawkes(mu = 0.5, alpha = 0.6, beta = 1.2),
    hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.6, 0.2, 0.4, 0.5), 2),
           beta = matrix(c(1.2, 2, 0.7, 3), 2)),
    hawkes(mu = c(0.4, 0.3, 0.5), alpha = matrix(c(0.5, 0.1, 0, 0.2, 0.3, 0.1, 0, 0.2, 0.4), 3),
           beta = matrix(c(1, 2, 3, 1.5, 2.5, 1, 2, 1, 3), 3)))
  for (model in models) {
    K <- model$K
    S <- vortelle:::bin_spectrum(model, 0.5, c(0.3, 1, 2.5))
    I <- S[c(2, 3, 1), , drop = FALSE] * 1.3
    expect_equal(vortelle:::whittle_terms(S, I, K), plain(S, I, K), label = K)
    inverse <- t(vapply(1:3, function(j) as.vector(solve(matrix(S[j, ], K))), complex(K * K)))
    expect_equal(vortelle:::vec_inverse(S, K), matrix(inverse, 3), label = K)
  }
  # Three components take the general path through a whole fit (cross
  # excitations held at 0 keep it small).
  set.seed(4)
  three <- hawkes(mu = c(0.4, 0.3, 0.5), alpha = diag(c(0.8, 0.5, 1)), beta = 2)
  x <- bin_path(hsim(three, horizon = 600), 1, 600, 3)
  fit <- hawkes_fit_counts(x, 1, model = three, nsim = 5, seed = 1)
  expect_identical(fit$convergence, 0L)
  expect_true(all(sqrt(diag(vcov(fit))) > 0))
})

test_that("a Whittle fit recovers the simulated truth within 3 standard errors", {
  f <- counts_fixture()
  fit <- f$fit
  expect_s3_class(fit, c("hawkes_fit_counts", "hawkes_fit"), exact = TRUE)
  expect_identical(fit$convergence, 0L)
  se <- sqrt(diag(vcov(fit)))
  expect_true(all(se > 0))
  expect_true(all(abs(coef(fit) - coef(f$truth)) < 3 * se))
  # Wald intervals and the branching ratio's standard error come from vcov.
  ci <- confint(fit, level = 0.9)
  expect_equal(unname(ci[, 2] - coef(fit)), unname(qnorm(0.95) * se))
  b <- branching(fit)
  g <- c(0, 1 / coef(fit)[[3]], -coef(fit)[[2]] / coef(fit)[[3]]^2)
  expect_equal(b$radius_se, sqrt(drop(g %*% vcov(fit) %*% g)))
  # The same counts as a ts, and a bin given as a difftime, fit the same.
  again <- hawkes_fit_counts(ts(drop(f$counts), deltat = 1), nsim = 0)
  minutes <- hawkes_fit_counts(f$counts, as.difftime(1, units = "mins"), nsim = 0)
  expect_equal(coef(again), coef(fit))
  expect_equal(coef(minutes), coef(fit))
  expect_identical(minutes$time_unit, "mins")
  expect_true(all(is.na(vcov(again))))
})

test_that("a kernel held at 0 in the start model stays 0, components take column names", {
  set.seed(8)
  truth <- hawkes(mu = c(0.6, 0.4), alpha = matrix(c(0.5, 0, 0.4, 0.3), 2), beta = 1.5)
  x <- bin_path(hsim(truth, horizon = 800), 1, 800, 2)
  colnames(x) <- c("up", "down")
  fit <- hawkes_fit_counts(x, 1, model = truth, nsim = 0)
  # alpha[2,1] and beta[2,1] are the 4th and 8th parameters.
  expect_identical(fit$free, !seq_len(10) %in% c(4, 8))
  expect_equal(fit$model$alpha[2, 1], 0)
  expect_identical(fit$model$components, c("up", "down"))
  expect_identical(names(coef(fit))[3], "alpha[up,up]")
})

test_that("simulated counts have the stationary mean and autocovariances", {
  model <- hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.6, 0.2, 0.4, 0.5), 2),
                  beta = matrix(c(1.2, 2, 0.7, 3), 2))
  set.seed(21)
  x <- vortelle:::simulate_counts(model, 0.5, 40000L)
  gamma <- vortelle:::bin_autocovariances(model, 0.5, 1L)
  centred <- sweep(x, 2, colMeans(x))
  expect_equal(colMeans(x), vortelle:::stationary_rate(model) * 0.5, tolerance = 0.03,
               ignore_attr = TRUE)
  expect_equal(crossprod(centred) / nrow(x), gamma[, , 1], tolerance = 0.05,
               ignore_attr = TRUE)
  lag1 <- crossprod(centred[-1, ], centred[-nrow(x), ]) / nrow(x)
  expect_equal(lag1, gamma[, , 2], tolerance = 0.08, ignore_attr = TRUE)
})

test_that("predict and simulate follow the stationary regime", {
  fit <- counts_fixture()$fit
  rate <- vortelle:::stationary_rate(fit$model)
  p <- predict(fit, horizon = 5, nsim = 400, seed = 1)
  expect_equal(p$expected, rate * 5)
  expect_equal(p$simulated, rate * 5, tolerance = 0.15)
  expect_true(p$lower < p$expected && p$expected < p$upper)
  expect_identical(attr(p, "from"), 1500)
  expect_true(all(is.na(predict(fit, horizon = 5, nsim = 0)$lower)))
  sims <- simulate(fit, nsim = 2, seed = 4, bins = 30)
  expect_identical(sims, simulate(fit, nsim = 2, seed = 4, bins = 30))
  expect_identical(dim(sims[[2]]), c(30L, 1L))
})

test_that("what needs a likelihood or event times is refused, classed", {
  fit <- counts_fixture()$fit
  refused <- list(logLik = function() logLik(fit), AIC = function() AIC(fit),
                  residuals = function() residuals(fit), gof = function() gof(fit),
                  fitted = function() fitted(fit), plot = function() plot(fit),
                  profile = function() confint(fit, method = "profile"),
                  decluster = function() decluster(fit),
                  forecast = function() forecast_distribution(fit, horizon = 1),
                  check = function() forecast_check(fit, origins = 10, horizon = 1))
  for (name in names(refused))
    expect_error(refused[[name]](), class = "vortelle_not_likelihood", label = name)
  expect_identical(nobs(fit), 1500L)
})

test_that("bad counts, bins and models are refused with classed errors", {
  x <- rep(c(1, 0, 2, 1), 5)
  eta_model <- hawkes(mu = 1, alpha = 0.2, beta = 1, eta = 0.1)
  shared <- hawkes(mu = c(1, 1), alpha = matrix(0.1, 2, 2), beta = 1,
                   kernel_mapping = list(1:2, 2))
  cases <- list(
    list(quote(hawkes_fit_counts(replace(x, 3, NA), 1)), "vortelle_data_error"),
    list(quote(hawkes_fit_counts(replace(x, 3, -1), 1)), "vortelle_data_error"),
    list(quote(hawkes_fit_counts(replace(x, 3, 1.5), 1)), "vortelle_data_error"),
    list(quote(hawkes_fit_counts(letters, 1)), "vortelle_data_error"),
    list(quote(hawkes_fit_counts(x[1:7], 1)), "vortelle_data_error"),
    list(quote(hawkes_fit_counts(cbind(x, 0), 1)), "vortelle_data_error"),
    list(quote(hawkes_fit_counts(x, 0)), "vortelle_argument_error"),
    list(quote(hawkes_fit_counts(x, -1)), "vortelle_argument_error"),
    list(quote(hawkes_fit_counts(x, as.difftime(-2, units = "secs"))), "vortelle_argument_error"),
    list(quote(hawkes_fit_counts(x)), "vortelle_argument_error"),
    list(quote(hawkes_fit_counts(x, 1, K = 2)), "vortelle_argument_error"),
    list(quote(hawkes_fit_counts(x, 1, nsim = 1)), "vortelle_argument_error"),
    list(quote(hawkes_fit_counts(cbind(x, x), 1, model = eta_model)), "vortelle_argument_error"),
    list(quote(hawkes_fit_counts(ts(x, deltat = 0.5), 1)), "vortelle_argument_error"),
    list(quote(hawkes_fit_counts(x, 1, model = eta_model)), "vortelle_unsupported"),
    list(quote(hawkes_fit_counts(cbind(x, x), 1, model = shared)), "vortelle_unsupported"),
    list(quote(hawkes_fit_counts(x, 1, model = hawkes(mu = 1, alpha = 2, beta = 1))),
         "vortelle_domain_error"),
    list(quote(hawkes_fit_counts(x, 1, model = hawkes(mu = 1, alpha = 0, beta = 1))),
         "vortelle_domain_error"))
  for (case in cases) expect_error(eval(case[[1]]), class = case[[2]], label = deparse(case[[1]]))
  expect_error(hawkes_fit_counts(x, 1, K = 2),
               "'K' (2) must equal the number of columns of 'counts' (1)", fixed = TRUE)
  expect_error(hawkes_fit_counts(ts(x, deltat = 0.5), 1),
               "'bin' (1) differs from the time between observations of the ts (0.5)", fixed = TRUE)
})
