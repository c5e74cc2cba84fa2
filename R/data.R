# Event data at the R boundary.
#
# The routines read a sequence as three vectors of n = events + 1 rows: row 0
# is the start at time 0 (inter-arrival 0, no event), row j the j-th event.
# as_sequences() accepts every form the user may hand in, checks it once and
# returns a list of such converted sequences, so that a fit converts its data
# once and not at every evaluation.

# One converted sequence: the routine vectors plus what the R side needs.
new_sequence <- function(time, type, mark) {
  list(inter_arrival = c(0, diff(c(0, time))), type = c(0L, type), mark = c(1, mark),
       time = time, events = length(time))
}

# Checks one sequence given as vectors; `where` prefixes the messages.
check_sequence <- function(time, type, mark, K, where = "") {
  fail <- function(...) stop(where, ..., call. = FALSE)
  if (!is.numeric(time) || is.object(time)) fail("event times must be a numeric vector")
  m <- length(time)
  if (is.null(type)) {
    if (K != 1L) fail("event types are needed for a model with ", K, " components")
    type <- rep(1L, m)
  }
  if (is.factor(type) || !is.numeric(type)) fail("event types must be numeric component numbers")
  if (length(type) != m)
    fail(sprintf("there are %d event types for %d event times", length(type), m))
  if (is.null(mark)) mark <- rep(1, m)
  if (!is.numeric(mark) || is.object(mark)) fail("marks must be a numeric vector")
  if (length(mark) != m) fail(sprintf("there are %d marks for %d event times", length(mark), m))
  if (any(!is.finite(time))) fail("event times must be finite")
  if (any(time < 0)) fail("event times must be nonnegative")
  if (is.unsorted(time)) fail("event times must be sorted in increasing order")
  if (anyNA(type) || any(type != round(type)) || any(type < 1 | type > K))
    fail(sprintf("event types must be component numbers in 1..%d", K))
  if (any(!is.finite(mark))) fail("marks must be finite")
  new_sequence(as.double(time), as.integer(type), as.double(mark))
}

# One sequence in any single form: a numeric vector of times (with `type` and
# `mark`), a data frame or list with columns time, type (and mark), or a path.
as_sequence <- function(x, K, type = NULL, mark = NULL, where = "") {
  if (inherits(x, "hawkes_path")) {
    if (x$model$K != K)
      stop(where, sprintf("the path has %d components but the model %d", x$model$K, K),
           call. = FALSE)
    return(check_sequence(x$time, x$type, x$mark, K, where))
  }
  if (is.list(x)) {
    if (is.null(x$time))
      stop(where, "event data need a 'time' column", call. = FALSE)
    return(check_sequence(x$time, x$type, x$mark, K, where))
  }
  check_sequence(x, type, mark, K, where)
}

is_single_sequence <- function(x) {
  !is.list(x) || is.data.frame(x) || inherits(x, "hawkes_path") || !is.null(x$time)
}

# All the data as a list of converted sequences.
as_sequences <- function(data, K, type = NULL, mark = NULL, start = NULL, end = NULL) {
  if (missing(data) || is.null(data)) stop("no event data given", call. = FALSE)
  if (is_single_sequence(data))
    return(with_windows(list(as_sequence(data, K, type, mark)), list(data), start, end, K))
  if (!is.null(type) || !is.null(mark))
    stop("'type' and 'mark' go inside each sequence when the data are a list of sequences",
         call. = FALSE)
  if (length(data) < 1L) stop("the list of sequences is empty", call. = FALSE)
  sequences <- lapply(seq_along(data), function(s) {
    if (!is_single_sequence(data[[s]]) || is.numeric(data[[s]]) && !is.object(data[[s]]) && K > 1L)
      stop(sprintf("sequence %d: each sequence must be a data frame, a list with 'time' and ",
                   s), "'type', or a simulated path", call. = FALSE)
    as_sequence(data[[s]], K, where = sprintf("sequence %d: ", s))
  })
  with_windows(sequences, data, start, end, K)
}

count_events <- function(sequences) sum(vapply(sequences, `[[`, 0L, "events"))

# Observation windows [start, end]: from the arguments (one number, or one per
# sequence), else from the sequence's own `start` / `end` element (a list
# element, or an attribute of a data frame), else 0 and the path's horizon or
# the last event.  The routine's first gap then runs from `start`.  A window
# that ends after the last event keeps its routine vectors with the closing
# row (see call_loglik()), made once for all the evaluations of a fit.
with_windows <- function(sequences, data, start, end, K) {
  S <- length(sequences)
  start <- window_argument(start, S, "start")
  end <- window_argument(end, S, "end")
  for (s in seq_len(S)) {
    where <- if (S > 1L) sprintf("sequence %d: ", s) else ""
    x <- data[[s]]
    a <- if (is.null(start)) own_window(x, "start") else start[[s]]
    b <- if (is.null(end)) own_window(x, "end") else end[[s]]
    sequences[[s]] <- set_window(sequences[[s]], if (is.null(a)) 0 else a, b, K, where)
  }
  sequences
}

window_argument <- function(x, S, name) {
  if (is.null(x)) return(NULL)
  if (!is.numeric(x) || is.object(x) || any(!is.finite(x)) || !length(x) %in% c(1L, S))
    abort(sprintf("'%s' must be %s", name, if (S > 1L)
      sprintf("one finite time or one per sequence (%d)", S) else "a single finite time"))
  if (length(x) == 1L) rep(as.double(x), S) else as.double(x)
}

own_window <- function(x, what) {
  value <- if (inherits(x, "hawkes_path")) {
    if (what == "end" && !is.null(x$horizon) && !is.na(x$horizon)) x$horizon
  } else if (is.data.frame(x)) attr(x, what, exact = TRUE)
  else if (is.list(x)) x[[what]]
  if (is.null(value)) return(NULL)
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value))
    abort(sprintf("the sequence's own '%s' must be a single finite time", what))
  as.double(value)
}

set_window <- function(seq, start, end, K, where) {
  m <- seq$events
  if (m && seq$time[1L] < start)
    abort(sprintf("%sevents before the window start %s (the first at %s)", where,
                  format(start), format(seq$time[1L])))
  last <- if (m) seq$time[m] else start
  if (is.null(end)) end <- last
  if (end < last)
    abort(sprintf("%sthe window end %s is before the %s %s", where, format(end),
                  if (m) "last event at" else "window start", format(last)))
  if (m) seq$inter_arrival[2L] <- seq$time[1L] - start
  seq$start <- start
  seq$end <- end
  if (end > last) seq$closed <- closing_row(seq, end - last, K)
  seq
}
