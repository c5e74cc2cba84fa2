# Event data at the R boundary.
#
# The routines read a sequence as three vectors of n = events + 1 rows: row 0
# is the start at time 0 (inter-arrival 0, no event), row j the j-th event.
# as_sequences() accepts every form the user may hand in, checks it once and
# returns a list of such converted sequences, so that a fit converts its data
# once and not at every evaluation.
#
# The checks are written for data of 1e7 events: each is one pass over a
# vector, without temporaries the size of the data where a summary (range,
# anyNA, is.unsorted) answers the question.

# Columns of event data, read from a data frame or list by exact name.
event_columns <- c("time", "type", "mark")

# Units a time may be given in (those of difftime) and the names they go by.
time_units <- c(secs = "secs", mins = "mins", hours = "hours", days = "days", weeks = "weeks",
                seconds = "secs", minutes = "mins", sec = "secs", min = "mins", hour = "hours",
                day = "days", week = "weeks")

check_time_unit <- function(time_unit) {
  if (is.null(time_unit)) return(NULL)
  if (!is.character(time_unit) || length(time_unit) != 1L || !time_unit %in% names(time_units))
    arg_error(sprintf("'time_unit' must be one of %s",
                      paste0("\"", unique(time_units), "\"", collapse = ", ")))
  time_units[[time_unit]]
}

# One converted sequence: the routine vectors plus what the R side needs.
# `type` and `mark` are NULL for all ones (a model with one component, no
# marks given): the routine vectors are then made in one allocation.
new_sequence <- function(time, type, mark, time_unit = NULL, origin = NULL, clock = "numeric") {
  m <- length(time)
  if (is.null(type)) {
    type <- rep.int(1L, m + 1L)
    type[1L] <- 0L
  } else {
    type <- c(0L, type)
  }
  list(inter_arrival = inter_arrival_times(time), type = type,
       mark = if (is.null(mark)) rep.int(1, m + 1L) else c(1, mark),
       time = time, events = m, time_unit = time_unit, origin = origin, clock = clock)
}

# Inter-arrival times (0 first, for the start row) as the difference of two
# copies of the times, padded so that one is shifted by a row:
# (0, t, 0) - (0, 0, t) = (0, t1, t2 - t1, ..., tn - tn-1, -tn), whose last
# element is dropped.  Copies by c() and a difference that reuses one of
# them are the cheapest passes R has; indexing (diff(), x[-1]) costs several
# times more per element.
inter_arrival_times <- function(time) {
  out <- c(0, time, 0) - c(0, 0, time)
  length(out) <- length(time) + 1L
  out
}

# Event times as plain numbers on the sequence's clock: numeric times as
# given; difftime in `time_unit` (default its own unit); date-times (POSIXct
# or POSIXlt) in `time_unit` (default seconds) after an origin, the first
# event here and the window start once with_windows() knows it.  `clock`
# says which, so that results can be given back on the data's own clock.
event_times <- function(time, time_unit, fail) {
  if (inherits(time, "POSIXlt")) time <- as.POSIXct(time)
  if (inherits(time, "POSIXct")) {
    unit <- if (is.null(time_unit)) "secs" else time_unit
    origin <- if (length(time)) time[1L] else NULL
    value <- if (length(time)) as.double(difftime(time, origin, units = unit)) else numeric(0)
    return(list(time = value, unit = unit, origin = origin, clock = "datetime"))
  }
  if (inherits(time, "difftime")) {
    unit <- if (is.null(time_unit)) units(time) else time_unit
    return(list(time = as.double(time, units = unit), unit = unit, origin = NULL,
                clock = "duration"))
  }
  if (!is.numeric(time) || is.object(time))
    fail("event times must be numeric, POSIXct or difftime")
  list(time = time, unit = time_unit, origin = NULL, clock = "numeric")
}

# Component numbers of event types.  Numbers are taken as they are; factor
# and character values name components: the model's own names when every
# value is one of them, otherwise (for a model with the default names) the
# levels in order, sorted values for a character vector.
event_types <- function(type, components, fail) {
  if (is.numeric(type) && !is.object(type)) return(list(type = type, levels = NULL))
  type <- types_as_factor(type, fail)
  K <- length(components)
  named <- !identical(components, default_components(K))
  # Levels without events are not event types, unless they name the components.
  if (!all(levels(type) %in% components) && (length(levels(type)) != K || named))
    type <- droplevels(type)
  levels <- levels(type)
  if (all(levels %in% components))
    return(list(type = match(levels, components)[as.integer(type)], levels = NULL))
  if (named) unknown_types(setdiff(levels, components), components, fail)
  if (length(levels) != K)
    fail(sprintf("event types have %d levels but the model has %d components", length(levels), K))
  list(type = as.integer(type), levels = levels)
}

# Factor or character event types as a factor without NA.
types_as_factor <- function(type, fail) {
  if (!is.factor(type) && !is.character(type))
    fail("event types must be component numbers, a factor or a character vector")
  if (anyNA(type)) fail("event types must not be NA")
  if (is.character(type)) factor(type) else type
}

unknown_types <- function(unknown, components, fail) {
  many <- length(unknown) > 1L
  fail(sprintf("event type%s %s %s not among the model's components (%s)",
               if (many) "s" else "", quote_names(unknown),
               if (many) "are" else "is", quote_names(components)))
}

quote_names <- function(x) paste0("'", x, "'", collapse = ", ")

# Checks one sequence given as vectors; `where` prefixes the messages.
# anyNA(), is.unsorted(), min() and max() answer each check in one pass
# without a copy of the data (range() and comparisons would make copies).
check_sequence <- function(time, type, mark, model, time_unit = NULL, where = "") {
  fail <- function(...) abort(where, ..., class = "vortelle_data_error")
  K <- model$K
  cacheable <- cacheable_times(time, type, mark, time_unit, K)
  if (cacheable && !is.null(seq <- cached_sequence(time))) return(seq)
  times <- event_times(time, time_unit, fail)
  time <- times$time
  m <- length(time)
  types <- sequence_types(type, m, model, fail)
  type <- types$type
  check_mark_count(mark, m, fail)
  if (m) {
    check_time_order(time, m, fail)
    if (!is.null(type)) type <- check_types(type, K, fail)
    if (!is.null(mark)) check_mark_values(mark, fail)
  }
  if (!is.double(time)) time <- as.double(time)
  if (!is.null(mark) && !is.double(mark)) mark <- as.double(mark)
  seq <- new_sequence(time, type, mark, times$unit, times$origin, times$clock)
  attr(seq, "levels") <- types$levels
  if (cacheable) remember_sequence(time, seq)
  seq
}

# The event types of a sequence of `m` events as component numbers, with the
# levels that named them (NULL when they were numbers).
sequence_types <- function(type, m, model, fail) {
  if (is.null(type)) {
    if (model$K != 1L) fail("event types are needed for a model with ", model$K, " components")
    return(list(type = NULL, levels = NULL))
  }
  types <- event_types(type, model_components(model), fail)
  if (length(types$type) != m)
    fail(sprintf("there are %d event types for %d event times", length(types$type), m))
  types
}

check_mark_count <- function(mark, m, fail) {
  if (is.null(mark)) return(invisible())
  if (!is.numeric(mark) || is.object(mark)) fail("marks must be a numeric vector")
  if (length(mark) != m) fail(sprintf("there are %d marks for %d event times", length(mark), m))
}

check_mark_values <- function(mark, fail) {
  if (anyNA(mark) || !is.finite(min(mark)) || !is.finite(max(mark))) fail("marks must be finite")
}

# Sorted times have their extremes at the ends.
# One pass for both: is.unsorted() is NA when there is an NA.
check_time_order <- function(time, m, fail) {
  unsorted <- is.unsorted(time)
  if (is.na(unsorted)) fail("event times must be finite")
  if (unsorted) fail("event times must be sorted in increasing order")
  if (!is.finite(time[1L]) || !is.finite(time[m])) fail("event times must be finite")
}

# Component numbers as an integer vector, checked to lie in 1..K.
check_types <- function(type, K, fail) {
  bad <- function() fail(sprintf("event types must be component numbers in 1..%d", K))
  if (anyNA(type)) bad()
  if (!is.integer(type)) {
    if (min(type) < 1 || max(type) > K) bad()
    whole <- as.integer(type)
    if (any(whole != type)) bad()
    type <- whole
  }
  if (min(type) < 1L || max(type) > K) bad()
  type
}

# One sequence in any single form: a numeric vector of times (with `type` and
# `mark`), a data frame or list with columns time, type (and mark), or a path.
as_sequence <- function(x, model, type = NULL, mark = NULL, time_unit = NULL, where = "") {
  if (inherits(x, "POSIXlt")) x <- as.POSIXct(x)
  if (is.null(time_unit) && is.data.frame(x)) time_unit <- check_time_unit(attr(x, "time_unit"))
  if (inherits(x, "hawkes_path")) return(path_sequence(x, model, time_unit, where))
  if (is.list(x)) return(columns_sequence(x, model, time_unit, where))
  check_sequence(x, type, mark, model, time_unit, where)
}

path_sequence <- function(x, model, time_unit, where) {
  if (x$model$K != model$K)
    abort(where, sprintf("the path has %d components but the model %d", x$model$K, model$K),
          class = "vortelle_data_error")
  seq <- check_sequence(x$time, x$type, x$mark, model, time_unit, where)
  # A path of a named model names the components of a model without names.
  named <- model_components(x$model)
  if (!identical(named, default_components(model$K))) attr(seq, "levels") <- named
  seq
}

# A sequence from a data frame or list with columns time, type (and mark).
columns_sequence <- function(x, model, time_unit, where) {
  found <- names(x)
  needed <- c("time", if (model$K > 1L) "type", if (!is.null(model$eta)) "mark")
  missing <- setdiff(needed, found)
  if (length(missing))
    abort(where, sprintf("event data need column%s %s; found %s (columns are matched exactly: %s)",
                         if (length(missing) > 1L) "s" else "", quote_names(missing),
                         if (length(found)) quote_names(found) else "none",
                         paste(quote_names(event_columns), collapse = ", ")),
          class = "vortelle_data_error")
  check_sequence(x[["time", exact = TRUE]], x[["type", exact = TRUE]],
                 x[["mark", exact = TRUE]], model, time_unit, where)
}

is_single_sequence <- function(x) {
  inherits(x, "POSIXlt") || !is.list(x) || is.data.frame(x) || inherits(x, "hawkes_path") || "time" %in% names(x)
}

# All the data as a list of converted sequences.  `model` is a model (or,
# for older callers, the number of components).  The list carries the
# component names that factor or character types gave, if any.
as_sequences <- function(data, model, type = NULL, mark = NULL, time_unit = NULL,
                         start = NULL, end = NULL) {
  if (!inherits(model, "hawkes_model"))
    model <- list(K = model, components = default_components(model), eta = NULL)
  time_unit <- check_time_unit(time_unit)
  if (missing(data) || is.null(data)) abort("no event data given", class = "vortelle_data_error")
  if (inherits(data, "POSIXlt")) data <- as.POSIXct(data)
  single <- is_single_sequence(data)
  sequences <- if (single) {
    list(one_sequence(data, model, type, mark, time_unit))
  } else {
    list_of_sequences(data, model, type, mark, time_unit)
  }
  if (single) data <- list(data)
  levels <- common_value(sequences, "levels", "the sequences name their event types with different levels")
  units <- common_value(sequences, "time_unit",
                        "the sequences give their times in different units; set 'time_unit'")
  for (s in seq_along(sequences)) attr(sequences[[s]], "levels") <- NULL
  structure(with_windows(sequences, data, start, end), components = levels, time_unit = units)
}

one_sequence <- function(data, model, type, mark, time_unit) {
  if (is.list(data) && (!is.null(type) || !is.null(mark)))
    arg_error("'type' and 'mark' must not be given with a data frame, list or path: ",
              "its columns hold them")
  as_sequence(data, model, type, mark, time_unit)
}

list_of_sequences <- function(data, model, type, mark, time_unit) {
  if (!is.null(type) || !is.null(mark))
    arg_error("'type' and 'mark' go inside each sequence when the data are a list of sequences")
  if (length(data) < 1L) abort("the list of sequences is empty", class = "vortelle_data_error")
  lapply(seq_along(data), function(s) {
    if (!is_single_sequence(data[[s]]) ||
        is.numeric(data[[s]]) && !is.object(data[[s]]) && model$K > 1L)
      abort(sprintf("sequence %d: each sequence must be a data frame, a list with 'time' and ",
                    s), "'type', or a simulated path", class = "vortelle_data_error")
    as_sequence(data[[s]], model, time_unit = time_unit, where = sprintf("sequence %d: ", s))
  })
}

# The one value of `what` (the levels attribute, or an element) that all
# sequences share; a data error with `message` when they differ.
common_value <- function(sequences, what, message) {
  get <- if (what == "levels") function(seq) attr(seq, "levels") else function(seq) seq[[what]]
  values <- unique(lapply(sequences, get))
  if (length(values) > 1L) abort(message, class = "vortelle_data_error")
  values[[1L]]
}

count_events <- function(sequences) sum(vapply(sequences, `[[`, 0L, "events"))

# Observation windows [start, end]: from the arguments (one time, or one per
# sequence), else from the sequence's own `start` / `end` element (a list
# element, or an attribute of a data frame), else 0 and the path's horizon or
# the last event.  The routine's first gap then runs from `start`; the stretch
# after the last event is added where the routine is called (call_loglik()).
# Date-time data are measured from their window start when it is given (a
# session's open), so that results read back on the same clock.
with_windows <- function(sequences, data, start, end) {
  S <- length(sequences)
  start <- window_argument(start, S, "start")
  end <- window_argument(end, S, "end")
  for (s in seq_len(S)) {
    where <- if (S > 1L) sprintf("sequence %d: ", s) else ""
    x <- data[[s]]
    seq <- sequences[[s]]
    a <- if (is.null(start)) own_window(x, "start") else start[[s]]
    b <- if (is.null(end)) own_window(x, "end") else end[[s]]
    if (seq$clock == "datetime" && !is.null(a)) seq <- rebase_clock(seq, a)
    a <- window_time(a, seq, "start", where)
    b <- window_time(b, seq, "end", where)
    sequences[[s]] <- set_window(seq, a, b, where)
  }
  sequences
}

# A date-time sequence measured from `origin` instead of its first event.
rebase_clock <- function(seq, origin) {
  if (!inherits(origin, "POSIXct")) return(seq)  # refused by window_time()
  if (!is.null(seq$origin) && seq$events) {
    shift <- as.double(difftime(seq$origin, origin, units = seq$time_unit))
    seq$time <- seq$time + shift
    seq$inter_arrival[2L] <- seq$time[1L]
  }
  seq$origin <- origin
  seq
}

# One window bound per sequence: numbers, date-times or durations that
# window_time() converts with each sequence's own origin and unit.
window_argument <- function(x, S, name) {
  if (is.null(x)) return(NULL)
  x <- as_window_value(x, name, if (S > 1L) "one per sequence" else "a single")
  if (!length(x) %in% c(1L, S))
    arg_error(sprintf("'%s' must be %s", name, if (S > 1L)
          sprintf("one finite time or one per sequence (%d)", S) else "a single finite time"))
  bad <- which(!is.finite(unclass(x)))
  if (length(bad))
    arg_error(sprintf("'%s' must be %s", name, if (length(x) > 1L)
          sprintf("finite times, one or one per sequence (value %d is %s)", bad[1L], format(unclass(x)[bad[1L]]))
          else "a single finite time"))
  lapply(if (length(x) == 1L) rep(1L, S) else seq_len(S), function(s) x[s])
}

# A window value as a number, a POSIXct date-time or a difftime; anything
# else is refused saying what a bound may be.
as_window_value <- function(x, name, what) {
  if (inherits(x, "POSIXlt")) x <- as.POSIXct(x)
  if (inherits(x, c("POSIXct", "difftime")) || is.numeric(x) && !is.object(x)) return(x)
  if (is.logical(x) && all(is.na(x))) return(as.double(x))
  arg_error(sprintf("'%s' must be a number, a date-time (POSIXct) or a difftime%s, not %s",
                    name, if (what == "a single") "" else " (one, or one per sequence)",
                    describe_class(x)))
}

describe_class <- function(x) {
  if (is.null(x)) return("NULL")
  sprintf("an object of class %s", paste0("'", class(x)[1L], "'"))
}

own_window <- function(x, what) {
  value <- stored_window(x, what)
  if (is.null(value)) return(NULL)
  if (inherits(value, "POSIXlt")) value <- as.POSIXct(value)
  ok <- inherits(value, c("POSIXct", "difftime")) || is.numeric(value) && !is.object(value)
  if (!ok || length(value) != 1L || !is.finite(unclass(value)))
    abort(sprintf("the sequence's own '%s' must be a single finite time", what),
          class = "vortelle_data_error")
  value
}

# The `start` or `end` a sequence carries: a path's horizon or start, a data
# frame's attribute, a list's element.
stored_window <- function(x, what) {
  if (inherits(x, "hawkes_path")) path_bound(x, what)
  else if (is.data.frame(x)) attr(x, what, exact = TRUE)
  else if (is.list(x) && !inherits(x, "POSIXlt")) x[[what]]
}

path_bound <- function(x, what) {
  if (what == "end" && !is.null(x$horizon) && !is.na(x$horizon)) x$horizon
  else if (what == "start") x$start
}

# A window bound on the scale of the sequence's event times: a date-time is
# measured from the sequence's origin in its unit, a duration in its unit.
# Date-time events take date-time bounds only: a number or a duration would
# have to be read on a clock the user never sees.
window_time <- function(value, seq, name, where = "") {
  if (is.null(value)) return(NULL)
  if (seq$clock == "datetime" && !inherits(value, "POSIXct"))
    arg_error(sprintf(paste0("%s'%s' must be a date-time (POSIXct) like the event times, ",
                             "e.g. as.POSIXct(\"2024-03-01 16:00\", tz = \"UTC\"); ",
                             "not %s"), where, name,
                      if (inherits(value, "difftime")) "a difftime" else "a number"))
  if (inherits(value, "POSIXct")) {
    if (seq$clock != "datetime")
      arg_error(sprintf("%s'%s' is a date-time but the event times are not", where, name))
    if (is.null(seq$origin))
      arg_error(sprintf("%s'%s' needs a window 'start' too: the sequence has no event to measure it from",
                        where, name))
    return(as.double(difftime(value, seq$origin, units = seq$time_unit)))
  }
  if (inherits(value, "difftime"))
    return(as.double(value, units = if (is.null(seq$time_unit)) units(value) else seq$time_unit))
  as.double(value)
}

set_window <- function(seq, start, end, where) {
  m <- seq$events
  # Without a start the window starts at 0, so negative times need one.
  if (is.null(start)) {
    if (m && seq$time[1L] < 0)
      abort(where, "event times must be nonnegative, or come after a window 'start' given ",
            "before them", class = "vortelle_data_error")
    start <- 0
  }
  if (m && seq$time[1L] < start)
    abort(sprintf("%sevents before the window start %s (the first at %s)", where,
                  format_clock(seq, start), format_clock(seq, seq$time[1L])),
          class = "vortelle_data_error")
  last <- if (m) seq$time[m] else start
  if (is.null(end)) end <- last
  if (end < last)
    abort(sprintf("%sthe window end %s is before the %s %s", where, format_clock(seq, end),
                  if (m) "last event at" else "window start", format_clock(seq, last)),
          class = "vortelle_data_error")
  # The first gap already runs from 0; rewriting it unchanged would copy the
  # whole vector, which the sequence list shares.
  if (m && seq$inter_arrival[2L] != seq$time[1L] - start)
    seq$inter_arrival[2L] <- seq$time[1L] - start
  seq$start <- start
  seq$end <- end
  seq
}

# Times t of a converted sequence back on the data's own clock: date-times
# for date-time data, durations for difftime data, numbers otherwise.
clock_time <- function(seq, t) {
  clock <- if (is.null(seq$clock)) "numeric" else seq$clock
  if (clock == "datetime" && !is.null(seq$origin))
    return(seq$origin + as.difftime(t, units = seq$time_unit))
  if (clock == "duration") return(as.difftime(t, units = seq$time_unit))
  t
}

format_clock <- function(seq, t, digits = NULL) {
  value <- clock_time(seq, t)
  if (inherits(value, "POSIXct")) return(format(value, usetz = TRUE))
  if (inherits(value, "difftime")) return(format(if (is.null(digits)) value else signif(value, digits)))
  format(if (is.null(digits)) value else signif(value, digits))
}

# The model with the component names that the data's factor levels give,
# when the model itself has only the default names.
name_components_from <- function(model, sequences) {
  levels <- attr(sequences, "components")
  if (is.null(levels) || !identical(model_components(model), default_components(model$K)))
    return(model)
  model$components <- levels
  model
}

# The unit of the times, as print methods state it.
describe_time_unit <- function(sequences) {
  unit <- attr(sequences, "time_unit")
  if (is.null(unit) && length(sequences)) unit <- sequences[[1L]]$time_unit
  if (!is.null(unit)) cat(sprintf("times in %s; rates are per %s\n", unit, sub("s$", "", unit)))
  invisible(unit)
}
