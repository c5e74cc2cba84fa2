# The branching structure of a model: the matrix of mean offspring, its
# spectral radius, and delta-method standard errors of both from a fit.
#
# One event of component h adds to cell (i, c) of every column c it triggers a
# jump alpha[i, c] + eta[i, c] (m - 1), which then decays at rate beta[i, c];
# its integral over all time is the jump divided by the decay.  Summed over
# the columns h triggers, with the mark m at its mean, that is G[i, h], the
# expected number of events of component i that one event of h triggers
# directly.

offspring_matrix <- function(model, mark_mean = rep(1, model$K), absolute = FALSE) {
  G <- matrix(0, model$K, model$K)
  for (h in seq_len(model$K)) {
    cols <- model$kernel_mapping[[h]]
    jump <- model$alpha[, cols, drop = FALSE]
    if (!is.null(model$eta)) jump <- jump + model$eta[, cols, drop = FALSE] * (mark_mean[h] - 1)
    if (absolute) jump <- abs(jump)
    G[, h] <- rowSums(jump / model$beta[, cols, drop = FALSE])
  }
  G
}

# Derivatives of vec(G) (column-major, K^2 rows) with respect to the model's
# parameters in the order of model_parameters(): mu, alpha, beta, eta.
offspring_jacobian <- function(model, mark_mean) {
  K <- model$K
  C <- model$C
  cells <- K * C
  J <- matrix(0, K * K, K + (2L + !is.null(model$eta)) * cells)
  for (h in seq_len(K)) for (c in model$kernel_mapping[[h]]) for (i in seq_len(K)) {
    row <- i + (h - 1L) * K
    cell <- i + (c - 1L) * K
    b <- model$beta[i, c]
    jump <- model$alpha[i, c]
    if (!is.null(model$eta)) {
      jump <- jump + model$eta[i, c] * (mark_mean[h] - 1)
      J[row, K + 2L * cells + cell] <- (mark_mean[h] - 1) / b
    }
    J[row, K + cell] <- 1 / b
    J[row, K + cells + cell] <- -jump / b^2
  }
  J
}

# The eigenvalue of largest modulus and the derivative of its modulus with
# respect to vec(G): d lambda = v' dG u / (v' u) with u, v its right and left
# eigenvectors, and d|lambda| = Re(conj(lambda) d lambda) / |lambda|.
spectral_radius <- function(G) {
  right <- eigen(G)
  k <- which.max(Mod(right$values))
  lambda <- right$values[k]
  left <- eigen(t(G))
  u <- right$vectors[, k]
  v <- left$vectors[, which.min(Mod(left$values - lambda))]
  d_lambda <- outer(v, u) / sum(v * u)
  rho <- Mod(lambda)
  gradient <- if (rho > 0) Re(Conj(lambda) * d_lambda) / rho else matrix(NA_real_, nrow(G), ncol(G))
  list(radius = rho, gradient = as.vector(gradient))
}

largest_modulus <- function(G) max(Mod(eigen(G, only.values = TRUE)$values))

# Stationarity from the branching matrix: with nonnegative kernels the process
# is stationary exactly when the spectral radius is below 1; with signed
# kernels a radius below 1 of the matrix of integrated absolute kernels
# suffices.
stationarity <- function(model, rho, mark_mean) {
  if (all(offspring_matrix(model, mark_mean, absolute = TRUE) == offspring_matrix(model, mark_mean)))
    return(if (rho < 1) "stationary" else "not stationary")
  bound <- largest_modulus(offspring_matrix(model, mark_mean, absolute = TRUE))
  if (bound < 1) "stationary" else "not established (signed kernels)"
}

# The marks of each component's events in the fitted windows: a list of K
# vectors.
fitted_component_marks <- function(fit) {
  windows <- lapply(fit$sequences, sequence_window)
  lapply(seq_len(fit$model$K), function(i)
    unlist(lapply(windows, function(w) w$mark[w$type == i]), use.names = FALSE))
}

# Mean mark of each component (1 for a component without events).
mean_marks <- function(marks) vapply(marks, function(m) if (length(m)) mean(m) else 1, 0)

# Mean mark of each component's events in the fitted data (1 without events).
observed_mark_means <- function(fit) mean_marks(fitted_component_marks(fit))

# Jacobian of the model's parameters with respect to the free coefficients of
# a fit: the identity's columns for a direct fit; central differences of the
# parameter map for a fit through a map (one-sided where a step leaves the
# model's domain; any other error of the map stops with its own message).
model_jacobian <- function(fit) {
  free <- fit$free
  if (is.null(fit$map)) return(baseline_jacobian(fit))
  theta <- fit$coefficients
  params <- function(th) model_parameters(map_model(fit$map, th))
  centre <- params(theta)
  J <- matrix(0, length(centre), sum(free))
  for (j in seq_len(sum(free))) {
    k <- which(free)[j]
    h <- 1e-6 * max(abs(theta[[k]]), 1)
    step <- function(s) {
      th <- theta
      th[k] <- th[k] + s
      tryCatch(params(th), vortelle_domain_error = function(e) NULL)
    }
    up <- step(h)
    down <- step(-h)
    J[, j] <- if (!is.null(up) && !is.null(down)) (up - down) / (2 * h)
              else if (!is.null(up)) (up - centre) / h
              else if (!is.null(down)) (centre - down) / h
              else NA_real_
  }
  J
}

# Delta-method standard error of a function with gradient `g` in the free
# coefficients of a fit.  Parameters held at a bound count as known; one
# without a standard error otherwise (not identified) leaves the result
# without one, unless the function does not depend on it.
delta_se <- function(g, fit) {
  V <- fit$vcov
  held <- if (is.null(fit$on_bound)) rep(FALSE, nrow(V)) else fit$on_bound
  unknown <- is.na(diag(V)) & !held
  if (any(g[unknown] != 0)) return(NA_real_)
  V[is.na(V)] <- 0
  sqrt(max(sum((g %*% V) * g), 0))
}

#' The branching structure of a Hawkes model
#'
#' The matrix of mean offspring of a fitted (or given) model, its spectral
#' radius, delta-method standard errors of both, and whether the process is
#' stationary.
#'
#' A Hawkes process can be read as a branching process: every event arrives
#' either from the baseline (an immigrant) or as the offspring of an earlier
#' event.  An event of component \eqn{h} with mark \eqn{m} adds to the
#' intensity of component \eqn{i} the kernel \eqn{\sum_c (\alpha_{ic} +
#' \eta_{ic}(m - 1)) e^{-\beta_{ic} t}}{sum_c (alpha[i, c] + eta[i, c] (m - 1))
#' exp(-beta[i, c] t)}, summed over the kernel columns \eqn{c} that \eqn{h}
#' triggers, and so has on average \deqn{G_{ih} = \sum_c \frac{\alpha_{ic} +
#' \eta_{ic}(\bar m_h - 1)}{\beta_{ic}}}{G[i, h] = sum_c (alpha[i, c] + eta[i,
#' c] (mbar_h - 1)) / beta[i, c]} direct offspring in component \eqn{i}, where
#' \eqn{\bar m_h}{mbar_h} is the mean mark of \eqn{h}'s events.  The spectral
#' radius \eqn{\rho}{rho} of \eqn{G} (its largest eigenvalue in modulus) is the
#' mean number of offspring per event in the long run: with nonnegative kernels
#' the process is stationary exactly when \eqn{\rho < 1}{rho < 1}, and then a
#' fraction \eqn{\rho}{rho} of the events are offspring, roughly.  With signed
#' kernels (some negative jumps) the branching reading fails; the process is
#' then reported stationary when the spectral radius of the integrated absolute
#' kernels is below 1, a sufficient condition, and otherwise stationarity is
#' not established.
#'
#' Standard errors come from the delta method: with \eqn{V} the estimated
#' covariance of the free parameters (\code{vcov(fit)}) and \eqn{J} the exact
#' derivatives of \eqn{G} and \eqn{\rho}{rho} with respect to them, the
#' covariance of the estimates is \eqn{J V J'}.  For a fit through a parameter
#' map the derivatives go through the map (by central differences of the map).
#' The mean marks are treated as known, and so are parameters estimated on a
#' bound (a jump at 0), as in \code{vcov(fit)}.  A parameter without a standard
#' error because the data do not identify it (the decay of a jump estimated at
#' 0) leaves a quantity without one only if that quantity depends on it: the
#' radius keeps its standard error when a jump is 0 and its decay unidentified.
#' The derivative of \eqn{\rho}{rho} is that of a simple largest eigenvalue;
#' when two eigenvalues share the largest modulus its standard error is not
#' meaningful.
#'
#' With more than \code{getOption("vortelle.print_components")} components
#' (default 10), \code{print} shows the size of \eqn{G}, its nonzero entries and
#' the largest of them with their standard errors; the whole is in \code{x$matrix}
#' and \code{x$se}, and \code{plot(x)} draws it as a heatmap.
#'
#' @aliases branching print.hawkes_branching
#' @param x a fit from \code{\link{hawkes_fit}} or a model from
#' \code{\link{hawkes}} (for \code{print}, the result of \code{branching}).
#' @param mark_mean the mean mark of the events of each component (one number
#' for all, or one per component).  By default the mean of the observed marks
#' of each component for a fit, and 1 for a model.
#' @param digits significant digits to print.
#' @param ... passed on to \code{print}.
#' @return An object of class \code{"hawkes_branching"}: a list with
#' \code{matrix} (\eqn{G}, rows the triggered component, columns the triggering
#' one), \code{se} (its standard errors, \code{NA} for a model), \code{radius}
#' and \code{radius_se}, \code{stationary} (\code{"stationary"}, \code{"not
#' stationary"} or \code{"not established (signed kernels)"}) and
#' \code{mark_mean}.
#' @seealso \code{\link{hawkes_fit}}, \code{\link{hawkes}},
#' \code{\link{vortelle}}
#' @examples
#'
#' data(tremors)
#' fit <- hawkes_fit(hawkes(mu = c(0.2, 0.2), alpha = matrix(0.2, 2, 2), beta = 1), tremors)
#' b <- branching(fit)
#' b
#' b$radius + c(-2, 2) * b$radius_se
#'
#' # A model alone: the mean offspring at mark 1.
#' branching(hawkes(mu = c(1, 1), alpha = matrix(c(0.5, 0.2, 0.3, 0.4), 2), beta = 1))
#'
#' @export
branching <- function(x, mark_mean = NULL) {
  fit <- NULL
  if (inherits(x, "hawkes_fit")) {
    fit <- x
    model <- x$model
  } else if (inherits(x, "hawkes_model")) {
    model <- x
  } else {
    arg_error("'x' must be a fit made by hawkes_fit() or a model made by hawkes()")
  }
  K <- model$K
  if (is.null(mark_mean)) {
    mark_mean <- if (is.null(fit)) rep(1, K) else observed_mark_means(fit)
  } else {
    if (!is.numeric(mark_mean) || !length(mark_mean) %in% c(1L, K) || any(!is.finite(mark_mean)))
      arg_error(sprintf("'mark_mean' must be one finite mean mark or one per component (%d)", K))
    mark_mean <- rep_len(as.double(mark_mean), K)
  }
  G <- offspring_matrix(model, mark_mean)
  sr <- spectral_radius(G)
  labels <- model_components(model)
  se <- matrix(NA_real_, K, K)
  radius_se <- NA_real_
  if (!is.null(fit) && is.null(fit$map)) {
    sparse <- sparse_branching_se(fit, model, mark_mean, sr$gradient)
    se[] <- sparse$se
    radius_se <- sparse$radius_se
  } else if (!is.null(fit)) {
    d <- offspring_jacobian(model, mark_mean) %*% model_jacobian(fit)
    se[] <- apply(d, 1L, delta_se, fit = fit)
    radius_se <- delta_se(drop(sr$gradient %*% d), fit)
  }
  dimnames(G) <- dimnames(se) <- list(triggered = labels, by = labels)
  structure(list(matrix = G, se = se, radius = sr$radius, radius_se = radius_se,
                 stationary = stationarity(model, sr$radius, mark_mean),
                 mark_mean = stats::setNames(mark_mean, labels)),
            class = "hawkes_branching")
}

#' @rdname branching
#' @export
print.hawkes_branching <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Mean offspring: expected events of the row component triggered directly by\n",
      "one event of the column component\n", sep = "")
  if (!print_in_full(nrow(x$matrix))) {
    describe_large_branching(x, digits)
  } else if (all(is.na(x$se))) {
    print(signif(x$matrix, digits), ...)
  } else {
    shown <- matrix(sprintf("%s (%s)", format(signif(x$matrix, digits)),
                            trimws(format(signif(x$se, 2L)))), nrow(x$matrix),
                    dimnames = dimnames(x$matrix))
    cat("(standard errors in brackets)\n")
    print(shown, quote = FALSE, right = TRUE, ...)
  }
  cat(sprintf("spectral radius %s%s: %s\n", format(signif(x$radius, digits)),
              if (is.na(x$radius_se)) "" else sprintf(" (se %s)", format(signif(x$radius_se, 2L))),
              x$stationary))
  if (!print_in_full(nrow(x$matrix)))
    cat("the whole matrix: x$matrix (standard errors: x$se); a heatmap: plot(x)\n")
  invisible(x)
}

# The branching lines of a fitted model's print-out: the matrix of mean
# offspring and whether the fitted process is stationary.
describe_branching <- function(fit, digits = max(3L, getOption("digits") - 3L)) {
  b <- branching(fit)
  cat("\nMean offspring (rows triggered by columns):\n")
  if (print_in_full(nrow(b$matrix))) print(signif(b$matrix, digits))
  else describe_large_branching(b, digits, se = FALSE)
  cat(sprintf("spectral radius %s: %s\n", format(signif(b$radius, digits)), b$stationary))
  invisible(b)
}
