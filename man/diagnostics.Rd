\name{diagnostics}
\alias{diagnostics}
\alias{residuals.hawkes_fit}
\alias{plot.hawkes_fit}
\alias{gof}
\alias{print.hawkes_gof}
\title{Check a fitted Hawkes model: residuals, goodness of fit and plots}
\description{
  Time-rescaled residuals of every component, a goodness-of-fit table, and
  plots of the residuals against the standard exponential distribution, of the
  fitted intensity and of the fitted compensator.
}
\usage{
\method{residuals}{hawkes_fit}(object, type = c("component", "pooled"), ...)

gof(fit)
\method{print}{hawkes_gof}(x, digits = max(3L, getOption("digits") - 3L), ...)

\method{plot}{hawkes_fit}(x, which = c("qq", "intensity", "compensator"), sequence = 1L,
     components = seq_len(x$model$K), points = 2000L, xlim = NULL, ...)
}
\arguments{
  \item{object, fit, x}{a fit from \code{\link{hawkes_fit}} (for \code{print},
    a table from \code{gof}).}
  \item{type}{\code{"component"} for a list with one residual vector per
    component; \code{"pooled"} for one vector of all of them.}
  \item{which}{the plot: \code{"qq"} residual Q-Q plots, \code{"intensity"} the
    fitted intensity over the window, \code{"compensator"} the fitted
    compensator against the event counts.}
  \item{sequence}{for a fit to several sequences, the number of the sequence
    whose intensity or compensator is drawn (the Q-Q plots pool all sequences).}
  \item{components}{the components to draw, one panel each.}
  \item{points}{number of equally spaced times at which the intensity is drawn
    besides the events (just before and after each jump) and times spaced
    geometrically after each event, where a fast decay happens.  When the
    view holds more than \code{points / 4} events the intensity is drawn as
    its average over \code{points / 10} bins, with the events per unit of
    time in each bin over it.}
  \item{xlim}{for \code{"intensity"}, the stretch of time to draw, on the
    clock of the data (date-times for date-time data); the curve is exact at
    any zoom and the vertical range follows the part shown.}
  \item{digits}{significant digits to print.}
  \item{...}{passed on to \code{plot} by the plot method (a title or axis
    labels given here replace the per-panel ones), or to \code{print}.}
}
\details{
  The fitted intensity of component \eqn{i} is \eqn{\lambda_i(t)}{lambda_i(t)}
  (see \code{\link{vortelle}} for the model) and its compensator
  \eqn{\Lambda_i(s, t) = \int_s^t \lambda_i(u)\,du}{Lambda_i(s, t) = integral of lambda_i over (s, t]}
  is the expected number of its events in \eqn{(s, t]} given the past.  If
  component \eqn{i} has events at \eqn{t_1 < \dots < t_n}{t_1 < ... < t_n} in
  the observation window \eqn{[T_0, T_1]}{[T0, T1]}, its time-rescaled
  residuals are
  \deqn{\Lambda_i(T_0, t_1), \Lambda_i(t_1, t_2), \dots, \Lambda_i(t_{n-1}, t_n).}{Lambda_i(T0, t_1), Lambda_i(t_1, t_2), ..., Lambda_i(t_{n-1}, t_n).}
  When the model is right they are independent standard exponential variables
  (the time-rescaling theorem), so each component is checked on its own: a
  component that fits badly cannot hide among the others, as it can in the
  pooled residuals.

  The last stretch \eqn{\Lambda_i(t_n, T_1)}{Lambda_i(t_n, T1)}, from the last
  event of the component to the window end, is censored: the next event would
  come after the window, so the stretch is only known to be shorter than an
  exponential waiting time.  It is left out of the residuals (and so of the Q-Q
  plots and tests), which changes a test of \eqn{n} residuals by at most one
  observation, and returned in attribute \code{"censored"} (one value per
  component, summed over sequences); it does count in the expected events of
  \code{gof}.  A component without events has no residuals and its whole
  compensator is censored.  With several sequences the residuals of each
  component are concatenated in sequence order.

  The window is \eqn{[T_0, T_1]}{[T0, T1]} of each fitted sequence: by default
  from time 0 to the last event, or as set when the model was fitted.

  \code{gof} tabulates, per component: \code{events}, the observed number of
  events; \code{expected}, the compensator over the windows
  \eqn{\Lambda_i(T_0, T_1)}{Lambda_i(T0, T1)}, the number of events the fitted
  model expects; \code{ks_statistic} and \code{ks_p}, the Kolmogorov-Smirnov
  test of the residuals against Exp(1); and \code{ljung_box_p}, the p-value of
  the Ljung-Box test of no autocorrelation in the residuals (lag 10, or a fifth
  of the number of residuals when fewer than 50).  Both tests treat the
  parameters as known, so they are somewhat conservative.

  \code{plot(fit)} draws one Q-Q plot per component: the ordered residuals
  against the quantiles of Exp(1), with a grey band of pointwise 95\% limits
  (the \eqn{k}-th of \eqn{n} ordered standard exponentials is the Exp(1)
  quantile of a Beta(\eqn{k}, \eqn{n-k+1}) variable) and the
  Kolmogorov-Smirnov p-value.  \code{which = "intensity"} draws the fitted
  intensity of each component over the window with its events as a rug: just
  before and just after each event the values are those of the likelihood's
  forward pass, and between events each kernel decays in closed form, so
  that a fast decay is drawn as a curve at any zoom.  Over a long window,
  where single decays cannot be told apart, each bin shows the average
  fitted intensity (the compensator's increase over the bin width) against
  the events per unit of time in the bin.  Date-time data get a date-time
  axis.  With one panel on the device the plots of the components share a
  grid of panels that is set for them and undone afterwards; when the
  device is already split (\code{par(mfrow = )} or \code{layout()}), they
  are drawn into that layout, so that \code{par(mfrow = c(1, 2));
  plot(f1); plot(f2)} shows both fits.
  \code{which = "compensator"} draws the compensator of each component at its
  events against the number of events so far; under the model this is a
  unit-rate Poisson process, which follows the diagonal within about the dotted
  band \eqn{\pm 2\sqrt{x}}{+- 2 sqrt(x)}.
}
\value{
  \code{residuals}: a named list of numeric vectors (one per component, named
  by component) with attribute \code{"censored"}; with \code{type = "pooled"}
  one numeric vector with attributes \code{"component"} (the component of each
  residual) and \code{"censored"}.

  \code{gof}: a data frame of class \code{"hawkes_gof"} with the columns
  described above.

  \code{plot}, invisibly: for \code{"qq"} the Kolmogorov-Smirnov p-values of the
  components drawn; for \code{"intensity"} a list of an even grid of
  \code{points} times over the view (on the clock of the data) and
  the \code{intensity} matrix there (one column per component); for
  \code{"compensator"} a list of data frames of the points drawn.
}
\seealso{\code{\link{hawkes_fit}}, \code{\link{branching}},
  \code{\link{predict.hawkes_fit}}}
\examples{
data(tremors)
start <- hawkes(mu = c(0.2, 0.2), alpha = matrix(0.2, 2, 2), beta = 1)
fit <- hawkes_fit(start, tremors)
gof(fit)
r <- residuals(fit)
lengths(r)
plot(fit)
plot(fit, which = "intensity", components = 1)
plot(fit, which = "compensator")
}
