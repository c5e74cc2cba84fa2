# Methods for fits from binned counts.  What needs a likelihood or the event
# times is refused; the rest follows the stationary regime of the fit.

not_likelihood <- function(what) {
  abort(sprintf("%s: a fit from binned counts minimises the Whittle criterion, which is not a ",
                what), "likelihood, and has no event times",
        class = c("vortelle_not_likelihood", "vortelle_unsupported"))
}

#' @rdname hawkes_fit_counts
#' @export
print.hawkes_fit_counts <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Hawkes process fitted to binned counts by the Whittle criterion",
      if (x$convergence != 0L) " (DID NOT CONVERGE)", "\n", sep = "")
  cat(sprintf("%d bins of width %s%s, Whittle criterion %s, %d free parameters\n", x$bins,
              format(x$bin), if (is.null(x$time_unit)) "" else paste0(" ", x$time_unit),
              format(signif(x$criterion, digits + 3L)), sum(x$free)))
  cat(sprintf("frequency 0 %s; convergence: %s; %d evaluations; standard errors from %d %s\n",
              if (x$zero) "used" else "not used", convergence_words(x), x$evaluations, x$nsim,
              "simulations"))
  cat("\nCoefficients:\n")
  print.default(format(coef(x), digits = digits), print.gap = 2L, quote = FALSE)
  describe_branching(x, digits)
  invisible(x)
}

#' @rdname hawkes_fit_counts
#' @export
summary.hawkes_fit_counts <- function(object, ...) {
  structure(list(coefficients = coefficient_table(object), fixed = coef(object)[!object$free], call = object$call,
                 fit = object), class = "summary.hawkes_fit_counts")
}

#' @rdname hawkes_fit_counts
#' @export
print.summary.hawkes_fit_counts <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Hawkes process fitted to binned counts by the Whittle criterion\n\nCall:\n")
  print(x$call)
  cat("\nCoefficients (sandwich standard errors):\n")
  print_coefficients(x$coefficients, digits)
  if (length(x$fixed)) cat(sprintf("\nHeld at 0: %s\n", paste(names(x$fixed), collapse = ", ")))
  cat(sprintf("\nWhittle criterion %s over %d bins; no log-likelihood\n",
              format(signif(x$fit$criterion, digits + 3L)), x$fit$bins))
  invisible(x)
}

#' @rdname hawkes_fit_counts
#' @export
logLik.hawkes_fit_counts <- function(object, ...) not_likelihood("no log-likelihood (nor AIC)")

#' @rdname hawkes_fit_counts
#' @export
nobs.hawkes_fit_counts <- function(object, ...) object$bins

#' @rdname hawkes_fit_counts
#' @export
residuals.hawkes_fit_counts <- function(object, ...) not_likelihood("no residuals")

#' @rdname hawkes_fit_counts
#' @export
fitted.hawkes_fit_counts <- function(object, ...) not_likelihood("no fitted intensities")

#' @rdname hawkes_fit_counts
#' @export
plot.hawkes_fit_counts <- function(x, ...) not_likelihood("no diagnostic plots")

#' @rdname hawkes_fit_counts
#' @export
confint.hawkes_fit_counts <- function(object, parm, level = 0.95, method = c("wald", "profile"),
                                      ...) {
  method <- choose_arg(method, c("wald", "profile"), "method")
  if (method == "profile") not_likelihood("no profile intervals, only Wald ones")
  NextMethod(method = "wald")
}

#' @rdname hawkes_fit_counts
#' @export
decluster.hawkes_fit_counts <- function(object, ...) not_likelihood("no declustering")

#' @rdname hawkes_fit_counts
#' @export
simulate.hawkes_fit_counts <- function(object, nsim = 1, seed = NULL, bins = object$bins, ...) {
  nsim <- check_count(nsim, "nsim")
  bins <- check_count(bins, "bins")
  with_seed(seed, lapply(seq_len(nsim), function(j)
    simulate_counts(object$model, object$bin, bins)))
}

#' @rdname hawkes_fit_counts
#' @export
predict.hawkes_fit_counts <- function(object, horizon, level = 0.9, nsim = 1000, seed = NULL,
                                      ...) {
  if (missing(horizon)) arg_error("'horizon' is needed: the length of the period ahead")
  horizon <- forecast_horizon(horizon, list(time_unit = object$time_unit))
  if (!is.numeric(level) || length(level) != 1L || !(level > 0 && level < 1))
    arg_error("'level' must be a single number between 0 and 1")
  nsim <- check_count(nsim, "nsim", min = 0)
  model <- object$model
  expected <- stationary_rate(model) * horizon
  start <- list(model = model, clock = NULL, origin = object$bins * object$bin)
  if (nsim == 0L)
    return(new_prediction(start, horizon, level, expected, NA_real_,
                          matrix(NA_real_, 2L, model$K), "simulation", 0L,
                          "no simulation intervals (nsim = 0)"))
  counts <- with_seed(seed, vapply(seq_len(nsim), function(j)
    simulate_counts(model, horizon, 1L)[1L, ], numeric(model$K)))
  counts <- matrix(counts, model$K)
  q <- apply(counts, 1L, stats::quantile, probs = c((1 - level) / 2, (1 + level) / 2),
             names = FALSE, type = 1L)
  new_prediction(start, horizon, level, expected, rowMeans(counts), matrix(q, 2L), "simulation",
                 nsim, "stationary regime: not conditioned on the counts observed")
}
