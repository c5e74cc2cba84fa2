# Simulation of event paths.
#
# hsim() picks the routine from the model: the callback simulator when marks
# or an impact function shape the events, the exact equal-decay simulator
# when every component's kernels share one decay, thinning otherwise.  The
# routines write their inter-arrival, count and mark vectors in place, so
# every call gets objects made here for that call alone.

hsim <- function(model, n = NULL, horizon = NULL, mark = NULL, impact = NULL) {
  check_model(model)
  if (is.null(n) && is.null(horizon)) stop("give 'n' (events) or 'horizon' (time)", call. = FALSE)
  if (!is.null(n) && (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 0 ||
                      n != round(n) || n >= .Machine$integer.max))
    stop("'n' must be a nonnegative whole number of events", call. = FALSE)
  if (!is.null(horizon) && (!is.numeric(horizon) || length(horizon) != 1L ||
                            !is.finite(horizon) || horizon < 0))
    stop("'horizon' must be a nonnegative finite time", call. = FALSE)
  if (!is.null(mark) && !is.function(mark))
    stop("'mark' must be a function of no arguments returning one mark", call. = FALSE)
  if (!is.null(impact) && !is.function(impact))
    stop("'impact' must be a function(lambda_component_n, event) returning a matrix",
         call. = FALSE)
  if (any(model$mu <= 0)) stop("simulation needs positive baselines 'mu'", call. = FALSE)
  simulate <- pick_simulator(model, mark, impact)

  chunks <- list()
  state <- model$initial_state
  counts <- numeric(model$K)
  sums <- numeric(model$K)
  start <- 0
  gaps <- numeric(0)
  total <- 0L
  stopped <- FALSE
  repeat {
    size <- chunk_size(model, n, horizon, total, start, length(chunks))
    if (size == 0L && length(chunks)) break
    chunk <- run_chunk(simulate, model, state, counts, sums, size, continued = length(chunks) > 0L)
    rows <- chunk$path$generated
    # Times as one running sum over all chunks (cumsum accumulates in long
    # double), so a path does not depend on where the chunks were cut.
    new_gaps <- chunk$path$inter_arrival[seq_len(rows)][-1L]
    time <- cumsum(c(gaps, new_gaps))[length(gaps) + seq_along(new_gaps)]
    keep <- if (is.null(horizon)) length(time) else sum(time <= horizon)
    # An early stop after the horizon does not shorten the requested path.
    stopped <- chunk$stopped && keep == length(time)
    chunks[[length(chunks) + 1L]] <- list(path = chunk$path, keep = keep)
    total <- total + keep
    gaps <- c(gaps, new_gaps[seq_len(keep)])
    if (stopped || keep < length(time) || keep == 0L) break
    start <- time[keep]
    state <- post_jump_state(chunk$path, rows, model)
    counts <- chunk$path$N[rows, ]
    sums <- chunk$path$Nc[rows, ]
    if (!is.null(n) && total >= n) break
  }
  if (stopped)
    warning(sprintf("hsim: no further event can occur on this path; it stops after %d events",
                    total), call. = FALSE)
  build_path(model, chunks, if (is.null(horizon)) NA_real_ else horizon)
}

# The routine for this model, as a function of the ten common arguments.
pick_simulator <- function(model, mark, impact) {
  equal <- all(model$beta == model$beta[, 1L])
  if (is.null(mark) && is.null(impact))
    return(if (equal) hawkes_simulate_equal_cpp else hawkes_simulate_cpp)
  if (!equal)
    stop("marks and impact functions need the kernels of each component to share one decay ",
         "(equal entries in each row of 'beta')", call. = FALSE)
  function(...) hawkes_simulate_callbacks_cpp(..., model$eta, mark, impact, model$beta)
}

# Rows (events) to simulate next: all requested events at once; towards a
# horizon, about the expected number of events and more each round.
chunk_size <- function(model, n, horizon, done, start, round) {
  left <- if (is.null(n)) Inf else n - done
  if (left <= 0) return(0L)
  if (!is.null(horizon)) {
    if (start >= horizon) return(0L)
    expected <- 1000
    if (round == 0L && is_stationary(model)) {
      G <- matrix(branching_matrix(model), model$K, model$K)
      rate <- sum(solve(diag(model$K) - G, model$mu))
      expected <- 1.1 * rate * horizon + 10
    }
    left <- min(left, ceiling(expected * 2^round))
  }
  as.integer(min(left, 1e7))
}

# One routine call of `size` events from `state`, on fresh objects.  A path
# with fewer rows than requested has stopped early (no further event can
# occur); hsim reports that once, so the routine's own warnings are held back
# and given again only when the call fails.  A `continued` run starts from
# the state after the previous run's last event, so an inadmissible start
# there is reported as the routine reports one inside a run, whatever the cut
# between runs.
run_chunk <- function(simulate, model, state, counts, sums, size, continued = FALSE) {
  rows <- size + 1L
  K <- model$K
  N <- matrix(0, rows, K)
  Nc <- matrix(0, rows, K)
  N[1L, ] <- counts
  Nc[1L, ] <- sums
  held <- list()
  path <- withCallingHandlers(
    simulate(model$mu, model$alpha, model$beta, state, model$mapping0, N, Nc,
             numeric(rows), numeric(rows), rep(1, rows)),
    warning = function(w) {
      if (issued_by_routine()) {
        held[[length(held) + 1L]] <<- w
        invokeRestart("muffleWarning")
      }
    },
    error = function(e) {
      for (w in held) warning(w)
      if (continued && identical(conditionMessage(e), "Invalid native simulation initial state."))
        stop(inadmissible_state_message, call. = FALSE)
    })
  list(path = path, stopped = path$generated < rows)
}

# TRUE when the warning being handled was issued by a simulation routine
# itself rather than by R code that the routine called (a mark or impact
# function): the routines call `warning` directly, so the frame below the
# `warning` call is the routine's own.
issued_by_routine <- function() {
  routines <- list(hawkes_simulate_cpp, hawkes_simulate_equal_cpp, hawkes_simulate_callbacks_cpp)
  for (i in rev(seq_len(sys.nframe() - 1L))) {
    if (identical(sys.function(i), base::warning))
      return(i > 1L && any(vapply(routines, identical, TRUE, sys.function(i - 1L))))
  }
  FALSE
}

# The post-jump state of a row as a K x C matrix (the history stores the C
# cells of each component side by side).
post_jump_state <- function(path, row, model) {
  matrix(path$rambda_component[row, ], model$K, model$C, byrow = TRUE)
}

build_path <- function(model, chunks, horizon) {
  rows_of <- function(ch) seq_len(ch$keep) + 1L
  pick <- function(what) {
    first <- chunks[[1L]]$path[[what]][1L, , drop = FALSE]
    do.call(rbind, c(list(first), lapply(chunks, function(ch)
      ch$path[[what]][rows_of(ch), , drop = FALSE])))
  }
  vec <- function(what) as.double(unlist(lapply(chunks, function(ch) ch$path[[what]][rows_of(ch)])))
  path <- list(time = cumsum(vec("inter_arrival")), type = as.integer(vec("type")),
               mark = vec("mark"), model = model, horizon = horizon)
  for (what in c("lambda", "rambda", "lambda_component", "rambda_component"))
    path[[what]] <- name_history(pick(what), model, what)
  for (what in c("N", "Nc"))
    path[[what]] <- `colnames<-`(pick(what), sprintf("%s%d", what, seq_len(model$K)))
  structure(path, class = "hawkes_path")
}

print.hawkes_path <- function(x, digits = getOption("digits") - 3L, ...) {
  m <- length(x$time)
  end <- if (is.na(x$horizon)) if (m) x$time[m] else 0 else x$horizon
  cat(sprintf("Hawkes path: %d event%s on [0, %s] of a %d-component model\n", m,
              if (m == 1L) "" else "s", format(signif(end, digits)), x$model$K))
  if (m) {
    cat("events per component:", tabulate(x$type, x$model$K), "\n")
    shown <- min(m, 6L)
    print(as.data.frame(x)[seq_len(shown), c("time", "type", "mark"), drop = FALSE],
          digits = digits, ...)
    if (m > shown) cat(sprintf("... %d more events\n", m - shown))
  }
  invisible(x)
}

# One row per event: time, type, mark and each intensity just before the event.
as.data.frame.hawkes_path <- function(x, row.names = NULL, optional = FALSE, ...) {
  m <- length(x$time)
  df <- data.frame(time = x$time, type = x$type, mark = x$mark,
                   x$lambda[-1L, , drop = FALSE], row.names = row.names)
  df
}

# Intensity of each component over time (exact between events) with the
# events of that component marked along the time axis.
plot.hawkes_path <- function(x, which = seq_len(x$model$K), points = 2000L, ...) {
  m <- length(x$time)
  if (!m) stop("the path has no events to plot", call. = FALSE)
  model <- x$model
  end <- if (is.na(x$horizon)) x$time[m] else x$horizon
  grid <- seq(0, end, length.out = points)
  event_time <- c(0, x$time)
  row <- findInterval(grid, event_time)      # last row at or before each grid time
  age <- grid - event_time[row]
  colour <- grDevices::hcl.colors(max(model$K, 2L), "Dark 3")
  old <- graphics::par(mfrow = c(length(which), 1L), mar = c(3, 4, 1.5, 1), mgp = c(2, 0.7, 0))
  on.exit(graphics::par(old))
  for (i in which) {
    cells <- (i - 1L) * model$C + seq_len(model$C)
    curve <- model$mu[i]
    for (c in seq_len(model$C))
      curve <- curve + x$rambda_component[row, cells[c]] * exp(-model$beta[i, c] * age)
    t <- c(grid, x$time, x$time)
    y <- c(curve, x$lambda[-1L, i], x$rambda[-1L, i])
    ord <- order(t, c(rep(0, points), rep(1, m), rep(2, m)))
    graphics::plot(t[ord], y[ord], type = "l", col = colour[i], xlab = "time",
                   ylab = sprintf("intensity %d", i), ...)
    graphics::rug(x$time[x$type == i], col = colour[i])
  }
  invisible(x)
}

inadmissible_state_message <- paste(
  "Simulation requires finite, nonnegative baselines and nonnegative, decreasing excitation;",
  "signed components must satisfy the decay-rate cumulative-sum condition (see ?hsim).")
