seq_model <- function() {
  hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.4, 0.1, 0.2, 0.3), 2), beta = 1.5)
}

seq_data <- function() {
  set.seed(31)
  m <- seq_model()
  list(hsim(m, n = 300), as.data.frame(hsim(m, n = 150)), hsim(m, horizon = 40),
       list(time = c(0.5, 1, 4), type = c(2, 1, 1)))
}

test_that("a list of sequences is one likelihood: the sum over the sequences", {
  m <- seq_model()
  data <- seq_data()
  each <- lapply(data, function(d) hawkes_loglik(m, d, score = TRUE))
  all <- hawkes_loglik(m, data, score = TRUE)
  expect_equal(as.numeric(all), sum(vapply(each, as.numeric, 0)))
  expect_identical(attr(all, "nobs"), sum(vapply(each, attr, 0L, "nobs")))
  expect_equal(attr(all, "score")$alpha,
               Reduce(`+`, lapply(each, function(e) attr(e, "score")$alpha)))
  inferred <- hawkes_loglik(m, data, infer = TRUE)
  expect_length(attr(inferred, "lambda"), 4)
  expect_identical(lengths(attr(inferred, "residuals")),
                   Reduce(`+`, lapply(data, function(d)
                     lengths(attr(hawkes_loglik(m, d, infer = TRUE), "residuals")))))
})

test_that("a cluster of two workers gives the same likelihood and fit", {
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths())
  m <- seq_model()
  data <- seq_data()
  expect_identical(hawkes_loglik(m, data, score = TRUE, cl = cl),
                   hawkes_loglik(m, data, score = TRUE))
  local <- hawkes_fit(m, data, fixed = "beta")
  spread <- hawkes_fit(m, data, fixed = "beta", cl = cl)
  expect_identical(coef(spread), coef(local))
  expect_identical(spread$evaluations, local$evaluations)
  map <- function(theta) hawkes(mu = exp(theta[c("l1", "l2")]), alpha = m$alpha, beta = m$beta)
  start <- c(l1 = -1, l2 = -1)
  expect_identical(coef(hawkes_fit(map, data, theta = start, cl = cl)),
                   coef(hawkes_fit(map, data, theta = start)))
  # The workers drop the data of a finished fit.
  left <- parallel::clusterCall(cl, function() ls(vortelle:::worker_store))
  expect_identical(lengths(left), c(0L, 0L))
})

test_that("a cluster whose workers cannot load the package is refused", {
  cl <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(cl))
  # A closure made here would carry the package namespace to the worker and
  # load it there; this one lives in the global environment.
  forget <- function() invisible(.libPaths(character(0)))
  environment(forget) <- globalenv()
  parallel::clusterCall(cl, forget)
  if (isTRUE(parallel::clusterCall(cl, requireNamespace, "vortelle", quietly = TRUE)[[1]]))
    skip("vortelle is installed in a site library")
  expect_error(hawkes_loglik(seq_model(), seq_data(), cl = cl),
               "the workers of 'cl' cannot load package vortelle; give them the library it is installed in",
               fixed = TRUE)
})

cluster_with_package <- function(workers) {
  cl <- parallel::makePSOCKcluster(workers)
  parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths())
  cl
}

test_that("a parameter map written at top level sees the package's functions on the workers", {
  cl <- cluster_with_package(2)
  on.exit(parallel::stopCluster(cl))
  # As a user's script defines it: no environment but the global one.
  map <- function(theta) hawkes(mu = exp(theta[c("l1", "l2")]),
                                alpha = matrix(c(0.4, 0.1, 0.2, 0.3), 2), beta = 1.5)
  environment(map) <- globalenv()
  data <- seq_data()
  start <- c(l1 = -1, l2 = -1)
  expect_identical(coef(hawkes_fit(map, data, theta = start, cl = cl)),
                   coef(hawkes_fit(map, data, theta = start)))
})

test_that("results left in the sockets by a cut-short call are never read as a call's own", {
  cl <- cluster_with_package(2)
  on.exit(parallel::stopCluster(cl))
  m <- seq_model()
  data <- seq_data()
  expect_identical(hawkes_loglik(m, data, score = TRUE, cl = cl),
                   hawkes_loglik(m, data, score = TRUE))
  # What an interrupt leaves: calls sent, results not read (one still running).
  send <- utils::getFromNamespace("sendCall", "parallel")
  send(cl[[1]], function() 1:3, list())
  send(cl[[2]], Sys.sleep, list(0.3))
  expect_error(hawkes_loglik(m, data, score = TRUE, cl = cl), class = "vortelle_cluster_error")
  expect_error(hawkes_fit(m, data, fixed = "beta", cl = cl), class = "vortelle_cluster_error")
})

test_that("dead workers and stopped clusters get their own messages", {
  cl <- cluster_with_package(2)
  m <- seq_model()
  data <- seq_data()
  # A worker that dies during an evaluation.
  die <- local({
    master <- Sys.getpid()
    function(theta) {
      if (Sys.getpid() != master) quit(save = "no")
      hawkes(mu = exp(theta[c("l1", "l2")]), alpha = matrix(c(0.4, 0.1, 0.2, 0.3), 2), beta = 1.5)
    }
  })
  dead <- "a worker of 'cl' died or lost its connection (error reading from connection); stop the cluster and make a new one"
  expect_error(hawkes_fit(die, data, theta = c(l1 = -1, l2 = -1), cl = cl), dead, fixed = TRUE)
  expect_error(hawkes_loglik(m, data, cl = cl), "a worker of 'cl' died or lost its connection",
               fixed = TRUE)
  # An error on a live worker is that error, with the sequence it concerns.
  cl2 <- cluster_with_package(2)
  on.exit(parallel::stopCluster(cl2))
  e <- tryCatch(hawkes_loglik(m, data, cl = cl2, baseline = function(n) stop("no baseline here")),
                error = identity)
  expect_identical(conditionMessage(e), "no baseline here")
  expect_identical(e$sequence, 1L)
  expect_identical(hawkes_loglik(m, data, cl = cl2), hawkes_loglik(m, data))
  try(parallel::stopCluster(cl), silent = TRUE)
  expect_error(hawkes_loglik(m, data, cl = cl),
               "'cl' has been stopped or has lost its connections; make a new cluster", fixed = TRUE)
})
