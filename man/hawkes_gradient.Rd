\name{hawkes_gradient}
\alias{hawkes_gradient}
\title{Gradient of the log-likelihood with respect to your own parameters}
\description{
For a model whose parameters are functions of a vector \code{theta} of your
own parameters, computes the log-likelihood of event data and its exact
gradient with respect to \code{theta}.  The derivatives are propagated
through the intensity recursion (state sensitivities), so one evaluation
gives the whole gradient, also through a time-varying baseline and an impact
function that depend on \code{theta}.
}
\usage{
hawkes_gradient(theta, param_fn, data, type = NULL, mark = NULL,
                baseline = NULL, impact = NULL, stateful = FALSE,
                jacobian = NULL, eps = 1e-6, start = NULL, end = NULL,
                time_unit = NULL)
}
\arguments{
  \item{theta}{numeric vector of your parameters.  Its names name the
    gradient (unnamed parameters are called \code{theta1}, \code{theta2},
    \ldots) and are the column names that Jacobian functions must use.}
  \item{param_fn}{function of \code{theta} returning a model from
    \code{\link{hawkes}}, or a list of its arguments (\code{mu},
    \code{alpha}, \code{beta} and optionally \code{eta},
    \code{initial_state} and \code{kernel_mapping}), which goes through
    \code{hawkes()} as given (so \code{beta} may be one number).}
  \item{data, type, mark}{the events, as for \code{\link{hawkes_loglik}}
    and checked the same way: event times with their components and marks, a
    data frame or list with columns \code{time}, \code{type} and
    \code{mark}, a path from \code{\link{hsim}}, or a list of sequences
    (whose gradients are summed).}
  \item{baseline}{optional function \code{function(n, theta)} giving the
    baselines of all K components as a K x 1 matrix on the interval that
    ends at observation \code{n}; it replaces \code{mu} in the likelihood.}
  \item{impact}{optional function \code{function(n, theta)}, or
    \code{function(n, theta, lambda_component_n)} when \code{stateful},
    returning a K x C matrix added to the jump of the cells that the event of
    observation \code{n} triggers.}
  \item{stateful}{\code{TRUE} when \code{impact} depends on the excitation
    state just before the jump, which it then receives as
    \code{lambda_component_n} (a K x C matrix).}
  \item{jacobian}{optional list of exact Jacobians with one column per
    parameter:
    \code{mu} (K x P), \code{alpha}, \code{beta}, \code{eta} and
    \code{initial} ((K C) x P, cells in column-major order) as matrices;
    with a \code{baseline}, \code{mu} is instead a function
    \code{function(n, theta)} (or a fixed matrix) giving the K x P Jacobian
    of the baseline at observation \code{n} with columns named by
    \code{names(theta)}; with an \code{impact}, \code{impact$param} is a
    function with the arguments of \code{impact} (or a fixed matrix) giving
    the (K C) x P Jacobian of the impact with columns named by
    \code{names(theta)}, and with \code{stateful}, \code{impact$state} gives
    its (K C) x (K C) Jacobian with respect to the state.}
  \item{eps}{relative step of the finite differences.}
  \item{start, end}{the observation window, as for
    \code{\link{hawkes_loglik}}: by default from 0 to a path's horizon or
    the last event.}
  \item{time_unit}{the unit of the times, as for \code{\link{hawkes_loglik}}.}
}
\details{
Observation \code{n} is row \code{n} of a sequence: row 1 is the window
start and row \eqn{j + 1} the \eqn{j}-th event.  When the window ends after
the last event, the compensator up to \code{end} enters the value and the
gradient (not available with a \code{baseline} or an \code{impact}).

Every Jacobian left out of \code{jacobian} is computed for you by central
finite differences, with step \code{eps * max(1, abs(theta[i]))} (one-sided
where a fit's bound on \code{theta[i]} is closer than the step, or where
the point on one side is outside the model's domain, such as a decay
stepped below 0): those of
\code{mu}, \code{alpha}, \code{beta}, \code{eta} and the initial state from
\code{param_fn}, that of the baseline from \code{baseline} at every
observation, and those of the impact from \code{impact} at every event
(with respect to the state, with step \code{eps * max(1, abs(x))} for each
cell).  Only those Jacobians are approximate: given them exactly, the
gradient is exact up to rounding.  The propagation itself is always exact.
}
\value{
The gradient, a numeric vector named like \code{theta}, with attribute
\code{"loglik"} holding the log-likelihood.  Where the log-likelihood is not
finite (an event at zero intensity, or an impact that is not finite) the
gradient is \code{NaN}.
}
\examples{
# Two components with a common decay exp(theta[3]) and a baseline exp(theta[1])
# shared by both; theta[2] scales the cross-excitation.
param_fn <- function(theta) list(
  mu = rep(exp(theta[["log_mu"]]), 2),
  alpha = matrix(c(0.3, theta[["cross"]], theta[["cross"]], 0.3), 2, 2),
  beta = matrix(exp(theta[["log_beta"]]), 2, 2))
theta <- c(log_mu = -0.5, cross = 0.1, log_beta = 0.3)
set.seed(1)
times <- cumsum(rexp(30))
type <- sample(1:2, 30, replace = TRUE)
hawkes_gradient(theta, param_fn, times, type)
# observed until time 40, after the last event
hawkes_gradient(theta, param_fn, times, type, end = 40)

# A baseline that follows a daily cycle whose amplitude is fitted, with its
# Jacobian given exactly.
rows <- c(0, times)  # the time of each observation row
theta2 <- c(theta, amp = 0.4)
baseline <- function(n, theta) {
  t <- rows[min(n, length(rows))]
  matrix(exp(theta[["log_mu"]]) * (1 + theta[["amp"]] * sin(2 * pi * t)), 2, 1)
}
baseline_jac <- function(n, theta) {
  t <- rows[min(n, length(rows))]
  s <- sin(2 * pi * t)
  d_mu <- exp(theta[["log_mu"]]) * (1 + theta[["amp"]] * s)
  cbind(log_mu = rep(d_mu, 2), cross = 0, log_beta = 0,
        amp = rep(exp(theta[["log_mu"]]) * s, 2))
}
hawkes_gradient(theta2, param_fn, times, type, baseline = baseline,
                jacobian = list(mu = baseline_jac))
}
