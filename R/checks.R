# Argument checks at the R boundary, in one voice: messages name arguments in
# single quotes, start in lower case, carry no final full stop and are raised
# without the call (the user did not write the internal function that checks).
# Their class is "vortelle_argument_error" (arg_error() below).

#' Errors and warnings signalled by vortelle
#'
#' Every error that the package raises carries the class
#' \code{"vortelle_error"} and every warning the class
#' \code{"vortelle_warning"}, each after a more specific class listed below, so
#' that code calling the package can tell them apart with
#' \code{tryCatch(..., vortelle_not_converged = function(w) ...)} rather than
#' by their message text.  Messages name arguments in single quotes.
#'
#' @section Errors:
#' \itemize{
#' \item \code{"vortelle_argument_error"}: an argument that cannot be used (of
#' the wrong type, size or value, an unknown parameter name, a malformed
#' control list, a combination of arguments that do not go together).
#' \item \code{"vortelle_domain_error"}: parameter values that are not a
#' model: a negative baseline, a decay that is not positive, or a value that
#' is not finite, rejected by \code{\link{hawkes}}, and the compiled
#' likelihood's rejections of parameter values (of the values of a Jacobian
#' you gave too, which are also \code{"vortelle_callback_error"}s).
#' \code{\link{hawkes_fit}}
#' treats exactly these errors as a wall of its search space: the search steps
#' back from such a point.  Every other error during a fit, such as an error in
#' your parameter map (also one raised while \code{hawkes()} evaluates the
#' arguments your map passes it), stops the fit with its own message and
#' class.  Difference quotients of a parameter map
#' (\code{\link{hawkes_gradient}}) turn one-sided where a point on one side is
#' outside the domain.
#' \item \code{"vortelle_data_error"}: event data that cannot be used: no
#' events, missing columns, events outside the window, a baseline bin without
#' exposure.
#' \item \code{"vortelle_unsupported"}: a request that the package does not
#' offer for this kind of model or data (the score with an impact function,
#' a cluster with a piecewise baseline, simulation by branching of a model
#' that is not a cluster process, ...).
#' \item \code{"vortelle_terms_error"} (also a
#' \code{"vortelle_argument_error"}): a number of exponential terms of a
#' power-law kernel that cannot be used.
#' \item \code{"vortelle_callback_error"}: a function you gave (a mark,
#' impact or baseline function, a parameter map, a Jacobian) returned a value
#' that cannot be used.
#' \item \code{"vortelle_fit_error"}: a fit that cannot start (the
#' log-likelihood is not finite at the start values) or a penalised fit
#' without a penalty path.
#' \item \code{"vortelle_too_large"}: a simulated path that would hold more
#' events, or need more memory, than is available; when the model is
#' explosive (spectral radius of the branching matrix at least 1) it is also a
#' \code{"vortelle_explosive"}, first.  A path is refused before it runs when
#' its size is known, or as it grows; \code{simulate} and \code{predict} of a
#' fit refuse an explosive model as \code{hsim} does.
#' \item \code{"vortelle_inadmissible_state"}: a simulated path cannot go on
#' from the excitation left by an event (an impact function or signed jumps
#' pushed it where the intensity could turn negative).
#' \item \code{"vortelle_numerical_error"}: a simulation met a value it cannot
#' represent (rescale the time unit).
#' \item \code{"vortelle_routine_error"}: a compiled routine rejected inputs
#' that the checks in R let through (data, shapes): an internal fault, which
#' stops a fit rather than being stepped around.  Every condition of a compiled routine
#' keeps the classes it came with (\code{"Rcpp::exception"} or a conversion's
#' class, then \code{"C++Error"}) after those of the package.
#' \item \code{"vortelle_cluster_error"}: a cluster that cannot serve (stopped,
#' without the package, a worker that died).
#' \item \code{"vortelle_not_likelihood"} (also \code{"vortelle_unsupported"}):
#' what a fit from binned counts (\code{\link{hawkes_fit_counts}}) cannot give,
#' its Whittle criterion not being a likelihood and its data holding no event
#' times: a log-likelihood or AIC, residuals, goodness-of-fit tests, fitted
#' intensities, diagnostic plots, profile intervals.
#' \item \code{"vortelle_penalised_fit"}: what a penalised fit cannot give:
#' confidence intervals of estimates that the penalty shrank (refit with
#' \code{refit = TRUE}).
#' \item \code{"vortelle_not_penalised"} (also \code{"vortelle_unsupported"}):
#' the estimates at a penalty (\code{coef(fit, lambda = )}) asked of a fit
#' that is not penalised.
#' }
#'
#' @section Warnings:
#' \itemize{
#' \item \code{"vortelle_not_converged"}: the fit did not converge; the
#' estimates are not an optimum.
#' \item \code{"vortelle_no_se"}: no standard errors for some parameters (on a
#' bound, or along directions where the observed information is singular), or
#' none at all where the score cannot be differenced at the estimate.
#' \item \code{"vortelle_ties"}: the data have tied event times and the
#' estimates ran off along them (the likelihood is unbounded there).
#' \item \code{"vortelle_negative_intensity"}: the log-likelihood is NaN
#' because the intensity at an event is negative (signed jumps or impacts).
#' \item \code{"vortelle_profile_uncertain"}: a profile interval whose limit
#' could not be found, or whose constrained fits did not converge.
#' \item \code{"vortelle_bootstrap_failures"}: some refits of a bootstrap
#' (\code{gof(fit, bootstrap = )}) failed or did not converge and were left out.
#' \item \code{"vortelle_early_stop"}: a simulated path stopped before its
#' requested events or horizon because no further event can occur (the
#' intensity decayed to zero).
#' \item \code{"vortelle_routine_warning"}: a warning of a simulation routine
#' (such as R's \code{"NAs produced"} from a draw), given only when the
#' simulation fails, before its error.
#' \item \code{"vortelle_deprecated"} (also R's \code{"deprecatedWarning"}): an
#' argument given under a name that is no longer its own, such as
#' \code{param_fn} of \code{\link{hawkes_gradient}} (now \code{map}).
#' }
#' Warnings raised by your own functions (a mark or impact function, a map)
#' reach you as they are.
#'
#' @section Parallel workers:
#' Conditions raised on the workers of a cluster (\code{cl}) or of a
#' \pkg{future} plan reach you as the same condition objects, with their
#' classes, and with a field that says what the worker was doing: \code{e$sequence}
#' (the position of the sequence among the data) or, in a row-wise fit,
#' \code{e$component} (the component whose row was fitted).
#'
#' @aliases vortelle-conditions vortelle_error vortelle_warning vortelle_argument_error
#'   vortelle_domain_error vortelle_data_error vortelle_unsupported vortelle_callback_error
#'   vortelle_fit_error vortelle_too_large vortelle_explosive vortelle_inadmissible_state
#'   vortelle_numerical_error vortelle_routine_error vortelle_cluster_error
#'   vortelle_not_converged vortelle_no_se vortelle_ties vortelle_negative_intensity
#'   vortelle_profile_uncertain vortelle_early_stop vortelle_routine_warning vortelle_deprecated
#'   vortelle_penalised_fit vortelle_bootstrap_failures vortelle_terms_error
#'   vortelle_not_likelihood vortelle_not_penalised
#' @seealso \code{\link{hawkes_fit}}, \code{\link{hawkes}}
#' @examples
#'
#' e <- tryCatch(hawkes(mu = -1, alpha = 0.2, beta = 1), error = identity)
#' class(e)
#' conditionMessage(e)
#'
#' # A map that stops on its own terms stops the fit with its own message.
#' map <- function(theta) {
#'   if (theta[["a"]] < 0.4) stop("the jump must stay above 0.4")
#'   hawkes(mu = 0.5, alpha = theta[["a"]], beta = 1.5)
#' }
#' set.seed(1)
#' p <- hsim(hawkes(mu = 0.5, alpha = 0.3, beta = 1.5), horizon = 200)
#' tryCatch(hawkes_fit(map, p, theta = c(a = 0.5)), vortelle_error = function(e) "ours",
#'          error = function(e) conditionMessage(e))
#'
#' # A standard error that cannot be had is a warning of its own class.
#' fit <- withCallingHandlers(
#'   hawkes_fit(hawkes(mu = 0.5, alpha = 0.3, beta = 1.5), p, upper = c(alpha = 0.1)),
#'   vortelle_no_se = function(w) {
#'     message("noted: ", conditionMessage(w))
#'     invokeRestart("muffleWarning")
#'   })
#'
#' @name vortelle-conditions
NULL

# An error of the package: the message pasted from `...`, the classes
# `class` (most specific first, documented above) before "vortelle_error",
# and the further fields `fields` (such as the sequence or component the
# error concerns).  Given a condition in place of the message, abort()
# signals that same object again, with `class` in front of its own classes
# and `fields` added: so a routine's or a worker's condition reaches the
# caller whole.  warn() is the same for warnings.  These are the package's
# only calls of stop() and warning() (tools/conditions.R checks that).
abort <- function(..., class, fields = NULL) {
  stop(package_condition(list(...), class, "error", fields))
}

warn <- function(..., class, fields = NULL) {
  warning(package_condition(list(...), class, "warning", fields))
}

package_condition <- function(parts, class, kind, fields) {
  if (length(parts) == 1L && inherits(parts[[1L]], "condition")) {
    cond <- parts[[1L]]
    class(cond) <- unique(c(class, class(cond)))
  } else {
    cond <- structure(class = c(class, paste0("vortelle_", kind), kind, "condition"),
                      list(message = paste0(unlist(parts), collapse = ""), call = NULL))
  }
  for (name in names(fields)) cond[[name]] <- fields[[name]]
  cond
}

# Signals `cond` (a condition that came back from a worker, or was held)
# again here, as the same object with `fields` added and its message
# after `prefix`.
relay <- function(cond, fields = NULL, prefix = NULL) {
  if (!is.null(prefix)) cond$message <- paste0(prefix, conditionMessage(cond))
  if (inherits(cond, "error")) abort(cond, class = NULL, fields = fields)
  if (inherits(cond, "warning")) warn(cond, class = NULL, fields = fields)
  invisible()
}

# An argument error: an argument that cannot be used.
arg_error <- function(...) abort(..., class = "vortelle_argument_error")

# match.arg() for one of `choices` (unique partial matches too), with an
# argument error naming `name` instead of base R's error.
choose_arg <- function(arg, choices, name) {
  if (identical(arg, choices)) return(choices[1L])
  i <- if (is.character(arg) && length(arg) == 1L && !is.na(arg)) pmatch(arg, choices) else NA
  if (is.na(i)) arg_error(sprintf("'%s' must be one of %s", name, quote_names(choices)))
  choices[i]
}

# The value given under an argument's old name `old`, with a warning that
# names the new one; the warning is a "vortelle_deprecated" (and R's
# "deprecatedWarning").
renamed_argument <- function(value, old, new, fun) {
  warn(sprintf("'%s' of %s() is deprecated; use '%s'", old, fun, new),
       class = c("vortelle_deprecated", "deprecatedWarning"))
  value
}

is_flag <- function(x) is.logical(x) && length(x) == 1L && !is.na(x)

check_flag <- function(x, name) {
  if (!is_flag(x)) arg_error(sprintf("'%s' must be TRUE or FALSE", name))
}

check_model <- function(model) {
  if (!inherits(model, "hawkes_model")) arg_error("'model' must be a model made by hawkes()")
}

check_function <- function(x, name, null_ok = FALSE) {
  if (!(is.function(x) || null_ok && is.null(x)))
    arg_error(sprintf("'%s' must be %sa function", name, if (null_ok) "NULL or " else ""))
}

check_named_list <- function(x, name) {
  if (!is.list(x) || is.object(x) || length(x) && (is.null(names(x)) || any(names(x) == "")))
    arg_error(sprintf("'%s' must be a named list", name))
}

# Plain numbers (of a class of their own they are not plain), none NA.
is_plain_numbers <- function(x) is.numeric(x) && !is.object(x) && !anyNA(x)

# One plain number that is not NA.
is_one_number <- function(x) is_plain_numbers(x) && length(x) == 1L

# One number, finite unless `finite = FALSE`, and above `lower` when given.
check_number <- function(x, name, lower = NULL, finite = TRUE) {
  ok <- is_one_number(x) && (!finite || is.finite(x)) && (is.null(lower) || x > lower)
  if (!ok) {
    above <- if (is.null(lower)) "" else sprintf(" above %s", format(lower))
    arg_error(sprintf("'%s' must be a single %snumber%s", name, if (finite) "finite " else "",
                      above))
  }
  as.double(x)
}

# A count given by the user (one whole number of at least `min`), as an integer.
check_count <- function(x, name, min = 1) {
  if (!is_one_number(x) || x != round(x) || x < min || x > .Machine$integer.max)
    arg_error(sprintf("'%s' must be a single whole number of at least %d", name, min))
  as.integer(x)
}

# A confidence or prediction level: one number strictly between 0 and 1.
check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || !(level > 0 && level < 1))
    arg_error("'level' must be a single number between 0 and 1")
}

# One sequence number among `valid` (those of 1..`n`).
check_sequence_number <- function(sequence, n, valid = seq_len(n)) {
  if (!is.numeric(sequence) || length(sequence) != 1L || !sequence %in% valid)
    arg_error(sprintf("'sequence' must be a sequence number in 1..%d", n))
}
