# Model specification: hawkes() builds and checks a model, print() shows it.
#
# A model holds K baselines `mu`, K x C matrices `alpha`, `beta` (and
# optionally `eta`) of kernel columns, a K x C initial excitation state and
# the kernel mapping: element h lists the (1-based) kernel columns that an
# event of component h triggers.  The routines take the mapping 0-based; the
# conversion happens once, in hawkes(), and is kept as `mapping0`.

#' Specify a multivariate Hawkes model with exponential kernels
#'
#' Builds a model of \eqn{K} components whose intensities are a baseline plus
#' excitation cells that jump at events and decay exponentially.  Each
#' component has \eqn{C} kernel columns; the kernel of a component is the sum
#' of its columns, so sums of exponentials are written as several columns.
#'
#' The intensity of component \eqn{i} is \eqn{\lambda_i(t) = \mu_i + \sum_c
#' S_{ic}(t)}{lambda_i(t) = mu_i + sum_c S[i, c](t)}, where each cell
#' \eqn{S_{ic}}{S[i, c]} decays at rate \code{beta[i, c]} between events.  With
#' one component, \code{alpha}, \code{beta} and \code{eta} may be given as
#' plain vectors (one entry per kernel column).
#'
#' \emph{Component names} label the parameters (\code{mu[quake]},
#' \code{alpha[quake,aftershock]}: the jump that an aftershock gives to the
#' intensity of quakes; kernel columns that are not the components keep their
#' numbers, \code{alpha[quake,2]}), the columns of intensity histories
#' (\code{lambda[quake]}), the printed model and the paths and plots of
#' \code{\link{hsim}}.  Event types given as a factor or character vector are
#' matched to them by name.  A model with the default names takes the names
#' from the levels of factor types when it is fitted
#' (\code{\link{hawkes_fit}}).
#'
#' \code{print} shows the parameters and, when every jump is nonnegative, the
#' branching ratio: the spectral radius of the matrix \eqn{G_{ih} = \sum_{c}
#' \alpha_{ic} / \beta_{ic}}{G[i, h] = sum of alpha[i, c] / beta[i, c]} over
#' the columns \eqn{c} triggered by \eqn{h}, the expected number of direct
#' offspring of an event.  The process is stationary when the ratio is below 1.
#' With more than \code{getOption("vortelle.print_components")} components
#' (default 10) each matrix is shown by its size, its nonzero entries and the
#' largest of them; \code{coef(x)}, \code{x$alpha} and \code{x$beta} hold the
#' whole.
#'
#' \code{coef} gives the parameters in one named vector, named as in a fit
#' (\code{mu[i]}, \code{alpha[i,c]}, \code{beta[i,c]}, \code{eta[i,c]}).  A
#' model on its own has no sampling variance: \code{vcov} is an error that
#' points to \code{\link{hawkes_fit}}.  A parameter value that \code{hawkes()}
#' rejects (a negative baseline, a decay that is not positive, a value that is
#' not finite) is signalled as a \code{"vortelle_domain_error"}
#' (\link{vortelle-conditions}).
#'
#' \emph{Power-law kernels} (\code{kernel = "powerlaw"}): an event of
#' component \eqn{j} excites component \eqn{i} by the Omori-Utsu kernel
#' \deqn{\phi_{ij}(t) = n_{ij} \frac{\theta_j c_j^{\theta_j}}{(t +
#' c_j)^{1 + \theta_j}},}{phi[i, j](t) = n[i, j] theta[j] c[j]^theta[j] / (t +
#' c[j])^(1 + theta[j]),} with mean offspring \code{n[i, j]} (the integral of
#' the kernel), tail exponent \code{theta[j]} and time scale \code{c[j]}.  It
#' is written as a sum of \code{terms} exponentials per source from its
#' Laplace representation \eqn{(t + c)^{-1-\theta} = \int_0^\infty
#' s^\theta e^{-s(t + c)} ds / \Gamma(1 + \theta)}{(t + c)^(-1 - theta) =
#' integral of s^theta exp(-s (t + c)) ds / Gamma(1 + theta)}: decays
#' \eqn{u_k / c}{u_k / c} on a geometric grid of \eqn{u}{u} (ratio
#' \eqn{e^{0.5}}{exp(0.5)} down from 64), weights from the trapezoid rule in
#' \eqn{\log u}{log u}, and one last term at the mean rate of the part of the
#' integral below the grid.  The weights are normalised so that each kernel
#' integrates to \code{n} exactly, as \code{\link{branching}} reports it.
#' For \eqn{0 < \theta \le 6}{0 < theta <= 6} the relative error of the
#' kernel is below \eqn{10^{-3}}{1e-3} (below 5e-4 in our checks) at all
#' times up to about \eqn{(e^{0.5(\mathrm{terms} - 2)} / 6400) c}{exp(0.5
#' (terms - 2)) / 6400 c}; the default 48 terms reach \eqn{10^6 c}{1e6 c}, and
#' \code{\link{hawkes_fit}} chooses the terms for the data's window.  The
#' model is then an exponential model with \code{terms} kernel columns per
#' component (those of source \eqn{j} first), which \code{\link{hsim}},
#' \code{\link{hawkes_loglik}} and \code{predict} use as any other;
#' \code{coef} gives \code{mu}, \code{n}, \code{theta} and \code{c}
#' (\code{mu[i]}, \code{n[i,j]}, \code{theta[j]} and \code{c[j]} with
#' several components; \code{theta} and \code{c} when one value is shared by
#' all sources).
#'
#' @aliases hawkes print.hawkes_model coef.hawkes_model vcov.hawkes_model
#' print.hawkes_powerlaw coef.hawkes_powerlaw
#' @param mu baselines, one per component (finite, nonnegative).
#' @param alpha jumps, a \eqn{K \times C}{K x C} matrix: an event that triggers
#' kernel column \eqn{c} adds \code{alpha[i, c]} to cell \eqn{(i, c)} of every
#' component \eqn{i}.  Finite, of any sign.
#' @param beta decay rates, a \eqn{K \times C}{K x C} matrix (positive) or one
#' number for every cell.
#' @param eta optional mark effects, \eqn{K \times C}{K x C}: an event with
#' mark \eqn{m} adds \eqn{(m - 1)} \code{eta[i, c]} to each cell it triggers.
#' @param initial_state the excitation of every cell at time 0, a \eqn{K \times
#' C}{K x C} matrix; zeros by default.
#' @param kernel_mapping a list of \eqn{K} integer vectors: element \eqn{h}
#' lists the kernel columns (1-based) that an event of component \eqn{h}
#' triggers.  When \eqn{C = K} the default is \code{as.list(1:K)}, the usual
#' multivariate Hawkes process in which \code{alpha[i, h]} is the jump that an
#' event of \eqn{h} gives to \eqn{i}.
#' @param components optional names of the \eqn{K} components (distinct,
#' nonempty), such as \code{c("quake", "aftershock")}; by default \code{"1"},
#' ..., \code{"K"}.
#' @param baseline \code{NULL} for constant baselines, or a piecewise-constant
#' baseline from \code{\link{piecewise}}: \code{mu} is then a matrix with one
#' row per component and one column per bin (for one component, a vector with
#' one value per bin).
#' @param kernel \code{"exponential"} (sums of exponentials given by
#' \code{alpha} and \code{beta}) or \code{"powerlaw"} (given by \code{n},
#' \code{theta} and \code{c}; marks, a kernel mapping and a piecewise
#' baseline are not available with it).
#' @param n for power-law kernels, the mean offspring, a \eqn{K \times
#' K}{K x K} matrix: \code{n[i, j]} events of \eqn{i} per event of \eqn{j}.
#' @param theta,c for power-law kernels, the tail exponent and the time scale
#' of each source component (positive): one value shared by all sources, or
#' one per component.
#' @param terms for power-law kernels, the number of exponentials per source,
#' from 10 to 400; by default 48.
#' @param x,object a model.
#' @param digits significant digits to print.
#' @param ... passed on to \code{print}.
#' @return An object of class \code{"hawkes_model"}: a list with elements
#' \code{mu}, \code{alpha}, \code{beta}, \code{eta}, \code{initial_state},
#' \code{kernel_mapping}, \code{K}, \code{C} and \code{components}.
#' @seealso \code{\link{hsim}}, \code{\link{hawkes_loglik}},
#' \code{\link{hawkes_fit}}
#' @examples
#'
#' # Bivariate: component 2 excites component 1 more than the reverse.
#' m <- hawkes(mu = c(0.5, 0.2), alpha = matrix(c(0.3, 0.1, 0.4, 0.2), 2), beta = 1.5)
#' m
#' coef(m)
#'
#' # Named components.
#' hawkes(mu = c(0.5, 0.2), alpha = matrix(c(0.3, 0.1, 0.4, 0.2), 2), beta = 1.5,
#'        components = c("quake", "aftershock"))
#'
#' # One component whose kernel is a sum of two exponentials.
#' hawkes(mu = 1, alpha = c(0.3, 0.2), beta = c(1, 10), kernel_mapping = list(1:2))
#'
#' # An Omori-Utsu kernel with tail exponent 0.3 and time scale 0.01.
#' omori <- hawkes(mu = 0.2, kernel = "powerlaw", n = 0.8, theta = 0.3, c = 0.01)
#' omori
#' coef(omori)
#'
#' @export
hawkes <- function(mu, alpha, beta, eta = NULL, initial_state = NULL,
                   kernel_mapping = NULL, components = NULL, baseline = NULL,
                   kernel = c("exponential", "powerlaw"), n = NULL, theta = NULL, c = NULL,
                   terms = NULL) {
  kernel <- match.arg(kernel)
  exponential <- list(alpha = !missing(alpha), beta = !missing(beta), eta = eta,
                      kernel_mapping = kernel_mapping, baseline = baseline)
  check_kernel_arguments(kernel, exponential, list(n = n, theta = theta, c = c, terms = terms))
  if (kernel == "powerlaw") return(powerlaw_model(mu, n, theta, c, terms, initial_state, components))
  if (!is.null(baseline)) return(profile_model(baseline, mu, alpha, beta, eta, initial_state,
                                               kernel_mapping, components))
  mu <- check_real(mu, "mu")
  K <- length(mu)
  if (K < 1L) arg_error("'mu' must hold one baseline per component")
  if (any(mu < 0)) domain_error("'mu' must be nonnegative")
  kernels <- kernel_matrices(alpha, beta, K)
  alpha <- kernels$alpha
  beta <- kernels$beta
  C <- ncol(beta)
  if (!is.null(eta)) eta <- as_kernel_matrix(eta, "eta", K, C)
  initial_state <- if (is.null(initial_state)) matrix(0, K, C)
                   else as_kernel_matrix(initial_state, "initial_state", K, C)
  kernel_mapping <- check_mapping(kernel_mapping, K, C)
  components <- check_components(components, K)
  structure(list(mu = mu, alpha = alpha, beta = beta, eta = eta,
                 initial_state = initial_state, kernel_mapping = kernel_mapping,
                 mapping0 = lapply(kernel_mapping, function(cols) cols - 1L),
                 K = K, C = C, components = components),
            class = "hawkes_model")
}

# The arguments of the other kernel family than `kernel` must not be given
# (`exponential`: given or not, or the value; `powerlaw`: the values).
check_kernel_arguments <- function(kernel, exponential, powerlaw) {
  given <- function(args) any(vapply(args, function(a) !is.null(a) && !isFALSE(a), NA))
  if (kernel == "powerlaw" && given(exponential))
    abort("a power-law model takes 'n', 'theta', 'c' and 'terms'; 'alpha', 'beta', 'eta', ",
          "'kernel_mapping' and 'baseline' are for exponential kernels",
          class = "vortelle_unsupported")
  if (kernel == "exponential" && given(powerlaw))
    arg_error("'n', 'theta', 'c' and 'terms' are for kernel = \"powerlaw\"")
}

# `alpha` and `beta` as K x C matrices with positive decays.  The number of
# kernel columns C comes from beta, or from alpha when beta is one decay for
# every kernel.
kernel_matrices <- function(alpha, beta, K) {
  if (length(beta) == 1L && length(alpha) > 1L) {
    alpha <- as_kernel_matrix(alpha, "alpha", K)
    beta <- as_kernel_matrix(beta, "beta", K, ncol(alpha))
  } else {
    beta <- as_kernel_matrix(beta, "beta", K)
    alpha <- as_kernel_matrix(alpha, "alpha", K, ncol(beta))
  }
  if (any(beta <= 0)) domain_error("'beta' must be positive")
  list(alpha = alpha, beta = beta)
}

check_real <- function(x, name) {
  if (!is.numeric(x) || is.object(x))
    arg_error(sprintf("'%s' must be numeric", name))
  if (any(!is.finite(x))) domain_error(sprintf("'%s' must be finite", name))
  storage.mode(x) <- "double"
  x
}

# A K x C matrix of kernel parameters; a scalar is recycled to K x C (when C is
# known) and, with one component, a plain vector is read as its row.
as_kernel_matrix <- function(x, name, K, C = NULL) {
  x <- check_real(x, name)
  if (!is.matrix(x)) x <- as_row_matrix(x, name, K, C)
  if (nrow(x) != K)
    arg_error(sprintf("'%s' must have %d rows (one per component), not %d", name, K, nrow(x)))
  if (ncol(x) < 1L) arg_error(sprintf("'%s' must have at least one column", name))
  if (!is.null(C) && ncol(x) != C)
    arg_error(sprintf("'%s' must have %d columns (one per kernel), not %d", name, C, ncol(x)))
  dimnames(x) <- NULL
  x
}

# A plain vector `x` as a kernel matrix: a scalar recycled to K x C (when C
# is known), or with one component the vector as its row.
as_row_matrix <- function(x, name, K, C) {
  if (length(x) == 1L && !is.null(C)) return(matrix(x, K, C))
  if (K == 1L) return(matrix(x, nrow = 1L))
  arg_error(sprintf("'%s' must be a matrix with one row per component", name))
}

check_mapping <- function(mapping, K, C) {
  if (is.null(mapping)) {
    if (C != K)
      arg_error("'kernel_mapping' is needed when 'alpha' has a number of columns other than ",
                "the number of components")
    return(as.list(seq_len(K)))
  }
  if (!is.list(mapping) || length(mapping) != K)
    arg_error(sprintf("'kernel_mapping' must be a list with one element per component (%d)", K))
  lapply(mapping, function(cols) {
    if (!is_column_list(cols, C))
      arg_error(sprintf("each element of 'kernel_mapping' must list distinct kernel columns in 1..%d",
                        C))
    as.integer(cols)
  })
}

# Distinct whole numbers in 1..C, at least one.
is_column_list <- function(cols, C) {
  is_plain_numbers(cols) && length(cols) >= 1L && all(cols == round(cols)) &&
    all(cols >= 1 & cols <= C) && !anyDuplicated(cols)
}

# Component names: "1".."K" unless given; they label parameters, histories,
# paths and plots, and match factor or character event types to components.
default_components <- function(K) as.character(seq_len(K))

check_components <- function(components, K) {
  if (is.null(components)) return(default_components(K))
  if (is.factor(components)) components <- as.character(components)
  if (!is_name_set(components, K))
    arg_error(sprintf("'components' must be %d distinct, nonempty names (one per component)", K))
  unname(components)
}

# `K` distinct, nonempty names.
is_name_set <- function(x, K) {
  is.character(x) && length(x) == K && !anyNA(x) && all(x != "") && !anyDuplicated(x)
}

# Column labels of per-component and per-cell tables (histories, counts):
# lambda1, lambda12 with the default names, lambda[quake],
# lambda[quake,aftershock] with named components.
component_labels <- function(model, prefix) {
  components <- model_components(model)
  if (identical(components, default_components(model$K))) paste0(prefix, components)
  else sprintf("%s[%s]", prefix, components)
}

cell_labels <- function(model, prefix) {
  rows <- rep(model_components(model), each = model$C)
  cols <- rep(kernel_column_names(model), model$K)
  if (identical(model_components(model), default_components(model$K)))
    paste0(prefix, rows, seq_len(model$C))
  else sprintf("%s[%s,%s]", prefix, rows, cols)
}

# Names of the kernel columns: the components' names when the columns are
# the components (one column per component, each triggering its own),
# column numbers otherwise.
kernel_column_names <- function(model) {
  if (model$C == model$K && identical(model$kernel_mapping, as.list(seq_len(model$K))))
    model_components(model)
  else as.character(seq_len(model$C))
}

# The names of a model's components (models saved before names existed get
# the defaults).
model_components <- function(model) {
  if (is.null(model$components)) default_components(model$K) else model$components
}

# The branching ratio: the spectral radius of the matrix of mean offspring
# (offspring_matrix(), R/branching.R).
branching_ratio <- function(model) largest_modulus(offspring_matrix(model))

is_stationary <- function(model) {
  all(model$alpha >= 0) && branching_ratio(model) < 1
}

# The stationary rates (I - G)^(-1) mu of a stationary model.
stationary_rate <- function(model) {
  solve(diag(model$K) - offspring_matrix(model), model$mu)
}

# Parameter vector in a fixed order with R-style names (mu[1], alpha[1,2], ...),
# written with the component names (alpha[quake,aftershock]) when the model has them:
# the baseline's parameters, then the kernel's.
model_parameters <- function(model) c(baseline_parameters(model), kernel_parameters(model))

kernel_parameters <- function(model) {
  K <- model$K
  C <- model$C
  rows <- model_components(model)
  cols <- kernel_column_names(model)
  cell_names <- function(what) sprintf("%s[%s,%s]", what, rep(rows, C), rep(cols, each = K))
  out <- c(model$alpha, model$beta)
  names(out) <- c(cell_names("alpha"), cell_names("beta"))
  if (!is.null(model$eta)) {
    eta <- model$eta
    names(eta) <- cell_names("eta")
    out <- c(out, eta)
  }
  out
}

# The inverse of model_parameters: the same model with new parameter values.
set_model_parameters <- function(model, par) {
  par <- unname(par)
  model <- set_baseline_parameters(model, par)
  par <- par[-seq_len(baseline_size(model))]
  cells <- model$K * model$C
  model$alpha[] <- par[seq_len(cells)]
  model$beta[] <- par[cells + seq_len(cells)]
  if (!is.null(model$eta)) model$eta[] <- par[2L * cells + seq_len(cells)]
  model
}

print_mapping <- function(x, components) {
  cat("kernel mapping (columns triggered by each component):\n")
  for (h in seq_len(x$K))
    cat(sprintf("  %s: %s\n", components[h], paste(x$kernel_mapping[[h]], collapse = ", ")))
}

print_branching_ratio <- function(x, digits) {
  if (any(x$alpha < 0)) {
    cat("signed jumps: no branching ratio, stationarity not established\n")
    return(invisible())
  }
  rho <- branching_ratio(x)
  cat(sprintf("branching ratio: %s (%s)%s\n", format(signif(rho, digits)),
              if (rho < 1) "stationary" else "not stationary",
              if (is.null(x$eta)) "" else ", mark effects not included"))
}

#' @rdname hawkes
#' @export
print.hawkes_model <- function(x, digits = getOption("digits") - 3L, ...) {
  cat(sprintf("Hawkes model: %d component%s, %d kernel column%s\n", x$K,
              if (x$K == 1L) "" else "s", x$C, if (x$C == 1L) "" else "s"))
  components <- model_components(x)
  named <- !identical(components, default_components(x$K))
  show <- function(label, m) {
    cat(label, "\n", sep = "")
    if (named) {
      if (is.matrix(m)) dimnames(m) <- list(components, kernel_column_names(x))
      else names(m) <- components
    }
    print(signif(m, digits), ...)
  }
  if (!print_in_full(x$K)) {
    describe_large_model(x, digits)  # names the first components itself
  } else {
    if (named) cat("components:", paste(components, collapse = ", "), "\n")
    print_baseline(x, digits, show, ...)
    show("alpha:", x$alpha)
    show("beta:", x$beta)
    if (!is.null(x$eta)) show("eta:", x$eta)
    if (any(x$initial_state != 0)) show("initial state:", x$initial_state)
  }
  default_mapping <- x$C == x$K && identical(x$kernel_mapping, as.list(seq_len(x$K)))
  if (!default_mapping && print_in_full(x$K)) print_mapping(x, components)
  print_branching_ratio(x, digits)
  if (!print_in_full(x$K))
    cat("all parameters: coef(x); the matrices: x$alpha, x$beta; mean offspring: branching(x)\n")
  invisible(x)
}
