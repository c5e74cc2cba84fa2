# Simulation of event paths.
#
# hsim() runs the routine that simulation_routine() (R/routine.R) picks from
# the model in chunks of events and assembles the path (R/path.R).  The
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
#' 2KC}{4K + 2KC} numbers of intensities, counts and states.  The \eqn{2KC}{2KC}
#' states of every kernel cell before and after each event (160 kB per event at
#' \eqn{K = C = 100}{K = C = 100}) are kept only while they take at most
#' \code{getOption("vortelle.history_limit")} bytes (default \code{1e9}); a
#' longer path keeps the state after its last event instead
#' (\code{end_state}), and is simulated in short runs (of at most
#' \code{getOption("vortelle.chunk_bytes")} bytes of working memory, default
#' \code{8e6}), each continuing the last: the events, and the random stream,
#' are the same as with the states kept, and its memory and time grow linearly
#' with the events.  \code{plot} replays the states of such a path from its
#' events.  Before simulating, \code{hsim} estimates the memory the request
#' needs (\code{n} events, or the expected number of events up to the horizon
#' for a stationary model; a path that grows towards a horizon is checked again
#' before each piece), counting what the path keeps, and stops with an error of
#' class \code{"vortelle_too_large"} when it exceeds the memory available (read from the system on Linux; set
#' \code{options(vortelle.memory_limit = bytes)} to impose a limit) or when the
#' path would have more rows than 32-bit indices reach (at most 2147483646
#' events).
#'
#' \emph{Branching.} With \code{method = "branching"} the path is drawn as
#' the Poisson cluster process that a Hawkes process with nonnegative jumps
#' is.  With intensity
#' \deqn{\lambda_k(t) = \mu_k(t) + \sum_c S_{kc}(0) e^{-\beta_{kc} t} +
#' \sum_{t_j < t} \sum_{c \in \mathrm{map}(k_j)} (\alpha_{kc} + \eta_{kc}(m_j - 1))
#' e^{-\beta_{kc}(t - t_j)}}{lambda_k(t) = mu_k(t) + sum_c S0[k, c] exp(-beta[k, c] t)
#' + sum_{t_j < t} sum_{c in map(k_j)} (alpha[k, c] + eta[k, c] (m_j - 1))
#' exp(-beta[k, c] (t - t_j))}
#' the events are immigrants of the baseline (bin by bin for a piecewise one)
#' and of the initial state (the second term; thinned when some of its cells
#' are negative), and each event \eqn{j}{j} has, independently, a Poisson
#' number of children in each kernel cell \eqn{(k, c)}{(k, c)} with mean
#' \eqn{(\alpha_{kc} + \eta_{kc}(m_j - 1)) / \beta_{kc}}{(alpha[k, c] + eta[k,
#' c] (m_j - 1)) / beta[k, c]}, each of component \eqn{k}{k} after an
#' exponential delay of rate \eqn{\beta_{kc}}{beta[k, c]}; generation follows
#' generation up to the \code{horizon}.  This is exact, and much faster than
#' the event-by-event simulator for large models, when the model is a cluster
#' process: every jump \eqn{\alpha + \eta(m - 1)}{alpha + eta (m - 1)} is
#' nonnegative for every mark, there is no \code{impact} function, marks are
#' independent of the past, and the spectral radius of the branching matrix
#' at the mean marks is below 1 (finite clusters).  Otherwise \code{hsim}
#' stops with an error of class \code{"vortelle_unsupported"} (or
#' \code{"vortelle_explosive"}).  The random stream is used differently from
#' \code{method = "exact"}: the paths agree in law, not event by event.  A
#' branching path needs a \code{horizon}; with \code{n} too it is cut after
#' its \code{n}-th event (and is then observed up to that event, as an exact
#' path is).  It holds \code{time}, \code{type}, \code{mark}, \code{model}
#' and \code{horizon} only (no intensities, counts or cell states):
#' \code{as.data.frame} computes the intensities just before the events
#' from the events, cell by cell of the kernels that the events feed, and
#' \code{plot} replays the cell states as for a long path (see \emph{Size});
#' \code{hawkes_loglik} takes the path as it is.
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
#' of the branching matrix \eqn{G} at least 1, with each component's mark at
#' its mean as in \code{\link{branching}}) is refused before it runs when the
#' expected count by the horizon is more than a path can hold, with an error of
#' class \code{"vortelle_explosive"}; the message gives the horizon that
#' would fit.  The mean marks are estimated from 16 draws of \code{mark} (of
#' each component's, for a function of the component), made from a fixed seed
#' so that the path's random stream is not touched; without \code{mark} every
#' mark is 1.  When mean jumps of both signs leave the growth unknown, the path
#' is stopped as it outgrows the memory (see \emph{Size}).
#' @param mark optional function returning the mark of the next event (a finite
#' number); marks scale the jumps through the model's \code{eta}.  A function
#' of no arguments draws every event's mark alike; a function of one argument
#' \code{component} is given the component of the event (its number), for
#' marks whose law depends on it.
#' With \code{method = "branching"} the marks are drawn independently of the
#' past and \code{mark} is either a numeric vector of marks to resample (for
#' every component), a list of such vectors, one per component (an empty one
#' gives marks 1), or a function with an argument \code{n} returning
#' \code{n} independent marks (\code{function(n) rexp(n)}); a function of no
#' arguments or of \code{component} is refused.
#' @param impact optional function \code{function(lambda_component_n, event)}
#' returning a \eqn{K \times C}{K x C} matrix added to the whole state after
#' each event; it receives the state just before the event and the event's
#' component.  Its values must be finite.
#' @param method \code{"exact"} (the default) simulates event by event;
#' \code{"branching"} draws the path as a cluster process, generation by
#' generation (see \emph{Branching}).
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
#' components), while they fit the limit above;} \item{end_state}{in their
#' place on a longer path, the \eqn{K \times C}{K x C} state just after the
#' last event;} \item{N, Nc}{event counts and summed marks per component;}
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
#' # The same model by branching, with marks drawn n at a time.
#' set.seed(2)
#' hsim(m2, horizon = 50, mark = function(n) rexp(n), method = "branching")
#'
#' @export
hsim <- function(model, n = NULL, horizon = NULL, mark = NULL, impact = NULL,
                 method = c("exact", "branching")) {
  check_model(model)
  method <- match.arg(method)
  if (method == "branching") return(branching_hsim(model, n, horizon, mark, impact))
  baseline_simulation(model, n, horizon, mark, impact)
}

# hsim() of a model with constant baselines, by the exact simulator.
exact_hsim <- function(model, n, horizon, mark, impact) {
  check_request(model, n, horizon, mark, impact)
  check_growth(model, n, horizon, mark)
  expected <- expected_events(model, n, horizon)
  # Cell histories are kept while they fit (see R/simulate-chunks.R).
  cells <- keeps_cells(model, expected)
  check_path_memory(model, expected, "requested", cells)
  run_model <- with_positive_baselines(model)
  simulate <- marked_routine(run_model, checked_mark(mark),
                             checked_impact(impact, model_components(model), model$C))
  run <- exact_chunks(model, run_model, simulate, n, horizon, cells)
  # The chunks are held once, so that build_path() can hand them over.
  chunks <- run$chunks
  run$chunks <- NULL
  if (run$stopped)
    warn(sprintf("hsim: no further event can occur on this path; it stops after %d events",
                 run$total), class = "vortelle_early_stop")
  # A path that reached its n events before the horizon is observed up to
  # its last event, not up to the horizon.
  if (!is.null(n) && run$total >= n && !run$cut) horizon <- NULL
  build_path(model, chunks, if (is.null(horizon)) NA_real_ else horizon, !is.null(mark))
}

# The chunks of an exact path, run one after another until the path has its
# n events, reaches the horizon or stops early; with the number of events
# kept, whether the path stopped early and whether its last chunk was cut.
exact_chunks <- function(model, run_model, simulate, n, horizon, cells) {
  keeper <- event_keeper(any(model$mu == 0), horizon)
  chunks <- list()
  at <- list(state = model$initial_state, counts = numeric(model$K), sums = numeric(model$K),
             hi = 0, lo = 0)
  total <- 0L
  stopped <- cut <- FALSE
  repeat {
    size <- next_size(model, n, horizon, total, at$hi, length(chunks), cells)
    if (is.null(size)) break
    chunk <- next_chunk(simulate, run_model, at, size, cells, length(chunks) > 0L, keeper)
    chunks[[length(chunks) + 1L]] <- chunk$entry
    total <- total + chunk$entry$keep
    stopped <- chunk$stopped
    cut <- chunk$cut
    done <- chunk$last || !is.null(n) && total >= n
    if (!done) at <- after_chunk(chunk, model, at)
    chunk <- NULL
    # Cell histories are dropped once the path outgrows them.
    if (cells && !keeps_cells(model, total)) {
      cells <- FALSE
      chunks <- lapply(chunks, drop_cells, model)
    }
    if (done) break
  }
  list(chunks = chunks, total = total, stopped = stopped, cut = cut)
}

# The number of events of the next chunk (see chunk_size()), with the memory
# the grown path needs checked; NULL when the path is complete.
next_size <- function(model, n, horizon, total, hi, round, cells) {
  size <- chunk_size(model, n, horizon, total, hi, round)
  if (round == 0L) return(size)
  if (size == 0L) return(NULL)
  check_path_memory(model, total + size, "growing", cells)
  size
}

# Which of a chunk's event times the path keeps: those up to the horizon,
# and none from unreachable_time on (where the first event of a silent
# component falls on a path without a horizon).
event_keeper <- function(silent, horizon) {
  unreachable <- function(time) silent && is.null(horizon) && time[length(time)] >= unreachable_time
  kept <- function(time) {
    if (unreachable(time)) return(sum(time < unreachable_time))
    if (is.null(horizon)) length(time) else sum(time <= horizon)
  }
  list(unreachable = unreachable, kept = kept)
}

# One chunk of `size` events run from `at`: its entry in the path's chunk
# list, with its rows, gaps and times, whether the path stopped early in it,
# whether the path's events end inside it (`cut`), and whether it is the last.
next_chunk <- function(simulate, run_model, at, size, cells, continued, keeper) {
  chunk <- if (cells) run_chunk(simulate, run_model, at$state, at$counts, at$sums, size,
                                continued = continued)
           else run_without_cells(simulate, run_model, at$state, at$counts, at$sums, size,
                                  continued, at$hi, at$lo, keeper$kept)
  rows <- chunk$path$generated
  gaps <- chunk$path$inter_arrival
  if (rows < length(gaps)) gaps <- gaps[seq_len(rows)]
  time <- chunk_times(gaps, at$hi, at$lo)
  keep <- keeper$kept(time)
  cut <- keep < length(time)
  # An early stop after the horizon does not shorten the requested path.
  stopped <- chunk$stopped && keep == length(time) || keeper$unreachable(time)
  list(entry = list(path = chunk$path, keep = keep, time = if (cut) time[seq_len(keep)] else time),
       rows = rows, gaps = gaps, time = time, stopped = stopped, cut = cut,
       last = stopped || cut || keep == 0L)
}

# Where the next chunk starts: the state and counts after the chunk's last
# event, and the time of that event as a double-double (hi + lo; see
# chunk_times()).
after_chunk <- function(chunk, model, at) {
  path <- chunk$entry$path
  keep <- chunk$entry$keep
  rows <- chunk$rows
  list(state = post_jump_state(path, rows, model), counts = path$N[rows, ],
       sums = path$Nc[rows, ], lo = carried_low_part(chunk$gaps, at$hi, at$lo, chunk$time, keep),
       hi = chunk$time[keep])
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

# A path's intensities with the zero baselines of the model put back: the
# silent baseline taken out of those components' intensities before and
# after each event (exact: it changes no intensity above about 1e-264).
with_zero_baselines <- function(path, model) {
  silent <- which(model$mu == 0)
  if (!length(silent)) return(path)
  for (what in c("lambda", "rambda")) if (!is.null(path[[what]]))
    path[[what]][, silent] <- pmax(path[[what]][, silent] - silent_baseline, 0)
  path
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
