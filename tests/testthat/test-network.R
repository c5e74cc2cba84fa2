# Row-wise fits, the L1 penalty on the amplitudes and its path.

network_truth <- hawkes(mu = c(0.3, 0.2, 0.4),
                        alpha = matrix(c(0.5, 0.2, 0.3, 0.3, 0.6, 0.2, 0.4, 0.3, 0.2), 3),
                        beta = 2.5)
network_path <- local({
  set.seed(11)
  hsim(network_truth, n = 3000)
})
# A sparse network: component 3 excites nobody, component 2 only itself.
sparse_truth <- hawkes(mu = c(0.3, 0.2, 0.4), alpha = matrix(c(0.8, 0, 0.6, 0, 0.7, 0, 0, 0, 0), 3),
                       beta = 2)
sparse_path <- local({
  set.seed(12)
  hsim(sparse_truth, n = 4000)
})

test_that("a row-wise fit equals the joint fit", {
  joint <- hawkes_fit(network_truth, network_path)
  rows <- hawkes_fit(network_truth, network_path, rowwise = TRUE)
  expect_true(rows$rowwise)
  expect_identical(rows$convergence, 0L)
  expect_equal(rows$loglik, joint$loglik, tolerance = 1e-8)
  expect_equal(coef(rows), coef(joint), tolerance = 2e-3)
  # (finite-difference Hessians, formed by component or for all at once)
  expect_equal(sqrt(diag(vcov(rows))), sqrt(diag(vcov(joint))), tolerance = 0.1)
  # the information is block diagonal: nothing across components
  expect_equal(vcov(rows)["mu[1]", c("mu[2]", "alpha[2,1]", "beta[3,3]")], c(0, 0, 0),
               ignore_attr = TRUE)
  # with the decays held, rows are evaluated from unit states instead of the
  # whole likelihood; the answer is the same
  joint <- hawkes_fit(network_truth, network_path, fixed = "beta")
  rows <- hawkes_fit(network_truth, network_path, fixed = "beta", rowwise = TRUE)
  expect_equal(rows$loglik, joint$loglik, tolerance = 1e-9)
  expect_equal(coef(rows), coef(joint), tolerance = 1e-4)
  expect_equal(vcov(rows)[1:3, 1:3], vcov(joint)[1:3, 1:3], tolerance = 1e-3)
})

test_that("rows with marks, evaluated by the whole likelihood, equal the joint fit", {
  # Marked rows cannot use unit states; their objective is the engine's, and
  # once lost its parameter vector (found by the API fuzzer).
  m <- hawkes(mu = c(0.4, 0.5), alpha = matrix(c(0.3, 0.1, 0.2, 0.3), 2), beta = 1.5,
              eta = matrix(0.1, 2, 2))
  set.seed(113)
  p <- hsim(m, horizon = 100, mark = function() 0.5 + stats::rexp(1))
  rows <- suppressWarnings(hawkes_fit(m, p, fixed = "beta", rowwise = TRUE), classes = "vortelle_no_se")
  joint <- suppressWarnings(hawkes_fit(m, p, fixed = "beta"), classes = "vortelle_no_se")
  expect_equal(rows$loglik, joint$loglik, tolerance = 1e-8)
  expect_equal(coef(rows), coef(joint), tolerance = 1e-4)
})

test_that("a component without events has an exact row Hessian, without warnings", {
  m <- hawkes(mu = c(0, 0.8), alpha = matrix(c(1.1, 0.4, 0, 0.1), 2), beta = matrix(c(3.9, 1.1, 0.9, 1.3), 2))
  set.seed(819)
  p <- hsim(m, horizon = 100)
  expect_false(any(p$type == 1))
  rows <- suppressWarnings(hawkes_fit(m, p, fixed = "beta", rowwise = TRUE), classes = "vortelle_no_se")
  expect_identical(rows$convergence, 0L)
})

test_that("a row-wise fit reports the parameters on a bound as the joint fit does", {
  # Four amplitudes of the sparse network end on 0: no standard errors, and
  # the fit knows they sit on their bound.
  expect_warning(joint <- hawkes_fit(sparse_truth, sparse_path, fixed = "beta"), "on a bound")
  said <- character(0)
  rows <- withCallingHandlers(
    hawkes_fit(sparse_truth, sparse_path, fixed = "beta", rowwise = TRUE),
    warning = function(w) {
      said <<- c(said, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  # one warning per component with amplitudes on 0
  expect_true(length(said) >= 1L && all(grepl("^component .*on a bound", said)))
  expect_identical(rows$convergence, 0L)
  expect_true(sum(joint$on_bound) >= 2L)
  expect_identical(rows$on_bound, joint$on_bound)
  expect_true(all(is.na(diag(vcov(rows)))[rows$on_bound]))
  # a score pointing out of a bound is no sign of an unfinished search
  expect_lt(abs(rows$largest_score), 1e-2)
  expect_equal(vcov(rows), vcov(joint), tolerance = 1e-3)
})

test_that("the rows' terms from unit states add up to the likelihood", {
  ns <- asNamespace("vortelle")
  # windows that start before the first event and end after the last, two
  # sequences, a component whose events trigger two columns, decays that
  # differ by cell
  model <- hawkes(mu = c(0.4, 0.3, 0.2), alpha = matrix(c(0.3, 0.1, 0.2, 0, 0.4, 0.1, 0.2, 0, 0.3), 3),
                  beta = matrix(c(1, 2, 3, 1.5, 2.5, 0.7, 2, 1, 4), 3),
                  kernel_mapping = list(1L, c(1L, 2L), 3L))
  set.seed(3)
  data <- list(hsim(model, n = 300), hsim(model, n = 200))
  data[[1]] <- list(time = data[[1]]$time + 2, type = data[[1]]$type, start = 1,
                    end = max(data[[1]]$time) + 5)
  sequences <- ns$as_sequences(data, model, start = c(1, 0), end = c(max(data[[1]]$time) + 5,
                                                                     max(data[[2]]$time) + 1))
  par <- ns$model_parameters(model)
  free <- !grepl("^beta", names(par))
  jobs <- ns$row_jobs(model, sequences, par, free, ns$parameter_bounds(par, NULL, NULL),
                      rep(FALSE, length(par)))
  expect_identical(jobs[[1]]$kind, "states")
  terms <- vapply(jobs, function(job) ns$row_term(job, job$par), 0)
  expect_equal(sum(terms), as.numeric(hawkes_loglik(model, data, start = c(1, 0),
                                                    end = c(max(data[[1]]$time) + 5,
                                                            max(data[[2]]$time) + 1))),
               tolerance = 1e-12)
  # and the score of a row's free parameters is the likelihood's
  score <- attr(hawkes_loglik(model, data, score = TRUE, start = c(1, 0),
                              end = c(max(data[[1]]$time) + 5, max(data[[2]]$time) + 1)), "score")
  r2 <- ns$row_objective(jobs[[2]])(jobs[[2]]$par[jobs[[2]]$free])$score
  expect_equal(r2, c(score$mu[2], score$alpha[2, ]), tolerance = 1e-10)
  # with the decays free too (each column formed anew from its own events);
  # the exact Hessian against differences of the score, and the penalty on
  # the mean offspring alpha / beta likewise
  jobs <- ns$row_jobs(model, sequences, par, rep(TRUE, length(par)),
                      ns$parameter_bounds(par, NULL, NULL), grepl("^alpha", names(par)))
  job <- jobs[[2]]
  at <- job$par * c(1, 1.2, 0.8, 1.1, 0.9, 1.3, 0.7)
  evaluate <- ns$row_objective(job)
  expect_equal(evaluate(job$par)$score[5:7], score$beta[2, ], tolerance = 1e-9)
  moved <- model
  moved$mu[2] <- at[1]
  moved$alpha[2, ] <- at[2:4]
  moved$beta[2, ] <- at[5:7]
  expect_equal(evaluate(at)$loglik + ns$row_term(jobs[[1]], jobs[[1]]$par) +
                 ns$row_term(jobs[[3]], jobs[[3]]$par),
               as.numeric(hawkes_loglik(moved, data, start = c(1, 0),
                                        end = c(max(data[[1]]$time) + 5, max(data[[2]]$time) + 1))),
               tolerance = 1e-12)
  expect_equal(ns$row_hessian(job)(at), numDeriv::jacobian(function(x) evaluate(x)$score, at),
               tolerance = 1e-6)
  problem <- ns$row_problem(job, lambda = 3)
  expect_equal(problem$evaluate(at)$loglik, evaluate(at)$loglik - 3 * sum(at[2:4] / at[5:7]))
  expect_equal(problem$evaluate(at)$score,
               numDeriv::grad(function(x) problem$evaluate(x)$loglik, at), tolerance = 1e-8)
  expect_equal(problem$hessian(at),
               numDeriv::jacobian(function(x) problem$evaluate(x)$score, at), tolerance = 1e-6)
})

test_that("the L1 penalty zeroes every amplitude when large and changes nothing at 0", {
  big <- hawkes_fit(sparse_truth, sparse_path, fixed = "beta", penalty = "l1", lambda = 1e5)
  expect_true(all(big$model$alpha == 0))
  expect_true(all(big$penalty$zero))
  # without excitation each baseline is its component's rate
  rate <- tabulate(sparse_path$type, 3) / max(sparse_path$time)
  expect_equal(big$model$mu, rate, tolerance = 1e-5)
  expect_true(all(is.na(vcov(big))))
  # only the baselines are left: the printed df and logLik() count them alone
  expect_identical(attr(logLik(big), "df"), 3L)
  expect_output(print(big), sprintf("log-likelihood without the penalty %s, 3 free parameters not zero",
                                    format(signif(big$loglik, 7L))), fixed = TRUE)
  for (fixed in list("beta", NULL)) {
    plain <- hawkes_fit(network_truth, network_path, fixed = fixed)
    zero <- hawkes_fit(network_truth, network_path, fixed = fixed, penalty = "l1", lambda = 0)
    expect_equal(zero$loglik, plain$loglik, tolerance = 1e-8)
    expect_equal(coef(zero)[grepl("^(mu|alpha)", names(coef(zero)))],
                 coef(plain)[grepl("^(mu|alpha)", names(coef(plain)))], tolerance = 1e-3)
  }
})

ns_truth_par <- function(model) asNamespace("vortelle")$model_parameters(model)

test_that("signed amplitudes are penalised through their positive and negative parts", {
  signed <- c(alpha = -2)
  big <- hawkes_fit(sparse_truth, sparse_path, fixed = "beta", lower = signed, penalty = "l1",
                    lambda = 1e5)
  expect_true(all(big$model$alpha == 0))
  plain <- hawkes_fit(sparse_truth, sparse_path, fixed = "beta", lower = signed)
  zero <- hawkes_fit(sparse_truth, sparse_path, fixed = "beta", lower = signed, penalty = "l1",
                     lambda = 0)
  expect_equal(zero$loglik, plain$loglik, tolerance = 1e-8)
  path <- hawkes_fit(sparse_truth, sparse_path, fixed = "beta", lower = signed, penalty = "l1")
  expect_equal(unname(path$penalty$zero), sparse_truth$alpha == 0)
  # the split problem's score and exact Hessian against differences of its value
  ns <- asNamespace("vortelle")
  par <- ns$model_parameters(sparse_truth)
  free <- !grepl("^beta", names(par))
  bounds <- ns$parameter_bounds(par, signed, NULL)
  jobs <- ns$row_jobs(sparse_truth, ns$as_sequences(sparse_path, sparse_truth), par, free, bounds,
                      free & grepl("^alpha", names(par)))
  jobs[[1]]$par[2:4] <- c(0.5, -0.1, 0.2)
  problem <- ns$row_problem(jobs[[1]], lambda = 3)
  q <- c(0.3, 0.5, 0, 0.2, 0, 0.1, 0.05)  # mu, positive parts, negative parts
  expect_equal(problem$to_par(q), c(0.3, 0.5, -0.1, 0.15))
  expect_equal(problem$evaluate(q)$score,
               numDeriv::grad(function(x) problem$evaluate(x)$loglik, q), tolerance = 1e-7)
  expect_equal(problem$hessian(q),
               numDeriv::jacobian(function(x) problem$evaluate(x)$score, q), tolerance = 1e-6)
})

test_that("a penalty path finds the support, keeps the path and refits the support", {
  fit <- hawkes_fit(sparse_truth, sparse_path, fixed = "beta", penalty = "l1", refit = TRUE)
  path <- fit$penalty$path
  expect_identical(fit$penalty$criterion, "BIC")
  expect_true(all(diff(path$lambda) < 0))
  expect_identical(fit$penalty$lambda, path$lambda[which.min(path$BIC)])
  expect_equal(unname(fit$penalty$zero), sparse_truth$alpha == 0)
  expect_identical(dim(fit$penalty$coefficients), c(length(coef(fit)), nrow(path)))
  # the zero amplitudes are held at 0; the rest have standard errors
  expect_true(all(fit$model$alpha[sparse_truth$alpha == 0] == 0))
  expect_false(any(fit$free[sprintf("alpha[%d,%d]", c(2, 1, 3), c(1, 2, 2))]))
  se <- sqrt(diag(vcov(fit)))
  expect_true(all(is.finite(se)))
  expect_true(all(abs(coef(fit)[names(se)] - ns_truth_par(sparse_truth)[names(se)]) < 4 * se))
  expect_output(print(fit), "L1 penalty on the amplitudes: lambda", fixed = TRUE)
  # with free decays a zero amplitude's decay is held too, at its start value
  free_decays <- hawkes_fit(sparse_truth, sparse_path, penalty = "l1", lambda = 5, refit = TRUE,
                            lower = c(beta = 0.1))
  zero <- free_decays$penalty$zero
  expect_true(any(zero))
  expect_false(any(free_decays$free[sprintf("beta[%d,%d]", row(zero)[zero], col(zero)[zero])]))
})

test_that("with free decays the penalty weighs the mean offspring and holds the decays at 0", {
  # A long, low kernel (a decay near 0) cost the old penalty on alpha almost
  # nothing: no amplitude was 0 even at the largest penalty, a decay sat on
  # its bound and a mean offspring of 3e6 was chosen.
  truth <- hawkes(mu = c(0.8, 0.3), alpha = matrix(c(0.5, 0, 0, 0.4), 2), beta = 2)
  set.seed(4)
  p <- hsim(truth, n = 3000)
  fit <- hawkes_fit(hawkes(mu = c(0.5, 0.5), alpha = matrix(0.1, 2, 2), beta = 2), p,
                    penalty = "l1", refit = TRUE)
  path <- fit$penalty$path
  expect_named(path, c("lambda", "relaxed_loglik", "df", "BIC", "nonzero", "converged"))
  expect_true(all(path$converged))
  coefs <- fit$penalty$coefficients
  expect_identical(dim(coefs), c(10L, 20L))
  expect_true(all(coefs[grepl("^alpha", rownames(coefs)), 1] == 0))
  expect_identical(path$nonzero[1], 0)
  # no decay runs off: a zero amplitude's decay stays at its start value
  decays <- coefs[grepl("^beta", rownames(coefs)), ]
  expect_true(all(decays > 0.5 & decays < 20))
  zero <- coefs[grepl("^alpha", rownames(coefs)), ] == 0
  expect_true(all(decays[zero] == 2))
  # the penalised fits hold the decays at those of the relaxed fit on their
  # support, which at the chosen lambda is the refitted model
  chosen <- which(path$lambda == fit$penalty$lambda)
  kept <- grepl("^beta", names(coef(fit))) & fit$free
  expect_true(any(kept))
  expect_equal(coefs[names(coef(fit))[kept], chosen], coef(fit)[kept], tolerance = 1e-4)
  # BIC chooses the true support (BIC 7107.98 against 7116.65 for the full model)
  expect_equal(unname(fit$penalty$zero), truth$alpha == 0)
  expect_equal(min(path$BIC), 7107.98, tolerance = 1e-6)
  expect_true(all(branching(fit)$matrix < 1))
})

test_that("penalty arguments are checked", {
  map <- function(theta) hawkes(mu = theta[["m"]], alpha = 0.2, beta = 1)
  cases <- list(
    list(list(penalty = "l2"), "'penalty' must be NULL or \"l1\""),
    list(list(penalty = "l1", lambda = -1), "'lambda' must be NULL or nonnegative finite numbers"),
    list(list(penalty = "l1", lambda = "1"), "'lambda' must be NULL or nonnegative finite numbers"),
    list(list(penalty = "l1", lambda = c(1, NA)),
         "'lambda' must be NULL or nonnegative finite numbers"),
    list(list(lambda = 1), "'lambda' is the weight of a penalty; give 'penalty' too"),
    list(list(refit = TRUE), "'refit' refits the support of a penalised fit; give 'penalty' too"),
    list(list(rowwise = NA), "'rowwise' must be TRUE or FALSE"),
    list(list(penalty = "l1", lower = c(alpha = 0.1)),
         "the L1 penalty needs bounds on the amplitudes 'alpha' that include 0"),
    list(list(penalty = "l1", fixed = "alpha"),
         "the L1 penalty acts on free amplitudes 'alpha'; none is free"))
  for (case in cases)
    expect_error(do.call(hawkes_fit, c(list(sparse_truth, sparse_path), case[[1]])), case[[2]],
                 fixed = TRUE)
  expect_error(hawkes_fit(map, sparse_path[sparse_path$type == 1], theta = c(m = 0.5),
                          rowwise = TRUE),
               "row-wise and penalised fits need a model given directly, not a parameter map",
               fixed = TRUE)
})

test_that("rows run on a cluster and through a future plan with the same result", {
  serial <- hawkes_fit(network_truth, network_path, fixed = "beta", penalty = "l1", lambda = 2)
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())
  on_cluster <- hawkes_fit(network_truth, network_path, fixed = "beta", penalty = "l1", lambda = 2,
                           cl = cl)
  expect_identical(coef(on_cluster), coef(serial))
  skip_if_not_installed("future.apply")
  old <- future::plan(future::multisession, workers = 2L)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(asNamespace("vortelle")$future_workers(), 2L)
  planned <- hawkes_fit(network_truth, network_path, fixed = "beta", penalty = "l1", lambda = 2)
  expect_identical(coef(planned), coef(serial))
})

test_that("the information comes from a problem's exact Hessian, as from score differences", {
  # A Poisson regression with identity link: a row's likelihood in miniature.
  set.seed(3)
  X <- cbind(1, matrix(rexp(200 * 3), 200))
  y <- rpois(200, drop(X %*% c(1, 0.5, 0, 2)))
  evaluate <- function(p) {
    rate <- drop(X %*% p)
    list(loglik = sum(y * log(rate) - rate), score = drop(crossprod(X, y / rate - 1)))
  }
  exact <- list(evaluate = evaluate, start = rep(1, 4), lower = rep(0, 4), upper = rep(Inf, 4),
                hessian = function(p) -crossprod(X * sqrt(y) / drop(X %*% p)))
  differenced <- exact
  differenced$hessian <- NULL
  for (par in list(c(1.1, 0.4, 0.2, 1.9), c(1.1, 0.4, 0, 1.9))) {
    a <- vortelle:::information_at(exact, par)
    b <- vortelle:::information_at(differenced, par)
    expect_equal(a, b, tolerance = 1e-6)
    expect_identical(is.na(a), is.na(b))
  }
  expect_true(all(is.na(a[3, ])) && !anyNA(a[-3, -3]))
})

test_that("a penalised fit keeps its path and answers at any penalty", {
  fit <- hawkes_fit(sparse_truth, sparse_path, fixed = "beta", penalty = "l1", refit = TRUE)
  expect_identical(class(fit), c("hawkes_fit_penalised", "hawkes_fit_rowwise", "hawkes_fit"))
  path <- fit$penalty$path
  expect_s3_class(path, "hawkes_penalty_path")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(path), path)
  # on the grid, the path's estimates; without lambda, the (refitted) fit's
  for (l in c(1, 7, nrow(path)))
    expect_identical(coef(fit, lambda = path$lambda[l]), fit$penalty$coefficients[, l])
  expect_identical(coef(fit), fit$coefficients)
  # off the grid, a penalised fit of its own at that penalty
  off <- sqrt(path$lambda[6] * path$lambda[7])
  alone <- hawkes_fit(sparse_truth, sparse_path, fixed = "beta", penalty = "l1", lambda = off)
  expect_equal(coef(fit, lambda = off), coef(alone), tolerance = 1e-5)
  expect_error(coef(fit, lambda = c(1, 2)), "'lambda' must be a single nonnegative finite number",
               fixed = TRUE)
})
