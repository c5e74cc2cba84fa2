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
# Every timing is the median of interleaved rounds (bench::mark); the ratio
# is one process / two workers.  Equality: the chunked value relative to the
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

section <- function(label, model, n) {
  cat(sprintf("\n== %s: K = %d, C = %d, %g events\n", label, model$K, model$C, n))
  set.seed(1)
  t_sim <- system.time(p <- hsim(model, n = n))[["elapsed"]]
  cat(sprintf("simulated in %.1f s\n", t_sim))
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
  res <- bench::mark(
    one_process = ns$sequence_score(sequences[[1]], model),
    two_workers = handle$run(model),
    two_chunks_serial = serial$run(model),
    start_states = ns$chunk_starts(model, plan),
    iterations = 5, check = FALSE, filter_gc = FALSE)
  med <- medians(res)
  print(data.frame(way = names(med), median_s = signif(med, 3)))
  cat(sprintf("ratio one process / two workers: %.2f\n", med[["one_process"]] / med[["two_workers"]]))
  bytes <- length(serialize(list(model = model, states = lapply(ns$chunk_starts(model, plan), `[[`,
                                                                  "state")), NULL))
  cat(sprintf("bytes sent per evaluation and worker: %d\n", bytes))
  # What a worker holds: its chunk, and what one evaluation of it allocates.
  chunk <- plan$chunks[[1]]
  held <- as.numeric(object.size(chunk))
  alloc <- as.numeric(bench::mark(ns$sequence_score(chunk, model), iterations = 1,
                                  filter_gc = FALSE)$mem_alloc)
  cat(sprintf("memory per worker: chunk data %.3g MB, one evaluation allocates %.3g MB\n",
              held / 2^20, alloc / 2^20))
  invisible(list(med = med, n = n, model = model, bytes = bytes, held = held, alloc = alloc))
}

r2 <- section("(1)", network(2), n2)
r10 <- section("(2)", network(10), n10)

# One pass at K = 125 (no cluster): the per-event time of the projection.
cat(sprintf("\n== (3): K = 125, C = 125, %g events, one process\n", n125))
m125 <- network(125)
set.seed(3)
p125 <- hsim(m125, n = n125)
s125 <- ns$as_sequences(p125, m125)
plan125 <- ns$chunk_plan(s125, 2L)
med125 <- medians(bench::mark(one_process = ns$sequence_score(s125[[1]], m125),
                              start_states = ns$chunk_starts(m125, plan125),
                              iterations = 3, check = FALSE, filter_gc = FALSE))
print(data.frame(way = names(med125), median_s = signif(med125, 3)))
bytes125 <- length(serialize(list(model = m125, states = lapply(ns$chunk_starts(m125, plan125),
                                                                  `[[`, "state")), NULL))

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
ps <- hsim(network(2), n = n_slow)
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
pf <- hsim(network(2), n = n_fit)
t1 <- system.time(f1 <- hawkes_fit(network(2), pf))[["elapsed"]]
t2 <- system.time(f2 <- hawkes_fit(network(2), pf, chunks = 2, cl = cl))[["elapsed"]]
print(data.frame(way = c("one process", "two workers, chunks = 2"), seconds = c(t1, t2),
                 loglik = c(f1$loglik, f2$loglik)))
cat(sprintf("largest coefficient difference in standard errors: %.2g (optimiser tolerance)\n",
            max(abs(coef(f1) - coef(f2)) / sqrt(diag(vcov(f1))))))

# Projection for W workers and W chunks: a chunk's pass (per-event time of the
# one-process pass times n / W), the start states in this process (measured
# for 2 chunks, one tail: W - 1 tails, each of the same length while the
# decays are fast), and a round trip (the two-worker overhead, growing with
# the bytes sent to each of the W workers, which grow with W).
projection <- function(r, n_target, workers = c(2, 8, 32, 128)) {
  per_event <- r$med[["one_process"]] / r$n
  tail <- r$med[["start_states"]]
  trip <- max(0, r$med[["two_workers"]] - r$med[["one_process"]] / 2)
  data.frame(workers = workers,
             seconds = signif(n_target * per_event / workers + tail * (workers - 1) +
                                trip * workers / 2, 3),
             bytes_per_worker = round(r$bytes * workers / 2))
}
cat("\n== projection of one value-and-score pass\n")
cat(sprintf("K = 2, %g events:\n", n2))
print(projection(r2, n2))
cat(sprintf("K = 10, %g events:\n", n10))
print(projection(r10, n10))

# K = 125: the per-event time from (3), the start states and the round trip
# scaled from (2) by the size of the state (K x C cells) and the bytes sent.
target <- 6.7e7
per_event <- med125[["one_process"]] / n125
trip10 <- max(0, r10$med[["two_workers"]] - r10$med[["one_process"]] / 2)
trip125 <- trip10 * bytes125 / r10$bytes
tail125 <- med125[["start_states"]]
workers <- 2^(1:12)
seconds <- target * per_event / workers + tail125 * (workers - 1) + trip125 * workers / 2
cat(sprintf(paste0("K = 125, %.3g events: %.3g us per event in one process; start states %.3g s ",
                   "per tail; round trip %.3g s per 2 workers\n"),
            target, per_event * 1e6, tail125, trip125))
print(data.frame(workers = workers, seconds = signif(seconds, 3)))
fits <- workers[seconds <= 13]
cat(if (length(fits)) sprintf("13 s per pass from about %d workers (of those tried)\n", min(fits))
    else "13 s per pass is not reached with up to 4096 workers on this projection\n")
cat(sprintf("memory per worker at 6.7e7 events, K = 125: about %.3g MB per 1e6 events held\n",
            r10$held / (r10$n / 2) * 1e6 / 2^20))
