# One sequence cut into chunks of consecutive events: the value and score of
# the whole sequence, each chunk from the exact state the events before it
# leave.

chunk_cases <- function() {
  marked <- hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.3, 0.1, 0.2, 0.2), 2),
                   beta = matrix(c(2, 1.5, 2, 1.5), 2), eta = matrix(c(0.1, 0.05, 0.2, 0.1), 2),
                   initial_state = matrix(c(0.2, 0.1, 0.3, 0), 2))
  set.seed(1)
  pm <- hsim(marked, n = 600, mark = function() rexp(1))
  # Three columns: component 1 triggers columns 1 and 3, component 2 column 2.
  columns <- hawkes(mu = c(0.4, 0.4), alpha = matrix(c(0.2, 0.1, 0.1, 0.3, 0.1, 0.05), 2),
                    beta = matrix(c(1, 2, 3, 1.5, 0.2, 0.4), 2), kernel_mapping = list(c(1L, 3L), 2L))
  set.seed(2)
  pc <- hsim(columns, n = 500)
  # Times rounded so that ties fall where the chunks are cut.
  tied <- as.data.frame(pc)[c("time", "type")]
  tied$time <- round(tied$time)
  list(
    list(name = "marks and an initial state", model = marked, data = pm, end = NULL),
    list(name = "window past the last event", model = marked, data = pm,
         end = max(pm$time) + 5),
    list(name = "three columns, one slow", model = columns, data = pc, end = NULL),
    list(name = "tied times at the cuts", model = columns, data = tied, end = max(tied$time) + 1))
}

test_that("chunks give the one-pass value and score", {
  for (case in chunk_cases()) {
    one <- hawkes_loglik(case$model, case$data, score = TRUE, end = case$end)
    for (k in c(2, 7, 60)) {
      info <- paste(case$name, k, "chunks")
      cut <- hawkes_loglik(case$model, case$data, score = TRUE, end = case$end, chunks = k)
      expect_equal(c(cut), c(one), tolerance = 1e-12, info = info)
      for (what in names(attr(one, "score")))
        expect_equal(attr(cut, "score")[[what]], attr(one, "score")[[what]], tolerance = 1e-10,
                     info = paste(info, what))
    }
  }
})

test_that("the chunked score is the derivative of the chunked value", {
  case <- chunk_cases()[[1]]
  m <- case$model
  par <- c(m$alpha, m$beta, m$eta, m$initial_state)
  cells <- length(m$alpha)
  at <- function(p) {
    q <- m
    q$alpha[] <- p[1:cells]
    q$beta[] <- p[cells + 1:cells]
    q$eta[] <- p[2 * cells + 1:cells]
    q$initial_state[] <- p[3 * cells + 1:cells]
    q
  }
  value <- function(p) c(hawkes_loglik(at(p), case$data, chunks = 5))
  s <- attr(hawkes_loglik(m, case$data, score = TRUE, chunks = 5), "score")
  expect_equal(c(s$alpha, s$beta, s$eta, s$initial), numDeriv::grad(value, par),
               tolerance = 1e-7)
})

test_that("a fit in chunks, serial and on two workers, is the one-pass fit", {
  case <- chunk_cases()[[1]]
  one <- hawkes_fit(case$model, case$data)
  serial <- hawkes_fit(case$model, case$data, chunks = 4)
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths())
  spread <- hawkes_fit(case$model, case$data, chunks = 2, cl = cl)
  for (fit in list(serial, spread)) {
    expect_equal(coef(fit), coef(one), tolerance = 1e-5)
    expect_equal(fit$loglik, one$loglik, tolerance = 1e-10)
    expect_equal(sqrt(diag(vcov(fit))), sqrt(diag(vcov(one))), tolerance = 1e-3)
  }
  expect_identical(update(serial)$call$chunks, 4)
})

test_that("a piecewise baseline in chunks gives the one-pass value and score", {
  model <- hawkes(matrix(c(0.5, 1.5, 1, 0.4, 0.8, 0.6), 2, byrow = TRUE),
                  alpha = matrix(c(0.3, 0.1, 0.2, 0.2), 2), beta = 1.5, eta = matrix(0.1, 2, 2),
                  initial_state = matrix(c(0.2, 0, 0.1, 0.3), 2),
                  baseline = piecewise(c(0, 10, 25), period = 40))
  set.seed(4)
  p <- hsim(model, horizon = 300, mark = function() rexp(1))
  for (end in list(NULL, 310)) {
    one <- hawkes_loglik(model, p, score = TRUE, end = end)
    for (k in c(3, 40)) {
      cut <- hawkes_loglik(model, p, score = TRUE, end = end, chunks = k)
      expect_equal(c(cut), c(one), tolerance = 1e-12)
      expect_equal(attr(cut, "score"), attr(one, "score"), tolerance = 1e-9)
    }
  }
  one <- hawkes_fit(model, p)
  cut <- hawkes_fit(model, p, chunks = 5)
  expect_equal(coef(cut), coef(one), tolerance = 1e-5)
  expect_equal(cut$loglik, one$loglik, tolerance = 1e-10)
})

test_that("chunks are refused where the state recursion does not hold, with a class", {
  case <- chunk_cases()[[1]]
  m <- case$model
  p <- case$data
  expect_error(hawkes_loglik(m, p, chunks = 0), class = "vortelle_argument_error")
  expect_error(hawkes_loglik(m, p, chunks = 1.5), class = "vortelle_argument_error")
  expect_error(hawkes_loglik(m, p, infer = TRUE, chunks = 2), class = "vortelle_unsupported")
  expect_error(hawkes_loglik(m, p, chunks = 2, impact = function(lambda_component_n) 0),
               class = "vortelle_unsupported")
  expect_error(hawkes_fit(m, p, rowwise = TRUE, chunks = 2), class = "vortelle_unsupported")
  # Chosen counts: every worker busy once a sequence is long, none without a
  # cluster, and none where chunks do not apply.
  long <- list(list(events = 2e5))
  four <- vector("list", 4)
  expect_identical(vortelle:::chunk_count(NULL, long, four), 4L)
  expect_identical(vortelle:::chunk_count(NULL, c(long, long), four), 2L)
  expect_identical(vortelle:::chunk_count(NULL, list(list(events = 10)), four), 1L)
  expect_identical(vortelle:::chunk_count(NULL, long, NULL), 1L)
  expect_identical(vortelle:::chunkable(NULL, 4L, infer = TRUE), 1L)
  # One chunk per event at most; an empty sequence is one chunk.
  expect_equal(c(hawkes_loglik(m, p$time[1:3], type = p$type[1:3], chunks = 10)),
               c(hawkes_loglik(m, p$time[1:3], type = p$type[1:3])), tolerance = 1e-14)
})

test_that("a worker that dies between evaluations ends the chunked run with a class", {
  case <- chunk_cases()[[1]]
  cl <- parallel::makePSOCKcluster(2)
  on.exit(try(parallel::stopCluster(cl), silent = TRUE))
  parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths())
  sequences <- vortelle:::as_sequences(case$data, case$model)
  handle <- vortelle:::chunk_handle(sequences, 2L, cl)
  first <- handle$run(case$model)
  expect_equal(first[[1]]$loglikelihood, c(hawkes_loglik(case$model, case$data)),
               tolerance = 1e-12)
  pid <- parallel::clusterCall(cl[2], Sys.getpid)[[1]]
  tools::pskill(pid, tools::SIGKILL)
  Sys.sleep(0.5)
  expect_error(handle$run(case$model), class = "vortelle_cluster_error")
})

test_that("a fit of a parameter map in chunks carries the start states through theta", {
  case <- chunk_cases()[[1]]
  base <- case$model
  map <- function(theta) {
    hawkes(mu = exp(theta[["l1"]]) * c(1, 0.6), alpha = base$alpha * exp(theta[["la"]]),
           beta = base$beta * exp(theta[["lb"]]), eta = base$eta,
           initial_state = base$initial_state * exp(theta[["la"]]))
  }
  theta <- c(l1 = log(0.5), la = 0, lb = 0)
  sequences <- vortelle:::as_sequences(case$data, base)
  one <- vortelle:::sequence_gradient(sequences[[1]], theta, map)
  plan <- vortelle:::chunk_plan(sequences, 6L)
  starts <- vortelle:::chunk_starts(map(theta), plan)
  parts <- lapply(plan$chunks, vortelle:::chunk_gradient, theta = theta, map = map,
                  lower = -Inf, upper = Inf, starts = starts)
  expect_equal(sum(vapply(parts, attr, 0, "loglik")), attr(one, "loglik"), tolerance = 1e-12)
  expect_equal(Reduce(`+`, lapply(parts, as.numeric)), as.numeric(one), tolerance = 1e-6)
  fit1 <- hawkes_fit(map, case$data, theta = theta)
  fit4 <- hawkes_fit(map, case$data, theta = theta, chunks = 4)
  expect_equal(coef(fit4), coef(fit1), tolerance = 1e-5)
  expect_equal(fit4$loglik, fit1$loglik, tolerance = 1e-10)
})

test_that("precomputed impacts in chunks give the one-pass value, score and impact score", {
  # Marks with an initial state; three columns, of which an event jumps some.
  for (case in chunk_cases()[c(1, 3)]) {
    m <- case$model
    p <- case$data
    set.seed(9)
    impact <- matrix(runif(length(m$alpha) * (length(p$time) + 1L), -0.02, 0.1), length(m$alpha))
    for (end in list(NULL, max(p$time) + 2)) {
      one <- hawkes_loglik(m, p, score = TRUE, impact = impact, end = end)
      for (k in c(3, 25)) {
        info <- paste(case$name, k)
        cut <- hawkes_loglik(m, p, score = TRUE, impact = impact, end = end, chunks = k)
        expect_equal(c(cut), c(one), tolerance = 1e-12, info = info)
        expect_equal(attr(cut, "score"), attr(one, "score"), tolerance = 1e-10, info = info)
        expect_equal(attr(cut, "impact_score"), attr(one, "impact_score"), tolerance = 1e-10,
                     info = info)
      }
    }
  }
})

test_that("slow and fast decays in chunks give the one-pass value, score and impact score", {
  # beta = 1e-3: every event of a chunk enters the next start state (on a
  # cluster, the workers read these tails); beta = 300 on rounded times: most
  # events lie beyond exp()'s reach of a chunk end.
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths())
  set.seed(11)
  p <- hsim(hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.3, 0.1, 0.2, 0.2), 2), beta = 1.5),
            n = 400)
  p$time <- round(p$time, 1)
  for (beta in c(1e-3, 300)) {
    m <- hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.3, 0.1, 0.2, 0.2), 2) * beta / 1.5,
                beta = beta, initial_state = matrix(0.1, 2, 2))
    impact <- matrix(runif(4 * 401, 0, 0.05), 4)
    # The state at the window end against the plain sum over all events.
    end <- max(p$time) + 0.3
    seq <- vortelle:::as_sequences(p, m, end = end)[[1]]
    brute <- m$initial_state * exp(-beta * end)
    for (j in seq_along(p$time)) {
      h <- p$type[j]
      brute[, h] <- brute[, h] + m$alpha[, h] * exp(-beta * (end - p$time[j]))
    }
    expect_equal(vortelle:::window_end_state(m, seq), brute, tolerance = 1e-13, info = beta)
    plan <- vortelle:::chunk_plan(list(seq), 6L)
    expect_identical(vortelle:::tail_events(m, plan) > 400 / 6, beta < 1, info = beta)
    for (run in list(list(imp = NULL, cl = NULL), list(imp = NULL, cl = cl),
                     list(imp = impact, cl = NULL))) {
      one <- hawkes_loglik(m, p, score = TRUE, impact = run$imp, end = end)
      cut <- hawkes_loglik(m, p, score = TRUE, impact = run$imp, end = end, chunks = 6,
                           cl = run$cl)
      info <- paste(beta, if (is.null(run$imp)) "without" else "with", "impacts",
                    if (!is.null(run$cl)) "on a cluster")
      expect_equal(c(cut), c(one), tolerance = 1e-12, info = info)
      expect_equal(attr(cut, "score"), attr(one, "score"), tolerance = 1e-10, info = info)
      expect_equal(attr(cut, "impact_score"), attr(one, "impact_score"), tolerance = 1e-10,
                   info = info)
    }
    # A parameter map's chunks on the cluster: the gradient through theta.
    map <- function(theta) hawkes(mu = exp(theta[["l1"]]) * c(1, 0.6), alpha = m$alpha,
                                  beta = beta * exp(theta[["lb"]]), initial_state = m$initial_state)
    theta <- c(l1 = log(0.5), lb = 0)
    whole <- vortelle:::sequence_gradient(seq, theta, map)
    handle <- vortelle:::map_chunk_handle(list(seq), 6L, cl, map, list(lower = -Inf, upper = Inf))
    parts <- handle$run(theta = theta)
    handle$close()
    expect_equal(sum(vapply(parts, attr, 0, "loglik")), attr(whole, "loglik"), tolerance = 1e-12,
                 info = beta)
    expect_equal(Reduce(`+`, lapply(parts, as.numeric)), as.numeric(whole), tolerance = 1e-6,
                 info = beta)
  }
})

test_that("a fit reports each evaluation through progressr, and is silent otherwise", {
  skip_if_not_installed("progressr")
  case <- chunk_cases()[[1]]
  expect_silent(hawkes_fit(case$model, case$data, chunks = 3))
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  messages <- character(0)
  fit <- withCallingHandlers(hawkes_fit(case$model, case$data, chunks = 3),
                             progression = function(c) messages <<- c(messages, c$message))
  counted <- grep("^evaluation [0-9]+$", messages, value = TRUE)
  expect_identical(counted, paste("evaluation", seq_len(fit$evaluations)))
})
