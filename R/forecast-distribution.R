# Exact forecast distributions of event counts.
#
# With exponential kernels the process is affine in its excitation state S,
# so the generating function of the counts N over a time h ahead is
#   E[prod_i z_i^N_i | S] = exp(A(h) + sum_kc B_kc(h) S_kc),
# where, in the time u left to the horizon (B(0) = A(0) = 0),
#   B_kc' = -beta_kc B_kc + z_k G_k(B) - 1,
#   A'    = sum_j mu_j(h - u) (z_j G_j(B) - 1),
#   G_j   = exp(sum_{k, c in map(j)} B_kc alpha_kc) M_j(sum_{k, c in map(j)} B_kc eta_kc),
# and M_j is the moment generating function of (m - 1) under component j's
# marks.  B does not depend on the baseline, so a piecewise baseline enters
# only through A, bin by bin.  On the unit circle the generating function is
# the Fourier transform of the probability mass function, which one FFT
# inverts; the support is chosen from a Chernoff bound so that the mass left
# out (and aliased back) is below a tolerance.

# Rows of `z` (n x K) at which the log generating function is wanted: the K
# marginal counts and the total, each on `N` points of the unit circle, then
# the total at the `real` points on the real line above 1.
pgf_points <- function(K, N, real) {
  w <- exp(2i * pi * (seq_len(N) - 1) / N)
  z <- matrix(1 + 0i, (K + 1L) * N, K)
  for (i in seq_len(K)) z[(i - 1L) * N + seq_len(N), i] <- w
  z[K * N + seq_len(N), ] <- w
  if (length(real)) z <- rbind(z, matrix(rep(real, K), ncol = K) + 0i)
  z
}

# The rows of pgf_points(K, N, ...) on the upper half of the circle (the
# points 0..N/2 of each block).
half_rows <- function(K, N) {
  as.vector(outer(seq_len(N %/% 2L + 1L), (seq_len(K + 1L) - 1L) * N, `+`))
}

# The affine system of one model: the jump of every cell per event of each
# component (cells in order k + K (c - 1)), the mark law per component, the
# row of each cell, and its decay.
pgf_system <- function(model, marks) {
  K <- model$K
  cells <- K * model$C
  jump <- mark_jump <- matrix(0, cells, K)
  for (j in seq_len(K)) for (c in model$kernel_mapping[[j]]) {
    jump[(c - 1L) * K + seq_len(K), j] <- model$alpha[, c]
    if (!is.null(model$eta)) mark_jump[(c - 1L) * K + seq_len(K), j] <- model$eta[, c]
  }
  list(K = K, jump = jump, mark_jump = mark_jump, marks = marks,
       coef = vapply(marks, `[[`, numeric(length(marks[[1L]]$coef)), "coef"),
       center = vapply(marks, `[[`, 0, "center"), radius = vapply(marks, `[[`, 0, "radius"),
       cut = mgf_cut(length(marks[[1L]]$coef)),
       row = rep(seq_len(K), model$C), one_column = model$C == 1L,
       beta = as.vector(model$beta), marked = !is.null(model$eta) && any(model$eta != 0))
}

# z_j G_j(B) - 1 for every row of B (n x cells).
pgf_rates <- function(sys, B, z) {
  G <- exp(B %*% sys$jump)
  if (sys$marked) G <- G * mark_mgfs(sys, B %*% sys$mark_jump)
  z * G - 1
}

# B(u) and the integrals I_j(u) of z_j G_j - 1 at the ends of `segments`
# (a partition of [0, h] in u), by Gragg's modified midpoint rule with
# `steps[s]` (even) steps on segment s, started by one Euler step.  The decay
# -beta B is applied exactly (the rule integrates exp(beta u) B, whose
# derivative has no decay term), so that fast decays do not limit the step
# and the leapfrog's spurious oscillation dies with the decay too.  The rule
# is symmetric: on each segment its error expands in even powers of the step,
# which log_pgf() extrapolates away two orders per solve.  It costs one
# evaluation of the rates per step, where a Runge-Kutta method of order 4
# costs four: the interpreter's cost per step is what the forecast costs.
# Once B stops changing (it settles where the process forgets its start,
# after a few decay times) the rates are constant and the rest of the horizon
# is added in one product: a long horizon costs only its first stretch.  All
# points z go through each step together, so that the interpreter's cost per
# step is paid once for all of them.
pgf_solve <- function(sys, z, segments, steps) {
  n <- nrow(z)
  B <- matrix(0 + 0i, n, length(sys$beta))
  I <- matrix(0 + 0i, n, sys$K)
  ends <- list(I)
  settled <- NULL
  # One decay for all cells is a scalar factor, cheaper than a matrix.
  decay <- if (length(unique(sys$beta)) == 1L) sys$beta[1L] else rep(sys$beta, each = n)
  # A cell of row k grows with z_k G_k - 1; with one kernel column the cells
  # are the rows themselves (tested inline: a call per step costs more).
  one <- sys$one_column
  row <- sys$row
  for (s in seq_len(length(segments) - 1L)) {
    len <- segments[s + 1L] - segments[s]
    if (!is.null(settled)) {
      I <- I + settled * len
      ends[[s + 1L]] <- I
      next
    }
    m <- steps[s]
    dt <- len / m
    E <- exp(-decay * dt)
    E2 <- E * E
    twice <- 2 * dt * E
    scale <- min(1, min(sys$beta) * dt)
    r <- pgf_rates(sys, B, z)
    B_before <- B
    I_before <- I
    B <- E * (B + dt * (if (one) r else r[, row, drop = FALSE]))
    I <- I + dt * r
    for (k in seq_len(m - 1L) + 1L) {
      r <- pgf_rates(sys, B, z)
      B_next <- E2 * B_before + twice * (if (one) r else r[, row, drop = FALSE])
      I_next <- I_before + 2 * dt * r
      B_before <- B
      I_before <- I
      B <- B_next
      I <- I_next
      # Whether B has settled is looked at every fourth step (always after
      # an even number of them, where the expansion in even powers holds): a
      # check costs about a step.
      if (k %% 4L == 0L && settles(B, B_before, scale)) {
        settled <- pgf_rates(sys, B, z)
        I <- I + settled * (m - k) * dt
        break
      }
    }
    ends[[s + 1L]] <- I
  }
  list(B = B, ends = ends)
}

# Whether one step changed B by less than rounding, in proportion to
# `scale`, the step in units of the slowest decay (at most 1).  B nears its
# limit at about the decay rate, so what it has still to move is about its
# change per step over that scale: a bound on the change per step alone
# would let small steps stop early, by an error that differs from one step
# size to the next and that the extrapolation magnifies.  Rows that
# overflowed, at real z past the process's reach, are left out.
settles <- function(step, B, scale = 1) {
  change <- Mod(step - B)
  size <- Mod(step)
  if (!is.finite(max(change))) {
    kept <- is.finite(change)
    if (!any(kept)) return(TRUE)
    change <- change[kept]
    size <- size[kept]
  }
  max(change) < 1e-13 * scale * max(1, size)
}

# log E[prod z^N | state] over `horizon`, at every row of z.  The solve is
# repeated with 2, 4, 6, ... times `first` steps over the horizon (then
# 24, 32, 48, 64, ...: the steps grow in proportion once many are needed, as
# for a fast decay over a long stretch), and the solutions are extrapolated
# to zero step (Richardson, in a Neville table): the error of the midpoint
# rule expands in dt^2, dt^4, ..., and each column of the table removes the
# next term, so that a few solves of some tens of steps reach the accuracy.
# The last two entries of the newest row bound the error of the earlier one.
# `tol` bounds that error in the generating function itself (`relative =
# FALSE`, points on the unit circle, where it is at most 1) or in its
# logarithm (`relative = TRUE`, points above 1, where it grows); `measure`
# says how the errors of the points are summarised.
log_pgf <- function(model, marks, state, horizon, z, tol = 1e-11, relative = FALSE,
                    measure = max, max_steps = 2^22, first = 4L) {
  sys <- pgf_system(model, marks)
  pieces <- baseline_pieces(model, horizon)
  segments <- rev(horizon - pieces$at)   # in u, the time left to the horizon
  P <- length(segments) - 1L
  # Steps per segment in proportion to its length, the same ratios at every
  # solve, so that the steps of all segments shrink together (the
  # extrapolation needs that).  The first solve already takes steps of at
  # most one decay time: with longer ones B barely moves, and two such
  # solves would agree on a wrong answer.
  len <- diff(segments)
  base <- pmax(1, ceiling(first * len / horizon), ceiling(max(sys$beta) * len / 2))
  value <- function(steps) {
    sol <- pgf_solve(sys, z, segments, steps)
    A <- 0
    for (s in seq_len(P)) {
      gain <- sol$ends[[s + 1L]] - sol$ends[[s]]
      A <- A + drop(gain %*% pieces$mu[, P + 1L - s])
    }
    out <- A + drop(sol$B %*% as.vector(state))
    if (relative) out else exp(out)
  }
  table <- list()
  counts <- numeric(0)
  repeat {
    i <- length(counts) + 1L
    counts[i] <- solve_multiple(i)
    row <- neville_row(value(base * counts[i]), table, counts)
    depth <- length(row)
    if (depth > 1L) {
      error <- abs(row[[depth]] - row[[depth - 1L]])
      ok <- is.finite(error)
      if (!any(ok) || measure(error[ok]) <= tol || sum(base) * counts[i] >= max_steps) break
    }
    # The table keeps eight columns (order 16), so that the roughest early
    # solves drop out of it when many are needed.
    table <- row[seq_len(min(depth, 8L))]
  }
  best <- row[[depth]]
  out <- if (relative) best else log(best)
  attr(out, "error") <- error
  out
}

# The multiple of the first solve's steps at the i-th solve: 2, 4, ..., 16,
# then 24, 32, 48, 64, ...
solve_multiple <- function(i) {
  if (i <= 8L) 2 * i else c(3, 4)[(i - 9L) %% 2L + 1L] * 2^((i - 9L) %/% 2L + 3L)
}

# The next row of the Neville table from the newest solve `first`, the
# previous row `table` and the step multiples `counts` of all solves so far.
neville_row <- function(first, table, counts) {
  i <- length(counts)
  row <- list(first)
  for (j in seq_along(table))
    row[[j + 1L]] <- row[[j]] + (row[[j]] - table[[j]]) / ((counts[i] / counts[i - j])^2 - 1)
  row
}

# The smallest power of two N with P(count >= N) <= tol for every count, by
# the Chernoff bound P(N >= n) <= E[x^N] / x^n at real x > 1.
chernoff_support <- function(logphi_real, x, tol, max_support) {
  ok <- is.finite(logphi_real)
  if (!any(ok)) return(Inf)   # beyond reach at every point
  need <- min((logphi_real[ok] - log(tol)) / log(x[ok]))
  max(16L, 2L^ceiling(log2(max(need, 1))))
}

# The law of each component's marks (marks of 1 for a model without mark
# effects, `marks = NULL`, and for a component without events, as in
# simulations).  Each law holds the marks as values and weights (more than
# `bins` distinct values grouped into `bins` groups of equal count, each at
# its mean, which keeps the mean mark and so the expected counts), and the
# Taylor coefficients E[d^k] / k! of the centred marks d = m - 1 - center,
# k < `terms`, from which mark_mgfs() sums the moment generating function of
# all the marks, ungrouped.
mark_laws <- function(marks, K, bins = 256L, terms = 40L) {
  if (is.null(marks)) marks <- rep(list(1), K)
  lapply(seq_len(K), function(j) {
    m <- marks[[j]]
    if (!length(m)) m <- 1
    center <- (min(m) + max(m)) / 2 - 1
    d <- m - 1 - center
    power <- rep(1, length(m))
    coef <- numeric(terms)
    coef[1L] <- 1
    for (k in seq_len(terms - 1L)) {
      power <- power * d / k
      coef[k + 1L] <- mean(power)
    }
    u <- sort(unique(m))
    law <- list(center = center, radius = max(abs(d)), coef = coef)
    if (length(u) <= bins) {
      w <- tabulate(match(m, u), length(u))
      return(c(law, list(value = u, weight = w / sum(w))))
    }
    g <- cut(rank(m, ties.method = "first"), bins, labels = FALSE)
    c(law, list(value = as.vector(tapply(m, g, mean)),
                weight = as.vector(tabulate(g, bins)) / length(m)))
  })
}

# E[exp(Y_ij (m - 1))] under the mark law of component j, for every entry
# of Y (n x K), as
#   exp(y center) sum_k E[d^k] / k! y^k
# in Horner's form, all components at once (the sums run down the columns of
# t(Y), so that each coefficient row recycles over them).  With
# |y| radius <= 4 the terms fall below 1e-17 within the kept ones (`cut[n]`
# is the reach up to which n terms do) and the sum loses at most exp(4)
# roundings.  Farther out (at real points well above 1, used for a rough
# bound, or with marks spread over more than 4 / |y|) the grouped marks are
# summed directly.
mark_mgfs <- function(sys, Y) {
  reach <- Mod(Y) * rep(sys$radius, each = nrow(Y))
  top <- max(reach)
  terms <- nrow(sys$coef)
  n <- if (is.finite(top) && top <= 4) findInterval(top, sys$cut) + 1L else terms
  Yt <- t(Y)
  sum <- sys$coef[n, ]
  for (k in rev(seq_len(n - 1L))) sum <- sum * Yt + sys$coef[k, ]
  out <- t(exp(Yt * sys$center) * sum)
  far <- !is.na(reach) & reach > 4
  if (any(far)) for (j in which(colSums(far) > 0)) {
    law <- sys$marks[[j]]
    rows <- which(far[, j])
    out[rows, j] <- drop(exp(outer(Y[rows, j], law$value - 1)) %*% law$weight)
  }
  out
}

# The reach s = |y| radius up to which n terms of the series leave out less
# than 1e-17: s^n / n! < 1e-17.
mgf_cut <- function(terms) exp((log(1e-17) + lgamma(seq_len(terms) + 1)) / seq_len(terms))

#' Exact forecast distributions of event counts
#'
#' The probability of each number of events of every component, and of all
#' components together, in a time ahead of a fit's observation window (or of a
#' model's start), given the history.
#'
#' With exponential kernels the process is affine in its excitation state
#' \eqn{S}, so the generating function of the counts \eqn{N_i} in
#' \eqn{(T, T + h]}{(T, T + h]} is
#' \deqn{E\left[\prod_i z_i^{N_i} \mid S(T)\right] = \exp\left(A(h) +
#' \sum_{k,c} B_{kc}(h) S_{kc}(T)\right),}{E[prod_i z_i^N_i | S(T)] =
#' exp(A(h) + sum_kc B_kc(h) S_kc(T)),}
#' where, with \eqn{A(0) = B(0) = 0},
#' \deqn{B_{kc}' = -\beta_{kc} B_{kc} + z_k G_k - 1, \quad A' = \sum_j
#' \mu_j (z_j G_j - 1),}{B_kc' = -beta_kc B_kc + z_k G_k - 1,  A' = sum_j
#' mu_j (z_j G_j - 1),}
#' \deqn{G_j = \exp\left(\sum_{k, c \in m(j)} B_{kc} \alpha_{kc}\right)
#' M_j\left(\sum_{k, c \in m(j)} B_{kc} \eta_{kc}\right),}{G_j = exp(sum over
#' k and c in map(j) of B_kc alpha_kc) M_j(sum over k and c in map(j) of B_kc
#' eta_kc),}
#' \eqn{m(j)} the kernel columns that component \eqn{j} triggers and
#' \eqn{M_j} the moment generating function of \eqn{(m - 1)} under component
#' \eqn{j}'s marks.  A piecewise baseline enters \eqn{A} bin by bin at the
#' forecast time \eqn{T + h - u}.  The equations are solved with the decay
#' applied exactly (Gragg's modified midpoint rule for
#' \eqn{e^{\beta u} B}{exp(beta u) B}, so that fast decays cost nothing), the
#' number of steps growing and the solutions extrapolated to zero step
#' (Richardson, in even powers of the step) until two extrapolations
#' agree to 1e-11 on average, at points on the unit circle, where the
#' generating function is the Fourier transform of the probabilities; one FFT
#' inverts it.
#' The number of counts kept is chosen from the Chernoff bound
#' \eqn{P(N \ge n) \le E[x^N] / x^n}{P(N >= n) <= E[x^N] / x^n} at real
#' \eqn{x > 1} so that the mass left out is below \code{tol}.  Each
#' probability is accurate to about \code{tol / 1000}, so probabilities
#' below \code{tol / 100} are bounds rather than values.
#'
#' Marks enter through each component's own marks in the fitted data, all of
#' them: \eqn{M_j} is their exact moment generating function, summed as a
#' power series in their moments about the middle of their range (marks
#' spread so widely that the series would lose accuracy, beyond
#' \eqn{4 / |y|}{4 / |y|} at an argument \eqn{y}, are summed in 256 groups of
#' equal count at their means instead).  A
#' two-component forecast of about a hundred counts takes about ten
#' milliseconds; with three components, marks and a piecewise baseline, some
#' tenths of a second.  Jumps of either sign are exact as long as the model keeps
#' every intensity nonnegative; a mark effect whose marks could make a jump
#' negative is refused, as is a model fitted with an impact function.
#'
#' @param x a fit from \code{\link{hawkes_fit}}, or a model from
#'   \code{\link{hawkes}} (forecast from its initial state at time 0).
#' @param horizon the length of the forecast period, in the time unit of the
#'   data (for a fit also a \code{difftime}).
#' @param sequence for a fit to several sequences, the one to continue (by
#'   default the last).
#' @param marks for a model with mark effects: the marks to draw from, a
#'   numeric vector for every component or a list with one vector per
#'   component.  A fit uses the marks of its data.
#' @param tol the largest probability left out of the support.
#' @param ... not used.
#' @return An object of class \code{"hawkes_count_forecast"} with
#'   \code{print}, \code{plot}, \code{quantile}, \code{as.data.frame} (columns
#'   \code{component}, \code{count} and \code{probability}, the components and
#'   \code{"total"}) methods, and \code{\link{prob_at_least}}.
#' @seealso \code{\link{predict.hawkes_fit}}, \code{\link{simulate.hawkes_fit}}
#' @examples
#'
#' data(tremors)
#' fit <- hawkes_fit(hawkes(mu = c(0.2, 0.2), alpha = matrix(0.2, 2, 2), beta = 1), tremors)
#' d <- forecast_distribution(fit, horizon = 10)
#' d
#' prob_at_least(d, c(1, 5, 10))
#' quantile(d, c(0.5, 0.99))
#'
#' @export
forecast_distribution <- function(x, horizon, sequence = NULL, marks = NULL, tol = 1e-8, ...) {
  UseMethod("forecast_distribution")
}

#' @rdname forecast_distribution
#' @export
forecast_distribution.hawkes_fit <- function(x, horizon, sequence = NULL, marks = NULL,
                                             tol = 1e-8, ...) {
  if (inherits(x, "hawkes_fit_counts")) not_likelihood("no forecast distribution given the history")
  if (!is.null(x$inputs$impact))
    abort("a fit with an impact function has no exact forecast distribution; use simulate()",
          class = "vortelle_unsupported")
  start <- continued_model(x, sequence)
  if (missing(horizon)) arg_error("'horizon' is needed: the length of time ahead of the window end")
  horizon <- forecast_horizon(horizon, start$clock)
  given <- if (is.null(marks)) fitted_component_marks(x) else component_mark_list(marks, x$model$K)
  count_distribution(start$model, start$model$initial_state, given, horizon, tol,
                     from = start$origin, clock = start$clock)
}

#' @rdname forecast_distribution
#' @export
forecast_distribution.hawkes_model <- function(x, horizon, sequence = NULL, marks = NULL,
                                               tol = 1e-8, ...) {
  horizon <- check_number(horizon, "horizon", lower = 0)
  if (!is.null(x$eta) && any(x$eta != 0) && is.null(marks))
    abort("'marks' are needed for a model with mark effects: the marks to draw from",
          class = "vortelle_argument_error")
  given <- component_mark_list(if (is.null(marks)) 1 else marks, x$K)
  count_distribution(x, x$initial_state, given, horizon, tol, from = 0,
                     clock = list(clock = "numeric"))
}

component_mark_list <- function(marks, K) {
  if (is.numeric(marks)) marks <- rep(list(marks), K)
  if (!is.list(marks) || length(marks) != K ||
      !all(vapply(marks, function(m) is.numeric(m) && length(m) && all(is.finite(m)), NA)))
    abort(sprintf("'marks' must be a numeric vector of finite marks, or a list of %d of them", K),
          class = "vortelle_argument_error")
  marks
}

# The distribution of the counts of `model` from `state` over `horizon`.
count_distribution <- function(model, state, marks, horizon, tol, from, clock) {
  check_number(tol, "tol", lower = 0)
  if (!(tol > 0 && tol < 0.01)) arg_error("'tol' must be a number in (0, 0.01)")
  if ("total" %in% model_components(model))
    abort("a component named \"total\" would be confused with the total count; rename it",
          class = "vortelle_argument_error")
  laws <- mark_laws(marks, model$K)
  check_mark_jumps(model, laws)
  K <- model$K
  x <- 1 + c(0.003, 0.005, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3, 0.5, 0.7, 1)
  # The bound needs E[x^N] only roughly, at the points where it settled.
  real <- log_pgf(model, laws, state, horizon, pgf_points(K, 0L, x), tol = 1e-3,
                  relative = TRUE, measure = stats::median, max_steps = 2^12)
  # Each value taken at its upper error bound keeps the bound an upper one.
  real <- ifelse(attr(real, "error") <= 0.1, Re(real) + attr(real, "error"), NA)
  max_support <- 2L^16
  N <- chernoff_support(real, x, tol, max_support)
  if (N > max_support)
    abort(sprintf(paste("the counts over this horizon are too spread for an exact distribution",
                        "(more than %d values); shorten the horizon or use simulate()"),
                  max_support), class = "vortelle_unsupported")
  # A probability is the mean of the generating function's values on the
  # circle (times roots of unity), so its error is at most their mean error.
  # The values at conjugate points are conjugate: half the circle suffices.
  floor_p <- tol * 1e-2
  half <- N %/% 2L + 1L
  logphi <- log_pgf(model, laws, state, horizon, pgf_points(K, N, numeric(0))[half_rows(K, N), , drop = FALSE],
                    tol = floor_p / 10, measure = mean)
  pmf <- lapply(seq_len(K + 1L), function(i) {
    phi <- exp(logphi[(i - 1L) * half + seq_len(half)])
    phi <- c(phi, Conj(rev(phi[2:(N - half + 1L)])))
    p <- Re(stats::fft(phi)) / N
    # Negative values are noise of the solve; the counts dropped from the
    # end hold less than the solve's accuracy in all.
    p <- pmax(p, 0)
    p[seq_len(max(1L, which(rev(cumsum(rev(p))) >= floor_p)))]
  })
  names(pmf) <- c(model_components(model), "total")
  structure(list(pmf = pmf, horizon = horizon, from = from, clock = clock, tol = tol,
                 support = N),
            class = "hawkes_count_forecast")
}

# With a mark effect the process stays affine only while no mark turns a jump
# negative (the intensity could then be cut at 0).
check_mark_jumps <- function(model, laws) {
  if (is.null(model$eta) || all(model$eta == 0)) return(invisible())
  for (j in seq_len(model$K)) for (c in model$kernel_mapping[[j]]) {
    marked <- model$eta[, c] != 0
    lowest <- pmin(model$alpha[, c] + model$eta[, c] * (min(laws[[j]]$value) - 1),
                   model$alpha[, c] + model$eta[, c] * (max(laws[[j]]$value) - 1))
    if (any(marked & lowest < 0))
      abort(paste("a mark makes a jump negative, and the forecast distribution needs jumps",
                  "that no mark turns negative; use simulate()"), class = "vortelle_unsupported")
  }
}

#' @rdname forecast_distribution
#' @param row.names,optional as for \code{\link{as.data.frame}}.
#' @export
as.data.frame.hawkes_count_forecast <- function(x, row.names = NULL, optional = FALSE,
                                                       ...) {
  out <- do.call(rbind, lapply(names(x$pmf), function(i)
    data.frame(component = i, count = seq_along(x$pmf[[i]]) - 1L, probability = x$pmf[[i]])))
  out$component <- factor(out$component, levels = names(x$pmf))
  if (!is.null(row.names)) row.names(out) <- row.names
  out
}

#' @rdname forecast_distribution
#' @param probs probabilities of the quantiles.
#' @export
quantile.hawkes_count_forecast <- function(x, probs = c(0.05, 0.5, 0.95), ...) {
  if (!is.numeric(probs) || anyNA(probs) || any(probs < 0 | probs > 1))
    abort("'probs' must be probabilities in [0, 1]", class = "vortelle_argument_error")
  out <- t(vapply(x$pmf, function(p) {
    cdf <- cumsum(p)
    vapply(probs, function(q) as.numeric(which(cdf >= q - 1e-12)[1L] - 1L), 0)
  }, numeric(length(probs))))
  if (length(probs) == 1L) out <- t(out)
  dimnames(out) <- list(names(x$pmf), paste0(format(100 * probs, trim = TRUE), "%"))
  out
}

#' @rdname forecast_distribution
#' @param k counts: \code{prob_at_least(x, k)} is \eqn{P(N \ge k)}{P(N >= k)} for
#'   every component and the total.
#' @export
prob_at_least <- function(x, k = 1) {
  if (!inherits(x, "hawkes_count_forecast"))
    abort("'x' must be a forecast distribution from forecast_distribution()",
          class = "vortelle_argument_error")
  if (!is.numeric(k) || anyNA(k) || any(k < 0))
    abort("'k' must be nonnegative counts", class = "vortelle_argument_error")
  out <- t(vapply(x$pmf, function(p) {
    upper <- rev(cumsum(rev(p)))
    vapply(k, function(n) if (n < 1) 1 else if (ceiling(n) + 1 > length(p)) 0
                          else upper[ceiling(n) + 1], 0)
  }, numeric(length(k))))
  if (length(k) == 1L) out <- t(out)
  dimnames(out) <- list(names(x$pmf), paste0(">=", k))
  out
}

distribution_moments <- function(p) {
  n <- seq_along(p) - 1
  m <- sum(n * p)
  c(mean = m, sd = sqrt(max(sum((n - m)^2 * p), 0)))
}

#' @rdname forecast_distribution
#' @param digits significant digits to print.
#' @export
print.hawkes_count_forecast <- function(x, digits = 4L, ...) {
  cat(sprintf("Exact forecast distribution of the counts in (%s, %s]\n",
              format_clock(x$clock, x$from), format_clock(x$clock, x$from + x$horizon)))
  moments <- t(vapply(x$pmf, distribution_moments, numeric(2)))
  tab <- cbind(moments, "P(N >= 1)" = prob_at_least(x, 1)[, 1],
               quantile(x, c(0.05, 0.5, 0.95)))
  print(signif(tab, digits))
  cat(sprintf("counts left out have probability below %g in all; probabilities below %g are bounds\n",
              x$tol, x$tol * 1e-2))
  invisible(x)
}

#' @rdname forecast_distribution
#' @param which the components to plot (names or numbers among the components
#'   and \code{"total"}).
#' @export
plot.hawkes_count_forecast <- function(x, which = names(x$pmf), ...) {
  if (is.numeric(which)) which <- names(x$pmf)[which]
  if (!all(which %in% names(x$pmf)))
    abort(sprintf("'which' must name components among %s", quote_names(names(x$pmf))),
          class = "vortelle_argument_error")
  with_panels(c(length(which), 1L), for (i in which) {
    p <- x$pmf[[i]]
    graphics::plot(seq_along(p) - 1L, p, type = "h", xlab = "count", ylab = "probability",
                   main = i, ...)
  })
  invisible(x)
}
