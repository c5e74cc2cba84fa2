\name{hsim}
\alias{hsim}
\alias{print.hawkes_path}
\alias{as.data.frame.hawkes_path}
\alias{plot.hawkes_path}
\title{Simulate a Hawkes process}
\description{
  Simulates one event path of a model, for a number of events or up to a time
  horizon, from R's random-number stream (so \code{set.seed} makes it
  reproducible).
}
\usage{
hsim(model, n = NULL, horizon = NULL, mark = NULL, impact = NULL)

\method{print}{hawkes_path}(x, digits = getOption("digits") - 3L, ...)
\method{as.data.frame}{hawkes_path}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{hawkes_path}(x, which = seq_len(x$model$K), points = 2000L, xlim = NULL, ...)
}
\arguments{
  \item{model}{a model from \code{\link{hawkes}}.  A baseline of 0 is
    allowed: that component has events only through excitation, and a path
    of a model whose baselines are all 0 ends when its excitation dies out
    (with a warning, when \code{n} events were asked for).}
  \item{n}{number of events to simulate.}
  \item{horizon}{simulate the events in \eqn{[0, horizon]}.  With both
    \code{n} and \code{horizon} the path stops at whichever comes first.  A
    model whose expected number of events grows without bound (spectral
    radius of the branching matrix at least 1) is refused before it runs
    when the expected count by the horizon is more than a path can hold;
    the message gives the horizon that would fit.}
  \item{mark}{optional function of no arguments returning the mark of the next
    event (a finite number); marks scale the jumps through the model's
    \code{eta}.}
  \item{impact}{optional function \code{function(lambda_component_n, event)}
    returning a \eqn{K \times C}{K x C} matrix added to the whole state after
    each event; it receives the state just before the event and the event's
    component.  Its values must be finite.}
  \item{x}{a simulated path.}
  \item{digits}{significant digits to print.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{which}{components whose intensities to plot.}
  \item{points}{number of evenly spaced times per curve, besides the
    times just before and after every event and times spaced geometrically
    after each event, where a fast decay happens.  When the view holds more
    than \code{points / 4} events the intensity is drawn as its average over
    \code{points / 10} bins with the events per unit of time in each bin.}
  \item{xlim}{the stretch of time to draw (on the path's clock); the curve
    is exact at any zoom and the vertical range follows the part shown.}
  \item{...}{passed on to \code{print} or \code{plot}.}
}
\details{
  When every component's kernels share one decay (equal entries in each row of
  \code{beta}) the next event is drawn exactly; otherwise by thinning, with the
  intensity just after the last event as the bound.  Marks and impact
  functions need equal decays within each row.

  A model with a piecewise-constant baseline (\code{\link{piecewise}}) is
  simulated piece by piece between breaks, each piece with its bin's
  baselines from the excitation state at its start (the state after the
  previous piece's last event, decayed to the break): the process is Markov
  in that state, so the path has the exact law of the model.  A bin whose
  baseline is 0 is simulated with the smallest positive double instead.

  \emph{Admissible states.}  Simulation needs every intensity to be
  nonnegative and nonincreasing between events.  With jumps of mixed sign this
  is the decay-rate cumulative-sum condition: for each component, order its
  kernel cells by decay rate, and the running sums of
  \eqn{\beta_{ic} S_{ic}}{beta[i, c] S[i, c]} over the slowest decays first
  must stay nonnegative (a component whose kernels share one decay just needs
  a nonnegative total excitation).  A state that breaks it stops the
  simulation with an error.  Nonnegative \code{alpha} and initial state always
  satisfy it.

  With a \code{horizon} the path is simulated in pieces, each starting from the
  state just after the last event of the previous one; since the state is
  Markov this is the same process.  If no further event can ever occur (only
  possible with zero total intensity) the path ends with a warning.

  A \code{mark} function must return one finite number and an
  \code{impact} function a finite numeric \eqn{K \times C}{K x C} matrix;
  any other value (\code{NA}, an infinite value, a value of another type,
  length or shape) stops the simulation with an error naming the function,
  the value, the event and its component.

  \emph{Size.}  A path holds, per event, its time, type and mark and
  \eqn{4K + 2KC}{4K + 2KC} numbers of intensities, counts and states.
  Before simulating, \code{hsim} estimates the memory the request needs
  (\code{n} events, or the expected number of events up to the horizon for
  a stationary model; a path that grows towards a horizon is checked again
  before each piece) and stops with an error when it exceeds the memory
  available (read from the system on Linux; set
  \code{options(vortelle.memory_limit = bytes)} to impose a limit) or when
  the path would have more rows than 32-bit indices reach (at most
  2147483646 events).
}
\value{An object of class \code{"hawkes_path"}, a list with
  \item{time, type, mark}{event times, components (1-based) and marks;}
  \item{lambda, rambda}{intensities just before and just after each event, one
    column per component; row 1 is time 0 and row \eqn{j + 1} the \eqn{j}-th
    event;}
  \item{lambda_component, rambda_component}{the state of every cell before and
    after each event, columns \code{lambda<i><c>} (\code{lambda[i,c]} with
    named components);}
  \item{N, Nc}{event counts and summed marks per component;}
  \item{model, horizon}{the model and the horizon (\code{NA} without one).}
  \code{as.data.frame} gives one row per event with its time, type, mark and
  the intensities just before it; with named components the type is a factor
  of the names; its attributes \code{"start"}, \code{"end"} (when the path
  has a horizon) and \code{"time_unit"} keep the path's window, so
  \code{hawkes_loglik(model, as.data.frame(p))} equals
  \code{hawkes_loglik(model, p)}.  Print and plot label the components with
  their names.  \code{plot} draws each intensity over time with the events
  of that component marked; with one panel on the device it stacks one
  panel per component, otherwise it draws into the layout already set.
}
\seealso{\code{\link{hawkes}}, \code{\link{hawkes_loglik}}}
\examples{
m <- hawkes(mu = c(0.5, 0.2), alpha = matrix(c(0.3, 0.1, 0.4, 0.2), 2), beta = 1.5)
set.seed(1)
p <- hsim(m, n = 200)
p
head(as.data.frame(p))
plot(p)

# Events up to time 50, with exponential marks scaling the jumps.
m2 <- hawkes(mu = 0.5, alpha = 0.4, beta = 2, eta = 0.2)
hsim(m2, horizon = 50, mark = function() rexp(1))
}
