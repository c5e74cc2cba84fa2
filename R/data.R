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
as_sequences <- function(data, K, type = NULL, mark = NULL) {
  if (missing(data) || is.null(data)) stop("no event data given", call. = FALSE)
  if (is_single_sequence(data)) return(list(as_sequence(data, K, type, mark)))
  if (!is.null(type) || !is.null(mark))
    stop("'type' and 'mark' go inside each sequence when the data are a list of sequences",
         call. = FALSE)
  if (length(data) < 1L) stop("the list of sequences is empty", call. = FALSE)
  lapply(seq_along(data), function(s) {
    if (!is_single_sequence(data[[s]]) || is.numeric(data[[s]]) && !is.object(data[[s]]) && K > 1L)
      stop(sprintf("sequence %d: each sequence must be a data frame, a list with 'time' and ",
                   s), "'type', or a simulated path", call. = FALSE)
    as_sequence(data[[s]], K, where = sprintf("sequence %d: ", s))
  })
}

count_events <- function(sequences) sum(vapply(sequences, `[[`, 0L, "events"))
