# Declustering: for every event, the share of its intensity that came from
# the baseline, from the events of each source component and from the initial
# state, and branching forests drawn from those shares.
#
# The shares are read from the likelihood's excitation histories.  A kernel
# column can be triggered by several components, so its cells mix sources;
# the routine is run instead on a widened model with one column per pair of
# a kernel column and a component that triggers it (the same alpha, beta and
# eta), triggered by that component only, whose cells split by source
# exactly.  The initial state decays on its own and is added in closed form.

#' Decluster events: background, triggered, or left by the initial state
#'
#' For every event, the probability that it is a background event, that an
#' event of each source component triggered it, or that the initial
#' excitation did; and branching forests drawn from those probabilities.
#'
#' Under the model the intensity of component \eqn{i} at its event time
#' \eqn{t} splits into the baseline, the excitation left by the events of
#' each source component \eqn{h} and the decayed initial state:
#' \deqn{\lambda_i(t) = \mu_i(t) + \sum_h \sum_{t_k < t,\ h_k = h} \sum_{c \in
#' M(h)} (\alpha_{ic} + (m_k - 1)\eta_{ic}) e^{-\beta_{ic}(t - t_k)} + \sum_c
#' S^0_{ic} e^{-\beta_{ic}(t - T_0)},}{lambda_i(t) = mu_i(t) + sum over
#' sources h, earlier events k of h and columns c triggered by h of (alpha[i,
#' c] + (m_k - 1) eta[i, c]) exp(-beta[i, c] (t - t_k)) + sum over c of
#' initial[i, c] exp(-beta[i, c] (t - T0)),} where \eqn{M(h)}{M(h)} is the set
#' of kernel columns that \eqn{h} triggers (\code{kernel_mapping}),
#' \eqn{S^0}{initial} the initial state and \eqn{T_0}{T0} the window start.
#' In the branching (cluster) representation of the process each event has at
#' most one parent, and given the past it is an immigrant, a child of event
#' \eqn{k} or a child of the initial state with probabilities proportional to
#' these terms.  \code{decluster} gives each term over \eqn{\lambda_i(t)}: the
#' baseline's share (\code{background}), the summed share of the events of
#' each source \eqn{h} (\code{from_h}) and that of the initial state
#' (\code{from_initial}).  The baseline is the one at the event's time, for a
#' piecewise baseline that of its bin.  The shares are exact: the excitation
#' is split by source in the likelihood's forward pass, with one kernel
#' column per column and source.
#'
#' \code{sample_parents} draws \code{n} branching forests: for every event
#' first whether it is background, a child of the initial state or a child of
#' a source component (with the probabilities of \code{decluster}), then, for
#' a child, its parent among the earlier events of that source in the same
#' sequence, with probability proportional to the parent's own term above.
#' The parent is drawn in two exact steps: a kernel column of the source in
#' proportion to the source's excitation in it, then an event in proportion
#' to its term in that column, where terms of events further back than
#' \eqn{-\log(10^{-17}) / \beta}{-log(1e-17) / beta} of the column are left
#' out.  A draw so costs time in proportion to the events within the reach of
#' the column drawn, also for power-law kernels, whose slow columns are drawn
#' rarely.
#'
#' The split needs every term to be nonnegative: models with a negative jump
#' (\code{alpha}, a mark's jump \eqn{\alpha + (m - 1)\eta}{alpha + (m - 1)
#' eta}, or the initial state) and impact functions are refused with a
#' \code{"vortelle_unsupported"} error.  An event at which the model's
#' intensity is zero cannot be split; it is a \code{"vortelle_domain_error"}.
#'
#' \code{plot} draws the background probability of every event against its
#' time, one colour per component.
#'
#' @aliases decluster decluster.hawkes_fit decluster.hawkes_model sample_parents
#' plot.hawkes_decluster
#' @param object a fit from \code{\link{hawkes_fit}}, or a model from
#' \code{\link{hawkes}} together with \code{data}.
#' @param data,type,mark,start,end,time_unit for a model, the events, as for
#' \code{\link{hawkes_loglik}}.
#' @param impact an impact function; not available (an error).
#' @param x for \code{sample_parents}, a fit or the value of \code{decluster};
#' for \code{plot}, the value of \code{decluster}.
#' @param n number of forests to draw.
#' @param sequence the sequence to draw.
#' @param ... unused by \code{decluster}; passed on to \code{plot} by the plot
#' method.
#' @return \code{decluster}: a data frame of class \code{"hawkes_decluster"}
#' with one row per event (sequence after sequence, in time order) and the
#' columns \code{sequence} (its number), \code{time} (on the clock of the
#' data), \code{component} (a number, or a factor of the names of named
#' components), \code{background}, \code{from_} followed by the name of each
#' source component (\code{from_1}, ... without names), and
#' \code{from_initial}.  Each row sums to 1.
#'
#' \code{sample_parents}: an integer matrix with one row per event (the rows
#' of \code{decluster}) and one column per forest, holding the row of the
#' event's parent, 0 for a background event and -1 for a child of the
#' initial state.
#'
#' \code{plot}: \code{x}, invisibly.
#' @seealso \code{\link{branching}} for the expected numbers of offspring,
#' \code{\link{hawkes_fit}}
#' @examples
#'
#' data(tremors)
#' start <- hawkes(mu = c(0.2, 0.2), alpha = matrix(0.2, 2, 2), beta = 1)
#' fit <- hawkes_fit(start, tremors)
#' d <- decluster(fit)
#' head(d)
#' colMeans(d[, -(1:3)])
#' parents <- sample_parents(d, 100)
#' mean(parents == 0)  # share of background events in the forests
#' plot(d)
#'
#' @export
decluster <- function(object, ...) UseMethod("decluster")

#' @rdname decluster
#' @export
decluster.hawkes_fit <- function(object, ...) {
  declustered(object$model, object$sequences)
}

#' @rdname decluster
#' @export
decluster.hawkes_model <- function(object, data, type = NULL, mark = NULL, start = NULL,
                                   end = NULL, time_unit = NULL, impact = NULL, ...) {
  if (!is.null(impact))
    abort("declustering is not available with an impact function: the excitation is then ",
          "not a sum of the events' own terms", class = "vortelle_unsupported")
  sequences <- as_sequences(data, object, type, mark, time_unit, start, end)
  declustered(name_components_from(object, sequences), sequences)
}

#' @export
decluster.default <- function(object, ...) {
  arg_error("'object' must be a fit made by hawkes_fit() or a model made by hawkes()")
}

# The table of shares of every sequence, with the model and the sequences
# kept for sample_parents().
declustered <- function(model, sequences) {
  check_unsigned(model, sequences)
  wide <- source_split_model(model)
  parts <- lapply(seq_along(sequences), function(s)
    sequence_shares(model, wide, sequences[[s]], s))
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  structure(out, class = c("hawkes_decluster", "data.frame"),
            source = list(model = model, sequences = sequences))
}

check_unsigned <- function(model, sequences) {
  signed <- any(model$alpha < 0) || any(model$initial_state < 0)
  if (!signed && !is.null(model$eta)) {
    marks <- unlist(lapply(sequences, function(seq) seq$mark[-1L]))
    # The jump alpha + (m - 1) eta is linear in the mark: check the extremes.
    for (m in range(c(1, marks)))
      signed <- signed || any(model$alpha + (m - 1) * model$eta < 0)
  }
  if (signed)
    abort("declustering needs nonnegative jumps and initial state: a negative term of the ",
          "intensity is no one's share", class = "vortelle_unsupported")
}

# The model with one kernel column per pair (column c, source h that
# triggers c), triggered by h alone; `source` gives each column's source.
# Only the excitation cells are read, so the baseline is a placeholder.
source_split_model <- function(model) {
  pairs <- do.call(rbind, lapply(seq_len(model$K), function(h)
    cbind(column = model$kernel_mapping[[h]], source = rep(h, length(model$kernel_mapping[[h]])))))
  columns <- pairs[, "column"]
  mapping <- lapply(seq_len(model$K), function(h) which(pairs[, "source"] == h))
  list(mu = rep(1, model$K), alpha = model$alpha[, columns, drop = FALSE],
       beta = model$beta[, columns, drop = FALSE],
       eta = if (!is.null(model$eta)) model$eta[, columns, drop = FALSE],
       initial_state = matrix(0, model$K, length(columns)),
       mapping0 = lapply(mapping, function(cols) cols - 1L),
       K = model$K, C = length(columns), source = pairs[, "source"])
}

# The shares of the events of one sequence (number s).
sequence_shares <- function(model, wide, seq, s) {
  K <- model$K
  w <- sequence_window(seq)
  m <- length(w$time)
  parts <- matrix(0, m, K + 2L)
  if (m) {
    cells <- source_cells(seq, wide)
    by_source <- outer(wide$source, seq_len(K), `==`) + 0
    age <- w$time - w$start
    baseline <- baseline_at(model, w$time, baseline_clock(model, seq))
    for (i in seq_len(K)) {
      rows <- which(w$type == i)
      if (!length(rows)) next
      own <- cells[rows, (i - 1L) * wide$C + seq_len(wide$C), drop = FALSE]
      initial <- exp(-outer(age[rows], model$beta[i, ])) %*% model$initial_state[i, ]
      parts[rows, ] <- cbind(baseline[rows, i], own %*% by_source, initial)
    }
    total <- rowSums(parts)
    if (any(!(total > 0)))
      abort(sprintf("event %d of sequence %d has zero intensity under the model, so it has no ",
                    which(!(total > 0))[1L], s), "parent to share", class = "vortelle_domain_error")
    parts <- parts / total
  }
  components <- model_components(model)
  out <- data.frame(sequence = rep(s, m), time = clock_time(seq, w$time),
                    component = component_column(w$type, components))
  shares <- as.data.frame(parts)
  names(shares) <- c("background", paste0("from_", components), "from_initial")
  cbind(out, shares)
}

# The cells of the source-split model just before every event of `seq`
# (one row per event, the routine's history layout).
source_cells <- function(seq, wide) {
  if (!seq$events) return(matrix(0, 0L, wide$K * wide$C))
  seq$end <- NULL
  call_loglik(seq, wide, infer = TRUE)$lambda_component[-1L, , drop = FALSE]
}

component_column <- function(type, components) {
  if (identical(components, default_components(length(components)))) as.integer(type)
  else factor(components[type], levels = components)
}

#' @rdname decluster
#' @export
sample_parents <- function(x, n = 1L) {
  if (inherits(x, "hawkes_fit")) x <- decluster(x)
  source <- attr(x, "source")
  if (!inherits(x, "hawkes_decluster") || is.null(source))
    arg_error("'x' must be a fit made by hawkes_fit() or the value of decluster()")
  if (!is_positive_whole(n)) arg_error("'n' must be a positive whole number")
  model <- source$model
  K <- model$K
  kind <- draw_kinds(as.matrix(x[, -(1:3), drop = FALSE]), K, n)
  parents <- matrix(0L, nrow(kind), n)
  parents[kind == K + 2L] <- -1L
  # A parent is drawn in two steps: a kernel column of the source in
  # proportion to its cell (the summed terms of the source's events in that
  # column), then an event in proportion to its own term in the column.
  # Each column then looks back only as far as its own decay reaches.
  wide <- source_split_model(model)
  windows <- lapply(source$sequences, sequence_window)
  cells <- lapply(source$sequences, source_cells, wide = wide)
  first <- c(0L, cumsum(vapply(windows, function(w) length(w$time), 0L)))
  for (r in which(rowSums(kind > 1L & kind <= K + 1L) > 0L)) {
    s <- x$sequence[r]
    parents[r, ] <- event_parents(kind[r, ], parents[r, ], first[s], wide, windows[[s]],
                                  cells[[s]], r - first[s])
  }
  parents
}

is_positive_whole <- function(n) {
  is.numeric(n) && length(n) == 1L && is.finite(n) && n >= 1 && n == round(n)
}

# The kind of every event (rows of `shares`) in each of `n` draws:
# 1 background, 1 + h source h, K + 2 the initial state.
draw_kinds <- function(shares, K, n) {
  N <- nrow(shares)
  cumulative <- shares
  for (k in 2:(K + 2L)) cumulative[, k] <- cumulative[, k - 1L] + shares[, k]
  u <- matrix(stats::runif(N * n), N, n)
  kind <- matrix(1L, N, n)
  for (k in seq_len(K + 1L)) kind <- kind + (u > cumulative[, k])
  kind
}

# The parents of event j of the window w (whose events are numbered from
# `first` + 1) in the draws whose kinds are `kinds`; `parents` holds the
# draws' parents so far.
event_parents <- function(kinds, parents, first, wide, w, cells, j) {
  i <- w$type[j]
  for (h in unique(kinds[kinds > 1L & kinds <= wide$K + 1L]) - 1L) {
    draws <- which(kinds == h + 1L)
    own <- which(wide$source == h)
    weight <- cells[j, (i - 1L) * wide$C + own]
    if (!any(weight > 0)) {
      parents[draws] <- first + latest_of(w, j, h)
      next
    }
    column <- own[sample.int(length(own), length(draws), replace = TRUE, prob = weight)]
    for (col in unique(column)) {
      these <- draws[column == col]
      parents[these] <- first + pick_in_column(wide, w, j, h, col, length(these))
    }
  }
  parents
}

# `size` draws of the parent of event j among the earlier events of source h
# in its window w, in proportion to their terms in column `col` of the
# source-split model at event j.
pick_in_column <- function(wide, w, j, h, col, size) {
  i <- w$type[j]
  beta <- wide$beta[i, col]
  # exp(-beta * age) is below 1e-17 beyond this age: such terms are left out.
  reach <- -log(1e-17) / beta
  from <- findInterval(w$time[j] - reach, w$time, left.open = TRUE) + 1L
  earlier <- if (from < j) from:(j - 1L) else integer(0)
  earlier <- earlier[w$type[earlier] == h]
  jump <- wide$alpha[i, col]
  if (!is.null(wide$eta)) jump <- jump + (w$mark[earlier] - 1) * wide$eta[i, col]
  term <- jump * exp(-beta * (w$time[j] - w$time[earlier]))
  if (!length(earlier) || !any(term > 0)) return(rep(latest_of(w, j, h), size))
  earlier[sample.int(length(earlier), size, replace = TRUE, prob = term)]
}

# A source whose terms are all out of reach has a vanishing share; its latest
# event before event j stands in for it.
latest_of <- function(w, j, h) max(c(0L, which(w$type[seq_len(j - 1L)] == h)))

#' @rdname decluster
#' @export
plot.hawkes_decluster <- function(x, sequence = 1L, ...) {
  check_sequence_number(sequence, max(x$sequence), x$sequence)
  rows <- x$sequence == sequence
  time <- x$time[rows]
  xlab <- "time"
  if (inherits(time, "difftime")) {
    xlab <- sprintf("time (%s)", units(time))
    time <- as.numeric(time)
  }
  component <- as.integer(x$component[rows])
  levels <- if (is.factor(x$component)) levels(x$component)
            else as.character(seq_len(max(x$component)))
  colour <- grDevices::hcl.colors(max(length(levels), 2L), "Dark 3")
  panel(time, x$background[rows],
        list(col = colour[component], pch = 16, ylim = c(0, 1), xlab = xlab,
             ylab = "probability of background", main = "Declustered events"),
        list(...))
  if (length(levels) > 1L)
    graphics::legend("bottom", legend = levels, col = colour[seq_along(levels)], pch = 16,
                     horiz = TRUE, bty = "n", cex = 0.8, xpd = TRUE,
                     inset = c(0, 1 + 0.02))
  invisible(x)
}
