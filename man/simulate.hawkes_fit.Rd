\name{simulate.hawkes_fit}
\alias{simulate.hawkes_fit}
\alias{simulate.hawkes_model}
\alias{print.hawkes_simulation}
\alias{as.data.frame.hawkes_simulation}
\title{Simulate the future of a fitted Hawkes process, or paths of a model}
\description{
  \code{simulate(fit, ...)} draws paths that continue the observed history past
  the end of the observation window; \code{simulate(model, ...)} draws paths of
  a model from its initial state.
}
\usage{
\method{simulate}{hawkes_fit}(object, nsim = 1, seed = NULL, horizon, mark = NULL,
         sequence = NULL, ...)
\method{simulate}{hawkes_model}(object, nsim = 1, seed = NULL, n = NULL, horizon = NULL,
         mark = NULL, impact = NULL, ...)

\method{print}{hawkes_simulation}(x, ...)
\method{as.data.frame}{hawkes_simulation}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{object}{a fit from \code{\link{hawkes_fit}} or a model from
    \code{\link{hawkes}}.}
  \item{nsim}{number of paths.}
  \item{seed}{an integer for \code{\link{set.seed}}: the paths are then
    reproducible and R's random-number stream is left as it was.  Without it
    the paths use the current stream, whose state before the simulation is
    kept as attribute \code{"seed"}: setting \code{.Random.seed} to it
    draws the same paths again.}
  \item{horizon}{length of time to simulate, in the time unit of the data
    (for a fit also a \code{difftime}): past the window end for a fit, from
    time 0 for a model.}
  \item{mark}{optional function of no arguments returning the mark of the next
    event.  For a fit whose model has mark effects (\code{eta}) the default
    draws each mark from the marks of the fitted data.}
  \item{sequence}{for a fit to several sequences, the one to continue (by
    default the last).}
  \item{n, impact}{for a model: the number of events, and an impact function,
    as for \code{\link{hsim}}.}
  \item{x}{simulated paths.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{...}{not used.}
}
\details{
  The future of a Hawkes process depends on its past only through the
  excitation state: the value of every kernel of every component.  A fit's
  paths start at the end \eqn{T_1}{T1} of its observation window from the
  fitted state there, the state just after the last event decayed over the
  time from that event to \eqn{T_1}{T1}, and then follow the fitted model
  exactly as \code{\link{hsim}} does (with \code{hsim}'s exact or thinned
  draws).  So a simulated path is a draw from the conditional distribution of
  the process after \eqn{T_1}{T1} given the observed history, with the
  parameters at their estimates (parameter uncertainty is not included).
  Baselines of 0 are allowed: such a component has events only through
  excitation.  Marks with mark effects are simulated for kernels with
  different decays in a component by splitting the component into one part
  per kernel, which needs jumps that no mark makes negative; otherwise
  \code{simulate} says so (\code{\link{predict.hawkes_fit}} then gives the
  exact expected counts without intervals).

  The paths of a fit are on the data's own scale: they start at the window
  end \eqn{T_1}{T1} (attribute \code{"origin"}) and each path's window is
  \eqn{[T_1, T_1 + horizon]}{[T1, T1 + horizon]}.  \code{print} and
  \code{as.data.frame} give their times on the clock of the data
  (date-times for date-time data), so that
  \code{rbind(data, as.data.frame(path))} continues the data in order; the
  types are the component names, as in \code{as.data.frame} of a path.
  Many short paths are drawn without going through \code{\link{hsim}} one
  path at a time, at about the cost of one path of the same total length.
}
\value{An object of class \code{"hawkes_simulation"}: a list of \code{nsim}
  paths of class \code{"hawkes_path"}, with attributes \code{"origin"}, the
  time at which the paths start; \code{"model"}, the model they were drawn
  from (for a fit, the fitted model with the state at the window end as its
  initial state); and \code{"seed"}, as for \code{\link[stats]{simulate}}.
  \code{"clock"}, how times are given back on the data's clock; and
  \code{as.data.frame} returns columns \code{sim} (the path number),
  \code{time}, \code{type} and \code{mark}.}
\seealso{\code{\link{predict.hawkes_fit}}, \code{\link{hsim}}}
\examples{
data(tremors)
fit <- hawkes_fit(hawkes(mu = c(0.2, 0.2), alpha = matrix(0.2, 2, 2), beta = 1), tremors)
future <- simulate(fit, nsim = 3, seed = 1, horizon = 30)
future
head(as.data.frame(future))

simulate(hawkes(mu = 1, alpha = 0.5, beta = 2), nsim = 2, seed = 2, n = 10)
}
