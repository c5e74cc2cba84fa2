\name{network_fits}
\alias{network_fits}
\alias{plot.hawkes_branching}
\title{Network models: row-wise fits, sparse excitation and pictures of who excites whom}
\description{
  With many components (neurons, accounts, assets) the question is often
  which components excite which: a \eqn{K \times K}{K x K} excitation matrix
  that is mostly zero.  \code{hawkes_fit(rowwise = TRUE)} fits the
  components one by one, in parallel if you like;
  \code{hawkes_fit(penalty = "l1")} estimates a sparse excitation matrix;
  \code{plot(branching(fit))} draws the result as a heatmap or a graph.
}
\usage{
\method{plot}{hawkes_branching}(x, type = c("heatmap", "graph"), threshold = 0,
     main = NULL, ...)
}
\arguments{
  \item{x}{a branching structure from \code{\link{branching}}.}
  \item{type}{\code{"heatmap"}: the matrix of mean offspring, rows the
    triggered components, columns the triggering ones, zero cells white;
    \code{"graph"}: the components on a circle with an arrow from
    \eqn{h} to \eqn{i} for each mean offspring \eqn{G_{ih}}{G[i, h]} whose
    size is above \code{threshold} (a ring for self-excitation), its width
    growing with \eqn{G_{ih}}{G[i, h]}.}
  \item{threshold}{the smallest mean offspring drawn as an edge.}
  \item{main}{the title.}
  \item{...}{further graphical arguments: for the heatmap, \code{col}
    (colours from the smallest to the largest value) and arguments of
    \code{\link{image}}; for the graph, arguments of \code{\link{plot}}.}
}
\details{
  \strong{Row-wise fits.}  Component \eqn{i} has intensity
  \deqn{\lambda_i(t) = \mu_i + \sum_c \sum_{t_k < t,\ c \in m(h_k)}
        (\alpha_{ic} + \eta_{ic}(x_k - 1)) e^{-\beta_{ic}(t - t_k)},}{%
        lambda_i(t) = mu_i + sum_c sum_{t_k < t, c in m(h_k)}
        (alpha_ic + eta_ic (x_k - 1)) exp(-beta_ic (t - t_k)),}
  where \eqn{t_k}, \eqn{h_k} and \eqn{x_k} are the time, component and mark
  of event \eqn{k} and \eqn{m(h)} the kernel columns that an event of
  \eqn{h} triggers.  The log-likelihood over a window \eqn{[0, T]} is the sum
  over components of
  \deqn{\ell_i = \sum_{k: h_k = i} \log \lambda_i(t_k) - \int_0^T \lambda_i(s)\,ds,}{%
        l_i = sum_{k: h_k = i} log lambda_i(t_k) - int_0^T lambda_i(s) ds,}
  and \eqn{\ell_i}{l_i} depends only on \eqn{\mu_i}{mu_i} and row \eqn{i} of
  \eqn{\alpha}{alpha}, \eqn{\beta}{beta} and \eqn{\eta}{eta}.  With
  \code{rowwise = TRUE} each \eqn{\ell_i}{l_i} is maximised on its own; the
  estimates are those of the joint fit (to the optimiser's tolerance), the
  covariance is block diagonal, and the rows run on the workers of
  \code{cl} (a \pkg{parallel} cluster), or, without \code{cl}, through
  the \pkg{future} plan you set (\code{future::plan(multisession)}, a PSOCK
  cluster over SSH, a batch scheduler through \pkg{future.batchtools}) when
  it has more than one worker and \pkg{future.apply} is installed, and in
  the session otherwise.

  With the decays held (\code{fixed = "beta"}), no marks and no initial
  excitation, a row is evaluated from the unit excitation of each kernel
  column just before each event of its component, formed once by one pass
  over the events per column and distinct decay in it: an evaluation then
  costs the events of that component times the number of columns.
  Otherwise each evaluation of a row is one of the whole likelihood (with
  the other rows held), so a row costs as much as the joint model.

  \strong{Sparse excitation.}  \code{penalty = "l1"} maximises
  \eqn{\ell_i - \lambda \sum_c |\alpha_{ic}|}{l_i - lambda sum_c |alpha_ic|} for
  every row, over the free amplitudes.  Bounded below by 0 (the default)
  the penalty is linear, the bounded optimiser applies as it is, and
  amplitudes that the penalty removes end exactly at 0.  Signed amplitudes
  (a negative lower bound, e.g. \code{lower = c(alpha = -2)}, for
  inhibition) are each written as \eqn{\alpha = \alpha^+ - \alpha^-}{alpha
  = a+ - a-} with both parts bounded below by 0 and the penalty
  \eqn{\lambda(\alpha^+ + \alpha^-)}{lambda (a+ + a-)}: the same optimum as
  \eqn{\lambda|\alpha|}{lambda |alpha|} (one part is 0 there), but
  smooth, so the same bounded optimiser applies.  The bounds of a penalised
  amplitude must include 0.
  A given \code{lambda} is used as it is; several values, or
  \code{lambda = NULL}, give a path: by default twenty values equally
  spaced on the log scale from \eqn{\lambda_{max}}{lambda_max}, the largest
  score of an amplitude when all are zero and each baseline is its
  component's rate, down to \eqn{\lambda_{max}/1000}{lambda_max / 1000}.
  Each row follows the path from the largest value down, each fit starting
  where the previous one ended.  At each value the amplitudes that are not
  zero are refitted without penalty (the relaxed fit), and the value with
  the smallest
  \deqn{\mathrm{BIC} = -2 \ell_{relaxed} + \log(n)\, d}{BIC = -2 l_relaxed + log(n) d}
  is chosen, \eqn{n} the number of events and \eqn{d} the number of free
  parameters that are neither a zero amplitude nor the decay or mark effect
  of one.  Amplitudes within a relative \eqn{10^{-9}}{1e-9} of 0 count as
  zero.

  The penalised estimates are shrunk towards 0, so the penalised fit has no
  standard errors.  With \code{refit = TRUE} the fit returned is the
  unpenalised one on the chosen support: the zero amplitudes, their decays
  and mark effects are held, and the standard errors are those of that
  model.
}
\value{
  \code{plot} returns \code{x} invisibly.  A penalised fit carries
  \code{penalty}, a list with \code{type} (\code{"l1"}), the chosen
  \code{lambda}, the \code{criterion} (\code{"BIC"} or \code{"given"}),
  \code{path} (a data frame of \code{lambda}, \code{relaxed_loglik},
  \code{df}, \code{BIC}, \code{nonzero} amplitudes and whether every row
  \code{converged}), \code{coefficients} (the penalised estimates, one
  column per \code{lambda}), \code{zero} (a logical matrix like
  \code{alpha}: the amplitudes that are zero) and \code{refit}.
  A row-wise fit has \code{rowwise = TRUE}.
}
\seealso{\code{\link{hawkes_fit}}, \code{\link{branching}}}
\examples{
# Three components: 1 excites itself and 3, 2 only itself, 3 nobody.
truth <- hawkes(mu = c(0.3, 0.2, 0.4), alpha = matrix(c(0.8, 0, 0.6, 0, 0.7, 0, 0, 0, 0), 3),
                beta = 2)
set.seed(12)
p <- hsim(truth, n = 2000)
fit <- hawkes_fit(truth, p, fixed = "beta", penalty = "l1", refit = TRUE)
fit$penalty$zero
fit$penalty$path
summary(fit)
plot(branching(fit))
plot(branching(fit), type = "graph", threshold = 0.05)

# The same fit with the components spread over two processes.
\donttest{
cl <- parallel::makePSOCKcluster(2)
parallel::clusterCall(cl, .libPaths, .libPaths())
hawkes_fit(truth, p, rowwise = TRUE, cl = cl)
parallel::stopCluster(cl)
}
}
