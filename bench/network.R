# Network models.
# (1) A sparse network of K = 20 components, three parents per component,
#     2e5 events, one decay shared by all kernels: support recovery of the
#     L1 path with lambda = NULL (precision and recall of the nonzero
#     amplitudes), the refitted true edges within 3 standard errors, and the
#     time.  The decay is estimated first by profile likelihood (row-wise
#     fits with the decay held, on the first 2e4 events), then held in the
#     penalised fit on all events; the same fit at the true decay is shown
#     beside it.
# (2) Row-wise against joint fits at K = 5 (free decays, and decays held):
#     the log-likelihoods and the time, serially and on two workers (a
#     parallel cluster and a future plan), timings interleaved over rounds.
# Run: R_LIBS=.rlib Rscript --vanilla bench/network.R [sections, e.g. 1 2]
suppressPackageStartupMessages(library(vortelle))
sections <- as.integer(commandArgs(TRUE))
if (!length(sections)) sections <- 1:2
elapsed <- function(expr) {
  t0 <- proc.time()[[3]]
  value <- force(expr)
  list(value = value, seconds = proc.time()[[3]] - t0)
}

sparse_network <- function(K, parents, jump, decay, mu, seed) {
  set.seed(seed)
  A <- matrix(0, K, K)
  for (i in seq_len(K)) A[i, sample(K, parents)] <- jump
  hawkes(mu = rep(mu, K), alpha = A, beta = decay)
}

recovery <- function(fit, truth) {
  found <- !fit$penalty$zero
  edge <- truth$alpha > 0
  c(precision = sum(found & edge) / max(sum(found), 1), recall = sum(found & edge) / sum(edge))
}

# True edges whose refitted amplitude is within 3 standard errors of the truth.
within_3se <- function(fit, truth) {
  K <- truth$K
  edge <- which(truth$alpha > 0)
  names <- sprintf("alpha[%d,%d]", (edge - 1L) %% K + 1L, (edge - 1L) %/% K + 1L)
  se <- sqrt(diag(vcov(fit)))[names]
  z <- (coef(fit)[names] - truth$alpha[edge]) / se
  c(edges = length(edge), within = sum(abs(z) < 3, na.rm = TRUE), no_se = sum(is.na(z)),
    largest_z = max(abs(z), na.rm = TRUE))
}

if (1L %in% sections) {
  K <- 20
  truth <- sparse_network(K, parents = 3, jump = 0.5, decay = 2, mu = 0.05, seed = 1)
  cat(sprintf("K = %d, 3 parents each, branching ratio %.3f\n", K, branching(truth)$radius))
  sim <- elapsed(hsim(truth, n = 2e5))
  data <- list(time = sim$value$time, type = sim$value$type)
  sim$value <- NULL
  invisible(gc())
  cat(sprintf("simulated 2e5 events in %.1f s\n", sim$seconds))
  start_at <- function(decay) hawkes(mu = rep(0.1, K), alpha = matrix(0.05, K, K), beta = decay)

  sub <- list(time = data$time[1:2e4], type = data$type[1:2e4])
  profile <- elapsed(stats::optimize(function(log_decay) {
    fit <- suppressWarnings(hawkes_fit(start_at(exp(log_decay)), sub, fixed = "beta",
                                       rowwise = TRUE))
    fit$loglik
  }, log(c(0.2, 20)), maximum = TRUE, tol = 0.01))
  decay <- exp(profile$value$maximum)
  cat(sprintf("decay by profile likelihood on 2e4 events: %.3f (true 2) in %.1f s\n", decay,
              profile$seconds))

  rows <- list()
  for (case in c("estimated decay", "true decay")) {
    b <- if (case == "true decay") 2 else decay
    run <- elapsed(hawkes_fit(start_at(b), data, fixed = "beta", penalty = "l1", refit = TRUE))
    fit <- run$value
    rec <- recovery(fit, truth)
    cover <- within_3se(fit, truth)
    rows[[case]] <- data.frame(decay = b, lambda = fit$penalty$lambda,
                               nonzero = sum(!fit$penalty$zero), precision = rec[["precision"]],
                               recall = rec[["recall"]],
                               within_3se = sprintf("%d/%d", cover[["within"]], cover[["edges"]]),
                               largest_z = cover[["largest_z"]], fit_s = run$seconds,
                               total_s = run$seconds +
                                 if (case == "true decay") 0 else profile$seconds)
    if (case == "estimated decay") {
      dir.create("bench/results", showWarnings = FALSE)
      png("bench/results/network-k20.png", 900, 800)
      plot(branching(fit), main = "K = 20: refitted mean offspring")
      dev.off()
    }
  }
  cat("\nK = 20, 2e5 events, lambda = NULL (smallest BIC of the relaxed fits), refit = TRUE\n")
  print(do.call(rbind, rows), digits = 4, row.names = TRUE)
  print(fit$penalty$path, digits = 6)
}

if (2L %in% sections) {
  K <- 5
  truth <- hawkes(mu = rep(0.2, K), alpha = 0.3 * diag(K) + 0.08, beta = 2)
  set.seed(2)
  path <- hsim(truth, n = 2e4)
  start <- hawkes(mu = rep(0.3, K), alpha = matrix(0.1, K, K), beta = 1.5)
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  invisible(parallel::clusterCall(cl, .libPaths, .libPaths()))
  has_future <- requireNamespace("future.apply", quietly = TRUE)
  ways <- list(
    joint = function(...) hawkes_fit(start, path, ...),
    rowwise = function(...) hawkes_fit(start, path, rowwise = TRUE, ...),
    rowwise_cluster2 = function(...) hawkes_fit(start, path, rowwise = TRUE, cl = cl, ...),
    rowwise_future2 = function(...) {
      old <- future::plan(future::multisession, workers = 2)
      on.exit(future::plan(old))
      hawkes_fit(start, path, rowwise = TRUE, ...)
    })
  if (!has_future) ways$rowwise_future2 <- NULL
  for (held in c(FALSE, TRUE)) {
    fixed <- if (held) "beta" else NULL
    rounds <- 3
    seconds <- matrix(NA_real_, rounds, length(ways), dimnames = list(NULL, names(ways)))
    loglik <- numeric(length(ways))
    for (r in seq_len(rounds)) for (w in seq_along(ways)) {
      run <- elapsed(ways[[w]](fixed = fixed))
      seconds[r, w] <- run$seconds
      loglik[w] <- run$value$loglik
    }
    med <- apply(seconds, 2L, stats::median)
    cat(sprintf("\nK = 5, 2e4 events, %s (medians of %d interleaved rounds)\n",
                if (held) "decays held" else "free decays", rounds))
    print(data.frame(way = names(ways), loglik = sprintf("%.8f", loglik),
                     loglik_minus_joint = loglik - loglik[1], median_s = med,
                     ratio_to_joint = med / med[["joint"]],
                     ratio_to_serial_rowwise = med / med[["rowwise"]]), row.names = FALSE)
  }
}
