# Fits that end at an optimum or say why not; start values from the data.

row_decay_map <- function(theta) {
  hawkes(mu = theta[c("m1", "m2")], alpha = matrix(theta[c("a11", "a21", "a12", "a22")], 2),
         beta = matrix(theta[c("b1", "b2")], 2, 2))
}
# From this start the search once stopped far from the optimum and reported
# convergence (log-likelihood -15204.82 against -14302.04).
row_decay_theta <- c(m1 = 0.3, m2 = 0.3, a11 = 0.05, a21 = 0.05, a12 = 0.05, a22 = 0.05, b1 = 5,
                     b2 = 5)

test_that("a map fit with a decay bounded near zero reaches the optimum", {
  truth <- row_decay_map(c(m1 = 0.4, m2 = 0.25, a11 = 0.5, a21 = 0.2, a12 = 0.3, a22 = 0.6,
                           b1 = 1.5, b2 = 2.5))
  set.seed(5)
  p <- hsim(truth, n = 1e4)
  lower <- c(m1 = 1e-6, m2 = 1e-6, a11 = 0, a21 = 0, a12 = 0, a22 = 0, b1 = 1e-8, b2 = 1e-8)
  near <- hawkes_fit(row_decay_map, p, theta = row_decay_theta, lower = lower)
  lower[c("b1", "b2")] <- 1e-3
  away <- hawkes_fit(row_decay_map, p, theta = row_decay_theta, lower = lower)
  expect_identical(near$convergence, 0L)
  expect_equal(near$loglik, -14302.04, tolerance = 1e-7)
  expect_equal(near$loglik, away$loglik, tolerance = 1e-9)
  expect_equal(coef(near), coef(away), tolerance = 1e-4)
  # the score at the estimate is small on the scale of the standard errors
  expect_lt(max(abs(near$score * sqrt(diag(vcov(near))))), 1e-2)
})

test_that("evaluation failures stop the fit unless they are outside the model's domain", {
  truth <- hawkes(mu = 0.5, alpha = 0.5, beta = 1.5)
  set.seed(6)
  p <- hsim(truth, n = 300)
  # a map that fails on part of its domain: its error ends the fit
  partial <- function(theta) {
    if (theta[["a"]] > 0.3) stop("no model for a > 0.3")
    hawkes(mu = 0.5, alpha = theta[["a"]], beta = 1.5)
  }
  expect_error(hawkes_fit(partial, p, theta = c(a = 0.1), lower = c(a = 0)), "no model for a > 0.3",
               fixed = TRUE)
  # a map whose hawkes() call rejects the point (a negative decay) only backs
  # the search off
  free_decay <- function(theta) hawkes(mu = 0.5, alpha = 0.5, beta = theta[["b"]])
  fit <- hawkes_fit(free_decay, p, theta = c(b = 1))
  expect_identical(fit$convergence, 0L)
  cl <- parallel::makePSOCKcluster(2L)
  # closing the sockets ends the surviving worker too
  on.exit(for (node in cl) try(close(node$con), silent = TRUE), add = TRUE)
  parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())
  dying <- function(theta) {
    calls <- getOption("vortelle.test.calls", 0) + 1
    options(vortelle.test.calls = calls)
    if (calls > 3) tools::pskill(Sys.getpid(), tools::SIGKILL)
    vortelle::hawkes(mu = 0.5, alpha = theta[["a"]], beta = 1.5)
  }
  expect_error(hawkes_fit(dying, list(p, p), theta = c(a = 0.2), lower = c(a = 0), cl = cl))
})

test_that("standard errors that cannot be had leave the fit and say so", {
  truth <- hawkes(mu = c(0.5, 0.2), alpha = matrix(c(0.3, 0.1, 0.2, 0.2), 2), beta = 1.5)
  set.seed(7)
  one <- hsim(hawkes(mu = 0.5, alpha = 0.3, beta = 1.5), n = 400)
  # No events of component 2: its baseline and the jump into it end on their
  # bounds; its decay and the kernels of its events are not identified; the
  # rest keep their SEs.
  expect_warning(fit <- hawkes_fit(truth, one$time, rep(1, 400)),
                 paste("no standard errors for mu[2], alpha[2,1] (on a bound) and alpha[1,2],",
                       "alpha[2,2], beta[2,1], beta[1,2], beta[2,2] (the observed information",
                       "is singular along them)"), fixed = TRUE)
  expect_equal(coef(fit)[["mu[2]"]], 0)
  expect_true(all(is.na(vcov(fit)["mu[2]", ])))
  expect_true(all(is.finite(sqrt(diag(vcov(fit)))[c("mu[1]", "alpha[1,1]", "beta[1,1]")])))
  # 500 events in microseconds: baselines far below the old difference steps
  set.seed(8)
  p <- hsim(hawkes(mu = 0.5, alpha = 0.4, beta = 2), n = 500)
  seconds <- hawkes_fit(hawkes(mu = 0.4, alpha = 0.3, beta = 1), p)
  micro <- hawkes_fit(hawkes(mu = 0.4e-6, alpha = 0.3e-6, beta = 1e-6), p$time * 1e6)
  scale <- c(1e-6, 1e-6, 1e-6)
  expect_equal(coef(micro), coef(seconds) * scale, tolerance = 1e-5, ignore_attr = TRUE)
  expect_equal(sqrt(diag(vcov(micro))), sqrt(diag(vcov(seconds))) * scale, tolerance = 1e-3,
               ignore_attr = TRUE)
})

test_that("data that cannot be fitted say why", {
  m <- hawkes(mu = 0.5, alpha = 0.3, beta = 1)
  expect_error(hawkes_fit(m, numeric(0), end = 10), "there are no events to fit", fixed = TRUE)
  expect_error(hawkes_fit(m, list(numeric(0), numeric(0))), "there are no events to fit",
               fixed = TRUE)
  expect_warning(hawkes_fit(m, c(1, 3, 3, 3, 3)),
                 "the data have 3 tied event times and the likelihood is unbounded", fixed = TRUE)
})

test_that("a single parameter's bound wins over its block's in either order", {
  par <- vortelle:::model_parameters(hawkes(mu = c(1, 1), alpha = matrix(0.2, 2, 2), beta = 1))
  for (lower in list(c("alpha[1,1]" = 1.2, alpha = 0.1), c(alpha = 0.1, "alpha[1,1]" = 1.2))) {
    b <- vortelle:::parameter_bounds(par, lower, NULL)
    expect_identical(b$lower[3:6], c(1.2, 0.1, 0.1, 0.1))
  }
  theta <- c(a = 1, "b[1]" = 1, "b[2]" = 1)
  for (upper in list(c("b[2]" = 5, b = 3), c(b = 3, "b[2]" = 5)))
    expect_identical(vortelle:::theta_bounds(theta, NULL, upper)$upper, c(Inf, 3, 5))
})

test_that("a map may return a list that hawkes() accepts", {
  as_list <- function(theta) list(mu = c(0.5, 0.3), alpha = matrix(theta[["a"]], 2, 2), beta = 1.5)
  as_model <- function(theta) do.call(hawkes, as_list(theta))
  set.seed(9)
  p <- hsim(as_model(c(a = 0.2)), n = 200)
  expect_identical(hawkes_gradient(c(a = 0.2), as_list, p), hawkes_gradient(c(a = 0.2), as_model, p))
})

test_that("print and summary show convergence, and a failed fit says so first", {
  m <- hawkes(mu = 0.5, alpha = 0.3, beta = 1)
  set.seed(10)
  fit <- hawkes_fit(m, hsim(m, n = 300))
  expect_output(print(fit), "convergence: yes; largest score component", fixed = TRUE)
  expect_output(print(summary(fit)), "largest score component", fixed = TRUE)
  fit$convergence <- 1L
  fit$message <- "NEW_X"
  fit$reason <- "a Newton step would still gain 0.5 in log-likelihood"
  out <- capture.output(print(fit))
  expect_match(out, "^convergence: no \\(a Newton step would still gain 0.5 in log-likelihood\\);",
               all = FALSE)
  expect_false(any(grepl("NEW_X", out, fixed = TRUE)))
  expect_identical(out[1], "Hawkes process fit that DID NOT CONVERGE (estimates are not an optimum)")
  expect_identical(capture.output(print(summary(fit)))[1], out[1])
})

test_that("a fit from the number of components alone recovers the truth", {
  truth <- hawkes(mu = c(0.4, 0.25), alpha = matrix(c(0.5, 0.2, 0.3, 0.6), 2),
                  beta = matrix(c(1.5, 1.5, 2.5, 2.5), 2))
  set.seed(11)
  p <- hsim(truth, n = 5000)
  fit <- hawkes_fit(p, K = 2)
  expect_identical(fit$convergence, 0L)
  est <- coef(fit)
  se <- sqrt(diag(vcov(fit)))
  true <- vortelle:::model_parameters(truth)
  expect_true(all(abs(est - true) < 3 * se), info = paste(round((est - true) / se, 2), collapse = " "))
  expect_identical(hawkes_fit(data = p, K = 2)$coefficients, est)
  # several starts: the best is kept and the others are reported
  seed <- .Random.seed
  multi <- hawkes_fit(p, K = 2, starts = 3)
  expect_identical(.Random.seed, seed)
  expect_identical(nrow(multi$starts), 3L)
  expect_identical(multi$loglik, max(multi$starts$loglik, na.rm = TRUE))
  expect_true(all(multi$starts$gap >= 0, na.rm = TRUE))
  expect_output(print(multi), "3 starts; the others ended", fixed = TRUE)
  rapi_expect_errors(list(
    rapi_case(hawkes_fit(truth, p, K = 2), "give either a start 'model' or the number of components 'K', not both"),
    rapi_case(hawkes_fit(data = p), "give a start 'model', a parameter map or the number of components 'K'"),
    rapi_case(hawkes_fit(p, K = 0), "'K' must be a single whole number of at least 1"),
    rapi_case(hawkes_fit(truth, p, starts = 1.5), "'starts' must be a single whole number of at least 1")
  ))
})

test_that("difference quotients of a map stay within the bounds of theta", {
  map <- function(theta) hawkes(mu = 0.5, alpha = 0.2, beta = theta[["b"]])
  seq <- vortelle:::as_sequences(c(1, 2, 4), 1)[[1]]
  # at the bound a central quotient would ask the map for a negative decay
  g <- vortelle:::sequence_gradient(seq, c(b = 1e-8), map, lower = 1e-8)
  f <- function(b) as.numeric(hawkes_loglik(map(c(b = b)), c(1, 2, 4)))
  expect_equal(as.numeric(g), (f(1e-8 + 1e-10) - f(1e-8)) / 1e-10, tolerance = 1e-4)
  # without bounds the quotient turns one-sided where the domain ends
  expect_equal(vortelle:::sequence_gradient(seq, c(b = 1e-8), map), g)
  expect_equal(hawkes_gradient(c(b = 1e-8), map, c(1, 2, 4)), g)
})

test_that("the gradient checks event data as the log-likelihood does", {
  m <- hawkes(mu = c(0.5, 0.3), alpha = matrix(0.2, 2, 2), beta = 1.5)
  map <- function(theta) m
  for (bad in list(list(c(1, 2), c(1, 1.7)), list(c(2, 1), c(1, 1)), list(list(0, 1), c(1, 2)),
                   list(c(1, 2), c(1, 3)), list(c(-1, 2), c(1, 1)))) {
    want <- tryCatch(hawkes_loglik(m, bad[[1]], bad[[2]]), error = conditionMessage)
    expect_error(hawkes_gradient(c(a = 1), map, bad[[1]], bad[[2]]), want, fixed = TRUE)
  }
})

test_that("the text help shows the formulas whole, once", {
  db <- tools::Rd_db("vortelle")
  text <- function(topic) {
    lines <- utils::capture.output(tools::Rd2txt(db[[paste0(topic, ".Rd")]], out = "",
                                                 options = list(underline_titles = FALSE)))
    gsub("\\s+", " ", paste(lines, collapse = " "))
  }
  count <- function(x, pattern) lengths(regmatches(x, gregexpr(pattern, x, fixed = TRUE)))
  network <- text("network_fits")
  expect_identical(count(network, paste("lambda_i(t) = mu_i + sum_c sum_{t_k < t, c in m(h_k)}",
                                        "(alpha_ic + eta_ic (x_k - 1)) exp(-beta_ic (t - t_k))")), 1L)
  expect_identical(count(network, "l_i = sum_{k: h_k = i} log lambda_i(t_k) - int_0^T"), 1L)
  expect_identical(count(text("hawkes_loglik"), paste("l = sum_j log lambda_{h_j}(t_j-) -",
                                                      "sum_i integral_s^T lambda_i(u) du")), 1L)
  expect_identical(count(text("hawkes_fit"), "I = minus the Hessian of the log-likelihood l,"), 1L)
})

test_that("each kind of fit has its class, and only a penalised fit answers at a penalty", {
  m <- hawkes(mu = 0.5, alpha = 0.3, beta = 1)
  set.seed(10)
  p <- hsim(m, n = 300)
  map <- function(theta) hawkes(mu = theta[["mu"]], alpha = theta[["alpha"]], beta = 1)
  fits <- list(joint = hawkes_fit(m, p, fixed = "beta"),
               map = hawkes_fit(map, p, theta = c(mu = 0.5, alpha = 0.3)),
               rowwise = hawkes_fit(m, p, fixed = "beta", rowwise = TRUE),
               penalised = hawkes_fit(m, p, fixed = "beta", penalty = "l1", lambda = 1))
  for (kind in names(fits)) {
    expect_identical(class(fits[[kind]])[1], paste0("hawkes_fit_", kind))
    expect_s3_class(fits[[kind]], "hawkes_fit")
  }
  for (kind in c("joint", "map", "rowwise"))
    expect_error(coef(fits[[kind]], lambda = 1), class = "vortelle_not_penalised")
  expect_identical(coef(fits$penalised, lambda = 1), coef(fits$penalised))
})

test_that("a fit keeps no cluster: saved, read back and updated, it runs without one", {
  m <- hawkes(mu = 0.5, alpha = 0.3, beta = 1)
  set.seed(12)
  paths <- list(hsim(m, n = 200), hsim(m, n = 200))
  cl <- parallel::makePSOCKcluster(2L)
  parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())
  fit <- hawkes_fit(m, paths, fixed = "beta", cl = cl)
  parallel::stopCluster(cl)
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file), add = TRUE)
  saveRDS(fit, file)
  saved <- readRDS(file)
  holds_cluster <- function(x) inherits(x, "cluster") ||
    is.list(x) && any(vapply(x, holds_cluster, NA))
  expect_false(holds_cluster(saved))
  # (the cluster is stopped: a refit that reached for it would fail)
  expect_equal(coef(update(saved)), coef(fit), tolerance = 1e-8)
  expect_identical(update(saved, fixed = NULL)$convergence, 0L)
})
