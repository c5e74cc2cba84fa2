# Simulation of event paths.
#
# hsim() picks the routine from the model: the callback simulator when marks
# or an impact function shape the events, the exact equal-decay simulator
# when every component's kernels share one decay, thinning otherwise.  The
# routines write their inter-arrival, count and mark vectors in place, so
# every call gets objects made here for that call alone.

#' Simulate a Hawkes process
#'
#' Simulates one event path of a model, for a number of events or up to a time
#' horizon, from R's random-number stream (so \code{set.seed} makes it
#' reproducible).
#'
#' When every component's kernels share one decay (equal entries in each row of
#' \code{beta}) the next event is drawn exactly; otherwise by thinning, with
#' the intensity just after the last event as the bound.  Marks and impact
#' functions need equal decays within each row.
#'
#' A model with a piecewise-constant baseline (\code{\link{piecewise}}) is
#' simulated piece by piece between breaks, each piece with its bin's baselines
#' from the excitation state at its start (the state after the previous piece's
#' last event, decayed to the break): the process is Markov in that state, so
#' the path has the exact law of the model.  A bin whose baseline is 0 is
#' simulated with the smallest positive double instead.
#'
#' \emph{Admissible states.} Simulation needs every intensity to be nonnegative
#' and nonincreasing between events.  With jumps of mixed sign this is the
#' decay-rate cumulative-sum condition: for each component, order its kernel
#' cells by decay rate, and the running sums of \eqn{\beta_{ic} S_{ic}}{beta[i,
#' c] S[i, c]} over the slowest decays first must stay nonnegative (a component
#' whose kernels share one decay just needs a nonnegative total excitation).  A
#' state that breaks it stops the simulation with an error.  Nonnegative
#' \code{alpha} and initial state always satisfy it.
#'
#' With a \code{horizon} the path is simulated in pieces, each starting from
#' the state just after the last event of the previous one; since the state is
#' Markov this is the same process.  If no further event can ever occur (only
#' possible with zero total intensity) the path ends with a warning.
#'
#' A \code{mark} function must return one finite number and an \code{impact}
#' function a finite numeric \eqn{K \times C}{K x C} matrix; any other value
#' (\code{NA}, an infinite value, a value of another type, length or shape)
#' stops the simulation with an error naming the function, the value, the event
#' and its component.
#'
#' \emph{Size.} A path holds, per event, its time, type and mark and \eqn{4K +
#' 2KC}{4K + 2KC} numbers of intensities, counts and states.  Before
#' simulating, \code{hsim} estimates the memory the request needs (\code{n}
#' events, or the expected number of events up to the horizon for a stationary
#' model; a path that grows towards a horizon is checked again before each
#' piece) and stops with an error when it exceeds the memory available (read
#' from the system on Linux; set \code{options(vortelle.memory_limit = bytes)}
#' to impose a limit) or when the path would have more rows than 32-bit indices
#' reach (at most 2147483646 events).
#'
#' @aliases hsim print.hawkes_path as.data.frame.hawkes_path plot.hawkes_path
#' @param model a model from \code{\link{hawkes}}.  A baseline of 0 is allowed:
#' that component has events only through excitation, and a path of a model
#' whose baselines are all 0 ends when its excitation dies out (with a warning,
#' when \code{n} events were asked for).
#' @param n number of events to simulate.
#' @param horizon simulate the events in \eqn{[0, horizon]}.  With both
#' \code{n} and \code{horizon} the path stops at whichever comes first.  A
#' model whose expected number of events grows without bound (spectral radius
#' of the branching matrix at least 1) is refused before it runs when the
#' expected count by the horizon is more than a path can hold; the message
#' gives the horizon that would fit.
#' @param mark optional function of no arguments returning the mark of the next
#' event (a finite number); marks scale the jumps through the model's
#' \code{eta}.
#' @param impact optional function \code{function(lambda_component_n, event)}
#' returning a \eqn{K \times C}{K x C} matrix added to the whole state after
#' each event; it receives the state just before the event and the event's
#' component.  Its values must be finite.
#' @param x a simulated path.
#' @param digits significant digits to print.
#' @param row.names,optional as for \code{\link{as.data.frame}}.
#' @param which components whose intensities to plot.
#' @param points number of evenly spaced times per curve, besides the times
#' just before and after every event and times spaced geometrically after each
#' event, where a fast decay happens.  When the view holds more than
#' \code{points / 4} events the intensity is drawn as its average over
#' \code{points / 10} bins with the events per unit of time in each bin.
#' @param xlim the stretch of time to draw (on the path's clock); the curve is
#' exact at any zoom and the vertical range follows the part shown.
#' @param ... passed on to \code{print} or \code{plot}.
#' @return An object of class \code{"hawkes_path"}, a list with \item{time,
#' type, mark}{event times, components (1-based) and marks;} \item{lambda,
#' rambda}{intensities just before and just after each event, one column per
#' component; row 1 is time 0 and row \eqn{j + 1} the \eqn{j}-th event;}
#' \item{lambda_component, rambda_component}{the state of every cell before and
#' after each event, columns \code{lambda<i><c>} (\code{lambda[i,c]} with named
#' components);} \item{N, Nc}{event counts and summed marks per component;}
#' \item{model, horizon}{the model and the horizon (\code{NA} without one).}
#' \code{as.data.frame} gives one row per event with its time, type, mark and
#' the intensities just before it; with named components the type is a factor
#' of the names; its attributes \code{"start"}, \code{"end"} (when the path has
#' a horizon) and \code{"time_unit"} keep the path's window, so
#' \code{hawkes_loglik(model, as.data.frame(p))} equals
#' \code{hawkes_loglik(model, p)}.  Print and plot label the components with
#' their names.  \code{plot} draws each intensity over time with the events of
#' that component marked; with one panel on the device it stacks one panel per
#' component, otherwise it draws into the layout already set.
#' @seealso \code{\link{hawkes}}, \code{\link{hawkes_loglik}}
#' @examples
#'
#' m <- hawkes(mu = c(0.5, 0.2), alpha = matrix(c(0.3, 0.1, 0.4, 0.2), 2), beta = 1.5)
#' set.seed(1)
#' p <- hsim(m, n = 200)
#' p
#' head(as.data.frame(p))
#' plot(p)
#'
#' # Events up to time 50, with exponential marks scaling the jumps.
#' m2 <- hawkes(mu = 0.5, alpha = 0.4, beta = 2, eta = 0.2)
#' hsim(m2, horizon = 50, mark = function() rexp(1))
#'
#' @export
hsim <- function(model, n = NULL, horizon = NULL, mark = NULL, impact = NULL) {
  check_model(model)
  if (has_profile(model)) return(profile_hsim(model, n, horizon, mark, impact))
  check_request(model, n, horizon, mark, impact)
  check_growth(model, n, horizon)
  check_path_memory(model, expected_events(model, n, horizon), "requested")
  silent <- any(model$mu == 0)
  run_model <- with_positive_baselines(model)
  simulate <- simulation_routine(run_model, checked_mark(mark),
                                 checked_impact(impact, model_components(model), model$C))

  chunks <- list()
  state <- model$initial_state
  counts <- numeric(model$K)
  sums <- numeric(model$K)
  # The time of the last kept event as a double-double (hi + lo); see
  # chunk_times().
  hi <- 0
  lo <- 0
  total <- 0L
  stopped <- FALSE
  repeat {
    size <- chunk_size(model, n, horizon, total, hi, length(chunks))
    if (size == 0L && length(chunks)) break
    if (length(chunks)) check_path_memory(model, total + size, "growing")
    chunk <- run_chunk(simulate, run_model, state, counts, sums, size,
                       continued = length(chunks) > 0L)
    rows <- chunk$path$generated
    gaps <- chunk$path$inter_arrival
    if (rows < length(gaps)) gaps <- gaps[seq_len(rows)]
    time <- chunk_times(gaps, hi, lo)
    keep <- if (is.null(horizon)) length(time) else sum(time <= horizon)
    # An early stop after the horizon does not shorten the requested path.
    stopped <- chunk$stopped && keep == length(time)
    if (silent && is.null(horizon) && time[length(time)] >= unreachable_time) {
      keep <- sum(time < unreachable_time)
      stopped <- TRUE
    }
    chunks[[length(chunks) + 1L]] <- list(path = chunk$path, keep = keep,
                                          time = if (keep < length(time)) time[seq_len(keep)] else time)
    chunk <- NULL
    total <- total + keep
    if (stopped || keep < length(time) || keep == 0L) break
    if (!is.null(n) && total >= n) break
    lo <- carried_low_part(gaps, hi, lo, time, keep)
    hi <- time[keep]
    path <- chunks[[length(chunks)]]$path
    state <- post_jump_state(path, rows, model)
    counts <- path$N[rows, ]
    sums <- path$Nc[rows, ]
    path <- NULL
  }
  if (stopped)
    warn(sprintf("hsim: no further event can occur on this path; it stops after %d events",
                 total), class = "vortelle_early_stop")
  # A path that reached its n events before the horizon is observed up to
  # its last event, not up to the horizon.
  if (!is.null(n) && total >= n && !(keep < length(time))) horizon <- NULL
  build_path(model, chunks, if (is.null(horizon)) NA_real_ else horizon, !is.null(mark))
}

check_request <- function(model, n, horizon, mark, impact) {
  if (is.null(n) && is.null(horizon)) abort("give 'n' (events) or 'horizon' (time)")
  if (!is.null(n)) {
    if (!is.numeric(n) || is.object(n) || length(n) != 1L || is.na(n) || n < 0 || n != round(n))
      abort("'n' must be a nonnegative whole number of events")
    if (n > max_events)
      abort(sprintf("'n' must be at most %d: a path's rows are indexed by 32-bit integers",
                    max_events))
  }
  if (!is.null(horizon) && (!is.numeric(horizon) || is.object(horizon) ||
                            length(horizon) != 1L || !is.finite(horizon) || horizon < 0))
    abort("'horizon' must be a nonnegative finite time")
  if (!is.null(mark) && !is.function(mark))
    abort("'mark' must be a function of no arguments returning one mark")
  if (!is.null(impact) && !is.function(impact))
    abort("'impact' must be a function(lambda_component_n, event) returning a matrix")
}

# The routines need positive baselines.  A zero baseline is run as one of
# 1e-280: its first event comes after about 1e280 time units, so the chance
# that it falls before any time a path can reach (under 1e250) is below
# 1e-30; hsim cuts such events as unreachable.  Everything before them is an
# exact draw of the model with the zero baseline.
with_positive_baselines <- function(model) {
  model$mu[model$mu == 0] <- silent_baseline
  model
}

silent_baseline <- 1e-280
unreachable_time <- 1e250

# A model whose expected number of events grows without bound (spectral
# radius of the branching matrix at least 1) is stopped before it runs when
# the expected count by the horizon is more than a path can hold; the
# message says by when it would be.
check_growth <- function(model, n, horizon) {
  if (!is.null(n) || is.null(horizon) || !is.null(model$eta) || any(model$alpha < 0) ||
      is_stationary(model))
    return(invisible())
  limit <- min(max_events, available_memory() / path_bytes_per_event(model), na.rm = TRUE)
  expected <- function(h) sum(expectation_path(model, model$initial_state, 1, h)$counts)
  total <- expected(horizon)
  if (is.finite(total) && total <= limit) return(invisible())
  # Expected counts grow with the horizon: halve it until it fits, then bisect.
  fits <- function(h) {
    e <- expected(h)
    is.finite(e) && e <= limit
  }
  hi <- horizon
  for (k in 1:1100) if (fits(hi / 2)) break else hi <- hi / 2
  lo <- hi / 2
  for (k in 1:50) {
    mid <- (lo + hi) / 2
    if (fits(mid)) lo <- mid else hi <- mid
  }
  abort(sprintf(paste("hsim: the model is explosive (spectral radius of the branching matrix %s):",
                      "about %s events are expected by the horizon %s, more than the %s a path",
                      "can hold here; a horizon of at most about %s would fit"),
                format(signif(branching_ratio(model), 4L)),
                if (is.finite(total)) format(signif(total, 3L)) else "1e+308 or more",
                format(horizon), format(signif(limit, 3L)), format(signif(lo, 3L))))
}

# Event times of a chunk from its inter-arrival times `gaps` (row 0's zero
# first), continuing the running sum hi + lo of the previous chunks.  R's
# cumsum accumulates in long double; starting a chunk's sum from hi and lo
# carries that accumulator over exactly, so a path does not depend on where
# the chunks were cut, at a cost linear in the chunk.  (The zero of row 0
# leaves the sum as it is.)
chunk_times <- function(gaps, hi, lo) {
  rows <- length(gaps)
  if (hi == 0 && lo == 0) return(cumsum(gaps)[seq.int(2L, length.out = rows - 1L)])
  cumsum(c(hi, lo, gaps))[seq.int(4L, length.out = rows - 1L)]
}

# The part of the long double running sum at kept event `keep` that its
# double rounding time[keep] lost: the sum minus time[keep], exact in a double.
carried_low_part <- function(gaps, hi, lo, time, keep) {
  cumsum(c(hi, lo, gaps[seq_len(keep + 1L)], -time[keep]))[keep + 4L]
}

# The most events a path can hold: its rows (events and the start row) are
# indexed by 32-bit integers in the routines and in R's matrices.
max_events <- .Machine$integer.max - 1L

# Events a request asks for: `n`, or the expected count up to the horizon
# of a stationary model; for other models with nonnegative jumps the
# baselines' events alone, a lower bound (the path is checked again as it
# grows).  Jumps of mixed sign give no bound.
expected_events <- function(model, n, horizon) {
  if (!is.null(n)) return(n)
  if (is_stationary(model)) {
    return(sum(stationary_rate(model)) * horizon)
  }
  if (all(model$alpha >= 0) && is.null(model$eta)) sum(model$mu) * horizon else 0
}

# Bytes a path of one event holds: time, type and mark, the counts, the
# cumulative marks and the intensities before and after the jump (K each),
# the kernel cells before and after the jump (K C each), plus the routine's
# own copies while the path is assembled.
path_bytes_per_event <- function(model) {
  8 * (3 + 4 * model$K + 2 * model$K * model$C) * 2
}

# Stops before allocating a path that cannot fit: more rows than the
# routines index, or more memory than the machine has available.
check_path_memory <- function(model, events, what) {
  if (events > max_events)
    abort(sprintf("hsim: the %s path holds about %s events, more than the %d a path can hold; ",
                  what, format(signif(events, 3)), max_events),
          "simulate a shorter horizon")
  available <- available_memory()
  need <- events * path_bytes_per_event(model)
  if (!is.na(available) && need > available)
    abort(sprintf("hsim: the %s path of about %s events needs about %s of memory, more than the %s available",
                  what, format(signif(events, 3)), format_bytes(need), format_bytes(available)))
  invisible(need)
}

# Memory the process may still use, in bytes: option vortelle.memory_limit
# when set, else the smaller of the cgroup limit and the system's available
# memory (Linux); NA where neither is known.
available_memory <- function() {
  limit <- getOption("vortelle.memory_limit")
  if (!is.null(limit)) return(as.double(limit))
  read_number <- function(file, pattern = NULL) {
    lines <- tryCatch(suppressWarnings(readLines(file, warn = FALSE)), error = function(e) NULL)
    if (!is.null(pattern)) lines <- sub(pattern, "\\1", grep(pattern, lines, value = TRUE))
    value <- suppressWarnings(as.double(lines[1L]))
    if (length(value) && is.finite(value)) value else NA_real_
  }
  system <- read_number("/proc/meminfo", "^MemAvailable:[[:space:]]*([0-9]+) kB.*$") * 1024
  group <- read_number("/sys/fs/cgroup/memory.max")
  values <- c(system, group)
  if (all(is.na(values))) NA_real_ else min(values, na.rm = TRUE)
}

format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  i <- max(1L, min(length(units), floor(log(max(bytes, 1), 1000)) + 1L))
  paste(format(signif(bytes / 1000^(i - 1L), 3)), units[i])
}

# The user's mark function with its value checked where it returns: the
# routine would store an NA mark in the path (or, with mark effects, carry it
# into the state and blame the state), and name neither the function nor
# the event for a value of the wrong type or length.
checked_mark <- function(mark) {
  if (is.null(mark)) return(NULL)
  count <- 0
  function() {
    count <<- count + 1
    value <- mark()
    if (!is.numeric(value) || is.object(value) || length(value) != 1L || !is.finite(value))
      abort(sprintf("hsim: 'mark' returned %s at event %.0f; a mark must be one finite number",
                    describe_value(value), count))
    value
  }
}

# The user's impact function with its value checked where it returns.
checked_impact <- function(impact, components, C) {
  if (is.null(impact)) return(NULL)
  K <- length(components)
  count <- 0
  function(lambda_component_n, event) {
    count <<- count + 1
    value <- impact(lambda_component_n = lambda_component_n, event = event)
    if (!is.numeric(value) || !is.matrix(value) || !identical(dim(value), c(K, C)) ||
        !all(is.finite(value)))
      abort(sprintf(paste("hsim: 'impact' returned %s at event %.0f (component %s);",
                          "an impact must be a finite numeric %d x %d matrix"),
                    describe_value(value), count, components[event], K, C))
    value
  }
}

# A short description of a value a user function returned.
describe_value <- function(value) {
  if (is.null(value)) return("NULL")
  if (is.atomic(value) && length(value) == 1L && (is.na(value) || is.numeric(value)))
    return(format(value))
  if (is.numeric(value) && length(value) && !all(is.finite(value)))
    return(if (anyNA(value)) "a value with NA" else "a value with an infinite entry")
  shape <- if (is.matrix(value)) sprintf("a %d x %d matrix", nrow(value), ncol(value))
           else sprintf("a vector of length %d", length(value))
  paste0(shape, " of type ", typeof(value))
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
      expected <- 1.1 * sum(stationary_rate(model)) * horizon + 10
    }
    left <- min(left, ceiling(expected * 2^round))
  }
  as.integer(min(left, 1e7))
}

# One routine call of `size` events from `state`, on fresh objects.  A path
# with fewer rows than requested has stopped early (no further event can
# occur); hsim reports that once.  A `continued` run starts from the state
# after the previous run's last event.
run_chunk <- function(simulate, model, state, counts, sums, size, continued = FALSE) {
  rows <- size + 1L
  K <- model$K
  N <- matrix(0, rows, K)
  Nc <- matrix(0, rows, K)
  N[1L, ] <- counts
  Nc[1L, ] <- sums
  path <- simulate(state, N, Nc, numeric(rows), numeric(rows), rep(1, rows), continued)
  list(path = path, stopped = path$generated < rows)
}

# The post-jump state of a row as a K x C matrix (the history stores the C
# cells of each component side by side).
post_jump_state <- function(path, row, model) {
  matrix(path$rambda_component[row, ], model$K, model$C, byrow = TRUE)
}

# The path from its chunks.  A single chunk whose rows are all kept (every
# request for n events up to the chunk size) hands its matrices over as they
# are; otherwise each matrix is allocated once and filled chunk by chunk.
build_path <- function(model, chunks, horizon, marked = TRUE) {
  time <- if (length(chunks) == 1L) chunks[[1L]]$time
          else unlist(lapply(chunks, `[[`, "time"), use.names = FALSE)
  events <- length(time)
  rows <- seq.int(2L, length.out = events)
  if (length(chunks) == 1L && nrow(chunks[[1L]]$path$N) == events + 1L) {
    # The routine's objects become the path's: taken out of the chunk list so
    # that naming their columns does not copy them.
    routine_path <- chunks[[1L]]$path
    chunks <- NULL
    take_vector <- function(what)
      if (what == "type") as.integer(routine_path$type)[rows] else routine_path[[what]][rows]
    take_matrix <- function(what) {
      out <- routine_path[[what]]
      routine_path[[what]] <<- NULL
      out
    }
  } else {
    take_vector <- function(what)
      unlist(lapply(chunks, function(ch) ch$path[[what]][seq_len(ch$keep) + 1L]),
             use.names = FALSE)
    take_matrix <- function(what) {
      first <- chunks[[1L]]$path[[what]]
      out <- matrix(0, events + 1L, ncol(first))
      out[1L, ] <- first[1L, ]
      at <- 1L
      for (ch in chunks) {
        if (ch$keep) out[at + seq_len(ch$keep), ] <- ch$path[[what]][seq_len(ch$keep) + 1L, ]
        at <- at + ch$keep
      }
      out
    }
  }
  # Without a mark function every mark is the 1 that run_chunk() passed.
  path <- list(time = time, type = as.integer(take_vector("type")),
               mark = if (marked) as.double(take_vector("mark")) else rep.int(1, events),
               model = model, horizon = horizon)
  for (what in c("lambda", "rambda", "lambda_component", "rambda_component"))
    path[[what]] <- name_history(take_matrix(what), model, what)
  for (what in c("N", "Nc"))
    path[[what]] <- `colnames<-`(take_matrix(what), component_labels(model, what))
  structure(path, class = "hawkes_path")
}

#' @rdname hsim
#' @export
print.hawkes_path <- function(x, digits = getOption("digits") - 3L, ...) {
  m <- length(x$time)
  window <- path_window(x)
  clock <- path_clock(x)
  cat(sprintf("Hawkes path: %d event%s on [%s, %s] of a %d-component model\n", m,
              if (m == 1L) "" else "s", format_clock(clock, window[1L], digits),
              format_clock(clock, window[2L], digits), x$model$K))
  if (m) {
    counts <- tabulate(x$type, x$model$K)
    names(counts) <- model_components(x$model)
    cat("events per component:\n")
    print(counts)
    shown <- min(m, 6L)
    print(path_frame(x)[seq_len(shown), , drop = FALSE], digits = digits, ...)
    if (m > shown) cat(sprintf("... %d more events\n", m - shown))
  }
  invisible(x)
}

# The window [start, end] of a path on its own scale: from 0 (or the window
# end of the data it continues) to its horizon, or its last event.
path_window <- function(x) {
  m <- length(x$time)
  start <- if (is.null(x$start)) 0 else x$start
  c(start, if (is.na(x$horizon)) if (m) x$time[m] else start else x$horizon)
}

path_clock <- function(x) {
  if (is.null(x$clock)) list(clock = "numeric") else x$clock
}

# Time, type and mark of each event, times on the path's clock and types as
# the components' names when the model names them.
path_frame <- function(x) {
  components <- model_components(x$model)
  type <- if (identical(components, default_components(x$model$K))) x$type
          else factor(components[x$type], levels = components)
  data.frame(time = clock_time(path_clock(x), x$time), type = type, mark = x$mark)
}

# One row per event: time, type, mark and each intensity just before the
# event.  With named components the type is a factor of the names, so that
# the data frame reads back by name; the window and the time unit are kept
# as the attributes "start", "end" and "time_unit" that hawkes_loglik()
# reads, so the data frame has the path's log-likelihood.
#' @rdname hsim
#' @export
as.data.frame.hawkes_path <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- cbind(path_frame(x), x$lambda[-1L, , drop = FALSE])
  if (!is.null(row.names)) row.names(out) <- row.names
  clock <- path_clock(x)
  window <- path_window(x)
  attr(out, "start") <- clock_time(clock, window[1L])
  if (!is.na(x$horizon)) attr(out, "end") <- clock_time(clock, window[2L])
  if (!is.null(clock$time_unit)) attr(out, "time_unit") <- clock$time_unit
  out
}

# Intensity of each component over time, drawn exactly at any zoom (see
# draw_intensity()), with the events of that component along the time axis.
#' @rdname hsim
#' @export
plot.hawkes_path <- function(x, which = seq_len(x$model$K), points = 2000L, xlim = NULL, ...) {
  m <- length(x$time)
  if (!m) abort("the path has no events to plot")
  model <- x$model
  clock <- path_clock(x)
  w <- path_intensity_window(x)
  range <- plot_range(xlim, clock, w)
  colour <- grDevices::hcl.colors(max(model$K, 2L), "Dark 3")
  with_panels(c(length(which), 1L), for (i in which)
    draw_intensity(model, w, i, range, points, clock,
                   list(type = "l", col = colour[i], xlab = time_label(clock),
                        ylab = paste("intensity", model_components(model)[i])), list(...)))
  invisible(x)
}

