\name{vortelle-conditions}
\alias{vortelle-conditions}
\alias{vortelle_error}
\alias{vortelle_domain_error}
\title{Errors signalled by vortelle}
\description{
  The errors that the package raises itself carry the class
  \code{"vortelle_error"}, so that code calling it can tell them from other
  errors with \code{tryCatch(..., vortelle_error = function(e) ...)} rather
  than by their message text.  Among them, a point outside the model's domain
  is also a \code{"vortelle_domain_error"}.
}
\details{
  A \code{"vortelle_domain_error"} says that parameter values are not a
  model: a negative baseline, a decay that is not positive, or a value that
  is not finite, rejected by \code{\link{hawkes}}, and every rejection by the
  compiled likelihood routine (whose conditions keep their own classes after
  these two).  \code{\link{hawkes_fit}} treats exactly these errors as a wall
  of its search space: the search steps back from such a point.  Every
  other error during a fit, such as an error in your parameter map (also one
  raised while \code{hawkes()} evaluates the arguments your map passes it),
  stops the fit with its own message and class.  Difference quotients of a
  parameter map (\code{\link{hawkes_gradient}}) turn one-sided where a point
  on one side is outside the domain.

  Errors of checks on other arguments (a missing window end, an unknown
  parameter name, a malformed control list) are \code{"vortelle_error"}
  only.  Their messages name the argument in single quotes.
}
\seealso{\code{\link{hawkes_fit}}, \code{\link{hawkes}}}
\examples{
e <- tryCatch(hawkes(mu = -1, alpha = 0.2, beta = 1), error = identity)
class(e)
conditionMessage(e)

# A map that stops on its own terms stops the fit with its own message.
map <- function(theta) {
  if (theta[["a"]] < 0.4) stop("the jump must stay above 0.4")
  hawkes(mu = 0.5, alpha = theta[["a"]], beta = 1.5)
}
set.seed(1)
p <- hsim(hawkes(mu = 0.5, alpha = 0.3, beta = 1.5), horizon = 200)
tryCatch(hawkes_fit(map, p, theta = c(a = 0.5)), vortelle_error = function(e) "ours",
         error = function(e) conditionMessage(e))
}
