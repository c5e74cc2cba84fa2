# Maximum-likelihood fitting with the analytic score.
#
# A fit maximises over the free parameters within bounds (R/maximise.R):
# L-BFGS-B on the exact score, then Newton steps with the score's
# finite-difference Hessian, whose expected gain says whether the optimum is
# reached.  The standard errors come from the observed information at the
# estimate.  A fit that cannot show it converged says
# so (a warning, and the first line of print()); an evaluation that fails for
# any reason other than a point outside the model's domain stops the fit.

#' Fit a Hawkes model by maximum likelihood
#'
#' Maximises the log-likelihood with its exact score, optionally with some
#' parameters held fixed, from start values you give or from start values taken
#' from the data, checks that the optimum is reached, and computes standard
#' errors from the observed information.
#'
#' Parameters are named \code{mu[i]}, \code{alpha[i,c]}, \code{beta[i,c]} and
#' \code{eta[i,c]}, with the components' names for \eqn{i} (and for \eqn{c}
#' when the kernel columns are the components): those of the model, or, for a
#' model with the default names, the levels of factor event types
#' (\code{alpha[quake,aftershock]}); the initial state is held fixed.  A single
#' parameter's bound wins over its block's, in whatever order they are given.
#'
#' The search runs \code{\link{optim}} (\code{"L-BFGS-B"}, within the bounds)
#' on the exact score in short rounds, each followed by Newton steps with the
#' Hessian of the log-likelihood, formed by finite differences of the score
#' (one-sided at a bound, so no step leaves the bounds).  The fit has converged
#' when a further Newton step would gain less than \eqn{10^{-4}}{1e-4} in
#' log-likelihood and the score vanishes along the directions the data do not
#' identify.  The step is judged within the bounds: a parameter on a bound
#' whose score points outward, or which the step would carry across its bound,
#' is held there and the others are stepped given that.  Otherwise the search
#' is taken up again, and a fit that still fails is returned with
#' \code{convergence = 1}, a warning naming its largest score component, and a
#' first line in \code{print} and \code{summary} that says so.  Points outside
#' the model's domain (parameters that \code{hawkes()} or the likelihood
#' rejects, signalled as a \code{"vortelle_domain_error"}, see
#' \link{vortelle-conditions}) make the search step back; any other error
#' during an evaluation (an error in your parameter map, also one raised while
#' \code{hawkes()} evaluates the arguments your map gives it, or a cluster
#' worker that died) stops the fit with that error.
#'
#' Standard errors are the square roots of the diagonal of the inverse observed
#' information at the estimate, \eqn{I(\hat\theta) = -\partial^2 \ell /
#' \partial\theta\,\partial\theta^\top}{I = minus the Hessian of the
#' log-likelihood l}, formed by central differences of the exact score in steps
#' of \eqn{10^{-4}}{1e-4} times each parameter's own size (three-point
#' one-sided differences next to a bound) and symmetrised.  So they do not
#' depend on the unit of time: a fit of the same events in other units gives
#' the same standard errors in those units.  The search ends on a Newton step
#' with this information, which then gives the standard errors unless the
#' estimate moved by more than \eqn{10^{-6}}{1e-6} of a parameter's size (it is
#' then formed anew); further Newton steps with it carry a converged estimate
#' the rest of the way to the optimum.  Parameters on a bound are treated as known and get
#' \code{NA}, as do parameters along which the information is singular (the
#' decay of a jump estimated at 0, the kernels of a component without events,
#' parameters the data cannot tell apart); the others come from the information
#' of the remaining block, and a warning names those left out.  A fit without
#' events is an error.  With tied event times the likelihood is unbounded (a
#' jump and its decay can grow together without limit); a start that ran off
#' that way (its fastest decay beyond \eqn{10^4}{1e4} over the mean time
#' between events) is never called converged, and the fit ends with a warning
#' saying so.
#'
#' \code{update(object, ...)} fits again from the inputs the fit kept (its
#' data, start model or map, bounds and controls) with the named arguments in
#' \code{...} changed, for example \code{update(fit, fixed = "beta")}; a
#' start \code{model} given there replaces \code{K}.  A fit keeps no
#' cluster (a saved fit would hold a dead connection): \code{update} runs in
#' the session unless \code{cl} is given again.  Profile
#' intervals (\code{\link{confint.hawkes_fit}}) are made this way.
#' \code{fitted(object)} is the fitted intensity of each event's own component
#' just before the event, \eqn{\lambda_{k_j}(t_j-)}{lambda_k(t_j-)}: a vector
#' for a fit of one sequence, a list with one vector per sequence otherwise.
#' \code{summary} prints p-values of the Wald statistics \eqn{z = \hat\theta /
#' \mathrm{se}}{z = estimate / se} (against 0, which for a parameter with a
#' bound at 0 is a test on that bound); those below the machine precision read
#' \code{< 2.2e-16}.  With more than \code{getOption("vortelle.print_components")}
#' components (default 10), \code{print} shows each parameter matrix by its size,
#' its nonzero entries and the largest of them, and \code{summary} the 20
#' coefficients of largest \eqn{|z|}{|z|}; \code{coef} has them all.
#'
#' Start values from the data (with \code{K}): with per-component event rates
#' \eqn{r_i} (events over the total window length), a branching ratio of 1/2
#' shared in proportion to the rates, \eqn{\mu = r/2}{mu = r/2} (so that
#' \eqn{r} is the stationary rate), and all decays the inverse of the median
#' time between consecutive events.
#'
#' With a parameter map the gradient with respect to \code{theta} comes from
#' \code{\link{hawkes_gradient}} (state sensitivities, with the Jacobians of
#' the map by central differences), and the standard errors from differences of
#' that gradient.  Difference quotients of the map stay within the bounds of
#' \code{theta}.
#'
#' \code{\link[=diagnostics]{residuals}}, \code{\link{gof}} and
#' \code{\link[=diagnostics]{plot}} check a fit; \code{\link{branching}},
#' \code{\link{confint.hawkes_fit}}, \code{\link{predict.hawkes_fit}} and
#' \code{\link{simulate.hawkes_fit}} take it further.
#'
#' @aliases hawkes_fit print.hawkes_fit coef.hawkes_fit vcov.hawkes_fit
#' logLik.hawkes_fit nobs.hawkes_fit summary.hawkes_fit
#' print.summary.hawkes_fit update.hawkes_fit fitted.hawkes_fit
#' @param model a model from \code{\link{hawkes}} holding the start values and
#' the structure (kernel mapping, initial state, whether marks enter through
#' \code{eta}); or a parameter map, a function of a named vector \code{theta}
#' returning such a model (or a list of the arguments of \code{hawkes()}),
#' whose parameters are then fitted.  Leave it out and give \code{K} to fit
#' with start values from the data.
#' @param data,type,mark the events, as for \code{\link{hawkes_loglik}}; a list
#' of sequences is fitted as one likelihood.
#' @param fixed names of parameters held at their values in \code{model}: whole
#' blocks (\code{"beta"}) or single parameters (\code{"alpha[2,1]"}); with a
#' parameter map, names of \code{theta}.
#' @param theta with a parameter map: the named start values of its parameters;
#' for a power-law fit, optional start values named as \code{coef} names them.
#' @param lower,upper named bounds overriding the defaults by parameter or
#' block; by default baselines and decays are kept positive, jumps nonnegative
#' and mark effects free (decays stay above \eqn{\sqrt{\epsilon}/T}{sqrt(eps) /
#' T}, with \eqn{T} the longest window and \eqn{\epsilon}{eps} the machine
#' precision, a bound that scales with the unit of time).  With a parameter map
#' there are no default bounds, and unnamed bounds (one value or one per
#' parameter) are accepted.
#' @param chunks how many chunks of consecutive events each sequence is cut
#' into, to spread one long sequence over the workers of \code{cl}, as in
#' \code{\link{hawkes_loglik}}: the same estimate as one pass, up to rounding.
#' Joint fits of a model, \code{K} or a parameter map, with constant or
#' piecewise baselines; not row-wise, penalised or power-law fits.
#' @param cl optional cluster from the \pkg{parallel} package over which the
#' sequences are spread; the data, and a parameter map, are sent to the workers
#' once per fit and each evaluation sends only the parameters.  The package is
#' attached on the workers, so a map sees its functions (\code{hawkes});
#' anything else it uses from the global environment must be exported to the
#' workers (\code{\link[parallel]{clusterExport}}) and other packages it calls
#' loaded there.  A cluster whose call was interrupted, or that lost a
#' worker, must be stopped and made anew, which the error says (no result of
#' an earlier call is ever read as a later call's).  Errors and warnings raised on a worker reach you as the same
#' conditions, with the position of the sequence in the data as \code{e$sequence}
#' (\link{vortelle-conditions}).
#' @param control controls for \code{\link{optim}} (method \code{"L-BFGS-B"})
#' for each round of the search, such as \code{maxit} (default 30),
#' \code{factr} (default \code{1e11}, \code{1e7} after the first round),
#' \code{pgtol} or \code{trace}.  The fit sets the sign and the scale of the
#' problem itself (\code{parscale} is the magnitudes of the start values):
#' \code{fnscale}, \code{parscale} and \code{ndeps} are refused with an error.
#' @param start,end the observation window of each sequence, as for
#' \code{\link{hawkes_loglik}}: by default from 0 to a path's horizon or the
#' last event.
#' @param K the number of components, for a fit without a start model:
#' \code{hawkes_fit(data, K = 2)}.  The model has one exponential kernel per
#' pair of components: \eqn{\alpha}{alpha} and \eqn{\beta}{beta} are \eqn{K
#' \times K}{K x K}, an event of component \eqn{h} exciting component \eqn{i}
#' by \eqn{\alpha_{ih} e^{-\beta_{ih} u}}{alpha_ih exp(-beta_ih u)} after a
#' time \eqn{u}; there are no mark effects.
#' @param starts the number of start points: the first is the given (or
#' data-driven) start, the others random perturbations of it (drawn from a
#' fixed seed; your random-number stream is left alone).  The best fit is kept
#' and all are reported in \code{starts}.  The fit reports its progress (each
#' likelihood evaluation, and each start when there are several) through
#' \pkg{progressr} when that package is installed and progress is enabled (in
#' an interactive session, for example with
#' \code{progressr::handlers(global = TRUE)}); scripts stay silent.
#' @param time_unit the unit of the times, as in \code{\link{hawkes_loglik}};
#' kept with the fit and printed.
#' @param baseline a piecewise-constant baseline from \code{\link{piecewise}}:
#' each component's baseline is fitted bin by bin, with parameters named
#' \code{mu[component,bin]}; a start \code{model} with one baseline per
#' component starts every bin from it, scaled by the bin's event rate.  See
#' \code{\link{baseline_profile}} for the fitted profile.
#' @param rowwise fit each component's parameters (its baseline and its row of
#' \code{alpha}, \code{beta}, \code{eta}) as a problem of its own, on \code{cl}
#' or a \pkg{future} plan when given; see \code{\link{network_fits}}.
#' @param penalty,lambda,refit \code{penalty = "l1"} adds the penalty
#' \eqn{\lambda \sum |\alpha| / \beta}{lambda sum(|alpha| / beta)} on the mean
#' offspring of the free amplitudes (a row-wise fit); \code{lambda} is its weight, several weights for a path, or
#' \code{NULL} for a path chosen by BIC; \code{refit = TRUE} refits the
#' amplitudes that are not zero without penalty.  See
#' \code{\link{network_fits}}.  In \code{coef}, \code{lambda} is a penalty
#' at which a penalised fit's estimates are wanted; on any other fit it is an
#' error of class \code{"vortelle_not_penalised"}.
#' @param kernel \code{"powerlaw"} to fit power-law (Omori-Utsu) kernels
#' (see \code{\link{hawkes}}) from a start \code{model} with power-law
#' kernels, from an exponential one (the same mean offspring, \eqn{\theta =
#' 1}{theta = 1} and \eqn{c}{c} the mean inverse decay of each source), or
#' from \code{K}; a power-law start model implies it.  Give \code{theta} and
#' \code{c} one value in the start model to share them across sources.
#' Unless the start model sets \code{terms}, the grid of decays is fixed at
#' the start to reach ten times the longest window over the smallest start
#' \eqn{c}{c}; the fit's \code{kernel_error} is the largest relative error of
#' the fitted kernels over the window.  Bounds: \eqn{\mu, n \ge 0}{mu, n >=
#' 0}, \eqn{0.01 \le \theta \le 6}{0.01 <= theta <= 6} (beyond 6 the kernel
#' is nearly exponential and the grid loses its accuracy) and \eqn{c}{c} above
#' \eqn{10^{-9}}{1e-9} times the longest window.  The gradient is the routine's analytic
#' score in the exponential columns times the Jacobian of the columns in
#' \eqn{(n, \theta, c)}{(n, theta, c)}, the standard errors come from its
#' differences.
#' @param x,object a fit.
#' @param digits significant digits to print.
#' @param ... further arguments, passed on to the print methods; for
#' \code{update}, named arguments of \code{hawkes_fit} to change.
#' @return An object of class \code{"hawkes_fit"}, and first of the class of
#' its kind: \code{"hawkes_fit_joint"}, \code{"hawkes_fit_map"} (a parameter
#' map or a power-law fit), \code{"hawkes_fit_rowwise"} or
#' \code{"hawkes_fit_penalised"} (before \code{"hawkes_fit_rowwise"}; see
#' \code{\link{network_fits}}).  It is a list with the fitted
#' \code{model}, all \code{coefficients} (fixed ones included), the logical
#' \code{free}, \code{vcov} of the free parameters, \code{loglik}, \code{score}
#' (of the free parameters at the estimate), \code{largest_score} (its largest
#' component, leaving out parameters that the score holds at a bound),
#' \code{nobs} (events), the converted \code{sequences} (with their windows
#' \code{start} and \code{end}), \code{convergence} (0 when converged, 1
#' otherwise), \code{message} (the optimiser's), \code{reason} (why the fit
#' did not converge, \code{NULL} when it did), \code{evaluations} (likelihood evaluations), \code{starts} (with
#' \code{starts > 1}: a data frame with the log-likelihood each start reached,
#' its \code{gap} below the best, the largest relative \code{distance} of its
#' estimates from the best and whether it converged), \code{on_bound} (for each
#' free parameter, whether the estimate is on a bound), the \code{bounds}
#' (\code{lower} and \code{upper} of every coefficient), the \code{inputs} that
#' \code{update} refits from and the \code{call}.  \code{logLik} carries
#' \code{df} and \code{nobs}, so \code{AIC} and \code{BIC} work.
#' @seealso \code{\link{hawkes_loglik}}, \code{\link{hawkes}},
#' \code{\link{hawkes_gradient}}, \code{\link{network_fits}},
#' \code{\link{gof}}, \code{\link{branching}}
#' @examples
#'
#' truth <- hawkes(mu = c(0.5, 0.2), alpha = matrix(c(0.3, 0.1, 0.4, 0.2), 2), beta = 1.5)
#' set.seed(1)
#' p <- hsim(truth, n = 1000)
#' fit <- hawkes_fit(truth, p, fixed = "beta")
#' summary(fit)
#' head(fitted(fit))
#'
#' # The same fit with the decays free.
#' update(fit, fixed = NULL)
#'
#' # Only the structure: two components, start values from the data, three starts.
#' hawkes_fit(p, K = 2, starts = 3)
#'
#' # A window that goes on after the last event.
#' hawkes_fit(truth, p, fixed = "beta", end = max(p$time) + 10)
#' AIC(fit)
#' plot(fit)
#'
#' # Your own parameterisation: a symmetric model with a common decay on the log scale.
#' sym <- function(theta) {
#'   hawkes(mu = rep(theta[["mu"]], 2),
#'          alpha = matrix(c(theta[["self"]], theta[["cross"]], theta[["cross"]], theta[["self"]]), 2),
#'          beta = exp(theta[["log_beta"]]))
#' }
#' hawkes_fit(sym, p, theta = c(mu = 0.3, self = 0.3, cross = 0.2, log_beta = 0),
#'            lower = c(mu = 1e-6, self = 0, cross = 0))
#'
#' @export
hawkes_fit <- function(model, data, type = NULL, mark = NULL, fixed = NULL, theta = NULL,
                       lower = NULL, upper = NULL, cl = NULL, control = list(), start = NULL,
                       end = NULL, K = NULL, starts = 1L, time_unit = NULL, baseline = NULL,
                       rowwise = FALSE, penalty = NULL, lambda = NULL, refit = FALSE,
                       kernel = NULL, chunks = NULL) {
  call <- match.call()
  if (is.null(K) && missing(model))
    arg_error("give a start 'model', a parameter map or the number of components 'K'")
  # hawkes_fit(events, K = 2): the events came in as the first argument.
  if (!is.null(K) && missing(data)) names(call)[names(call) == "model"] <- "data"
  inputs <- list(model = if (!missing(model)) model, data = if (!missing(data)) data,
                 type = type, mark = mark, fixed = fixed, theta = theta, lower = lower,
                 upper = upper, cl = cl, control = control, start = start, end = end, K = K,
                 starts = starts, time_unit = time_unit, baseline = baseline, rowwise = rowwise,
                 penalty = penalty, lambda = lambda, refit = refit, kernel = kernel,
                 chunks = chunks)
  fit_from(place_data(inputs, missing(model), missing(data)), call)
}

# With `K` and no start model the events may come first, by position:
# hawkes_fit(events, K = 2) or hawkes_fit(times, types, K = 2).
place_data <- function(inputs, model_missing, data_missing) {
  if (is.null(inputs$K)) return(inputs)
  if (data_missing) {
    inputs$data <- inputs$model
    inputs$model <- NULL
  } else if (!model_missing && is_event_times(inputs$model) && is.null(inputs$type)) {
    inputs$type <- inputs$data
    inputs$data <- inputs$model
    inputs$model <- NULL
  } else if (!is.null(inputs$model)) {
    arg_error("give either a start 'model' or the number of components 'K', not both")
  }
  inputs$K <- check_count(inputs$K, "K")
  inputs
}

# The fit of the checked `inputs` (the arguments of hawkes_fit()) by the
# constructor of its kind; `with_vcov = FALSE` skips the standard errors.
fit_from <- function(inputs, call, with_vcov = TRUE) {
  check_control(inputs$control)
  inputs$starts <- check_count(inputs$starts, "starts")
  if (!is.null(inputs$cl)) cluster_ready(inputs$cl)
  check_penalty_arguments(inputs$penalty, inputs$lambda, inputs$refit, inputs$rowwise)
  check_chunks(inputs$chunks)
  kind <- fit_kind(inputs)
  make <- switch(kind, powerlaw = fit_powerlaw, profile = fit_profile, map = fit_theta,
                 rowwise = fit_rowwise, penalised = fit_penalised, joint = fit_joint)
  # The kinds that fit the parameters of a model given directly start from
  # the same setup.
  setup <- if (kind %in% c("joint", "rowwise", "penalised")) model_setup(inputs)
  fit <- if (is.null(setup)) make(inputs, call, with_vcov) else make(inputs, call, with_vcov, setup)
  # A fit keeps what update() refits from (a kind may have settled some of
  # it), but not the cluster: a saved fit would hold a dead connection.
  if (is.null(fit$inputs)) fit$inputs <- inputs
  fit$inputs["cl"] <- list(NULL)
  fit
}

# Which kind of fit the inputs ask for: the first that applies of a
# power-law fit, one with piecewise baselines, of a parameter map, a
# penalised, a row-wise and a joint fit.
fit_kind <- function(x) {
  map <- is.function(x$model)
  kinds <- c(powerlaw = powerlaw_requested(x$kernel, x$model),
             profile = !is.null(x$baseline) | has_profile(x$model), map = map,
             penalised = !is.null(x$penalty), rowwise = x$rowwise, joint = TRUE)
  refuse_kinds(kinds, isTRUE(x$chunks > 1))
  names(kinds)[which(kinds)[1L]]
}

# The combinations of kinds that no fit serves.
refuse_kinds <- function(kinds, chunked) {
  network <- any(kinds[c("penalised", "rowwise")])
  refused <- c(chunked & (network | kinds[["powerlaw"]]),
               kinds[["powerlaw"]] & any(network, kinds[["profile"]], kinds[["map"]]),
               network & kinds[["map"]], network & kinds[["profile"]])
  why <- c(paste("'chunks' cuts the sequences of a joint fit; row-wise, penalised and power-law",
                 "fits take chunks = 1"),
           paste("a power-law fit needs constant baselines and a model or 'K', not a parameter",
                 "map, a row-wise or a penalised fit"),
           "row-wise and penalised fits need a model given directly, not a parameter map",
           "row-wise and penalised fits need constant baselines")
  if (any(refused)) abort(why[which(refused)[1L]], class = "vortelle_unsupported")
}

# What a fit of the model's own parameters starts from: the sequences, the
# start model, and the problem (fit_problem()) with the component each
# parameter belongs to as `owner`.
model_setup <- function(x) {
  if (is.null(x$K)) check_model(x$model)
  if (!is.null(x$theta))
    arg_error("'theta' is for a parameter map; the model holds the start values")
  sequences <- fit_sequences(x$data, x$model, x$K, x$type, x$mark, x$time_unit, x$start, x$end)
  model <- start_model(x$model, x$K, sequences)
  par <- model_parameters(model)
  problem <- fit_problem(par, x$fixed, parameter_bounds(par, x$lower, x$upper,
                                                        window_span(sequences)))
  problem$owner <- parameter_component(model)
  list(model = model, sequences = sequences, problem = problem)
}

# The joint fit: every free parameter of the model at once, the sequences
# (or their chunks) evaluated through a handle, on `cl` when given.
fit_joint <- function(x, call, with_vcov, setup) {
  sequences <- setup$sequences
  model <- setup$model
  k <- chunk_count(x$chunks, sequences, x$cl)
  handle <- if (k > 1L) chunk_handle(sequences, k, x$cl)
            else data_handle(sequences, x$cl, guarded(sequence_score))
  on.exit(handle$close(), add = TRUE)
  objective <- free_objective(handle, model, setup$problem$par, setup$problem$free,
                              model_total(model))
  solve_fit(setup$problem, objective, function(p) set_model_parameters(model, p), sequences, call,
            x$control, x$starts, kind = "joint", with_vcov = with_vcov)
}

# The data of a fit as sequences, for the start `model` or, without one, for
# `K` components; there must be events to fit.
fit_sequences <- function(data, model, K, type, mark, time_unit, start, end) {
  sequences <- as_sequences(data, if (is.null(K)) model else K, type, mark, time_unit, start, end)
  check_events(sequences)
  sequences
}

# The start model of a fit: the one given or, for `K` components, one from
# the data; its components named after the data's.
start_model <- function(model, K, sequences) {
  if (!is.null(K)) model <- data_start_model(sequences, K)
  name_components_from(model, sequences)
}

# What a fit searches: the start values `par` (named), which of them are
# free (all but those `fixed` names) and their bounds, list(lower, upper),
# given as a promise that is read only once some parameter is free.
fit_problem <- function(par, fixed, bounds) {
  free <- !select_parameters(fixed, names(par), "fixed")
  if (!any(free)) arg_error("every parameter is fixed; nothing to fit")
  list(par = par, free = free, bounds = bounds)
}

# The fit of `problem`: `objective` (free_objective()) maximised over the
# free parameters from the start values, from `starts` start points.
# `model_at` maps the full parameter vector to the model; `owner` gives the
# component each parameter belongs to, where the objective splits by
# component (by default the problem's), and `diagonal` the parameters whose
# score depends on no other parameter; `ties` checks a fit that ran off for
# tied event times.  The fit is of class `kind`; `...` adds elements to it.
solve_fit <- function(problem, objective, model_at, sequences, call, control, starts,
                      owner = problem$owner, diagonal = NULL, ties = TRUE, kind = "joint",
                      with_vcov = TRUE, ...) {
  par <- problem$par
  free <- problem$free
  search <- search_problem(objective, par[free], problem$bounds$lower[free],
                           problem$bounds$upper[free], names(par)[free], control,
                           owner = owner[free], diagonal = diagonal[free],
                           ran_off = if (ties) tie_check(sequences, function(p) {
                             par[free] <- p
                             model_at(par)
                           }))
  run <- held_warnings(maximise_from(search, starts, with_vcov))
  par[free] <- run$value$par
  new_fit(run$value, model_at(par), par, free, sequences, call, search$count(), kind,
          warnings = run$warnings, ..., bounds = named_bounds(problem$bounds, names(par)))
}

# What maximise() searches: evaluate(p) -> list(loglik, score) of the free
# parameters (remembered for the last few points and counted by count()),
# the start brought within the bounds, the bounds and names; optionally the
# component each parameter belongs to (`owner`), the parameters whose score
# depends on no other (`diagonal`), an exact `hessian`, a check `ran_off`
# that a run went off where the likelihood is unbounded, and `to_par`, the
# map from the search's parameters to the free parameters (identity unless
# the search works in others).
search_problem <- function(evaluate, start, lower, upper, names, control, owner = NULL,
                           diagonal = NULL, hessian = NULL, ran_off = NULL, to_par = identity) {
  objective <- cached_objective(evaluate)
  list(evaluate = objective$evaluate, count = objective$count,
       start = pmin(pmax(start, lower), upper), lower = lower, upper = upper, names = names,
       control = control, owner = owner, diagonal = diagonal, hessian = hessian,
       ran_off = ran_off, to_par = to_par)
}

# The optimiser's controls a user may set: the fit sets the sign and the
# scale of the problem itself.
check_control <- function(control) {
  if (!is.list(control) || is.object(control) || length(control) &&
      (is.null(names(control)) || any(names(control) == "")))
    arg_error("'control' must be a named list of optim() controls")
  own <- intersect(names(control), c("fnscale", "parscale", "ndeps"))
  if (length(own))
    arg_error(sprintf("'control' must not set %s: the fit sets %s itself",
                      paste(sprintf("'%s'", own), collapse = ", "),
                      if (length(own) > 1L) "them" else "it"))
}

named_bounds <- function(bounds, names) {
  list(lower = stats::setNames(bounds$lower, names), upper = stats::setNames(bounds$upper, names))
}

# The longest observation window.
window_span <- function(sequences) {
  span <- max(vapply(sequences, function(s) s$end - s$start, 0))
  if (span > 0) span else 1
}

# Event times given where a start model was expected.
is_event_times <- function(x) {
  inherits(x, c("POSIXct", "POSIXlt", "difftime")) || is.numeric(x) && !is.object(x)
}

# The component whose intensity a model parameter enters: mu[i], alpha[i,c],
# beta[i,c] and eta[i,c] all belong to component i.
parameter_component <- function(model) {
  cells <- rep(seq_len(model$K), model$C)
  c(seq_len(model$K), cells, cells, if (!is.null(model$eta)) cells)
}

# Data that cannot be fitted: no events at all.
check_events <- function(sequences) {
  if (count_events(sequences) == 0L) abort("there are no events to fit",
                                           class = "vortelle_data_error")
}

# The value of `expr` with the warnings it raised held back.
held_warnings <- function(expr) {
  held <- list()
  value <- withCallingHandlers(expr, warning = function(w) {
    held[[length(held) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = held)
}

# The fit object: the best run `best` of maximise_from() (or one put
# together from the rows of a row-wise fit), of class `kind`, with the
# fitted `model` and `coefficients`; `warnings` held back during the search
# are given now, unless tied event times explain the failure.  `...` adds
# further elements.
new_fit <- function(best, model, coefficients, free, sequences, call, evaluations, kind,
                    warnings = list(), ...) {
  fit <- structure(list(model = model, coefficients = coefficients, free = free,
                        vcov = best$vcov, on_bound = best$on_bound, loglik = best$loglik,
                        score = best$score,
                        largest_score = best$largest_score,
                        nobs = count_events(sequences), sequences = sequences,
                        end_states = window_end_states(model, sequences),
                        convergence = best$convergence, message = best$message,
                        reason = best$reason, evaluations = evaluations, starts = best$starts,
                        call = call, ...),
                   class = c(paste0("hawkes_fit_", kind), "hawkes_fit"))
  if (!warn_ties(fit)) for (w in warnings) relay(w)
  fit
}

# Tied event times of one sequence; without ties (the usual case) one pass
# over the times that allocates nothing, instead of vectors the size of the data.
count_sequence_ties <- function(s) {
  if (s$events < 2L || !is.unsorted(s$time, strictly = TRUE)) return(0)
  sum(s$inter_arrival[-1L][-1L] == 0)
}

# With tied event times the likelihood grows without bound as a jump and its
# decay grow together.  tie_check() gives, for data with ties, a function
# of the free parameters that says whether a run went off that way (its
# fastest decay far beyond the mean gap between events), so that such a run
# is never called converged; NULL without ties.  `model_of` maps the free
# parameters to the model.
count_ties <- function(sequences) sum(vapply(sequences, count_sequence_ties, 0))

mean_gap <- function(sequences) {
  sum(vapply(sequences, function(s) s$end - s$start, 0)) / max(count_events(sequences), 1L)
}

tie_check <- function(sequences, model_of) {
  if (!count_ties(sequences)) return(NULL)
  gap <- mean_gap(sequences)
  function(p) {
    beta <- tryCatch(model_of(p)$beta, vortelle_domain_error = function(e) NULL)
    if (!is.null(beta) && max(beta) * gap > 1e4)
      "the likelihood is unbounded along tied event times" else NULL
  }
}

# A fit that ran off along tied times is flagged.
warn_ties <- function(fit) {
  ties <- count_ties(fit$sequences)
  if (!ties) return(FALSE)
  ran_off <- max(fit$model$beta) * mean_gap(fit$sequences) > 1e4 || fit$convergence != 0L
  if (ran_off)
    warn(sprintf(paste("the data have %d tied event time%s and the likelihood is unbounded",
                       "along them (a jump and its decay growing together); the estimates",
                       "ran off to decay %s"), ties, if (ties == 1) "" else "s",
                 format(signif(max(fit$model$beta), 3L))), class = "vortelle_ties")
  ran_off
}

# Which parameters a character vector names: full names (alpha[1,2]) or
# whole blocks (alpha).
select_parameters <- function(which, names, arg) {
  if (is.null(which)) return(rep(FALSE, length(names)))
  if (!is.character(which)) arg_error(sprintf("'%s' must name parameters", arg))
  block <- sub("\\[.*$", "", names)
  unknown <- setdiff(which, c(names, block))
  if (length(unknown))
    arg_error(sprintf("unknown parameter%s in '%s': %s", if (length(unknown) > 1L) "s" else "", arg,
                      paste(unknown, collapse = ", ")))
  names %in% which | block %in% which
}

# Named bounds override defaults: blocks first, then single parameters, so a
# single parameter's bound wins over its block's whatever the order given.
override_bounds <- function(bound, given, names, arg) {
  if (is.null(given)) return(bound)
  if (!is_plain_numbers(given) || is.null(names(given)) || any(names(given) == ""))
    arg_error(sprintf("'%s' must be a named numeric vector", arg))
  single <- names(given) %in% names
  for (nm in c(names(given)[!single], names(given)[single]))
    bound[select_parameters(nm, names, arg)] <- given[[nm]]
  bound
}

# Default bounds keep baselines nonnegative, decays positive and jumps
# nonnegative; `lower` and `upper` override them by parameter or block.
parameter_bounds <- function(par, lower, upper, span = 1) {
  block <- sub("\\[.*$", "", names(par))
  # Decays stay above a small fraction of the inverse window length: in the
  # unit of the data, so that a change of time unit only rescales the fit.
  default <- c(mu = 0, alpha = 0, beta = sqrt(.Machine$double.eps) / span, eta = -Inf)[block]
  given_bounds(par, default, lower, upper)
}

# Bounds `default` below and none above, overridden by `lower` and `upper`
# by parameter or block; with `unnamed`, also one bound for all parameters
# or one per parameter, and the start values `par` must lie within them.
given_bounds <- function(par, default, lower, upper, unnamed = FALSE) {
  lo <- filled_bounds(unname(default), lower, "lower", par, unnamed)
  hi <- filled_bounds(rep(Inf, length(par)), upper, "upper", par, unnamed)
  if (any(lo >= hi)) arg_error("each lower bound must be below its upper bound")
  if (unnamed && any(par < lo | par > hi))
    arg_error("the start values 'theta' must lie within the bounds")
  list(lower = lo, upper = hi)
}

# Bounds `out` with those `given` as argument `arg` put in (see given_bounds()).
filled_bounds <- function(out, given, arg, par, unnamed) {
  if (is.null(given) || !unnamed) return(override_bounds(out, given, names(par), arg))
  if (!is_plain_numbers(given)) arg_error(sprintf("'%s' must be a numeric vector", arg))
  if (!is.null(names(given))) return(override_bounds(out, given, names(par), arg))
  if (length(given) != 1L && length(given) != length(par))
    arg_error(sprintf("unnamed '%s' must have one value or one per parameter", arg))
  out[] <- given
  out
}

# The objective of a fit, evaluate(p) -> list(loglik, score) in its free
# parameters `free` of `par`: every sequence evaluated through `handle` at
# the full parameter vector, and total(results) -> list(loglik, score of all
# parameters) over the sequences.  `model` is the model whose parameters the
# vector sets, or a function of the vector giving the arguments of
# handle$run() (NULL where the vector gives no model).  Outside the model's
# domain the log-likelihood is -Inf.
free_objective <- function(handle, model, par, free, total) {
  arguments <- if (is.function(model)) model
               else function(full) list(model = set_model_parameters(model, full))
  function(p) {
    full <- par
    full[free] <- p
    args <- arguments(full)
    results <- if (!is.null(args)) do.call(handle$run, args)
    if (is.null(args) || any_domain_failure(results))
      return(list(loglik = -Inf, score = rep(NaN, length(p))))
    out <- total(results)
    list(loglik = out$loglik, score = out$score[free])
  }
}

# The totals of the routine's results for a model with constant baselines.
model_total <- function(model) {
  force(model)
  function(results) list(loglik = sum_loglik(results), score = sum_score(results, model))
}

sum_loglik <- function(results) {
  total <- 0
  for (r in results) total <- total + r$loglikelihood
  total
}

sum_score <- function(results, model) {
  total <- 0
  for (r in results) {
    s <- r$score
    total <- total + c(s$mu, s$alpha, s$beta, if (!is.null(model$eta)) s$eta)
  }
  total
}

# f(seq, ...) with failures outside the model's domain (parameters that
# hawkes() or the routine rejects, signalled as "vortelle_domain_error")
# returned as list(domain = message); every other error (a user function's,
# a worker's) propagates.
guarded <- function(f) {
  force(f)
  function(seq, ...) {
    tryCatch(f(seq, ...), vortelle_domain_error = function(e) list(domain = conditionMessage(e)))
  }
}

any_domain_failure <- function(results) {
  for (r in results) if (is.list(r) && !is.null(r[["domain"]])) return(TRUE)
  FALSE
}

# Wraps f(p) -> list(loglik, score): remembers the last few points (the
# optimiser asks for value and score separately, and the Newton steps come
# back to the point they difference around, also after the points of a
# central-difference information and a trial step) and counts calls.
cached_objective <- function(f, keep = 12L) {
  points <- vector("list", keep)
  values <- vector("list", keep)
  calls <- 0L
  evaluate <- function(p) {
    for (i in seq_len(min(calls, keep))) if (identical(points[[i]], p)) return(values[[i]])
    value <- f(p)
    calls <<- calls + 1L
    slot <- (calls - 1L) %% keep + 1L  # the oldest point makes way
    points[[slot]] <<- p
    values[[slot]] <<- value
    value
  }
  list(evaluate = evaluate, count = function() calls)
}
