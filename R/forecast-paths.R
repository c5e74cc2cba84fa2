# Many short simulated paths that continue a fitted model from its state at
# the window end.
#
# A forecast asks for a thousand paths or more of a few dozen events each.
# hsim() spends far more per path on its checks and its chunk bookkeeping
# than the routine spends on the events, so here the checks are made once,
# every path is one routine call of about the expected number of events plus
# a margin (a further call only when a path has not reached the horizon), and
# only what the caller keeps is built: the counts, or the paths.

# What a continuation runs: the routine, the model it is run with, and the
# row split (see split_rows()) when marks meet unequal decays in a row.
# `bounds` holds the smallest and largest mark of each component's events (a
# K x 2 matrix; NULL when a user function draws them).  The split needs
# jumps that are never negative; a model whose marks can make them negative
# is not simulated: the element `unavailable` says why.
continuation_runner <- function(model, mark, bounds = NULL) {
  split <- NULL
  run_model <- model
  if (!is.null(mark) && any(model$beta != model$beta[, 1L])) {
    if (negative_jumps(model, bounds))
      return(list(unavailable = paste(
        "a model whose marks can make a jump negative is simulated only when the kernels",
        "of each component share one decay (equal entries in each row of 'beta')")))
    split <- split_rows(model)
    run_model <- split$model
  }
  run_model <- with_positive_baselines(run_model)
  component_of <- if (is.null(split)) seq_len(model$K) else split$component
  list(model = model, run_model = run_model, split = split,
       simulate = marked_routine(run_model, checked_mark(mark), component_of = component_of))
}

# Whether an event can make a jump negative: an amplitude below 0, or, with
# mark effects, a mark within a component's `bounds` that takes a jump
# alpha + eta (m - 1) of a column it triggers below 0 (the jump is linear in
# the mark, so the bounds decide).
negative_jumps <- function(model, bounds) {
  if (any(model$alpha < 0)) return(TRUE)
  if (is.null(model$eta) || is.null(bounds)) return(FALSE)
  for (h in seq_len(model$K))
    if (negative_mark_jump(model, model$kernel_mapping[[h]], bounds[h, ])) return(TRUE)
  FALSE
}

# Whether a mark among `marks` takes a jump of the columns `cols` below 0.
negative_mark_jump <- function(model, cols, marks) {
  for (m in marks)
    if (any(model$alpha[, cols] + model$eta[, cols] * (m - 1) < 0)) return(TRUE)
  FALSE
}

# A model whose rows each share one decay, with the same law of events:
# component i is split into C parts (i, c), part (i, c) carrying the one cell
# (i, c) (its decay beta[i, c] in the whole row) and the baseline mu[i] / C.
# The parts' intensities add up to component i's, and an event of any part
# triggers what component i triggers, so the parts' events together are
# component i's events.  Row r = i + K (c - 1) is part (i, c).
split_rows <- function(model) {
  K <- model$K
  C <- model$C
  component <- rep(seq_len(K), C)
  cell <- rep(seq_len(C), each = K)
  rows <- K * C
  own_cell <- function(x) {
    out <- matrix(0, rows, C)
    out[cbind(seq_len(rows), cell)] <- x[cbind(component, cell)]
    out
  }
  split <- hawkes(mu = model$mu[component] / C, alpha = own_cell(model$alpha),
                  beta = matrix(model$beta[cbind(component, cell)], rows, C),
                  eta = if (!is.null(model$eta)) own_cell(model$eta),
                  initial_state = own_cell(model$initial_state),
                  kernel_mapping = model$kernel_mapping[component])
  # Columns of the split histories that make the model's: per component the
  # sum over its parts; per cell (i, c) the one cell of part (i, c).
  to_component <- matrix(0, rows, K)
  to_component[cbind(seq_len(rows), component)] <- 1
  cell_column <- integer(K * C)
  for (i in seq_len(K)) for (c in seq_len(C)) {
    r <- i + K * (c - 1L)
    cell_column[(i - 1L) * C + c] <- (r - 1L) * C + c
  }
  list(model = split, component = component, to_component = to_component,
       cell_column = cell_column)
}

# A routine path of the split model in the layout of the model itself.
collapse_split <- function(path, split) {
  path$type <- c(0L, split$component[path$type[-1L]])
  for (what in c("lambda", "rambda", "N", "Nc"))
    path[[what]] <- path[[what]] %*% split$to_component
  for (what in c("lambda_component", "rambda_component"))
    path[[what]] <- path[[what]][, split$cell_column, drop = FALSE]
  path
}

# Routine paths of one continuation up to `horizon`, as hsim's chunks:
# list(path, keep, time) with the events kept at or before the horizon.
continuation_chunks <- function(run, horizon, size) {
  rows <- size[["first"]]
  m <- run$run_model
  state <- m$initial_state
  counts <- numeric(m$K)
  sums <- numeric(m$K)
  last <- 0
  chunks <- list()
  events <- 0
  repeat {
    if (length(chunks)) check_path_memory(run$model, events + rows, "growing", who = "simulate")
    chunk <- run_chunk(run$simulate, m, state, counts, sums, rows, continued = length(chunks) > 0L)
    path <- chunk$path
    rows <- path$generated
    time <- cumsum(c(last, path$inter_arrival[seq.int(2L, length.out = rows - 1L)]))[-1L]
    keep <- sum(time <= horizon)
    chunks[[length(chunks) + 1L]] <- list(path = path, keep = keep, time = time[seq_len(keep)])
    if (keep < length(time) || chunk$stopped || !keep) return(chunks)
    state <- post_jump_state(path, rows, m)
    counts <- path$N[rows, ]
    sums <- path$Nc[rows, ]
    last <- time[keep]
    events <- events + keep
    rows <- size[["more"]]
  }
}

# Events per component of `nsim` continuations (a K x nsim matrix).  Only
# the types are read, so one set of routine buffers serves every path: the
# routine writes the gaps, counts and marks in place (its count rows start
# from the zeros of row 1, which it never writes).  A path that used all its
# rows before the horizon goes on from its last state until it passes it.
continuation_counts <- function(run, horizon, nsim, size) {
  m <- run$run_model
  K <- run$model$K
  label <- if (is.null(run$split)) seq_len(K) else run$split$component
  simulate <- run$simulate
  buffers <- function(events) {
    rows <- events + 1L
    list(rows = rows, N = matrix(0, rows, m$K), Nc = matrix(0, rows, m$K),
         gaps = numeric(rows), type = numeric(rows), mark = rep(1, rows))
  }
  first <- buffers(size[["first"]])
  more <- buffers(size[["more"]])
  # The kept types of every path, offset by K per path, counted in one pass.
  kept <- vector("list", nsim)
  total <- 0
  # The memory is read again only once the events kept have doubled (twice
  # as many are checked each time, so the guard is not late).
  checked <- 0
  for (k in seq_len(nsim)) {
    state <- m$initial_state
    last <- 0
    b <- first
    offset <- K * (k - 1L)
    repeat {
      res <- simulate(state, b$N, b$Nc, b$gaps, b$type, b$mark)
      g <- res$generated
      # Times of rows 2..g from the time `last` of row 1.
      time <- cumsum(c(last, res$inter_arrival[seq.int(2L, length.out = g - 1L)]))
      keep <- sum(time <= horizon) - 1L
      if (keep > 0L)
        kept[[k]] <- c(kept[[k]], label[res$type[seq_len(keep) + 1L]] + offset)
      total <- total + max(keep, 0L)
      if (keep < g - 1L || g < b$rows) break
      if (total + more$rows > checked) {
        checked <- 2 * (total + more$rows)
        check_path_memory(run$model, checked, "growing", cells = FALSE, who = "predict")
      }
      state <- post_jump_state(res, g, m)
      last <- time[g]
      b <- more
    }
  }
  matrix(tabulate(as.integer(unlist(kept, use.names = FALSE)), K * nsim), K, nsim)
}

# One continuation as a path of the model, its times on the fitted data's
# scale (from the window end `origin` on), its window [origin, origin +
# horizon] and the clock to read them on.  `labels` are the column names of
# the histories, made once for all paths.
continuation_path <- function(run, horizon, size, origin, clock, labels) {
  chunks <- continuation_chunks(run, horizon, size)
  if (!is.null(run$split))
    for (k in seq_along(chunks)) chunks[[k]]$path <- collapse_split(chunks[[k]]$path, run$split)
  if (length(chunks) == 1L) {
    # The usual case: the kept rows of one routine path, taken as they are.
    ch <- chunks[[1L]]
    rows <- seq_len(ch$keep + 1L)
    events <- rows[-1L]
    path <- list(time = ch$time, type = as.integer(ch$path$type[events]),
                 mark = ch$path$mark[events], model = run$model, horizon = horizon)
    for (what in names(labels))
      path[[what]] <- `colnames<-`(ch$path[[what]][rows, , drop = FALSE], labels[[what]])
    path <- structure(with_zero_baselines(path, run$model), class = "hawkes_path")
  } else {
    path <- build_path(run$model, chunks, horizon, marked = TRUE)
  }
  on_data_clock(path, origin, horizon, clock)
}

# A path simulated from time 0 placed after the window end `origin`, read on
# the fitted data's clock.
on_data_clock <- function(path, origin, horizon, clock) {
  path$time <- origin + path$time
  path$start <- origin
  path$horizon <- origin + horizon
  path$clock <- clock
  path
}

# Column names of a path's histories, as build_path() gives them.
history_labels <- function(model) {
  list(lambda = component_labels(model, "lambda"), rambda = component_labels(model, "lambda"),
       lambda_component = cell_labels(model, "lambda"),
       rambda_component = cell_labels(model, "lambda"),
       N = component_labels(model, "N"), Nc = component_labels(model, "Nc"))
}

# Rows to ask of the routine for a continuation: the routine simulates a
# number of events, not up to a time, so every row past the horizon is work
# thrown away, and every further call costs its own setup.  The first call
# asks for the expected events and one Poisson standard deviation (a path
# needs a second call about one time in six); a further call asks for two
# more standard deviations.
continuation_size <- function(expected) {
  e <- sum(expected)
  # (A fit that ran off can expect more events than a number holds.)
  if (!is.finite(e))
    abort("the expected number of events over the horizon is not finite: the model cannot ",
          "be simulated that far", class = "vortelle_too_large")
  e <- max(0, e)
  c(first = as.integer(min(ceiling(e + sqrt(e) + 2), 1e6)),
    more = as.integer(min(ceiling(2 * sqrt(e) + 4), 1e6)))
}
