# One long sequence on two workers: value and score of the whole sequence in
# one process (chunks = 1) against a 2-worker cluster with chunks = 2, and
# the same chunks evaluated serially in one process (which shows what the
# chunking itself costs).  Then a fit in chunks against the one-pass fit,
# and a projection to more workers from the measured pieces.
#
#   (1) K = 2, one column per source component, 1e7 events
#   (2) K = 10, one column per source component (C = 10, the lazy pass),
#       2e6 events (2e7 with VORTELLE_BENCH_LARGE=1)
#
# Every timing is the median of interleaved rounds (bench::mark); the ratio
# is one process / two workers.  Equality: the chunked value relative to the
# one-pass value, and every score block's largest difference relative to
# that block's largest entry.
# Run: R_LIBS=.rlib Rscript --vanilla bench/chunks.R [events K=2] [events K=10]
suppressPackageStartupMessages(library(vortelle))
ns <- asNamespace("vortelle")
args <- as.numeric(commandArgs(TRUE))
n2 <- if (length(args) >= 1L) args[1] else 1e7
n10 <- if (length(args) >= 2L) args[2] else if (nzchar(Sys.getenv("VORTELLE_BENCH_LARGE"))) 2e7 else 2e6

cl <- parallel::makePSOCKcluster(2)
on.exit(parallel::stopCluster(cl))
invisible(parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths()))

network <- function(K) {
  alpha <- matrix(0, K, K)
  for (i in seq_len(K)) alpha[i, c(i, (i %% K) + 1L)] <- c(0.3, 0.2)
  hawkes(mu = rep(0.2, K), alpha = alpha, beta = 1.5)
}

agreement <- function(one, cut) {
  s1 <- attr(one, "score")
  s2 <- attr(cut, "score")
  blocks <- vapply(names(s1), function(b)
    max(abs(s1[[b]] - s2[[b]])) / max(abs(s1[[b]]), 1e-300), 0)
  c(value = abs(c(cut) - c(one)) / abs(c(one)), score = max(blocks))
}

section <- function(label, model, n) {
  cat(sprintf("\n== %s: K = %d, %g events\n", label, model$K, n))
  set.seed(1)
  t_sim <- system.time(p <- hsim(model, n = n))[["elapsed"]]
  cat(sprintf("simulated in %.1f s\n", t_sim))
  sequences <- ns$as_sequences(p, model)
  one <- hawkes_loglik(model, p, score = TRUE)
  cut <- hawkes_loglik(model, p, score = TRUE, chunks = 2, cl = cl)
  print(signif(agreement(one, cut), 3))
  # The handle keeps the chunks on the workers, as a fit does: each round
  # sends the parameters and the start states only.
  handle <- ns$chunk_handle(sequences, 2L, cl)
  serial <- ns$chunk_handle(sequences, 2L, NULL)
  on.exit({
    handle$close()
    serial$close()
  })
  plan <- ns$chunk_plan(sequences, 2L)
  res <- bench::mark(
    one_process = ns$sequence_score(sequences[[1]], model),
    two_workers = handle$run(model),
    two_chunks_serial = serial$run(model),
    start_states = ns$chunk_starts(model, plan),
    iterations = 5, check = FALSE, filter_gc = FALSE)
  med <- setNames(as.numeric(res$median), as.character(res$expression))
  print(data.frame(way = names(med), median_s = signif(med, 3)))
  cat(sprintf("speed-up of two workers: %.2f\n", med[["one_process"]] / med[["two_workers"]]))
  bytes <- length(serialize(list(model = model, states = lapply(ns$chunk_starts(model, plan), `[[`,
                                                                  "state")), NULL))
  cat(sprintf("bytes sent per evaluation and worker: %d\n", bytes))
  invisible(list(med = med, n = n, model = model, bytes = bytes))
}

r2 <- section("(1)", network(2), n2)
r10 <- section("(2)", network(10), n10)

# A fit in chunks on the workers against the one-pass fit (1e6 events, K = 2).
cat("\n== fit, K = 2, 1e6 events\n")
set.seed(2)
pf <- hsim(network(2), n = 1e6)
t1 <- system.time(f1 <- hawkes_fit(network(2), pf))[["elapsed"]]
t2 <- system.time(f2 <- hawkes_fit(network(2), pf, chunks = 2, cl = cl))[["elapsed"]]
print(data.frame(way = c("one process", "two workers, chunks = 2"), seconds = c(t1, t2),
                 loglik = c(f1$loglik, f2$loglik)))
cat(sprintf("largest coefficient difference in standard errors: %.2g\n",
            max(abs(coef(f1) - coef(f2)) / sqrt(diag(vcov(f1))))))

# Projection: per-event time of a chunk from the one-process median, the start
# states as measured (they grow with the chunks, not the events), and a round
# trip per evaluation.
cat("\n== projection of one value-and-score pass (from (2))\n")
per_event <- r10$med[["one_process"]] / r10$n
starts <- r10$med[["start_states"]]
trip <- max(0, r10$med[["two_workers"]] - r10$med[["one_process"]] / 2)
proj <- data.frame(workers = c(2, 8, 32, 128))
proj$seconds_2e7 <- signif(2e7 * per_event / proj$workers + starts * proj$workers / 2 + trip, 3)
print(proj)
cat(sprintf("per event and worker at K = 10: %.3g us; start states %.3g s for 2 chunks; round trip %.3g s\n",
            per_event * 1e6, starts, trip))
