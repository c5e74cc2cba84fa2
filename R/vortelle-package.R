# vortelle: multivariate Hawkes processes with exponential kernels.

#' vortelle: multivariate Hawkes processes with exponential kernels
#'
#' Specify, simulate, fit, check and forecast multivariate Hawkes processes
#' whose kernels are sums of exponentials, with marks.  Log-likelihoods come
#' with their exact score, so fits are fast and standard errors reliable; paths
#' are simulated exactly (or by thinning when a component's kernels decay at
#' different rates).
#'
#' \subsection{The model}{ A Hawkes process with \eqn{K} components is a set of
#' event streams in continuous time, each event carrying a component (its type)
#' and a mark.  Every event raises the chance of further events for a while:
#' the conditional intensity of component \eqn{i}, the rate of its events at
#' time \eqn{t} given everything before \eqn{t}, is \deqn{\lambda_i(t) = \mu_i
#' + \sum_{c=1}^{C} \sum_{t_k < t,\ c \in M(h_k)} \left(\alpha_{ic} +
#' \eta_{ic}(m_k - 1)\right) e^{-\beta_{ic}(t - t_k)}}{lambda_i(t) = mu_i + sum
#' over c = 1..C and over events t_k < t whose component h_k triggers column c
#' of (alpha[i, c] + eta[i, c] (m_k - 1)) exp(-beta[i, c] (t - t_k))} where the
#' \eqn{k}-th event happens at time \eqn{t_k} in component \eqn{h_k} with mark
#' \eqn{m_k}.  The terms are: \itemize{ \item \eqn{\mu_i}{mu_i}, the baseline:
#' the rate of events of component \eqn{i} that nothing triggered (events per
#' unit of time); \item the kernel columns \eqn{c = 1, \dots, C}{c = 1, ...,
#' C}: every component has \eqn{C} exponential kernels, its kernel cells
#' \eqn{(i, c)}; a cell holds an excitation that jumps at events and decays at
#' rate \eqn{\beta_{ic}}{beta[i, c]} (per unit of time) in between; \item the
#' kernel mapping \eqn{M(h)}: the set of columns that an event of component
#' \eqn{h} triggers.  With \eqn{C = K} and \eqn{M(h) = \{h\}}{M(h) = {h}} (the
#' default), \eqn{\alpha_{ih}}{alpha[i, h]} is the jump that an event of
#' \eqn{h} gives to the intensity of \eqn{i}: the usual multivariate Hawkes
#' process.  Several columns per event give kernels that are sums of
#' exponentials (fast and slow decay), and columns shared by several components
#' give them a common kernel; \item \eqn{\alpha_{ic}}{alpha[i, c]}, the jump of
#' cell \eqn{(i, c)} at an event with mark 1, and \eqn{\eta_{ic}}{eta[i, c]},
#' the mark effect: an event with mark \eqn{m} jumps by \eqn{\alpha_{ic} +
#' \eta_{ic}(m - 1)}{alpha[i, c] + eta[i, c] (m - 1)}, so marks (a magnitude
#' above a threshold, a trade size) make some events more productive than
#' others; \item signed kernels: jumps may be negative (inhibition), as long as
#' the intensity stays nonnegative; the simulators check that the excitation of
#' every component stays nonnegative and decreasing between events.  } The
#' excitation state, the values of all \eqn{K \times C}{K x C} cells, is all
#' the past that matters for the future: the likelihood, the diagnostics and
#' the forecasts run on it.  An initial state gives the excitation at the start
#' of the observation window.  } \subsection{Where to start}{ \itemize{ \item
#' \code{\link{hawkes}} writes down a model (also one with power-law,
#' Omori-Utsu, kernels), \code{\link{hsim}} simulates it,
#' \code{\link{hawkes_loglik}} evaluates its log-likelihood on data (times and
#' types, a data frame, a simulated path, or a list of sequences).  \item
#' \code{\link{hawkes_fit}} fits it by maximum likelihood, with fixed
#' parameters, bounds, or your own parameterisation through a map \eqn{\theta
#' \to}{theta ->} model.  \item After a fit: \code{\link{gof}},
#' \code{\link[=diagnostics]{residuals}} and \code{\link[=diagnostics]{plot}}
#' check it per component; \code{\link{branching}} gives the mean offspring
#' matrix and stationarity; \code{\link{confint.hawkes_fit}} gives Wald or
#' profile intervals; \code{\link{predict.hawkes_fit}} and
#' \code{\link{simulate.hawkes_fit}} forecast past the end of the data;
#' \code{\link{decluster}} tells background events from triggered ones.  \item
#' The vignette, \code{vignette("vortelle")}, works a real earthquake catalogue
#' from data to forecast; \code{\link{tremors}} is a small simulated catalogue
#' for trying things out.  } } \subsection{Numerical precision}{ The likelihood
#' sums its terms in extended precision (where R has it) in a fixed order.  On
#' x86-64 processors with AVX2, the exponentials and logarithms of the
#' likelihood come from the C library's vector maths functions, which agree
#' with the scalar ones to within 4 units in the last place; elsewhere the
#' scalar functions are used.  Setting the environment variable
#' \env{VORTELLE_SCALAR_MATH=1} before the package first evaluates a likelihood
#' forces the scalar functions; it is meant for testing.  Simulations always
#' use the scalar functions, so a simulated path does not depend on the
#' processor's vector unit.  } \subsection{Large networks}{ A plain
#' log-likelihood or score evaluation updates every excitation term
#' \eqn{S_{ic}}{S[i,c]} at every event, \eqn{K C}{K C} terms per event.  For
#' models with many components and columns, where an event reads the \eqn{C}
#' terms of its own component and jumps only the \eqn{K} terms of its mapped
#' columns, the likelihood instead brings each term up to date only when an
#' event reads or jumps it, by the exact decay \eqn{S(t) = S(s) e^{-\beta (t -
#' s)}}{S(t) = S(s) exp(-beta (t - s))} and the closed-form integral over
#' \eqn{(s, t]}; the work per event is then of order \eqn{K + C}.  Both ways
#' give the same value up to rounding (about 1e-12 relative); the size of the
#' model decides which runs.  Setting the environment variable
#' \env{VORTELLE_LOGLIK_PASS} to \code{"full"} or \code{"lazy"} forces one of
#' them at the next evaluation; it is meant for testing.  Histories, residuals,
#' impact functions and gradients through a parameter map always update every
#' term.  } \subsection{One long sequence on many workers}{ Spreading
#' sequences over a cluster (\code{cl =}) does not help with one long sequence
#' (an order book over a month, a century-long catalogue).  With
#' \code{chunks =}, \code{\link{hawkes_loglik}} and \code{\link{hawkes_fit}} cut
#' each sequence into chunks of consecutive events and evaluate them on the
#' workers at once.  Over a chunk of length \eqn{D} every term of the
#' excitation obeys \eqn{S_{end} = e^{-\beta D} S_{start} + L}{S_end = exp(-beta
#' D) S_start + L}, where \eqn{L} is what the chunk's own events add; this
#' process forms every chunk's exact start state and its derivatives from the
#' last events of the chunks before it, the workers evaluate each chunk's
#' value and score from its start state, and the chain rule through the start
#' states gives the exact score of the whole sequence (equal to the one-pass
#' value to about 1e-12 relative).  The chunks are sent to the workers once
#' per fit; each evaluation sends the parameters and the start states.  Which
#' back-end suits which job: a \pkg{parallel} cluster
#' (\code{parallel::makePSOCKcluster(2)}, or over several hosts
#' \code{parallel::makePSOCKcluster(c("node1", "node2"))}, each host with R and
#' this package installed and reachable by \command{ssh} without a password)
#' keeps the data of a fit on its workers between evaluations, which chunks
#' and many sequences need; a \pkg{future} plan serves work that carries its
#' own data each time: several starts, row-wise fits and profile intervals.
#' Chunks take constant and piecewise baselines and precomputed impacts, not
#' impact functions.  }
#'
#' @aliases vortelle
#' @seealso \code{\link{hawkes}}, \code{\link{hawkes_fit}}, \code{\link{gof}}
#' @keywords package
#' @examples
#'
#' data(tremors)
#' fit <- hawkes_fit(hawkes(mu = c(0.2, 0.2), alpha = matrix(0.2, 2, 2), beta = 1), tremors)
#' summary(fit)
#' gof(fit)
#' branching(fit)
#' predict(fit, horizon = 10, nsim = 100, seed = 1)
#'
#' @useDynLib vortelle, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats coef vcov logLik nobs residuals simulate predict confint update fitted quantile
"_PACKAGE"
