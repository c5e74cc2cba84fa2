# Methods for fitted models.  A fit that did not converge says so first.

# The verdict in words: "yes", or "no" with the reason the fit keeps; the
# optimiser's own codes (such as "NEW_X") stay in x$message.
convergence_words <- function(x) {
  if (x$convergence == 0L) return("yes")
  if (length(x$reason)) sprintf("no (%s)", paste(x$reason, collapse = "; ")) else "no"
}

fit_status <- function(x) {
  if (x$convergence == 0L) "Hawkes process fitted by maximum likelihood"
  else "Hawkes process fit that DID NOT CONVERGE (estimates are not an optimum)"
}

# Convergence, and why not, and the largest score component at the estimate
# (bounds holding a parameter excepted).
fit_diagnostics <- function(x, digits) {
  largest <- x$largest_score
  cat(sprintf("convergence: %s; largest score component %s (%s); %d evaluations\n",
              convergence_words(x), format(signif(largest, digits)), names(largest),
              x$evaluations))
  if (!is.null(x$starts)) {
    others <- x$starts[-which.min(x$starts$gap), , drop = FALSE]
    cat(sprintf("%d starts; the others ended %s below the best in log-likelihood\n",
                nrow(x$starts), paste(format(signif(others$gap, 3L)), collapse = ", ")))
  }
}

#' @rdname hawkes_fit
#' @export
print.hawkes_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(fit_status(x), "\n", sep = "")
  cat(sprintf("%d events, %s %s, %d free parameters%s\n", x$nobs,
              if (is_penalised(x)) "log-likelihood without the penalty" else "log-likelihood",
              format(signif(x$loglik, digits + 3L)), fit_df(x),
              if (is_penalised(x)) " not zero" else ""))
  describe_time_unit(x$sequences)
  fit_diagnostics(x, digits)
  describe_penalty(x, digits)
  if (print_in_full(x$model$K)) {
    cat("\nCoefficients:\n")
    print.default(format(coef(x), digits = digits), print.gap = 2L, quote = FALSE)
  } else {
    cat(sprintf("\nCoefficients (%d; all of them in coef(x), standard errors in summary(x)):\n",
                length(coef(x))))
    describe_large_model(x$model, digits)
  }
  describe_branching(x, digits)
  invisible(x)
}

# A penalised fit (not refitted) counts as parameters only the free ones
# that the penalty left in: not a zero amplitude, nor its decay or mark
# effect.
is_penalised <- function(x) inherits(x, "hawkes_fit_penalised") && !x$penalty$refit

fit_df <- function(x) if (is_penalised(x)) as.integer(x$penalty$df) else sum(x$free)

#' @rdname hawkes_fit
#' @export
coef.hawkes_fit <- function(object, lambda, ...) {
  if (!missing(lambda))
    abort("'lambda' is the weight of a penalty, and this fit is not penalised",
          class = c("vortelle_not_penalised", "vortelle_unsupported"))
  object$coefficients
}

#' @rdname hawkes_fit
#' @export
vcov.hawkes_fit <- function(object, ...) object$vcov

#' @rdname hawkes_fit
#' @export
logLik.hawkes_fit <- function(object, ...) {
  structure(object$loglik, df = fit_df(object), nobs = object$nobs, class = "logLik")
}

#' @rdname hawkes_fit
#' @export
nobs.hawkes_fit <- function(object, ...) object$nobs

#' @rdname hawkes_fit
#' @export
summary.hawkes_fit <- function(object, ...) {
  table <- coefficient_table(object)
  fixed <- coef(object)[!object$free]
  structure(list(coefficients = table, fixed = fixed, loglik = logLik(object),
                 aic = stats::AIC(object), call = object$call, fit = object),
            class = "summary.hawkes_fit")
}

# Estimates of the free parameters with their standard errors, z values and
# two-sided p-values.
coefficient_table <- function(object) {
  est <- coef(object)[object$free]
  se <- sqrt(diag(object$vcov))
  z <- est / se
  cbind(Estimate = est, `Std. Error` = se, `z value` = z, `Pr(>|z|)` = 2 * stats::pnorm(-abs(z)))
}

#' @rdname hawkes_fit
#' @export
print.summary.hawkes_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(fit_status(x$fit), "\n\nCall:\n", sep = "")
  print(x$call)
  cat("\nCoefficients:\n")
  full <- print_in_full(x$fit$model$K)
  if (full) print_coefficients(x$coefficients, digits)
  else print_large_coefficients(x$coefficients, digits)
  if (length(x$fixed) && full) {
    cat("\nFixed:\n")
    print.default(format(x$fixed, digits = digits), print.gap = 2L, quote = FALSE)
  } else if (length(x$fixed)) {
    cat(sprintf("\nFixed: %d parameters, %s\n", length(x$fixed), value_range(x$fixed, digits)))
  }
  cat(sprintf("\nlog-likelihood: %s (df = %d), AIC: %s\n",
              format(signif(as.numeric(x$loglik), digits + 3L)), attr(x$loglik, "df"),
              format(signif(x$aic, digits + 3L))))
  fit_diagnostics(x$fit, digits)
  invisible(x)
}

# A fit made anew from the inputs the fit kept, with the named arguments of
# hawkes_fit() in `...` changed.  A start `model` replaces a number of
# components `K` given before.
#' @rdname hawkes_fit
#' @export
update.hawkes_fit <- function(object, ...) {
  changes <- list(...)
  exprs <- as.list(substitute(list(...)))[-1L]
  if (length(changes) && (is.null(names(changes)) || any(names(changes) == "")))
    arg_error("the changes to a fit must be named arguments of hawkes_fit()")
  unknown <- setdiff(names(changes), names(formals(hawkes_fit)))
  if (length(unknown))
    arg_error(sprintf("not an argument of hawkes_fit(): %s", paste(unknown, collapse = ", ")))
  fit <- refit_with(object, ...)
  call <- object$call
  if (!is.null(changes$model) && !is.null(object$inputs$K)) call$K <- NULL
  call[names(exprs)] <- exprs
  fit$call <- call
  fit
}

# hawkes_fit() on the fit's own inputs with some of them replaced; without
# `with_vcov` the fit has no standard errors (the constrained fits of a
# profile).
refit_with <- function(object, ..., with_vcov = TRUE) {
  changes <- list(...)
  args <- object$inputs
  if (is.null(args)) abort("the fit keeps no inputs to refit from; fit it again",
                           class = "vortelle_unsupported")
  # A new start model replaces the structure the fit was given (the number of
  # components, a baseline profile that the model now carries).
  if (!is.null(changes$model)) {
    args$K <- NULL
    if (has_profile(changes$model)) args$baseline <- NULL
  }
  args[names(changes)] <- changes
  fit_from(place_data(args, FALSE, FALSE), sys.call(), with_vcov)
}

# The model of a fit at its coefficients `par`, and the changes that make
# update() refit from them.
model_at <- function(object, par) UseMethod("model_at")

model_at.hawkes_fit <- function(object, par) set_model_parameters(object$model, par)

model_at.hawkes_fit_map <- function(object, par) map_model(object$map, par)

start_at <- function(object, par) UseMethod("start_at")

start_at.hawkes_fit <- function(object, par) list(model = model_at(object, par))

start_at.hawkes_fit_map <- function(object, par) list(theta = par)

# A penalised fit refitted from given values is refitted on its support,
# without the penalty (its zero amplitudes are among the fixed ones).
start_at.hawkes_fit_penalised <- function(object, par) {
  c(NextMethod(), list(penalty = NULL, lambda = NULL, refit = FALSE, rowwise = TRUE))
}

# The fitted intensity of each event's own component just before the event,
# per sequence: a vector for a fit of one sequence, a list of them otherwise.
#' @rdname hawkes_fit
#' @export
fitted.hawkes_fit <- function(object, ...) {
  out <- lapply(object$sequences, function(seq) {
    w <- replay_window(object$model, seq)
    rows <- seq_along(w$time)
    unname(w$pre[cbind(rows + nrow(w$pre) - length(rows), w$type)])
  })
  if (length(out) == 1L) out[[1L]] else out
}

# The parameters of a model, named as in a fit; a model on its own has no
# sampling variance.
#' @rdname hawkes
#' @export
coef.hawkes_model <- function(object, ...) model_parameters(object)

#' @rdname hawkes
#' @export
vcov.hawkes_model <- function(object, ...) {
  abort("a model made by hawkes() has no covariance; fit it to data with hawkes_fit() for one",
        class = "vortelle_unsupported")
}

# P-values as printed: those below the machine precision read "< 2.2e-16",
# since a computed 0 only says that much.
format_p <- function(p, digits = 3L) {
  out <- format.pval(p, digits = digits)
  small <- !is.na(p) & p < .Machine$double.eps
  out[small] <- sprintf("< %s", format(.Machine$double.eps, digits = 2L))
  out
}

# The coefficient table with significance stars.
print_coefficients <- function(table, digits) {
  p <- table[, 4L]
  stars <- as.character(stats::symnum(p, corr = FALSE, na = FALSE, legend = FALSE,
                                      cutpoints = c(0, 0.001, 0.01, 0.05, 0.1, 1),
                                      symbols = c("***", "**", "*", ".", " ")))
  shown <- cbind(format(table[, 1:2, drop = FALSE], digits = digits),
                 format(round(table[, 3L], 3L), nsmall = 3L), format_p(p, max(1L, digits - 1L)),
                 stars)
  shown[, 1:4][is.na(table)] <- "NA"
  shown[is.na(p), 5L] <- ""
  dimnames(shown) <- list(rownames(table), c(colnames(table), ""))
  print.default(shown, quote = FALSE, right = TRUE)
  cat("---\nSignif. codes:  0 '***' 0.001 '**' 0.01 '*' 0.05 '.' 0.1 ' ' 1\n")
}
