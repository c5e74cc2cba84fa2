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
# (3) Simulation at K = 100, three parents each: the exact simulator's CPU
#     time per event with every cell's state kept before and after each
#     event (160 kB per event) against a path that keeps none (short routine
#     calls, same events), CPU medians interleaved; then paths without cell
#     states of 1e4 to 1e5 events (1e6 with VORTELLE_BENCH_MILLION=1) to show
#     the time linear in the events, and the share of the time inside the
#     routine.
# (4) Fit at K = 100: 1e6 events made by the Poisson cluster construction
#     (immigrants, then offspring generation by generation: linear in the
#     events), and the penalised fit with lambda = NULL and refit = TRUE at
#     the true decay, serial and on two workers.
# (5) The default L1 path with free decays, hawkes_fit(p, K = 10, penalty =
#     "l1"), against the same call with the decays held (fixed = "beta"): a
#     sparse network of 10 components, each excited by itself and two
#     parents, at 1e4 and 5e4 events; CPU medians of interleaved rounds (the
#     bench package), their ratio, and the support each finds.  With
#     VORTELLE_BENCH_PROFILE=1, also where the free-decay call spends its
#     time (Rprof shares of the relaxed and penalised fits and of forming
#     columns) and how many columns it forms: counts that, unlike times, do
#     not depend on the load of a shared machine.
# Run: R_LIBS=.rlib Rscript --vanilla bench/network.R [sections, e.g. 1 2]
suppressPackageStartupMessages(library(vortelle))
sections <- as.integer(commandArgs(TRUE))
if (!length(sections)) sections <- 1:5
source("bench/lib/timing.R")
# Wall time, and the CPU time of this process (not of its workers).
elapsed <- function(expr) {
  t0 <- proc.time()
  value <- force(expr)
  d <- proc.time() - t0
  list(value = value, seconds = d[[3]], cpu = d[[1]] + d[[2]])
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

# Where a penalised fit with free decays spends its time: the Rprof shares
# of the relaxed and the penalised fits of the rows and of forming columns at
# new decays (with or without the curvature), and the number of columns
# formed (each a pass of the likelihood routine over the events of the row's
# component and of the column's triggers).
free_decay_profile <- function(fit) {
  ns <- asNamespace("vortelle")
  counts <- new.env()
  counts$sums <- counts$curvature <- 0
  count <- function(what) bquote(assign(.(what), get(.(what), .(counts)) + 1, envir = .(counts)))
  suppressMessages({
    trace("column_sums", count("sums"), print = FALSE, where = ns)
    trace("column_curvature", count("curvature"), print = FALSE, where = ns)
  })
  on.exit(suppressMessages({
    untrace("column_sums", where = ns)
    untrace("column_curvature", where = ns)
  }))
  Rprof(tmp <- tempfile(), interval = 0.01)
  fit()
  Rprof(NULL)
  total <- summaryRprof(tmp)$by.total
  seconds <- function(f) max(0, total[sprintf("\"%s\"", f), "total.time"], na.rm = TRUE)
  share <- function(f) seconds(f) / seconds("hawkes_fit")
  data.frame(profiled_s = seconds("hawkes_fit"), relaxed = share("relaxed_row_fit"),
             penalised = share("penalised_row_fit"),
             forming = share("column_sums") + share("column_curvature"),
             formed = counts$sums, curvature_formed = counts$curvature)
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
  invisible(parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths()))
  has_future <- requireNamespace("future.apply", quietly = TRUE)
  # Decays bounded away from 0: a kernel whose amplitude is 0 and decay near
  # 0 is a local optimum on the boundary that one search may enter and
  # another not, whichever way the problem is cut.
  lower <- c(beta = 0.05)
  ways <- list(
    joint = function(...) hawkes_fit(start, path, lower = lower, ...),
    rowwise = function(...) hawkes_fit(start, path, lower = lower, rowwise = TRUE, ...),
    rowwise_cluster2 = function(...) hawkes_fit(start, path, lower = lower, rowwise = TRUE,
                                                cl = cl, ...))
  # With a plan of several workers set, a row-wise fit without 'cl' runs
  # through it; the plan's workers start once (a warm-up call), and its
  # rounds follow the interleaved ones of the other three ways.
  if (has_future) ways$rowwise_future2 <- function(...) hawkes_fit(start, path, lower = lower,
                                                                    rowwise = TRUE, ...)
  for (held in c(FALSE, TRUE)) {
    fixed <- if (held) "beta" else NULL
    rounds <- 3
    seconds <- matrix(NA_real_, rounds, length(ways), dimnames = list(NULL, names(ways)))
    loglik <- numeric(length(ways))
    plain <- setdiff(names(ways), "rowwise_future2")
    for (r in seq_len(rounds)) for (w in plain) {
      run <- elapsed(ways[[w]](fixed = fixed))
      seconds[r, w] <- run$seconds
      loglik[match(w, names(ways))] <- run$value$loglik
    }
    if (has_future) {
      old_plan <- future::plan(future::multisession, workers = 2)
      invisible(future.apply::future_lapply(1:2, function(i) library(vortelle)))
      for (r in seq_len(rounds)) {
        run <- elapsed(ways$rowwise_future2(fixed = fixed))
        seconds[r, "rowwise_future2"] <- run$seconds
        loglik[match("rowwise_future2", names(ways))] <- run$value$loglik
      }
      future::plan(old_plan)
    }
    med <- apply(seconds, 2L, stats::median)
    cat(sprintf("\nK = 5, 2e4 events, %s (medians of %d rounds, interleaved but for the future plan)\n",
                if (held) "decays held" else "free decays", rounds))
    print(data.frame(way = names(ways), loglik = sprintf("%.8f", loglik),
                     loglik_minus_joint = loglik - loglik[1], median_s = med,
                     ratio_to_joint = med / med[["joint"]],
                     ratio_to_serial_rowwise = med / med[["rowwise"]]), row.names = FALSE)
  }
}

# Events of a model with nonnegative amplitudes on [0, horizon], starting
# empty, as a Poisson cluster process: immigrants of component i at rate mu_i,
# and each event of h has Poisson(alpha_ih / beta_ih) children in component
# i, each after an exponential delay of rate beta_ih.  (One kernel column
# per component.)
cluster_events <- function(model, horizon) {
  K <- model$K
  edges <- which(model$alpha > 0, arr.ind = TRUE)  # (child i, parent h)
  mean_children <- model$alpha[edges] / model$beta[edges]
  decay <- model$beta[edges]
  counts <- stats::rpois(K, model$mu * horizon)
  time <- stats::runif(sum(counts), 0, horizon)
  type <- rep(seq_len(K), counts)
  all_time <- list(time)
  all_type <- list(type)
  out_edges <- split(seq_len(nrow(edges)), factor(edges[, 2L], levels = seq_len(K)))
  while (length(time)) {
    by_parent <- split(seq_along(type), factor(type, levels = seq_len(K)))
    parent <- unlist(lapply(seq_len(K), function(h)
      rep(by_parent[[h]], each = length(out_edges[[h]]))))
    edge <- unlist(lapply(seq_len(K), function(h)
      rep(out_edges[[h]], times = length(by_parent[[h]]))))
    n <- stats::rpois(length(edge), mean_children[edge])
    edge <- rep(edge, n)
    child_time <- rep(time[parent], n) + stats::rexp(length(edge), decay[edge])
    keep <- child_time < horizon
    time <- child_time[keep]
    type <- edges[edge[keep], 1L]
    all_time[[length(all_time) + 1L]] <- time
    all_type[[length(all_type) + 1L]] <- type
  }
  time <- unlist(all_time)
  type <- unlist(all_type)
  o <- order(time)
  list(time = time[o], type = type[o], end = horizon)
}

network_k100 <- function() {
  sparse_network(100, parents = 3, jump = 0.5, decay = 2, mu = 0.05, seed = 3)
}

if (3L %in% sections) {
  truth <- network_k100()
  cat(sprintf("\nK = %d, 3 parents each, branching ratio %.3f\n", truth$K, branching(truth)$radius))
  # Cell states kept (the limit lifted) or not (none kept), 2000 events.
  simulate_with <- function(limit) {
    old <- options(vortelle.history_limit = limit)
    on.exit(options(old))
    set.seed(4)
    invisible(hsim(truth, n = 2000))
  }
  cpu <- cpu_medians(list(cells_kept = quote(simulate_with(Inf)),
                          no_cells = quote(simulate_with(0))), reps = 3)
  cat("hsim, 2000 events, CPU median of 3 interleaved rounds\n")
  print(data.frame(way = names(cpu), cpu_s = cpu, us_per_event = 1e6 * cpu / 2000,
                   ratio = cpu / cpu[["cells_kept"]]), row.names = FALSE)
  sizes <- c(1e4, 3e4, 1e5, if (identical(Sys.getenv("VORTELLE_BENCH_MILLION"), "1")) 1e6)
  runs <- lapply(sizes, function(n) {
    set.seed(4)
    t <- system.time(hsim(truth, n = n))
    invisible(gc())
    c(cpu = t[["user.self"]] + t[["sys.self"]], elapsed = t[["elapsed"]])
  })
  runs <- do.call(rbind, runs)
  cat("hsim without cell states (the default beyond 6250 events at K = 100)\n")
  print(data.frame(events = sizes, cpu_s = runs[, "cpu"], elapsed_s = runs[, "elapsed"],
                   cpu_us_per_event = 1e6 * runs[, "cpu"] / sizes), row.names = FALSE)
  Rprof(tmp <- tempfile(), interval = 0.005)
  set.seed(4)
  invisible(hsim(truth, n = 1e4))
  Rprof(NULL)
  prof <- summaryRprof(tmp)$by.self
  cat(sprintf("hsim at K = 100: %.0f%% of the time in the simulation routine\n",
              100 * sum(prof[grepl("Call|simulate", rownames(prof)), "self.time"]) / sum(prof$self.time)))
}

if (4L %in% sections) {
  truth <- network_k100()
  K <- truth$K
  rate <- sum(solve(diag(K) - branching(truth)$matrix, truth$mu))
  set.seed(5)
  made <- elapsed(cluster_events(truth, 1e6 / rate))
  events <- made$value
  cat(sprintf("cluster construction: %d events in %.1f s (%.2f us per event)\n",
              length(events$time), made$seconds, 1e6 * made$seconds / length(events$time)))
  start <- hawkes(mu = rep(0.1, K), alpha = matrix(0.02, K, K), beta = 2)
  runs <- list(serial = NULL)
  cl <- parallel::makePSOCKcluster(2)
  invisible(parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths()))
  runs$cluster2 <- cl
  for (way in names(runs)) {
    run <- elapsed(hawkes_fit(start, events, fixed = "beta", penalty = "l1", refit = TRUE,
                              cl = runs[[way]]))
    rec <- recovery(run$value, truth)
    cover <- within_3se(run$value, truth)
    cat(sprintf(paste("K = 100, %d events, %s: %.0f s (CPU of the main process %.0f s);",
                      "lambda %.4g, %d nonzero, precision %.3f, recall %.3f,",
                      "%d/%d true edges within 3 SE\n"),
                length(events$time), way, run$seconds, run$cpu, run$value$penalty$lambda,
                sum(!run$value$penalty$zero), rec[["precision"]], rec[["recall"]],
                cover[["within"]], cover[["edges"]]))
  }
  parallel::stopCluster(cl)
}

if (5L %in% sections) {
  K <- 10
  set.seed(6)
  A <- diag(0.3, K)
  for (i in seq_len(K)) A[i, sample(setdiff(seq_len(K), i), 2)] <- 0.25
  truth <- hawkes(mu = rep(0.1, K), alpha = A, beta = 2)
  cat(sprintf("\nK = %d, itself and two parents each, branching ratio %.3f\n", K,
              branching(truth)$radius))
  rows <- list()
  for (n in c(1e4, 5e4)) {
    set.seed(7)
    p <- hsim(truth, n = n)
    fits <- list()
    ways <- list(decays_held = quote(fits$decays_held <- hawkes_fit(p, K = K, penalty = "l1",
                                                                     fixed = "beta")),
                 decays_free = quote(fits$decays_free <- hawkes_fit(p, K = K, penalty = "l1")))
    cpu <- cpu_medians(ways, reps = 2)
    for (w in names(ways)) {
      found <- !fits[[w]]$penalty$zero
      rows[[length(rows) + 1L]] <- data.frame(
        events = n, way = w, cpu_s = cpu[[w]], ratio = cpu[[w]] / cpu[["decays_held"]],
        nonzero = sum(found), precision = sum(found & A > 0) / max(sum(found), 1),
        recall = sum(found & A > 0) / sum(A > 0), converged = sum(fits[[w]]$penalty$path$converged),
        decay_range = paste(format(signif(range(fits[[w]]$model$beta[found]), 3)), collapse = "-"))
    }
  }
  cat("L1 path, lambda = NULL, the default start (CPU medians of 2 interleaved rounds)\n")
  print(do.call(rbind, rows), digits = 4, row.names = FALSE)
  if (identical(Sys.getenv("VORTELLE_BENCH_PROFILE"), "1")) {
    shares <- lapply(c(1e4, 5e4), function(n) {
      set.seed(7)
      p <- hsim(truth, n = n)
      cbind(events = n, free_decay_profile(function() hawkes_fit(p, K = K, penalty = "l1")))
    })
    cat("Free decays: shares of the time (Rprof) and columns formed\n")
    print(do.call(rbind, shares), digits = 3, row.names = FALSE)
  }
}
