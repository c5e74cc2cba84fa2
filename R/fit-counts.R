# Fits of a stationary Hawkes process to event counts in equal bins, by the
# Whittle criterion of the counts' exact spectral density (R/spectrum.R).

#' Fit a Hawkes process to binned event counts
#'
#' Fits a stationary Hawkes process with a constant baseline and exponential
#' kernels to the numbers of events in consecutive bins of equal width, when
#' the event times themselves are not known.
#'
#' The model is that of \code{\link{hawkes}}: component \eqn{i} has intensity
#' \deqn{\lambda_i(t) = \mu_i + \sum_j \sum_{t_k^j < t} \phi_{ij}(t - t_k^j),
#' \qquad \phi_{ij}(t) = \sum_{c} \alpha_{ic} e^{-\beta_{ic} t},}{lambda_i(t)
#' = mu_i + sum over events t_k of j before t of phi[i, j](t - t_k),
#' phi[i, j](t) = sum over columns c triggered by j of alpha[i, c] exp(-beta[i,
#' c] t),} and the data are the counts \eqn{X_n = N((n - 1)\Delta, n\Delta]}{X[n]
#' = N((n - 1) bin, n bin]} of each component in bins of width
#' \eqn{\Delta}{bin}.  The estimates minimise the Whittle criterion
#' \deqn{\sum_{k=1}^{\lfloor (n-1)/2 \rfloor} \log\det S(\omega_k) +
#' \mathrm{tr}\{S(\omega_k)^{-1} I(\omega_k)\},}{sum over k = 1, ...,
#' floor((n - 1)/2) of log det S(w_k) + tr(S(w_k)^-1 I(w_k)),} over the
#' Fourier frequencies \eqn{\omega_k = 2\pi k / n}{w_k = 2 pi k / n}, where
#' \eqn{I} is the periodogram matrix of the counts and \eqn{S} the spectral
#' density of the binned counts of the stationary process.  \eqn{S} is exact:
#' with exponential kernels the autocovariances of the counts are
#' \eqn{\Gamma(h) = C A^{h-1} B}{Gamma(h) = C A^(h - 1) B} for lags \eqn{h \ge
#' 1}{h >= 1}, a matrix-geometric sequence whose Fourier series (the aliased
#' continuous spectrum) is summed in closed form, without truncation.
#' With \code{zero = TRUE} (the default) frequency 0 is used too, with half
#' the weight of the others: its term is \eqn{\{\log\det S(0) + n (\bar X -
#' \Lambda\Delta)^\top S(0)^{-1} (\bar X - \Lambda\Delta)\}/2}{(log det
#' S(0) + n (m - Lambda bin)' S(0)^-1 (m - Lambda bin)) / 2}, which compares
#' the mean counts \eqn{\bar X}{m} with the stationary mean of the model
#' (\eqn{\Lambda = (I - G)^{-1}\mu}{Lambda = solve(I - G, mu)}).  Without it
#' (\code{zero = FALSE}, the classical criterion) the mean counts enter only
#' through the level of the spectrum, and when a bin is longer than the time
#' scale of the kernels the level cannot tell the mean rate from the
#' branching ratio: the estimates drift along that ridge.  The Nyquist
#' frequency is not used.
#'
#' The parameters are searched on the log scale, so that baselines, jumps and
#' decays stay positive; stationarity (a spectral radius of the mean
#' offspring matrix below 1, see \code{\link{branching}}) is a constraint of
#' the search: the criterion is infinite outside it.  Jumps that are 0 in a
#' start \code{model} stay 0 (with their decays), which fits a model with some
#' excitations left out.  From a number of components \code{K} alone the fit
#' starts from the best of a few start models (decays of 0.3, 1 and 3 per bin
#' width, branching ratio 0.5, baselines matching the mean counts).
#'
#' The Whittle criterion is not a log-likelihood, so the covariance of the
#' estimates is the sandwich \eqn{H^{-1} V H^{-1}}{H^-1 V H^-1}: \eqn{H} is
#' the Hessian of the criterion at the estimate (by differences), \eqn{V}
#' the variance of its score over \code{nsim} sets of counts simulated from
#' the fitted model over the same bins (no refits: the score is linear in the
#' periodogram).  It is computed with the fit, so \code{vcov}, \code{summary},
#' Wald intervals (\code{confint}) and \code{\link{branching}} give standard
#' errors.  For the same reason \code{logLik}, \code{AIC}, \code{residuals},
#' \code{\link{gof}}, \code{fitted}, \code{plot}, profile intervals,
#' \code{\link{decluster}}, \code{\link{forecast_distribution}} and
#' \code{\link{forecast_check}} are
#' refused with a \code{"vortelle_not_likelihood"} error.
#'
#' \code{simulate} draws sets of counts and \code{predict} expected counts
#' (\eqn{\Lambda h}{Lambda h} for a period of length \eqn{h}, with
#' \eqn{\Lambda = (I - G)^{-1}\mu}{Lambda = solve(I - G, mu)} the stationary
#' rates) with simulation intervals, both from the stationary regime of the
#' fitted model: without the event times the state at the end of the data is
#' unknown, so neither is conditioned on the counts observed.  Simulated
#' paths start from the stationary mean state and a burn-in of 10 relaxation
#' times of the process is dropped.
#'
#' Only a constant baseline and models without marks are fitted: a model with
#' \code{eta} or a baseline profile is refused (\code{"vortelle_unsupported"}),
#' as is a kernel column triggered by more than one component.
#'
#' @aliases print.hawkes_fit_counts summary.hawkes_fit_counts
#'   print.summary.hawkes_fit_counts logLik.hawkes_fit_counts
#'   nobs.hawkes_fit_counts confint.hawkes_fit_counts residuals.hawkes_fit_counts
#'   fitted.hawkes_fit_counts plot.hawkes_fit_counts simulate.hawkes_fit_counts
#'   predict.hawkes_fit_counts
#' @param counts the counts: a vector (one component), a matrix or data frame
#' with one column per component (column names name the components), or a
#' \code{ts} (whose \code{deltat} is the bin width unless \code{bin} is given).
#' Whole nonnegative numbers, no missing values.
#' @param bin the bin width: a positive number, or a \code{difftime} (whose
#' unit is then the time unit of the rates and decays).
#' @param K the number of components; it must equal the number of columns of
#' \code{counts}.
#' @param model optional start model from \code{\link{hawkes}} (constant
#' baseline, no marks), whose kernel structure is kept.
#' @param zero whether the criterion uses frequency 0 (the mean counts).
#' @param nsim the number of simulated sets of counts behind the variance of
#' the score (0: no standard errors; otherwise at least 2).
#' @param seed an integer seed for those simulations; the caller's random
#' stream is left as it was.
#' @param control a list of controls for \code{\link[stats]{nlminb}}.
#' @param object,x a fit from \code{hawkes_fit_counts}.
#' @param parm,level,method as for \code{\link{confint.hawkes_fit}}; only
#' \code{method = "wald"}.
#' @param bins for \code{simulate}, the number of bins of each simulated set
#' (by default as many as the data).
#' @param horizon for \code{predict}, the length of the period ahead (a
#' number in the time unit of the fit, or a \code{difftime}).
#' @param digits significant digits to print.
#' @param ... not used.
#' @return An object of class \code{c("hawkes_fit_counts", "hawkes_fit")}: a
#' list with \code{coefficients}, \code{vcov} (of the free parameters),
#' \code{free}, \code{model} (the fitted model), \code{criterion} (the
#' Whittle criterion at the estimate), \code{zero}, \code{bin}, \code{bins},
#' \code{time_unit}, \code{counts}, \code{convergence}, \code{message} (the
#' optimiser's), \code{reason} (why the fit did not converge, or \code{NULL}),
#' \code{evaluations}, \code{nsim} and \code{call}.  \code{simulate} returns a
#' list of \code{nsim} count matrices (bins by components) with attribute
#' \code{"seed"}; \code{predict} a \code{"hawkes_prediction"} table as
#' \code{\link{predict.hawkes_fit}} does.
#' @seealso \code{\link{hawkes_fit}} for event times, \code{\link{branching}}
#' @examples
#'
#' set.seed(1)
#' truth <- hawkes(mu = 1, alpha = 1.2, beta = 2)
#' p <- hsim(truth, horizon = 1000)
#' counts <- tabulate(ceiling(p$time), nbins = 1000)
#' fit <- hawkes_fit_counts(counts, bin = 1, nsim = 20, seed = 1)
#' fit
#' summary(fit)
#' branching(fit)
#' predict(fit, horizon = 10, nsim = 200, seed = 2)
#'
#' @export
hawkes_fit_counts <- function(counts, bin = NULL, K = NULL, model = NULL, zero = TRUE,
                              nsim = 50L, seed = NULL, control = list()) {
  call <- match.call()
  data <- counts_data(counts, bin)
  check_flag(zero, "zero")
  data$zero <- zero
  model <- counts_start_model(data, K, model)
  nsim <- check_count(nsim, "nsim", min = 0)
  if (nsim == 1L) arg_error("'nsim' must be 0 (no standard errors) or at least 2")
  if (!is.list(control)) arg_error("'control' must be a list")
  fit <- whittle_search(model, data, control)
  fit$vcov <- whittle_vcov(fit, data, nsim, seed)
  fit$call <- call
  fit$nsim <- nsim
  class(fit) <- c("hawkes_fit_counts", "hawkes_fit")
  fit
}

# The counts as an n x K matrix, the bin width as a number and its time unit.
counts_data <- function(counts, bin) {
  deltat <- if (stats::is.ts(counts)) stats::deltat(counts)
  if (is.data.frame(counts)) counts <- as.matrix(counts)
  names <- if (is.matrix(counts)) colnames(counts)
  # Column names name the components when they can (distinct and nonempty).
  if (!is_name_set(names, length(names))) names <- NULL
  x <- count_matrix(counts)
  unit <- if (inherits(bin, "difftime")) units(bin)
  bin <- bin_width(bin, deltat)
  if (nrow(x) < 8L) abort("'counts' must hold at least 8 bins", class = "vortelle_data_error")
  if (any(colSums(x) == 0))
    abort("every component needs at least one event in 'counts'", class = "vortelle_data_error")
  list(x = x, bin = bin, time_unit = unit, names = names, periodogram = periodogram(x),
       zero = TRUE)
}

# The counts as a matrix of whole numbers of at least 0.
count_matrix <- function(counts) {
  if (!is.numeric(counts) || !length(counts))
    abort("'counts' must be numeric: a vector, a matrix with one column per component, or a ts",
          class = "vortelle_data_error")
  x <- matrix(as.double(counts), NROW(counts))
  if (anyNA(x) || any(!is.finite(x)) || any(x < 0) || any(x != round(x)))
    abort("'counts' must be whole numbers of at least 0, without missing values",
          class = "vortelle_data_error")
  x
}

# The width of the bins: `bin` (a number or a difftime), or the time between
# observations `deltat` of a ts, which `bin` must then match.
bin_width <- function(bin, deltat) {
  if (inherits(bin, "difftime")) bin <- as.double(bin)
  if (is.null(bin)) {
    if (is.null(deltat)) arg_error("'bin' is needed: the width of the bins")
    bin <- deltat
  }
  bin <- check_number(bin, "bin", lower = 0)
  if (!is.null(deltat) && abs(deltat - bin) > 1e-8 * bin)
    arg_error(sprintf("'bin' (%s) differs from the time between observations of the ts (%s)",
                      format(bin), format(deltat)))
  bin
}

# The periodogram matrices I(w_k) = d_k d_k^H / n, d_k the discrete Fourier
# transform of the counts at w_k = 2 pi k / n, k = 1..floor((n - 1) / 2): one
# row per frequency holding vec(I(w_k)); with the mean counts, for
# frequency 0.
periodogram <- function(x) {
  n <- nrow(x)
  k <- seq_len((n - 1L) %/% 2L)
  d <- stats::mvfft(x)[k + 1L, , drop = FALSE]
  K <- ncol(x)
  I <- d[, rep(seq_len(K), K), drop = FALSE] * Conj(d[, rep(seq_len(K), each = K), drop = FALSE])
  list(w = 2 * pi * k / n, I = I / n, mean = colMeans(x), n = n)
}

# The start model: the one given (checked against the counts) or the best by
# the criterion of a few candidates.
counts_start_model <- function(data, K, model) {
  k <- ncol(data$x)
  if (!is.null(K) && check_count(K, "K") != k)
    arg_error(sprintf("'K' (%d) must equal the number of columns of 'counts' (%d)", K, k))
  if (is.null(model)) return(default_counts_model(data))
  check_counts_model(model, k)
  if (!is.null(data$names) && identical(model_components(model), default_components(k)))
    model$components <- data$names
  model
}

# A start model of `k` components that a fit from counts can start from.
check_counts_model <- function(model, k) {
  check_model(model)
  if (model$K != k)
    arg_error(sprintf("'model' has %d components but 'counts' has %d columns", model$K, k))
  check_counts_kernels(model)
  if (any(model$alpha < 0) || any(model$mu <= 0) || all(model$alpha == 0))
    abort("fits from counts start from positive baselines and nonnegative jumps, not all 0",
          class = "vortelle_domain_error")
  if (!is_stationary(model))
    abort("the start model must be stationary (branching ratio below 1)",
          class = "vortelle_domain_error")
}

# Fits from counts take constant baselines, no marks, and kernel columns of
# one source each.
check_counts_kernels <- function(model) {
  if (!is.null(model$eta) || has_profile(model) || inherits(model, "hawkes_powerlaw"))
    abort("fits from counts take a model with a constant baseline and no marks",
          class = "vortelle_unsupported")
  if (anyDuplicated(unlist(model$kernel_mapping)))
    abort("fits from counts take kernel columns triggered by one component each",
          class = "vortelle_unsupported")
}

default_counts_model <- function(data) {
  K <- ncol(data$x)
  rate <- colMeans(data$x) / data$bin
  components <- data$names
  candidates <- lapply(c(0.3, 1, 3) / data$bin, function(beta) {
    G <- matrix(0.5 / K, K, K)
    hawkes(mu = as.vector((diag(K) - G) %*% rate), alpha = G * beta, beta = beta,
           components = components)
  })
  value <- vapply(candidates, whittle_criterion, 0, data = data)
  candidates[[which.min(value)]]
}

# The Whittle criterion of `model` for the counts; infinite outside the
# stationary models.  Frequency 0, when used, compares the mean counts with
# the model's mean Lambda bin: its discrete Fourier transform around that
# mean is real with variance n S(0), so it counts half (the other
# frequencies stand for the pair w, -w).
whittle_criterion <- function(model, data) {
  if (branching_ratio(model) >= 1 - 1e-9) return(Inf)
  pg <- data$periodogram
  S <- bin_spectrum(model, data$bin, c(if (data$zero) 0, pg$w))
  value <- 0
  if (data$zero) {
    e <- pg$mean - stationary_rate(model) * data$bin
    S0 <- Re(matrix(S[1L, ], model$K))
    value <- (as.numeric(determinant(S0)$modulus) + pg$n * sum(e * solve(S0, e))) / 2
    S <- S[-1L, , drop = FALSE]
  }
  terms <- whittle_terms(S, pg$I, model$K)
  value <- value + sum(terms$logdet + terms$trace)
  if (is.finite(value)) value else Inf
}

# log det S and tr(S^-1 I) at each frequency (rows of vec(S), vec(I)); one
# and two components are written out, more go through vec_solve().
whittle_terms <- function(S, I, K) {
  if (K == 1L) return(list(logdet = log(Re(S[, 1L])), trace = Re(I[, 1L] / S[, 1L])))
  if (K == 2L) {
    det <- Re(S[, 1L] * S[, 4L] - S[, 2L] * S[, 3L])
    trace <- Re(S[, 4L] * I[, 1L] - S[, 3L] * I[, 2L] - S[, 2L] * I[, 3L] + S[, 1L] * I[, 4L])
    return(list(logdet = log(det), trace = trace / det))
  }
  inv <- vec_solve(S, K)
  swap <- as.vector(t(matrix(seq_len(K * K), K)))
  list(logdet = inv$logdet, trace = Re(rowSums(inv$inverse * I[, swap, drop = FALSE])))
}

# The free parameters (on the log scale): baselines, and the jumps and
# decays of the cells whose jump is not 0.
free_counts_parameters <- function(model) {
  used <- as.vector(model$alpha) > 0
  c(rep(TRUE, model$K), used, used)
}

# The model at log-parameters u of the free parameters.
counts_model_at <- function(model, free, u) {
  par <- model_parameters(model)
  par[free] <- exp(u)
  set_model_parameters(model, par)
}

whittle_search <- function(model, data, control) {
  free <- free_counts_parameters(model)
  criterion <- function(u) whittle_criterion(counts_model_at(model, free, u), data)
  u0 <- log(model_parameters(model)[free])
  if (!is.finite(criterion(u0)))
    abort("the Whittle criterion is not finite at the start model", class = "vortelle_fit_error")
  opt <- stats::nlminb(u0, criterion, control = control)
  fitted <- counts_model_at(model, free, opt$par)
  converged <- opt$convergence == 0L
  if (!converged)
    warn(sprintf("the Whittle fit did not converge: %s", opt$message),
         class = "vortelle_not_converged")
  list(coefficients = model_parameters(fitted), free = free, model = fitted,
       criterion = opt$objective, zero = data$zero, u = opt$par, bin = data$bin, bins = nrow(data$x),
       time_unit = data$time_unit, counts = data$x, convergence = opt$convergence,
       message = opt$message, reason = if (!converged) opt$message,
       evaluations = opt$evaluations[[1L]])
}
