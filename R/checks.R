# Argument checks at the R boundary, in one voice: messages name arguments in
# single quotes, start in lower case, carry no final full stop and are raised
# without the call (the user did not write the internal function that checks).
# Their class is "vortelle_error" (see domain_error() in R/routine.R).

#' Errors and warnings signalled by vortelle
#'
#' The errors that the package raises itself carry the class
#' \code{"vortelle_error"}, so that code calling it can tell them from other
#' errors with \code{tryCatch(..., vortelle_error = function(e) ...)} rather
#' than by their message text.  Among them, a point outside the model's domain
#' is also a \code{"vortelle_domain_error"}.
#'
#' A \code{"vortelle_domain_error"} says that parameter values are not a model:
#' a negative baseline, a decay that is not positive, or a value that is not
#' finite, rejected by \code{\link{hawkes}}, and every rejection by the
#' compiled likelihood routine (whose conditions keep their own classes after
#' these two).  \code{\link{hawkes_fit}} treats exactly these errors as a wall
#' of its search space: the search steps back from such a point.  Every other
#' error during a fit, such as an error in your parameter map (also one raised
#' while \code{hawkes()} evaluates the arguments your map passes it), stops the
#' fit with its own message and class.  Difference quotients of a parameter map
#' (\code{\link{hawkes_gradient}}) turn one-sided where a point on one side is
#' outside the domain.
#'
#' Errors of checks on other arguments (a missing window end, an unknown
#' parameter name, a malformed control list) are \code{"vortelle_error"} only.
#' Their messages name the argument in single quotes.
#'
#' The compiled routines behind the baseline paths, the Jacobian paths and the
#' simulations reject their inputs with a \code{"vortelle_routine_error"} (also
#' a \code{"vortelle_error"}, followed by the routine's own classes).  When a
#' simulated path cannot go on from the excitation left by an event (an impact
#' function pushed it where the intensity could turn negative), \code{\link{hsim}}
#' says so with an error that is also a \code{"vortelle_inadmissible_state"}
#' where the path was cut between two routine calls.
#'
#' A simulation that cannot fit in memory or in a path's rows is refused with a
#' \code{"vortelle_path_too_large"}: before it runs when its size is known, or
#' as it grows.  One refused because the model is explosive (its expected
#' number of events by the horizon is more than a path can hold, see
#' \code{\link{hsim}}) is also a \code{"vortelle_explosive_model"}, first;
#' \code{simulate} and \code{predict} of a fit refuse such a model as
#' \code{hsim} does.
#'
#' Warnings of the package carry the class \code{"vortelle_warning"}:
#' \itemize{
#' \item \code{"vortelle_early_stop"}: a simulated path stopped before its
#' requested events or horizon because no further event can occur (the
#' intensity decayed to zero);
#' \item \code{"vortelle_routine_warning"}: a warning of a simulation routine
#' (such as R's \code{"NAs produced"} from a draw), given only when the
#' simulation fails, before its error;
#' \item \code{"vortelle_deprecated"} (also R's \code{"deprecatedWarning"}): an
#' argument given under a name that is no longer its own, such as
#' \code{param_fn} of \code{\link{hawkes_gradient}} (now \code{map}).
#' }
#' Warnings raised by your own functions (a mark or impact function, a map)
#' reach you as they are.
#'
#' @aliases vortelle-conditions vortelle_error vortelle_domain_error vortelle_routine_error
#'   vortelle_inadmissible_state vortelle_warning vortelle_early_stop vortelle_routine_warning
#'   vortelle_deprecated vortelle_path_too_large vortelle_explosive_model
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
#' @name vortelle-conditions
NULL

# An error (or warning) of the package: the message pasted from `...`, the
# classes `class` (most specific first) before the package's own.
abort <- function(..., class = NULL) {
  stop(structure(class = c(class, "vortelle_error", "error", "condition"),
                 list(message = paste0(...), call = NULL)))
}

warn <- function(..., class = NULL) {
  warning(structure(class = c(class, "vortelle_warning", "warning", "condition"),
                    list(message = paste0(...), call = NULL)))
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
  if (!is_flag(x)) abort(sprintf("'%s' must be TRUE or FALSE", name))
}

check_model <- function(model) {
  if (!inherits(model, "hawkes_model")) abort("'model' must be a model made by hawkes()")
}

check_function <- function(x, name, null_ok = FALSE) {
  if (!(is.function(x) || null_ok && is.null(x)))
    abort(sprintf("'%s' must be %sa function", name, if (null_ok) "NULL or " else ""))
}

check_named_list <- function(x, name) {
  if (!is.list(x) || is.object(x) || length(x) && (is.null(names(x)) || any(names(x) == "")))
    abort(sprintf("'%s' must be a named list", name))
}

# One number, finite unless `finite = FALSE`, and above `lower` when given.
check_number <- function(x, name, lower = NULL, finite = TRUE) {
  ok <- is.numeric(x) && !is.object(x) && length(x) == 1L && !is.na(x) &&
    (!finite || is.finite(x)) && (is.null(lower) || x > lower)
  if (!ok)
    abort(sprintf("'%s' must be a single %snumber%s", name, if (finite) "finite " else "",
                  if (is.null(lower)) "" else if (lower == 0) " above 0" else
                    sprintf(" above %s", format(lower))))
  as.double(x)
}

# A count given by the user (one whole number of at least `min`), as an integer.
check_count <- function(x, name, min = 1) {
  if (!is.numeric(x) || is.object(x) || length(x) != 1L || is.na(x) || x != round(x) ||
      x < min || x > .Machine$integer.max)
    abort(sprintf("'%s' must be a single whole number of at least %d", name, min))
  as.integer(x)
}
