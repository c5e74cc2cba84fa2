# Drawing an intensity exactly at any zoom.
#
# Between events each excitation cell decays exponentially, so a grid of
# equally spaced times turns a fast decay into a straight ramp from one event
# to the next.  The curve is drawn instead from the values just before and
# just after every jump plus, within every gap, times spaced geometrically
# from the event (where a fast decay happens) and an even grid (where a slow
# one does).  When the view holds more events than the plot has room for
# (more than a quarter of `points`), single decays cannot be seen anyway: the
# fitted intensity is then drawn as its average over bins (the compensator's
# increase over the bin width) with the events per unit of time in each bin
# over it, so a long window reads as a level against the data, not as a
# solid block of spikes.

# The pieces of a window that the drawing needs: event times and types, the
# state after every row (start row first), the intensity before every event
# and the window [start, end]; the curve is the model's, not a fit's.
path_intensity_window <- function(x) {
  window <- path_window(x)
  # A long path keeps no cell histories: its states are replayed (the
  # routine's intensities would have a piecewise baseline's mean level).
  pre <- event_intensities(x)
  if (is.null(x$rambda_component)) x$rambda_component <- replayed_histories(x)$rambda_component
  list(time = x$time, type = x$type, start = window[1L], end = window[2L],
       post = unname(x$rambda_component), pre = unname(pre), curve = "model")
}

# Fractions of a gap at which the curve is evaluated after each event.
gap_fractions <- 2^-(12:1)

# Draws component i's intensity over `xlim` (numbers on the window's scale,
# default the window) and returns the curve drawn.
draw_intensity <- function(model, w, i, xlim, points, clock, defaults, dots) {
  a <- xlim[1L]
  b <- xlim[2L]
  m <- length(w$time)
  seen <- if (m) which(w$time >= a & w$time <= b) else integer(0)
  x_of <- function(t) clock_time(clock, t)
  defaults$xlim <- x_of(c(a, b))
  dated <- clock$clock == "datetime"
  if (dated) {
    defaults$xlab <- sprintf("time from %s", format(x_of(a), usetz = TRUE))
    defaults$xaxt <- "n"
  }
  if (length(seen) > points / 4) {
    curve <- binned_intensity(model, w, i, a, b, max(50L, points %/% 10L))
    own <- seen[w$type[seen] == i]
    observed <- tabulate(findInterval(w$time[own], curve$edges, rightmost.closed = TRUE),
                         length(curve$mid)) / diff(curve$edges)
    defaults$ylim <- intensity_range(curve$mean, observed)
    defaults$ylab <- paste(defaults$ylab, "(bin average)")
    panel(x_of(curve$mid), curve$mean, defaults, dots)
    if (dated) datetime_axis(defaults$xlim)
    graphics::points(x_of(curve$mid), observed, pch = 16, cex = 0.4, col = "grey40")
    label <- if (is.null(w$curve)) "fitted" else w$curve
    graphics::legend("topright", bty = "n", cex = 0.8, lty = c(1, NA), pch = c(NA, 16),
                     col = c(defaults$col, "grey40"),
                     legend = c(label, sprintf("events per %s", rate_unit(clock))))
    return(invisible(curve))
  }
  curve <- exact_curve(model, w, i, seen, seq(a, b, length.out = points), b)
  defaults$ylim <- intensity_range(curve$y)
  panel(x_of(curve$t), curve$y, defaults, dots)
  if (dated) datetime_axis(defaults$xlim)
  own <- seen[w$type[seen] == i]
  if (length(own)) graphics::rug(x_of(w$time[own]), col = defaults$col)
  invisible(curve)
}

# The vertical range of an intensity panel from 0.  An intensity that is 0
# to within the smallest numbers (a component without baseline or
# excitation) gets a unit range: the axis cannot be divided any finer.
intensity_range <- function(...) {
  r <- range(0, ...)
  if (r[2L] < 1e-300) r[2L] <- 1
  r
}

# The exact curve: every event's values before and after its jump, the
# geometric fractions of each gap after it and the even grid.
exact_curve <- function(model, w, i, seen, grid, b) {
  # Gaps that start in view: from the view's start and from each event seen.
  from <- c(grid[1L], w$time[seen])
  next_row <- c(if (length(seen)) seen[1L] else length(w$time) + 1L, seen + 1L)
  to <- pmin(c(w$time, w$end)[next_row], b)
  after <- as.vector(outer(gap_fractions, to - from) + rep(from, each = length(gap_fractions)))
  t <- sort(c(grid, after))
  y <- window_intensity(model, w, t)[, i]
  if (length(seen)) {
    jumps <- post_jump_intensity(model, w)[seen, i]
    t <- c(t, w$time[seen], w$time[seen])
    y <- c(y, w$pre[seen + 1L, i], jumps)
    # At an event time: the value before the jump, then after it.
    ord <- order(t, c(rep(0, length(t) - 2L * length(seen)), rep(1, length(seen)),
                      rep(2, length(seen))))
    t <- t[ord]
    y <- y[ord]
  }
  list(t = t, y = y)
}

# The average intensity of component i over each of `bins` bins of [a, b]:
# the compensator's increase over the bin width, exact whatever the decays.
binned_intensity <- function(model, w, i, a, b, bins) {
  edges <- seq(a, b, length.out = bins + 1L)
  cumulative <- window_compensator(model, w, edges)[, i]
  list(edges = edges, mid = (edges[-1L] + edges[-length(edges)]) / 2,
       mean = diff(cumulative) / diff(edges))
}

# Compensator of every component from the window start to times t (sorted):
# the state after the last event before t integrated up to t, plus the
# compensator up to that event.
window_compensator <- function(model, w, t) {
  m <- length(w$time)
  rows <- c(w$start, w$time)
  row <- findInterval(t, rows, left.open = TRUE)
  row[t <= w$start] <- 1L
  before <- matrix(0, 1L, model$K)
  if (m) {
    upto <- interval_compensators(model, w$post[seq_len(m), , drop = FALSE], diff(rows))
    before <- rbind(before, matrix(apply(upto, 2L, cumsum), ncol = model$K))
  }
  before[row, , drop = FALSE] +
    interval_compensators(model, w$post[row, , drop = FALSE], t - rows[row])
}

# A time range given on the data's clock (date-times, durations or numbers)
# on the window's scale; the window itself when NULL.  The intensity is the
# fitted one only within the window, so a range must lie inside it.
plot_range <- function(xlim, clock, w) {
  if (is.null(xlim)) return(c(w$start, w$end))
  value <- clock_value(clock, xlim, "xlim")
  if (length(value) != 2L || any(!is.finite(value)) || value[1L] >= value[2L])
    arg_error("'xlim' must be two increasing finite times")
  if (value[1L] < w$start || value[2L] > w$end)
    arg_error(sprintf("'xlim' must lie within the window, from %s to %s",
                      format_clock(clock, w$start), format_clock(clock, w$end)))
  value
}

# The time axis of a date-time plot over `range` (POSIXct): ticks at round
# times, labelled so that every label is exact and tells the ticks apart
# (the hour always, the seconds when a tick has them, the date when the
# ticks span more than one day).
datetime_axis <- function(range) {
  at <- pretty(range, n = 5L)
  at <- at[at >= range[1L] & at <= range[2L]]
  graphics::axis(1L, at = at, labels = datetime_labels(at))
}

datetime_labels <- function(at) {
  tz <- attr(at, "tzone")
  tz <- if (is.null(tz)) "" else tz[1L]
  local <- as.POSIXlt(at, tz = tz)
  time <- if (all(local$sec == 0)) "%H:%M"
          else if (all(local$sec == round(local$sec))) "%H:%M:%S" else "%H:%M:%OS3"
  days <- unique(format(at, "%Y-%m-%d", tz = tz))
  format <- if (length(days) == 1L) time
            else if (all(local$hour == 0 & local$min == 0 & local$sec == 0)) "%Y-%m-%d"
            else paste("%Y-%m-%d", time)
  format(at, format, tz = tz)
}

# The unit that rates are per: "sec" for "secs", "time unit" when unknown.
rate_unit <- function(clock) {
  if (is.null(clock$time_unit)) "time unit" else sub("s$", "", clock$time_unit)
}
