\name{hawkes}
\alias{hawkes}
\alias{print.hawkes_model}
\alias{coef.hawkes_model}
\alias{vcov.hawkes_model}
\title{Specify a multivariate Hawkes model with exponential kernels}
\description{
  Builds a model of \eqn{K} components whose intensities are a baseline plus
  excitation cells that jump at events and decay exponentially.  Each
  component has \eqn{C} kernel columns; the kernel of a component is the sum of
  its columns, so sums of exponentials are written as several columns.
}
\usage{
hawkes(mu, alpha, beta, eta = NULL, initial_state = NULL, kernel_mapping = NULL,
       components = NULL, baseline = NULL)

\method{print}{hawkes_model}(x, digits = getOption("digits") - 3L, ...)
\method{coef}{hawkes_model}(object, ...)
\method{vcov}{hawkes_model}(object, ...)
}
\arguments{
  \item{mu}{baselines, one per component (finite, nonnegative).}
  \item{alpha}{jumps, a \eqn{K \times C}{K x C} matrix: an event that triggers
    kernel column \eqn{c} adds \code{alpha[i, c]} to cell \eqn{(i, c)} of every
    component \eqn{i}.  Finite, of any sign.}
  \item{beta}{decay rates, a \eqn{K \times C}{K x C} matrix (positive) or one
    number for every cell.}
  \item{eta}{optional mark effects, \eqn{K \times C}{K x C}: an event with mark
    \eqn{m} adds \eqn{(m - 1)} \code{eta[i, c]} to each cell it triggers.}
  \item{initial_state}{the excitation of every cell at time 0, a
    \eqn{K \times C}{K x C} matrix; zeros by default.}
  \item{kernel_mapping}{a list of \eqn{K} integer vectors: element \eqn{h}
    lists the kernel columns (1-based) that an event of component \eqn{h}
    triggers.  When \eqn{C = K} the default is \code{as.list(1:K)}, the usual
    multivariate Hawkes process in which \code{alpha[i, h]} is the jump that an
    event of \eqn{h} gives to \eqn{i}.}
  \item{components}{optional names of the \eqn{K} components (distinct,
    nonempty), such as \code{c("quake", "aftershock")}; by default
    \code{"1"}, ..., \code{"K"}.}
  \item{baseline}{\code{NULL} for constant baselines, or a piecewise-constant
    baseline from \code{\link{piecewise}}: \code{mu} is then a matrix with one
    row per component and one column per bin (for one component, a vector
    with one value per bin).}
  \item{x, object}{a model.}
  \item{digits}{significant digits to print.}
  \item{...}{passed on to \code{print}.}
}
\details{
  The intensity of component \eqn{i} is
  \eqn{\lambda_i(t) = \mu_i + \sum_c S_{ic}(t)}{lambda_i(t) = mu_i + sum_c S[i, c](t)},
  where each cell \eqn{S_{ic}}{S[i, c]} decays at rate \code{beta[i, c]}
  between events.  With one component, \code{alpha}, \code{beta} and
  \code{eta} may be given as plain vectors (one entry per kernel column).

  \emph{Component names} label the parameters (\code{mu[quake]},
  \code{alpha[quake,aftershock]}: the jump that an aftershock gives to the
  intensity of quakes; kernel columns that are not the components keep their
  numbers, \code{alpha[quake,2]}), the columns of intensity histories
  (\code{lambda[quake]}), the printed model and the paths and plots of
  \code{\link{hsim}}.  Event types given as a factor or character vector are
  matched to them by name.  A model with the default names takes the names
  from the levels of factor types when it is fitted
  (\code{\link{hawkes_fit}}).

  \code{print} shows the parameters and, when every jump is nonnegative, the
  branching ratio: the spectral radius of the matrix
  \eqn{G_{ih} = \sum_{c} \alpha_{ic} / \beta_{ic}}{G[i, h] = sum of alpha[i, c] / beta[i, c]}
  over the columns \eqn{c} triggered by \eqn{h}, the expected number of direct
  offspring of an event.  The process is stationary when the ratio is below 1.

  \code{coef} gives the parameters in one named vector, named as in a fit
  (\code{mu[i]}, \code{alpha[i,c]}, \code{beta[i,c]}, \code{eta[i,c]}).  A
  model on its own has no sampling variance: \code{vcov} is an error that
  points to \code{\link{hawkes_fit}}.  A parameter value that \code{hawkes()}
  rejects (a negative baseline, a decay that is not positive, a value that is
  not finite) is signalled as a \code{"vortelle_domain_error"}
  (\link{vortelle-conditions}).
}
\value{An object of class \code{"hawkes_model"}: a list with elements
  \code{mu}, \code{alpha}, \code{beta}, \code{eta}, \code{initial_state},
  \code{kernel_mapping}, \code{K}, \code{C} and \code{components}.}
\seealso{\code{\link{hsim}}, \code{\link{hawkes_loglik}}, \code{\link{hawkes_fit}}}
\examples{
# Bivariate: component 2 excites component 1 more than the reverse.
m <- hawkes(mu = c(0.5, 0.2), alpha = matrix(c(0.3, 0.1, 0.4, 0.2), 2), beta = 1.5)
m
coef(m)

# Named components.
hawkes(mu = c(0.5, 0.2), alpha = matrix(c(0.3, 0.1, 0.4, 0.2), 2), beta = 1.5,
       components = c("quake", "aftershock"))

# One component whose kernel is a sum of two exponentials.
hawkes(mu = 1, alpha = c(0.3, 0.2), beta = c(1, 10), kernel_mapping = list(1:2))
}
