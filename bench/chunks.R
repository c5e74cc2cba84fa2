# One long sequence on two workers: value and score of the whole sequence in
# one process (chunks = 1) against a 2-worker cluster with chunks = 2, and
# the same chunks evaluated serially in one process (which shows what the
# chunking itself costs).  Then a fit in chunks against the one-pass fit, the
# cost of the start states when decays are slow, and a projection to more
# workers from the measured pieces.
#
#   (1) K = 2, one column per source component (C = 2)
#   (2) K = 10, one column per source component (C = 10, the lazy pass)
#   (3) K = 125, one column per source component: one pass, for the
#       projection of a long sequence at K = 125
#   (4) slow decays: beta = 1e-3, so that beta times the span of a chunk is
#       far below the reach of exp() and every event of a chunk enters the
#       next chunk's start state; against beta = 1.5 on the same times
#
# Every timing is the median of 7 rounds, the ways taking turns within a
# round; the ratio is one process / two workers.  Equality: the chunked value relative to the
# one-pass value (within 1e-10), and every score block's largest difference
# relative to that block's largest entry (within 1e-8).
#
# Run: R_LIBS=.rlib Rscript --vanilla bench/chunks.R [events (1)] [events (2)]
#        [events (3)] [events (4)] [events of the fit]
# The defaults are the sizes of the full run (1e7, 2e7, 1e5, 1e6, 1e6), for a
# quiet machine; try 1e5 1e5 2e3 1e5 2e4 first.
suppressPackageStartupMessages(library(vortelle))
ns <- asNamespace("vortelle")
args <- as.numeric(commandArgs(TRUE))
size <- function(i, default) if (length(args) >= i && !is.na(args[i])) args[i] else default
n2 <- size(1L, 1e7)
n10 <- size(2L, 2e7)
n125 <- size(3L, 1e5)
n_slow <- size(4L, 1e6)
n_fit <- size(5L, 1e6)

cl <- parallel::makePSOCKcluster(2)
on.exit(parallel::stopCluster(cl))
invisible(parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths()))

network <- function(K, beta = 1.5) {
  alpha <- matrix(0, K, K)
  for (i in seq_len(K)) alpha[i, c(i, (i %% K) + 1L)] <- c(0.3, 0.2)
  hawkes(mu = rep(0.2, K), alpha = alpha * beta / 1.5, beta = beta)
}

agreement <- function(one, cut) {
  s1 <- attr(one, "score")
  s2 <- attr(cut, "score")
  blocks <- vapply(names(s1), function(b)
    max(abs(s1[[b]] - s2[[b]])) / max(abs(s1[[b]]), 1e-300), 0)
  c(value = abs(c(cut) - c(one)) / abs(c(one)), blocks)
}

equality <- function(one, cut) {
  a <- agreement(one, cut)
  cat(sprintf("value: relative difference %.2g (%s within 1e-10)\n", a[["value"]],
              if (a[["value"]] <= 1e-10) "" else "NOT"))
  blocks <- a[-1L]
  cat(sprintf("score %s: %.2g of its scale (%s within 1e-8)\n", names(blocks), blocks,
              ifelse(blocks <= 1e-8, "", "NOT")), sep = "")
}

medians <- function(res) setNames(as.numeric(res$median), as.character(res$expression))

# Median elapsed times of the functions in `ways`, run in turn, one after the
# other, `rounds` times: a disturbance of the machine falls on all of them.
alternated <- function(ways, rounds = 7L) {
  times <- matrix(NA_real_, rounds, length(ways), dimnames = list(NULL, names(ways)))
  for (r in seq_len(rounds)) for (w in names(ways))
    times[r, w] <- bench::system_time(ways[[w]]())[["real"]]
  apply(times, 2L, stats::median)
}

# What one evaluation sends a worker: the model and the start state of its
# own chunk (the other chunks' entries empty).
sent_bytes <- function(model, plan) {
  states <- lapply(ns$chunk_starts(model, plan), `[[`, "state")
  states[-1L] <- list(NULL)
  length(serialize(list(model = model, starts = states), NULL))
}

# A round trip to the two workers, with nothing and with 8 MB for each: the
# latency per worker and the time per byte sent (the master writes to the
# workers one after another).
trips <- medians(bench::mark(empty = parallel::clusterCall(cl, function(x) NULL, NULL),
                             full = parallel::clusterCall(cl, function(x) NULL, numeric(2^20)),
                             iterations = 5, check = FALSE, filter_gc = FALSE))
latency <- trips[["empty"]] / 2
per_byte <- max(0, trips[["full"]] - trips[["empty"]]) / (2 * 8 * 2^20)
cat(sprintf("round trip: %.3g ms per worker, %.3g s per GB sent\n", latency * 1e3, per_byte * 2^30))

# About `n` events of a stationary model, by branching: the path holds the
# events alone, not the per-cell histories (2e7 events at K = 10 would need
# 16 GB of them).
events <- function(model, n) {
  hsim(model, horizon = n / sum(ns$stationary_rate(model)), method = "branching")
}

section <- function(label, model, n) {
  cat(sprintf("\n== %s: K = %d, C = %d, %g events\n", label, model$K, model$C, n))
  set.seed(1)
  t_sim <- system.time(p <- events(model, n))[["elapsed"]]
  n <- length(p$time)
  cat(sprintf("simulated %d events in %.1f s\n", n, t_sim))
  sequences <- ns$as_sequences(p, model)
  one <- hawkes_loglik(model, p, score = TRUE)
  cut <- hawkes_loglik(model, p, score = TRUE, chunks = 2, cl = cl)
  equality(one, cut)
  # The handle keeps the chunks on the workers, as a fit does: each round
  # sends the parameters and the start states only.
  handle <- ns$chunk_handle(sequences, 2L, cl)
  serial <- ns$chunk_handle(sequences, 2L, NULL)
  on.exit({
    handle$close()
    serial$close()
  })
  plan <- ns$chunk_plan(sequences, 2L)
  med <- alternated(list(
    one_process = function() ns$sequence_score(sequences[[1]], model),
    two_workers = function() handle$run(model),
    two_chunks_serial = function() serial$run(model),
    start_states = function() ns$chunk_starts(model, plan)))
  print(data.frame(way = names(med), median_s = signif(med, 3)))
  cat(sprintf("ratio one process / two workers: %.2f\n",
              med[["one_process"]] / med[["two_workers"]]))
  bytes <- sent_bytes(model, plan)
  cat(sprintf("bytes sent per evaluation and worker: %d\n", bytes))
  # What a worker holds: its chunk, and what one evaluation of it allocates.
  chunk <- plan$chunks[[1]]
  held <- as.numeric(object.size(chunk))
  alloc <- as.numeric(bench::mark(ns$sequence_score(chunk, model), iterations = 1,
                                  filter_gc = FALSE)$mem_alloc)
  cat(sprintf("memory per worker: chunk data %.3g MB, one evaluation allocates %.3g MB\n",
              held / 2^20, alloc / 2^20))
  invisible(list(med = med, n = n, model = model, bytes = bytes, held = held, alloc = alloc,
                 span = max(p$time)))
}

r2 <- section("(1)", network(2), n2)
r10 <- section("(2)", network(10), n10)

# One pass at K = 125 (no cluster): the per-event time of the projection.
cat(sprintf("\n== (3): K = 125, C = 125, %g events, one process\n", n125))
m125 <- network(125)
set.seed(3)
p125 <- events(m125, n125)
s125 <- ns$as_sequences(p125, m125)
plan125 <- ns$chunk_plan(s125, 2L)
med125 <- medians(bench::mark(one_process = ns$sequence_score(s125[[1]], m125),
                              start_states = ns$chunk_starts(m125, plan125),
                              iterations = 3, check = FALSE, filter_gc = FALSE))
print(data.frame(way = names(med125), median_s = signif(med125, 3)))
bytes125 <- sent_bytes(m125, plan125)

# Slow decays.  The start state of a chunk needs the events of the previous
# chunk within the reach of exp(); with beta = 1e-3 that is all of them.  The
# start states are formed by the recursion S_(r+1) = exp(-beta D_r) S_r + L_r,
# each L_r read from chunk r's own events once, so the work of this process
# is at most one pass over the data (all chunks but the last), whatever the
# decay; beyond one chunk's events the workers read their own tails (one
# more round trip).  Measured: one chunk's pass, all start states formed
# here, and one evaluation in 4 chunks on the two workers with the tails read
# here (budget Inf) and as budgeted, for both decays on the same event times.
cat(sprintf("\n== (4) slow decays: K = 2, %g events, beta = 1e-3 against 1.5, 4 chunks\n", n_slow))
set.seed(4)
ps <- events(network(2), n_slow)
slow_rows <- lapply(c(fast = 1.5, slow = 1e-3), function(b) {
  model <- network(2, beta = b)
  sequences <- ns$as_sequences(ps, model)
  plan <- ns$chunk_plan(sequences, 4L)
  one <- hawkes_loglik(model, ps, score = TRUE)
  cut <- hawkes_loglik(model, ps, score = TRUE, chunks = 4, cl = cl)
  cat(sprintf("beta = %g, beta x chunk span = %.3g, events read for the start states %g\n", b,
              b * (plan$chunks[[1]]$end - plan$chunks[[1]]$start), ns$tail_events(model, plan)))
  equality(one, cut)
  here <- ns$chunk_handle(sequences, 4L, cl, budget = Inf)
  budgeted <- ns$chunk_handle(sequences, 4L, cl)
  on.exit({
    here$close()
    budgeted$close()
  })
  states <- lapply(ns$chunk_starts(model, plan), `[[`, "state")
  med <- medians(bench::mark(one_chunk = ns$chunk_score(plan$chunks[[2]], model, states),
                             start_states = ns$chunk_starts(model, plan),
                             tails_here = here$run(model),
                             budgeted = budgeted$run(model),
                             iterations = 5, check = FALSE, filter_gc = FALSE))
  data.frame(beta = b, one_chunk_s = med[["one_chunk"]], start_states_s = med[["start_states"]],
             states_per_chunk = med[["start_states"]] / med[["one_chunk"]],
             run_tails_here_s = med[["tails_here"]], run_budgeted_s = med[["budgeted"]])
})
print(do.call(rbind, slow_rows), digits = 3)

# A fit in chunks on the workers against the one-pass fit (K = 2).
cat(sprintf("\n== fit, K = 2, %g events\n", n_fit))
set.seed(2)
pf <- events(network(2), n_fit)
t1 <- system.time(f1 <- hawkes_fit(network(2), pf))[["elapsed"]]
t2 <- system.time(f2 <- hawkes_fit(network(2), pf, chunks = 2, cl = cl))[["elapsed"]]
print(data.frame(way = c("one process", "two workers, chunks = 2"), seconds = c(t1, t2),
                 loglik = c(f1$loglik, f2$loglik)))
cat(sprintf("largest coefficient difference in standard errors: %.2g (optimiser tolerance)\n",
            max(abs(coef(f1) - coef(f2)) / sqrt(diag(vcov(f1))))))

# Projection for W workers and W chunks: a chunk's pass (per-event time of the
# one-process pass times n / W), the start states, and the round trip (the
# latency per worker and the bytes sent, the same to each worker whatever W,
# written one worker after another).  The start states read W - 1 tails of
# `reach` events each (`tail` seconds) in this process while that is at most
# one chunk's events, else one tail's time on the workers and one more trip.
projection <- function(per_event, tail, reach, bytes, n_target, workers) {
  trip <- (latency + bytes * per_byte) * workers
  here <- (workers - 1) * reach <= n_target / workers
  data.frame(workers = workers,
             seconds = signif(n_target * per_event / workers + trip +
                                ifelse(here, tail * (workers - 1), tail + trip), 3),
             tails_read = ifelse(here, "here", "on the workers"),
             bytes_per_worker = bytes)
}
# The events within exp()'s reach of a chunk's end (746 / beta time units).
reach_of <- function(model, n, span) min(746 / min(model$beta) * n / span, n)
cat("\n== projection of one value-and-score pass\n")
for (r in list(r2, r10)) {
  cat(sprintf("K = %d, %g events:\n", r$model$K, r$n))
  reach <- reach_of(r$model, r$n, r$span)
  tail <- r$med[["start_states"]] * reach / min(reach, r$n / 2)
  print(projection(r$med[["one_process"]] / r$n, tail, reach, r$bytes, r$n, c(2, 8, 32, 128)))
}

# K = 125: the per-event time and one tail from (3), the tail scaled by the
# events it reads at 6.7e7 events (a fixed number per chunk).
target <- 6.7e7
per_event <- med125[["one_process"]] / n125
reach_events <- reach_of(m125, target, target / (n125 / max(p125$time)))
tail125 <- med125[["start_states"]] * reach_events / min(reach_events, n125 / 2)
workers <- 2^(1:10)
proj <- projection(per_event, tail125, reach_events, bytes125, target, workers)
cat(sprintf(paste0("K = %d, %.3g events: %.3g us per event in one process; a tail of %.3g events ",
                   "%.3g s; %d bytes per worker\n"),
            m125$K, target, per_event * 1e6, reach_events, tail125, bytes125))
print(proj)
fits <- proj$workers[proj$seconds <= 13]
cat(if (length(fits)) sprintf("13 s per pass from about %d workers (of those tried)\n", min(fits))
    else "13 s per pass is not reached on this projection\n")
needed <- if (length(fits)) min(fits) else max(workers)
cat(sprintf(paste0("memory per worker: %.3g MB of data per 1e6 events held (any K), so %.3g MB ",
                   "at 6.7e7 events on %d workers, plus the routine's working state\n"),
            r10$held / (r10$n / 2) * 1e6 / 2^20, r10$held / (r10$n / 2) * target / needed / 2^20,
            needed))
