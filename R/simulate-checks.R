# Checks of a simulation request: its arguments, the growth of an explosive
# model, and the values the user's mark and impact functions return.

check_request <- function(model, n, horizon, mark, impact) {
  if (is.null(n) && is.null(horizon)) arg_error("give 'n' (events) or 'horizon' (time)")
  if (!is.null(n)) check_event_count(n)
  if (!is.null(horizon)) check_horizon(horizon)
  if (!is.null(mark) && !is.function(mark))
    arg_error("'mark' must be a function of no arguments (or of one, 'component') returning one mark")
  if (!is.null(impact) && !is.function(impact))
    arg_error("'impact' must be a function(lambda_component_n, event) returning a matrix")
}

check_horizon <- function(horizon) {
  if (!(is_one_number(horizon) && is.finite(horizon) && horizon >= 0))
    arg_error("'horizon' must be a nonnegative finite time")
}

check_event_count <- function(n) {
  if (!(is_one_number(n) && n >= 0 && n == round(n)))
    arg_error("'n' must be a nonnegative whole number of events")
  if (n > max_events)
    arg_error(sprintf("'n' must be at most %d: a path's rows are indexed by 32-bit integers",
                      max_events))
}

# A model whose expected number of events grows without bound (spectral
# radius of the mean-offspring matrix at each component's mean mark at least
# 1) is stopped before it runs when the expected count by the horizon is
# more than a path can hold; the message says by when it would be.  The mean
# marks are `mark_mean`, or those probed_mark_means() draws from `mark`.
# Mean jumps of mixed sign count too: a path runs only while its intensity
# stays nonnegative without clipping, so its expected counts obey the same
# linear equations (otherwise such a path ran until the memory guard stopped
# it, for minutes where marks come from a function).  `who` names the
# function in the message.
check_growth <- function(model, n, horizon, mark = NULL, mark_mean = NULL, who = "hsim") {
  if (!is.null(n) || is.null(horizon)) return(invisible())
  if (is.null(mark_mean)) mark_mean <- probed_mark_means(model, mark)
  G <- offspring_matrix(model, mark_mean)
  radius <- largest_modulus(G)
  if (radius < 1) return(invisible())
  limit <- min(max_events, path_capacity(model), na.rm = TRUE)
  expected <- function(h) sum(expectation_path(model, model$initial_state, mark_mean, h)$counts)
  total <- expected(horizon)
  if (within_limit(total, limit)) return(invisible())
  # Expected counts grow with the horizon: halve it until it fits, then bisect.
  fits <- function(h) within_limit(expected(h), limit)
  lo <- fitting_horizon(fits, horizon)
  abort(sprintf(paste("%s: the model is explosive (spectral radius of the branching matrix %s):",
                      "about %s events are expected by the horizon %s, more than the %s a path",
                      "can hold here; a horizon of at most about %s would fit"),
                who, format(signif(radius, 4L)),
                if (is.finite(total)) format(signif(total, 3L)) else "1e+308 or more",
                format(horizon), format(signif(limit, 3L)), format(signif(lo, 3L))),
        class = c("vortelle_explosive", "vortelle_too_large"))
}

within_limit <- function(count, limit) is.finite(count) && count <= limit

# About the longest horizon below `horizon` that fits(), which is TRUE for
# short horizons and FALSE from some horizon on.
fitting_horizon <- function(fits, horizon) {
  hi <- horizon
  for (k in 1:1100) if (fits(hi / 2)) break else hi <- hi / 2
  lo <- hi / 2
  for (k in 1:50) {
    mid <- (lo + hi) / 2
    if (fits(mid)) lo <- mid else hi <- mid
  }
  lo
}

# The user's mark function with its value checked where it returns: the
# routine would store an NA mark in the path (or, with mark effects, carry it
# into the state and blame the state), and name neither the function nor
# the event for a value of the wrong type or length.
checked_mark <- function(mark) {
  if (is.null(mark)) return(NULL)
  count <- 0
  check <- function(value) {
    count <<- count + 1
    if (!is.numeric(value) || is.object(value) || length(value) != 1L || !is.finite(value))
      abort(sprintf("hsim: 'mark' returned %s at event %.0f; a mark must be one finite number",
                    describe_value(value), count), class = "vortelle_callback_error")
    value
  }
  if (takes_component(mark)) return(function(component) check(mark(component = component)))
  function() check(mark())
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
                    describe_value(value), count, components[event], K, C),
            class = "vortelle_callback_error")
    value
  }
}

# A short description of a value a user function returned.
describe_value <- function(value) {
  if (is.null(value)) return("NULL")
  if (is_single_shown(value)) return(format(value))
  if (has_nonfinite(value))
    return(if (anyNA(value)) "a value with NA" else "a value with an infinite entry")
  describe_shape(value)
}

# One number, or one NA of any type: shown as it is.
is_single_shown <- function(value) {
  is.atomic(value) && length(value) == 1L && (is.na(value) || is.numeric(value))
}

has_nonfinite <- function(value) is.numeric(value) && length(value) && !all(is.finite(value))

describe_shape <- function(value) {
  shape <- if (is.matrix(value)) sprintf("a %d x %d matrix", nrow(value), ncol(value))
           else sprintf("a vector of length %d", length(value))
  paste0(shape, " of type ", typeof(value))
}
