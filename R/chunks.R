# One long sequence evaluated in chunks of consecutive events, exactly.
#
# Cut a sequence at event times into chunks r = 1, ..., R with windows
# [start_r, end_r] (end_r the time of the chunk's last event, and the
# sequence's own end for the last chunk).  The log-likelihood is the sum of
# the chunks' log-likelihoods, each evaluated from the state S_r at its start:
# the compensator and the baseline term add over windows, and the intensity
# at an event depends on the past only through the state.  The states follow
# one chunk to the next as
#   S_(r+1) = exp(-beta D_r) S_r + L_r,    D_r = end_r - start_r,
# cell by cell, where L_r is what chunk r's own events add at its end
# (window_contribution()).  A cell's L_r depends only on that cell's alpha,
# beta and eta, so the derivatives of S_r follow the same recursion
# elementwise:
#   dS_(r+1)/dalpha = exp(-beta D_r) dS_r/dalpha + dL_r/dalpha   (eta alike),
#   dS_(r+1)/dbeta  = exp(-beta D_r) (dS_r/dbeta - D_r S_r) + dL_r/dbeta,
#   dS_(r+1)/dS_1   = exp(-beta D_r) dS_r/dS_1,
# and the score is the sum over chunks of each chunk's own score plus its
# score with respect to its start state ("initial") times these derivatives.
# The start states are formed in this process from each chunk's own part
# L_r (read here, or on the workers when the tails are long: plan_handle());
# the chunks themselves can then be evaluated anywhere, in any order.

# `chunks` as given by the user: NULL (chosen), or a count per sequence.
check_chunks <- function(chunks) {
  if (is.null(chunks)) return(invisible())
  if (!is_one_number(chunks) || chunks < 1 || chunks != floor(chunks))
    arg_error("'chunks' must be NULL or a whole number of chunks per sequence (1 or more)")
}

# The chunks per sequence: as given, or with `chunks = NULL`, 1 without a
# cluster and, with one, enough for every worker once a sequence is long
# (1e5 events or more): the workers shared over the sequences.
chunk_count <- function(chunks, sequences, cl) {
  if (!is.null(chunks)) return(as.integer(chunks))
  if (is.null(cl)) return(1L)
  long <- vapply(sequences, function(s) s$events >= 1e5, NA)
  if (!any(long)) return(1L)
  as.integer(max(1, ceiling(length(cl) / length(sequences))))
}

# The chunks of an evaluation: `k` where the state recursion above holds
# (jumps alpha + eta (m - 1) and precomputed impacts; a constant or
# piecewise baseline), else 1 when
# the count was chosen, and a refusal when it was asked for.  A function of
# the path (an impact function) or an observed baseline is read row by row.
chunkable <- function(chunks, k, infer = FALSE, baseline = NULL, impact = NULL) {
  if (k == 1L) return(1L)
  if (!infer && all(vapply(baseline, is.null, NA)) && !any(vapply(impact, is.function, NA)))
    return(k)
  if (is.null(chunks)) return(1L)
  abort("'chunks' is available for the value and the score; histories and residuals, ",
        "observed baselines and impact functions are evaluated with chunks = 1",
        class = "vortelle_unsupported")
}

# Sequence `seq` cut into `k` chunks of about equal numbers of events (at
# most one per event).  Each chunk is a sequence of its own whose first gap
# is the original one, from the previous chunk's last event.
split_sequence <- function(seq, k, impact = NULL) {
  n <- seq$events
  k <- max(1L, min(k, n))
  if (k == 1L) return(list(c(seq, list(impact = impact))))
  ends <- floor(seq_len(k) * n / k)
  lapply(seq_len(k), function(r) {
    first <- if (r == 1L) 1L else ends[r - 1L] + 1L
    rows <- first:ends[r]
    part <- seq
    part$inter_arrival <- c(0, seq$inter_arrival[rows + 1L])
    part$type <- c(0L, seq$type[rows + 1L])
    part$mark <- c(1, seq$mark[rows + 1L])
    part$time <- seq$time[rows]
    part$events <- length(rows)
    part$start <- if (r == 1L) seq$start else seq$time[first - 1L]
    part$end <- if (r == k) seq$end else seq$time[ends[r]]
    # A chunk's first row is the previous chunk's last event, whose impact
    # is in the start state already.
    if (!is.null(impact))
      part$impact <- cbind(if (r == 1L) impact[, 1L] else 0, impact[, rows + 1L, drop = FALSE])
    part
  })
}

# The chunks of every sequence, in one list, each knowing its place.
chunk_plan <- function(sequences, k, impacts = NULL) {
  parts <- lapply(seq_along(sequences), function(s) {
    pieces <- split_sequence(sequences[[s]], k, impacts[[s]])
    for (r in seq_along(pieces)) {
      pieces[[r]]$place <- c(sequence = s, chunk = r)
      pieces[[r]]$last <- r == length(pieces)
    }
    pieces
  })
  chunks <- unlist(parts, recursive = FALSE)
  for (j in seq_along(chunks)) chunks[[j]]$index <- j
  list(chunks = chunks, sequences = length(sequences))
}

# The start state of every chunk of `plan` under `model`, and its
# derivatives with respect to each cell's alpha, beta and eta and to the
# sequence's initial state.  `tails`, where given, holds each chunk's own
# contribution at its end (computed where the chunk is kept: tail_or());
# else it is computed here.
chunk_starts <- function(model, plan, tails = NULL) {
  out <- vector("list", length(plan$chunks))
  for (j in seq_along(plan$chunks)) {
    ch <- plan$chunks[[j]]
    if (ch$place[["chunk"]] == 1L) {
      S <- model$initial_state
      zero <- S * 0
      d <- list(alpha = zero, beta = zero, eta = zero, initial = zero + 1)
    } else {
      prev <- plan$chunks[[j - 1L]]
      span <- prev$end - prev$start
      decay <- exp(-model$beta * span)
      w <- tails[[j - 1L]]
      if (is.null(w)) w <- window_contribution(model, prev, derivatives = TRUE)
      if (!is.null(prev$impact)) {
        w <- impact_contribution(model, prev, w)
        out[[j - 1L]]$impact_decay <- w$impact_decay
      }
      d <- list(alpha = decay * d$alpha + w$alpha,
                beta = decay * (d$beta - span * S) + w$beta,
                eta = decay * d$eta + w$eta,
                initial = decay * d$initial)
      S <- decay * S + w$state
    }
    out[[j]] <- list(state = S, d = d)
  }
  out
}

# What a chunk's precomputed impacts add to window_contribution() `w`: the
# impacts at its events, on the cells each event jumps, decayed to the
# chunk's end, and their beta derivative.  (A chunk's first row is its start,
# which jumps nothing.)  Impacts older than exp() resolves add nothing.  The
# decays, on the cells each event reaches, are kept (`impact_decay`: the
# events and a cells x events matrix) for the impact score.
impact_contribution <- function(model, chunk, w) {
  time <- chunk$time
  events <- seq_len(chunk$events)
  events <- events[events >= resolvable_from(time, chunk$end, min(model$beta))]
  age <- chunk$end - time[events]
  decay <- exp(-outer(as.vector(model$beta), age)) *
    impact_reach(model, chunk$type[events + 1L])
  impact <- chunk$impact[, events + 1L, drop = FALSE] * decay
  w$state <- w$state + rowSums(impact)
  w$beta <- w$beta - rowSums(impact * rep(age, each = nrow(decay)))
  w$impact_decay <- list(events = events, decay = decay)
  w
}

# Which cells (rows) an event of each component of `type` (columns) jumps:
# those of the kernel columns it maps.  An impact reaches only these cells.
impact_reach <- function(model, type) {
  mapped <- vapply(model$kernel_mapping, function(cols) seq_len(model$C) %in% cols,
                   logical(model$C))
  mapped <- matrix(mapped, model$C)
  mapped[rep(seq_len(model$C), each = model$K), type, drop = FALSE]
}

# Log-likelihood (and analytic score) of one chunk from its start state
# (`starts`: the chunks' start states alone).
chunk_score <- function(seq, model, starts, score = TRUE) {
  model$initial_state <- starts[[seq$index]]
  call_loglik(seq, model, score = score, impact_matrix = seq$impact)
}

# The chunks' results summed into one result per sequence, with the scores
# carried through the start states.
combine_chunks <- function(results, plan, starts, model) {
  for (r in results) if (!is.null(r[["domain"]])) return(list(r))
  owner <- vapply(plan$chunks, function(ch) ch$place[["sequence"]], 0)
  lapply(seq_len(plan$sequences), function(s) {
    mine <- which(owner == s)
    out <- list(loglikelihood = compensated_sum(vapply(results[mine], `[[`, 0, "loglikelihood")))
    if (is.null(results[[mine[1L]]]$score)) return(out)
    carried <- Map(carried_score, results[mine], starts[mine])
    out$score <- Reduce(function(a, b) Map(`+`, a, b), carried)
    if (!is.null(results[[mine[1L]]]$impact_score))
      out$impact_score <- carried_impact_score(results[mine], plan$chunks[mine], starts[mine],
                                               model)
    out
  })
}

# The impact score of a sequence from its chunks': an impact at row j of
# chunk r moves every later chunk's start state, by exp(-beta (start - t_j))
# in its own cell, so it gains G_r exp(-beta (end_r - t_j)), where G_r, the
# later chunks' "initial" scores brought back to the end of chunk r, comes
# from one backward sweep.  The decays are those the start states were formed
# with (chunk_starts()).
carried_impact_score <- function(results, chunks, starts, model) {
  R <- length(chunks)
  beta <- as.vector(model$beta)
  G <- 0
  parts <- vector("list", R)
  for (r in rev(seq_len(R))) {
    ch <- chunks[[r]]
    own <- results[[r]]$impact_score
    if (r < R) {
      kept <- starts[[r]]$impact_decay
      rows <- kept$events + 1L
      own[, rows] <- own[, rows] + G * kept$decay
    }
    parts[[r]] <- if (r == 1L) own else own[, -1L, drop = FALSE]
    if (r > 1L)
      G <- as.vector(results[[r]]$score$initial) + G * exp(-beta * (ch$end - ch$start))
  }
  do.call(cbind, parts)
}

# A chunk's score with its part through the start state added, block by block.
carried_score <- function(result, start) {
  sc <- result$score
  d <- start$d
  carried <- list(mu = sc$mu, alpha = sc$alpha + sc$initial * d$alpha,
                  beta = sc$beta + sc$initial * d$beta, initial = sc$initial * d$initial)
  if (!is.null(sc$eta)) carried$eta <- sc$eta + sc$initial * d$eta
  carried[names(sc)]
}

# A sum with the rounding error of each addition carried along (Neumaier):
# the chunks' log-likelihoods are large and of one sign, so a plain sum would
# lose the last digits that one pass keeps in its extended-precision sums.
compensated_sum <- function(x) {
  total <- 0
  carry <- 0
  for (v in x) {
    t <- total + v
    carry <- carry + if (abs(total) >= abs(v)) (total - t) + v else (v - t) + total
    total <- t
  }
  total + carry
}

# A data handle (data_handle()) over the chunks of `plan`: run(x), with x
# named as f's second argument, forms the chunks' start states
# (chunk_starts()) under the model model_of(x) (NULL where x is outside the
# model's domain), evaluates f(chunk, x, starts, <constants>) for every chunk
# where its data are kept, and returns finish(results, starts, model).  Only
# send(starts) travels to the chunks, each worker's own.
#
# The budget of this process.  The start states follow the recursion
# S_(r+1) = exp(-beta D_r) S_r + L_r, each L_r read once from the events of
# chunk r within exp()'s reach of its end, so forming them here costs at most
# one pass over the data whatever the decays: a few hundred events a chunk
# when they are fast, every event of every chunk but the last when beta times
# a chunk's span is small.  That serial work is allowed up to one chunk's
# events (tail_events()); beyond it, on a cluster, each worker first computes
# the L_r of its own chunks (one more round trip per evaluation, the tails in
# parallel), and this process only combines them, in O(chunks x cells).
# Precomputed impacts keep their decays for the impact score, so with them
# the tails are always read here.  (`budget` in events: for measuring.)
plan_handle <- function(plan, cl, f, constants = list(), model_of = identity, send = identity,
                        finish = function(results, starts, model) results, budget = NULL) {
  inner <- data_handle(plan$chunks, cl, guarded(tail_or(f)), constants)
  if (is.null(cl) || !is.null(plan$chunks[[1L]]$impact)) budget <- Inf
  if (is.null(budget)) budget <- max(vapply(plan$chunks, `[[`, 0L, "events"))
  list(run = function(...) {
         model <- model_of(..1)
         if (is.null(model)) return(list(list(domain = "outside the model's domain")))
         tails <- if (is.finite(budget) && tail_events(model, plan) > budget)
           inner$quiet(tail_of = model)
         starts <- chunk_starts(model, plan, tails)
         finish(inner$run(..., .own = list(starts = send(starts))), starts, model)
       },
       close = inner$close)
}

# f, or, called with `tail_of` (a model), the chunk's tail: what its own
# events add at its end (window_contribution()), with the derivatives; the
# constant arguments of f are not needed then.
tail_or <- function(f) {
  force(f)
  function(seq, ..., tail_of = NULL) {
    if (is.null(tail_of)) return(f(seq, ...))
    if (seq$last) return(NULL)
    window_contribution(tail_of, seq, derivatives = TRUE)
  }
}

# The events that forming the start states reads: those of each chunk but a
# sequence's last within exp()'s reach of the chunk's end (an upper bound
# where the decays differ between columns).
tail_events <- function(model, plan) {
  beta <- min(model$beta)
  sum(vapply(plan$chunks, function(ch) {
    if (ch$last || !ch$events) 0 else ch$events - resolvable_from(ch$time, ch$end, beta) + 1
  }, 0))
}

# The value and score of every sequence, from its chunks: run(model) gives
# one result per sequence.  The chunks need their start states only; the
# score is carried through them here.
chunk_handle <- function(sequences, k, cl, score = TRUE, impacts = NULL, budget = NULL) {
  plan <- chunk_plan(sequences, k, impacts)
  plan_handle(plan, cl, chunk_score, list(score = score),
              send = function(starts) lapply(starts, `[[`, "state"),
              finish = function(results, starts, model)
                combine_chunks(results, plan, starts, model), budget = budget)
}

# hawkes_loglik() in chunks: the value (and score) of every sequence.
chunked_loglik <- function(model, sequences, k, cl, score, impacts = NULL) {
  handle <- chunk_handle(sequences, k, cl, score, impacts)
  on.exit(handle$close(), add = TRUE)
  results <- handle$run(model)
  for (r in results) if (!is.null(r[["domain"]])) domain_error(r[["domain"]])
  combine_results(results, model, sequences, score, infer = FALSE)
}

# The Jacobian of a chunk's start state with respect to the parameters theta
# of a map: each cell's derivatives with respect to its own alpha, beta, eta
# and initial value (chunk_starts()) times the rows of the map's Jacobians.
start_jacobian <- function(d, J) {
  as.vector(d$alpha) * J$alpha + as.vector(d$beta) * J$beta + as.vector(d$eta) * J$eta +
    as.vector(d$initial) * J$initial
}

# The value and gradient of one chunk for a fit of a parameter map.
chunk_gradient <- function(seq, theta, map, lower, upper, starts) {
  sequence_gradient(seq, theta, map, lower = lower, upper = upper, start = starts[[seq$index]])
}

# A data handle over the chunks of `sequences` for a fit of a map:
# run(theta) gives every chunk's gradient with its log-likelihood; the start
# states come from the map's model at theta (a domain failure where the map
# refuses theta).
map_chunk_handle <- function(sequences, k, cl, map, bounds) {
  plan_handle(chunk_plan(sequences, k), cl, chunk_gradient,
              list(map = map, lower = bounds$lower, upper = bounds$upper),
              model_of = function(theta) tryCatch(map_model(map, theta, "'map'"),
                                                  vortelle_domain_error = function(e) NULL))
}

# The parts of profile_loglik() (a piecewise baseline) from chunks: each
# chunk is a window of its own from its start state, with the bins' exposure
# over its window; the baseline does not enter the states, so the bins'
# scores add and the kernel's carry the start states as above.
chunked_profile_parts <- function(model, sequences, k, score) {
  plan <- profile_chunk_plan(model, sequences, k)
  lapply(plan$chunks, profile_chunk_part, model = model, starts = chunk_starts(model, plan),
         score = score)
}

# The chunks of `sequences`, each with its layout of the bins.
profile_chunk_plan <- function(model, sequences, k) {
  plan <- chunk_plan(sequences, k)
  plan$chunks <- Map(function(ch, layout) c(ch, list(profile_layout = layout)), plan$chunks,
                     profile_layouts(model, plan$chunks))
  plan
}

# profile_sequence() of one chunk from its start state.
profile_chunk_part <- function(seq, model, starts, score = TRUE) {
  start <- starts[[seq$index]]
  m <- model
  m$initial_state <- start$state
  part <- profile_sequence(seq, m, seq$profile_layout, score)
  if (!score) return(part)
  d <- start$d
  init <- part$initial
  part$gradient <- part$gradient + c(numeric(length(model$profile$mu)), init * d$alpha,
                                     init * d$beta, if (!is.null(model$eta)) init * d$eta)
  part
}
