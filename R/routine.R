# The one place where R calls the six compiled routines, each by argument
# name (the likelihood, the baseline path, the Jacobian path and the three
# simulators); their rejections and their outcomes reach the rest of the
# package as the conditions documented in ?vortelle-conditions.
#
# The likelihood routine integrates the intensity up to its last row only.  A window that
# ends after the last event is closed exactly by one extra row at the window
# end, an event of an extra component K + 1 with baseline 1 and no excitation
# of its own: its log-intensity is log(1) = 0, its jump comes after the last
# row, and its compensator is the window length, which is added back.  Every
# derivative with respect to the extra component's parameters is dropped, and
# in sensitivity mode its parameters are constants (zero Jacobian rows).  The
# extra component only costs when the window goes past the last event.
# For a plain value and score (no histories, impacts, observed baseline or
# parameter map) the compensator over the tail is added in closed form
# instead (call_tail): the extra component would double the routine's work
# at K = 1.

call_loglik <- function(seq, model, infer = FALSE, score = FALSE, impact_matrix = NULL,
                        impact = NULL, keep_lambda = FALSE, keep_lambda_component = FALSE,
                        observed = NULL, impact_arguments = NULL, spec = NULL,
                        in_namespace = FALSE) {
  tail <- window_tail(seq)
  if (tail > 0)
    return(call_past_events(seq, model, tail, infer, score, impact_matrix, impact, spec, observed))
  loglik_routine(seq, model, infer, score || !is.null(spec), impact_matrix, impact,
                 keep_lambda, keep_lambda_component, observed, impact_arguments, spec,
                 in_namespace)
}

# The likelihood of a window that goes `tail` past its last event: in closed
# form for a plain value and score, with the closing row otherwise.
call_past_events <- function(seq, model, tail, infer, score, impact_matrix, impact, spec,
                             observed) {
  if (!is.null(impact) || !is.null(spec$baseline))
    abort("a window that ends after the last event is not available with an impact ",
          "function, nor with a baseline in the gradient; end the window at the last event",
          class = "vortelle_unsupported")
  if (needs_closing_row(seq, infer, impact_matrix, spec, observed))
    return(call_closed(seq, model, tail, infer, score, impact_matrix, spec, observed))
  call_tail(seq, model, tail, score)
}

# Whether more than a plain value and score is asked (or there is no event
# to close in closed form after).
needs_closing_row <- function(seq, infer, impact_matrix, spec, observed) {
  infer || !is.null(impact_matrix) || !is.null(spec) || !is.null(observed) || !seq$events
}

# The likelihood routine on the rows of `rows` (inter_arrival, type, mark)
# and the parameters of `model`.  Its rejections are domain errors, and an
# impact function's unusable value (the routine's "unsupported" outcome) is
# an error naming the function.
loglik_routine <- function(rows, model, infer = FALSE, gradient = FALSE, impact_matrix = NULL,
                           impact = NULL, keep_lambda = FALSE, keep_lambda_component = FALSE,
                           observed = NULL, impact_arguments = NULL, spec = NULL,
                           in_namespace = FALSE) {
  res <- as_domain_error(hawkes_loglik_cpp(
    inter_arrival = rows$inter_arrival, type = rows$type, mark = rows$mark, mu = model$mu,
    alpha = model$alpha, beta = model$beta, eta = model$eta,
    initial_state = model$initial_state, kernel_mapping = model$mapping0, infer = infer,
    gradient = gradient, impact_matrix = impact_matrix, impact = impact,
    keep_lambda = keep_lambda, keep_lambda_component = keep_lambda_component,
    observed_baseline = observed, impact_arguments = impact_arguments,
    sensitivity_spec = spec, evaluate_in_namespace = in_namespace))
  if (!is.null(res$unsupported))
    abort(sprintf(paste("'impact' must return a plain numeric %d x %d matrix",
                        "(one row per component, one column per kernel column)"),
                  length(model$mu), ncol(model$beta)), class = "vortelle_callback_error")
  res
}

# Time from the last event (or the window start) to the window end.
window_tail <- function(seq) {
  end <- seq$end
  if (is.null(end)) return(0)
  last <- if (seq$events) seq$time[seq$events] else seq$start
  end - last
}

# The routine vectors of a sequence with the closing row: an event of the
# extra component K + 1, `tail` after the last row.
closing_row <- function(seq, tail, K) {
  list(inter_arrival = c(seq$inter_arrival, tail), type = c(seq$type, K + 1L),
       mark = c(seq$mark, 1))
}

# An observed baseline comes with n + 1 columns, the last one the baseline
# after the last event; the extra component's baseline is 1 throughout.
call_closed <- function(seq, model, tail, infer, score, impact_matrix, spec, observed = NULL) {
  K <- model$K
  closed <- closing_row(seq, tail, K)
  C <- model$C
  n <- length(seq$inter_arrival)
  cells <- real_cells(K, C)
  grow <- function(x) if (is.null(x)) NULL else rbind(x, 0)
  beta <- rbind(model$beta, model$beta[1L, ])  # shares the decays of component 1
  if (!is.null(impact_matrix)) {
    wide <- matrix(0, (K + 1L) * C, n + 1L)
    wide[cells, seq_len(n)] <- impact_matrix
    impact_matrix <- wide
  }
  if (!is.null(spec)) spec <- widen_spec(spec, K, cells)
  if (!is.null(observed)) {
    observed <- rbind(observed, 1)
    if (infer) observed <- cbind(observed, observed[, n + 1L])
  }
  extended <- list(mu = c(model$mu, 1), alpha = grow(model$alpha), beta = beta,
               eta = grow(model$eta), initial_state = grow(model$initial_state),
               mapping0 = c(model$mapping0, list(0L)))
  res <- loglik_routine(closed, extended, infer, score || !is.null(spec), impact_matrix,
                        observed = observed, spec = spec)
  res$loglikelihood <- res$loglikelihood + (sum(seq$inter_arrival) + tail)
  if (!is.null(res$score)) res$score <- lapply(res$score, drop_extra_component, K = K)
  if (!is.null(res$impact_score))
    res$impact_score <- res$impact_score[cells, seq_len(n), drop = FALSE]
  if (infer) {
    rows <- seq_len(n)
    for (what in c("lambda", "rambda")) res[[what]] <- res[[what]][rows, seq_len(K), drop = FALSE]
    for (what in c("lambda_component", "rambda_component"))
      res[[what]] <- res[[what]][rows, seq_len(K * C), drop = FALSE]
    res$residuals <- res$residuals[seq_len(K)]
  }
  res
}

# Positions of the K x C cells (cell-index order) among the (K + 1) x C cells.
real_cells <- function(K, C) as.vector(matrix(seq_len((K + 1L) * C), K + 1L, C)[seq_len(K), ])

drop_extra_component <- function(x, K) {
  if (is.matrix(x)) x[seq_len(K), , drop = FALSE] else x[seq_len(K)]
}

# The parameter Jacobians with zero rows for the extra component.
widen_spec <- function(spec, K, cells) {
  P <- length(spec$names)
  spec$mu <- rbind(spec$mu, matrix(0, 1L, P))
  for (part in c("alpha", "beta", "eta", "initial")) {
    wide <- matrix(0, length(cells) / K * (K + 1L), P)
    wide[cells, ] <- spec[[part]]
    spec[[part]] <- wide
  }
  spec
}

# Value (and score) of a window that ends `tail` after the last event: the
# routine's value up to the last event less the compensator over the tail,
#   sum_i mu_i tail + sum_(i,c) S(i,c) (1 - exp(-beta(i,c) tail)) / beta(i,c),
# where S(i,c) = initial(i,c) exp(-beta (t_n - start))
#              + sum_(events j of column c) (alpha(i,c) + (m_j - 1) eta(i,c)) exp(-beta (t_n - t_j))
# is the excitation state after the last event t_n.
call_tail <- function(seq, model, tail, score) {
  res <- loglik_routine(seq, model, gradient = score)
  closing <- tail_excitation(seq, model, tail, score)
  res$loglikelihood <- res$loglikelihood - sum(model$mu) * tail - closing$value
  if (!score) return(res)
  s <- res$score
  s$mu <- s$mu - tail
  for (part in c("alpha", "beta", "eta", "initial"))
    if (!is.null(closing[[part]])) s[[part]] <- s[[part]] - closing[[part]]
  res$score <- s
  res
}

# The excitation's integral from the last event to the window end `tail`
# later (value) and, with `score`, its derivatives (alpha, beta, eta, initial).
tail_excitation <- function(seq, model, tail, score) {
  beta <- model$beta
  last <- seq$time[seq$events]
  span <- last - seq$start
  init <- model$initial_state
  w <- window_contribution(model, seq, derivatives = score, at = last)
  decay0 <- if (score || any(init != 0)) exp(-beta * span) else 0
  S <- init * decay0 + w$state
  g <- integrated_decay(beta, tail)
  out <- list(value = sum(S * g))
  if (!score) return(out)
  out$alpha <- w$alpha * g
  if (!is.null(model$eta)) out$eta <- w$eta * g
  out$initial <- decay0 * g
  dS <- -init * span * decay0 + w$beta
  out$beta <- dS * g + S * tail^2 * tail_slope(beta * tail)
  out
}

# The baseline path of `fn` called with `args` (its index slot "n"), with the
# routine's unusable values turned into errors naming the user's argument `what`.
evaluate_baseline <- function(fn, args, K, n, initial, infer, what) {
  res <- reclassed_rejection(routine = "baseline", hawkes_baseline_cpp(
    fn = fn, args = args, components = K, observations = n, initial_baseline = initial,
    infer = infer, integer_index = TRUE))
  if (!is.null(res$unsupported))
    abort(sprintf("'%s' must return a plain numeric %d x 1 matrix for every observation",
                  what, K), class = "vortelle_callback_error")
  if (!is.null(res$invalid))
    abort(sprintf("'%s' returned a baseline that is negative, NA or not finite", what),
          class = "vortelle_callback_error")
  res$path
}

# The Jacobian of a baseline path with respect to the parameters `names`,
# from the function or list `source` called with `args`, over the rows of `seq`.
baseline_jacobian_path <- function(source, args, K, seq, names) {
  reclassed_rejection(routine = "jacobian", hawkes_jacobian_path_cpp(
    fn = source, args = args, components = K, inter_arrival = seq$inter_arrival,
    type = seq$type, parameter_names = names))
}

# Conditions of the compiled routines.  Each routine reports a rejected
# input with a fixed message (a few end in, or start with, the name of the
# element at fault: "%s" below), raised as Rcpp's condition classes; the
# table gives each message the package's classes, which go in front of
# Rcpp's own.  This is the one place where a message text is matched, and
# only the routines' own messages are.  A message not in the table (one of
# Rcpp's conversions, such as "Not a matrix.") is a routine error.
# Only parameters outside the model's domain are domain errors, the walls a
# fit steps back from; the data and every shape were checked before the
# call, so a routine's complaint about them is an internal fault and stops a
# fit.  The simulators share their messages ("simulate").
routine_messages <- local({
  table <- function(routine, ...) {
    x <- list(...)
    data.frame(routine = routine, message = names(x), class = unlist(x, use.names = FALSE))
  }
  internal <- "vortelle_routine_error"
  domain <- "vortelle_domain_error"
  callback <- "vortelle_callback_error vortelle_domain_error"
  jacobian <- function(routine, class) table(routine,
    "%s must return a finite plain numeric matrix." = class,
    "%s has incorrect dimensions." = class,
    "%s must contain finite values." = class,
    "%s column names must match all fitted parameters." = class,
    "%s has invalid column names." = class,
    "%s has duplicate column names." = class,
    "Jacobian arguments must be named." = internal,
    "Invalid Jacobian argument names." = internal,
    "Invalid Jacobian argument name." = internal)
  rbind(
    table("loglik",
      "Invalid native Hawkes parameter or initial state." = domain,
      "Invalid native baseline intensity." = domain,
      "Invalid native observed baseline." = internal,
      "Invalid native impact value." = internal,
      "Invalid native Hawkes observation." = internal,
      "Invalid native sensitivity matrix: %s" = callback,
      "Invalid native sensitivity dimensions: %s" = callback,
      "Nonfinite native sensitivity: %s" = callback,
      "Invalid native baseline Jacobian path." = callback,
      "Invalid native baseline Jacobian path dimensions." = callback,
      "Nonfinite native baseline Jacobian." = callback,
      "Full state sensitivities require gradient = true and infer = false." = internal,
      "Analytic state sensitivities do not support full intensity histories." = internal,
      "Sequential impacts require a callback and named arguments together." = internal,
      "Sequential impacts do not support gradients or precomputed impacts." = internal,
      "State histories require a sequential impact callback." = internal,
      "Invalid native Hawkes dimensions." = internal,
      "Native Hawkes inputs have inconsistent dimensions." = internal,
      "Observed baseline paths do not support gradients." = internal,
      "Native baseline dimensions must include the terminal next baseline for inference." = internal,
      "Native eta dimensions do not match beta." = internal,
      "Native impact dimensions must be components by observations." = internal,
      "Native inter-arrival times must start with zero." = internal,
      "Empty native kernel mapping." = internal,
      "Invalid native kernel mapping." = internal,
      "Native sensitivity dimensions are too large." = internal,
      "Invalid native baseline projection exponents." = internal,
      "Invalid native baseline projection exponent dimensions." = internal,
      "Invalid native baseline projection exponent." = internal,
      "State feedback requires an impact callback." = internal),
    jacobian("loglik", callback),
    table("baseline",
      "Invalid native baseline path dimensions." = internal,
      "Invalid native initial baseline dimensions." = internal,
      "Baseline arguments must be named." = internal,
      "Invalid baseline argument names." = internal,
      "Invalid baseline argument name." = internal),
    table("jacobian",
      "Invalid native baseline Jacobian dimensions." = internal,
      "Invalid native baseline Jacobian observations." = internal),
    jacobian("jacobian", "vortelle_callback_error"),
    table("simulate",
      "Invalid native simulation dimensions." = internal,
      "Native simulation requires positive baselines." = domain,
      "Native simulation requires finite parameters and positive decays." = domain,
      "Native simulation requires finite eta." = domain,
      "Invalid native simulation initial state." = "vortelle_inadmissible_state",
      "Simulation requires finite, nonnegative baselines and nonnegative, decreasing excitation; signed components must satisfy the decay-rate cumulative-sum condition (see ?hsim)." = # nolint
        "vortelle_inadmissible_state",
      "Simulation encountered NaN during thinning; rescale time units to keep rates and waiting times representable." = # nolint
        "vortelle_numerical_error",
      "Invalid native simulation kernel mapping." = internal,
      "Native equal-decay simulation requires equal within-row decays." = internal,
      "Native callback simulation requires equal within-row decays." = internal,
      "Invalid native simulation eta dimensions." = internal,
      "Invalid native mark callback." = internal,
      "Invalid native impact callback." = internal,
      "Invalid native component template dimensions." = internal,
      "rmark must return a real numeric mark." = "vortelle_callback_error",
      "impact must return real numeric components." = "vortelle_callback_error",
      "Invalid native simulation impact dimensions." = "vortelle_callback_error",
      # warnings
      "Simulation stopped early: no further event occurs on this path. Returned %s of %s requested rows (including the initial row)." = # nolint
        "vortelle_early_stop vortelle_routine_warning",
      "NAs produced" = "vortelle_routine_warning"))
})

routine_defaults <- c(loglik = "vortelle_routine_error", baseline = "vortelle_routine_error",
                      jacobian = "vortelle_routine_error", simulate = "vortelle_routine_error",
                      warning = "vortelle_routine_warning")

# The package's classes of a message of `routine`.
routine_classes <- function(routine, message) {
  rows <- routine_messages[routine_messages$routine == routine, ]
  hit <- which(vapply(rows$message, fixed_message_matches, NA, text = message))
  if (length(hit)) strsplit(rows$class[hit[1L]], " ", fixed = TRUE)[[1L]]
  else unname(routine_defaults[[routine]])
}

# Whether `text` is the fixed message `fixed`, where "%s" stands for any text.
fixed_message_matches <- function(fixed, text) {
  pieces <- strsplit(fixed, "%s", fixed = TRUE)[[1L]]
  pattern <- paste(gsub("([][{}()+*^$|\\\\?.])", "\\\\\\1", pieces), collapse = ".*")
  if (endsWith(fixed, "%s")) pattern <- paste0(pattern, ".*")
  grepl(paste0("^", pattern, "$"), text)
}

# The value of `expr`, with a compiled routine's own rejections (Rcpp's
# class "C++Error") signalled again with the classes of their message, then
# "vortelle_error", then their own.  Errors of user code that the routine
# calls are not the routine's and pass unchanged.
reclassed_rejection <- function(expr, routine) {
  tryCatch(expr, "C++Error" = function(e) routine_rejection(e, routine))
}

routine_rejection <- function(e, routine) {
  abort(e, class = c(routine_classes(routine, conditionMessage(e)), "vortelle_error"))
}

as_domain_error <- function(expr) reclassed_rejection(expr, "loglik")

domain_error <- function(message) abort(message, class = "vortelle_domain_error")

# The simulation routine for `model`, as a function(state, N, Nc,
# inter_arrival, type, mark, continued) of a run's starting state and its
# buffers (the routine writes the gaps, counts and marks in place): the
# callback routine for a mark or an impact function, else the exact
# equal-decay routine where every component's kernels share one decay, else
# the thinning routine.
#
# A run that stops early (no further event can occur) returns fewer rows
# than its buffers hold; its caller reads that from the path, so the
# routine's own warnings are held back and given again only when the run
# fails.  Warnings of the mark and impact functions pass as they come: the
# functions run inside a wrapper that marks the time spent in user code.
# A `continued` run starts from the state after the previous run's last
# event; when that state is the reason the run is rejected, the error is a
# "vortelle_inadmissible_state" with the message the routine gives inside a
# run, so that a path reads alike wherever it was cut into runs.
simulation_routine <- function(model, mark = NULL, impact = NULL) {
  equal <- all(model$beta == model$beta[, 1L])
  callbacks <- !is.null(mark) || !is.null(impact)
  if (callbacks && !equal)
    abort("marks and impact functions need the kernels of each component to share one decay ",
          "(equal entries in each row of 'beta')", class = "vortelle_unsupported")
  in_user_code <- FALSE
  user <- function(fn) {
    if (is.null(fn)) return(NULL)
    function(...) {
      in_user_code <<- TRUE
      value <- fn(...)
      in_user_code <<- FALSE
      value
    }
  }
  run <- simulation_run(model, equal, callbacks, user(mark), user(impact))
  function(state, N, Nc, inter_arrival, type, mark, continued = FALSE) {
    held <- list()
    in_user_code <<- FALSE
    tryCatch(
      withCallingHandlers(run(state, N, Nc, inter_arrival, type, mark), warning = function(w) {
        if (in_user_code) return()
        class(w) <- c(routine_classes("simulate", conditionMessage(w)), "vortelle_warning",
                      class(w))
        held[[length(held) + 1L]] <<- w
        invokeRestart("muffleWarning")
      }),
      "C++Error" = function(e) {
        for (w in held) relay(w)
        if (continued && !admissible_start(run, state, model$K))
          abort(inadmissible_state_message, class = "vortelle_inadmissible_state")
        routine_rejection(e, "simulate")
      })
  }
}

# One run of the simulation routine that suits the model: with the (wrapped)
# mark and impact functions `rmark` and `impact`, or without callbacks.
simulation_run <- function(model, equal, callbacks, rmark, impact) {
  force(rmark)
  force(impact)
  function(state, N, Nc, inter_arrival, type, mark) {
    if (callbacks)
      return(hawkes_simulate_callbacks_cpp(
        mu = model$mu, alpha = model$alpha, beta = model$beta, initial_state = state,
        kernel_mapping = model$mapping0, N = N, Nc = Nc, inter_arrival = inter_arrival,
        type = type, mark = mark, eta = model$eta, rmark = rmark, impact = impact,
        component_template = model$beta))
    routine <- if (equal) hawkes_simulate_equal_cpp else hawkes_simulate_cpp
    routine(mu = model$mu, alpha = model$alpha, beta = model$beta, initial_state = state,
            kernel_mapping = model$mapping0, N = N, Nc = Nc, inter_arrival = inter_arrival,
            type = type, mark = mark)
  }
}

# Whether a run can start from `state`: a one-row run draws nothing and
# calls no user function, so it fails only on the inputs, and of those only
# the state differs from a run that has already started.
admissible_start <- function(run, state, K) {
  ok <- TRUE
  tryCatch(run(state, matrix(0, 1L, K), matrix(0, 1L, K), 0, 0, 1),
           "C++Error" = function(e) ok <<- FALSE)
  ok
}

inadmissible_state_message <- paste(
  "Simulation requires finite, nonnegative baselines and nonnegative, decreasing excitation;",
  "signed components must satisfy the decay-rate cumulative-sum condition (see ?hsim).")
