# Log-likelihood of event data under a model.

#' Log-likelihood of event data under a Hawkes model
#'
#' Evaluates the log-likelihood of one or more event sequences, and on request
#' its exact score, the intensity histories and the compensator residuals.
#'
#' For events at times \eqn{t_1 \le \dots \le t_m}{t_1 <= ... <= t_m} of
#' components \eqn{h_1, \dots, h_m}{h_1, ..., h_m} observed on the window
#' \eqn{[s, T]}, the log-likelihood is \deqn{\ell = \sum_{j=1}^m \log
#' \lambda_{h_j}(t_j-) - \sum_{i=1}^K \int_s^T \lambda_i(u)\,du,}{
#' l = sum_j log lambda_{h_j}(t_j-) - sum_i integral_s^T lambda_i(u) du,} where
#' \eqn{\lambda_i(u) = \mu_i + \sum_c S_{ic}(u)}{lambda_i(u) = mu_i + sum_c
#' S_ic(u)} is the intensity of component \eqn{i}: its baseline plus its
#' excitation cells, each starting at the initial state at time \eqn{s},
#' decaying at rate \eqn{\beta_{ic}}{beta_ic} and jumping by \eqn{\alpha_{ic} +
#' (m_j - 1)\eta_{ic}}{alpha_ic + (m_j - 1) eta_ic} at each event \eqn{j} whose
#' component triggers kernel column \eqn{c}.  The compensator runs over the
#' whole window, including the stretch from the last event to \eqn{T} (a
#' catalogue's end date, a trading day's close): a quiet end of the window is
#' evidence too.  Events before \eqn{s} and an end before the last event are
#' errors.  A late start also keeps your own time origin (absolute times in
#' seconds with \code{start} one hour before the first event).
#'
#' The data of a sequence are read as rows: row 1 is the window start and row
#' \eqn{j + 1} the \eqn{j}-th event.  Times must be finite, nonnegative and
#' sorted.  When the window ends after the last event, an observed baseline
#' over the stretch up to \code{end} is its value after the last event (the
#' call for row \code{events + 2}, or that column of a baseline matrix, which
#' is then required); such a window is not available with an impact function.
#'
#' \emph{Event types.} Numbers are component numbers.  Factor or character
#' types name components: by the model's component names when every value is
#' one of them (see \code{\link{hawkes}}); otherwise, for a model with the
#' default names, the levels in order are components 1, 2, ... (sorted values
#' for a character vector), and there must be as many levels as components.
#'
#' \emph{Ties.} Events at the same time are accepted and enter in the order
#' given: each counts the earlier events at the same time stamp (its intensity
#' includes their jumps, with no decay between them).  With ties the likelihood
#' can be unbounded (a jump large enough, decaying fast enough, makes the
#' intensity at a tied event arbitrarily large), so a fit to data with many
#' ties may not have a maximum; jitter or aggregate tied events.
#'
#' \emph{Negative intensities.} With jumps of mixed sign, or impacts, the
#' intensity at an event can be negative; the log-likelihood is then \code{NaN}
#' and a warning says so.
#'
#' A \code{baseline} function is called as \code{baseline(n = , ...)} for rows
#' \code{n = 1, ..., events + 2}; the value for row \eqn{j} is the baseline on
#' the interval that ends at row \eqn{j} (the last call, one past the last
#' event, serves the intensities after the last event).  A baseline matrix has
#' one column per row, and with \code{infer = TRUE} optionally one more
#' (otherwise its last column is repeated).
#'
#' An \code{impact} function receives the arguments in \code{impact_args} and
#' those of its arguments named \code{n} (the row), \code{lambda_component_n}
#' (the \eqn{K \times C}{K x C} state just before the event), \code{lambda} and
#' \code{lambda_component} (the intensity and state histories so far), and
#' \code{event} (the component of the event), so the impact function of
#' \code{\link{hsim}} can be used here; its value is added to the cells of the
#' columns the event triggers (\code{hsim} adds it to every cell, which is the
#' same when the function only fills those columns).  The score is not
#' available with an observed baseline or an impact function.
#'
#' Sequences are independent, so the log-likelihood is their sum; so is the
#' score.
#'
#' @param model a model from \code{\link{hawkes}}.
#' @param data the events: a vector of event times (with \code{type} and
#' \code{mark}); a data frame or list with columns named exactly \code{time},
#' \code{type} and \code{mark} (other columns are ignored); a path from
#' \code{\link{hsim}}; or a list of any of these, one element per independent
#' sequence.  Times are numbers, \code{POSIXct} or \code{difftime} (see
#' \code{time_unit}).
#' @param type components of the events when \code{data} holds times: numbers
#' (1-based), or a factor or character vector naming them (see Details); may be
#' omitted for a one-component model.  Not allowed with a data frame, list or
#' path, whose columns hold the types.
#' @param mark marks of the events (default 1, which adds nothing through
#' \code{eta}); as \code{type}, only with times.  A data frame for a model with
#' mark effects must have a \code{mark} column.
#' @param score also return the score, the derivatives of the log-likelihood
#' with respect to every parameter.
#' @param infer also return the intensity histories and the residuals.
#' @param baseline an observed, time-varying baseline instead of \code{mu}: a
#' function returning a \eqn{K \times 1}{K x 1} matrix for row \code{n}, or a
#' \eqn{K}-row matrix with one column per row (see Details); or a
#' piecewise-constant baseline from \code{\link{piecewise}}, whose bins take
#' the values of \code{mu} (a model built with a piecewise baseline uses its
#' own, and \code{baseline} is then left out).  With a piecewise baseline the
#' score is a named vector in the order of the fit's coefficients
#' (\code{mu[component,bin]}, then the kernel parameters), and \code{infer},
#' impacts and \code{cl} are not available.
#' @param baseline_args named list of further arguments of a \code{baseline}
#' function.
#' @param impact extra jumps: a function evaluated at every event and returning
#' a \eqn{K \times C}{K x C} matrix, or a matrix of precomputed jumps with one
#' row per cell (in column-major cell order) and one column per row.
#' @param impact_args named list of further arguments of an \code{impact}
#' function.
#' @param cl optional cluster from the \pkg{parallel} package over which the
#' sequences are spread; the package must be installed in the workers' library
#' (it is attached there), and objects that \code{baseline} or \code{impact}
#' functions use from the global environment must be exported to them
#' (\code{\link[parallel]{clusterExport}}).  Errors and warnings raised on a
#' worker reach you as the same conditions, with the position of the sequence
#' in the data as \code{e$sequence} (\link{vortelle-conditions}).
#' @param chunks how many chunks of consecutive events each sequence is cut
#' into, to spread one long sequence over the workers of \code{cl}.  The
#' value and score are those of the whole sequence (up to rounding): each
#' chunk starts from the exact excitation state left by the events before it
#' (see \sQuote{One long sequence on many workers} in \code{\link{vortelle}}).
#' \code{1} evaluates each sequence in one pass; a number forces that many
#' chunks per sequence (also without a cluster); \code{NULL}, the default,
#' takes 1 without a cluster and, with one, enough chunks to give every worker
#' work once a sequence holds \eqn{10^5} events or more (the workers divided
#' among the sequences).  Chunks take constant and piecewise baselines and
#' precomputed impacts, not histories (\code{infer}), observed baselines or
#' impact functions.
#' @param time_unit the unit of the times: \code{"secs"}, \code{"mins"},
#' \code{"hours"}, \code{"days"} or \code{"weeks"}.  Date-times (\code{POSIXct}
#' or \code{POSIXlt}) are measured in it (default seconds) from their window
#' start, or from the first event of their sequence when no start is given;
#' \code{difftime} times are converted to it (default their own unit); numeric
#' times are taken as given in it.  Rates (\code{mu}, \code{beta}) are per
#' unit.  A data frame may carry its unit as attribute \code{"time_unit"} (as
#' \code{as.data.frame()} of a simulated path does).
#' @param start,end the observation window \eqn{[start, end]}: one time for
#' every sequence, or one per sequence.  By default a sequence's own
#' \code{start} and \code{end} (elements of a list, attributes of a data
#' frame), else \code{start = 0} and \code{end} the horizon of a path made with
#' \code{hsim(horizon = )}, or the last event.  Bounds are on the clock of the
#' event times: numbers for numeric times, \code{difftime}s for durations, and
#' date-times (\code{POSIXct} or \code{POSIXlt}) for date-times, e.g. a trading
#' session's open and close; a plain number is refused with date-time events,
#' since it has no clock to be read on.
#' @return A \code{"logLik"} object (with attributes \code{df}, the number of
#' model parameters, and \code{nobs}, the number of events), carrying as
#' attributes as requested: \item{score}{a list with elements \code{mu},
#' \code{alpha}, \code{beta}, \code{eta} and \code{initial} (the initial
#' state).} \item{impact_score}{with \code{score} and precomputed impacts: the
#' derivatives of the log-likelihood with respect to every impact (a list of
#' them with several sequences).} \item{lambda, rambda, lambda_component,
#' rambda_component}{intensity and state histories just before and just after
#' each row (a list of them with several sequences).} \item{residuals}{a list
#' with one vector per component: the integrated intensity between consecutive
#' events of that component, standard exponential under the model.}
#' \item{nonfinite_impact}{\code{TRUE} when an impact function returned a
#' non-finite value; the log-likelihood is then \code{-Inf}.}
#' @seealso \code{\link{hawkes_fit}}, \code{\link{hsim}}
#' @examples
#'
#' m <- hawkes(mu = c(0.5, 0.2), alpha = matrix(c(0.3, 0.1, 0.4, 0.2), 2), beta = 1.5)
#' set.seed(1)
#' p <- hsim(m, n = 200)
#' hawkes_loglik(m, p)
#' hawkes_loglik(m, p$time, type = p$type)          # the same from vectors
#'
#' # Observed until 20 time units after the last event: the quiet stretch counts.
#' hawkes_loglik(m, p, end = max(p$time) + 20)
#' q <- hsim(m, horizon = 100)
#' hawkes_loglik(m, q)                              # window [0, 100], the horizon
#' attr(hawkes_loglik(m, p, score = TRUE), "score")$mu
#'
#' # Date-time events in a session from 09:28 to 09:38, rates per minute.
#' open <- as.POSIXct("2024-03-01 09:28:00", tz = "UTC")
#' trades <- open + c(2, 2.5, 3.75, 4, 6.5) * 60
#' hawkes_loglik(hawkes(0.5, 0.4, 1.2), trades, time_unit = "mins",
#'               start = open, end = open + 600)
#'
#' # Two independent sequences, one likelihood.
#' hawkes_loglik(m, list(p, hsim(m, n = 100)))
#'
#' # A baseline that doubles after the 100th event.
#' hawkes_loglik(m, p, baseline = function(n) matrix(m$mu * (1 + (n > 101)), ncol = 1))
#'
#' @export
hawkes_loglik <- function(model, data, type = NULL, mark = NULL, score = FALSE,
                          infer = FALSE, baseline = NULL, baseline_args = list(),
                          impact = NULL, impact_args = list(), cl = NULL, start = NULL,
                          end = NULL, time_unit = NULL, chunks = NULL) {
  check_model(model)
  check_flag(score, "score")
  check_flag(infer, "infer")
  check_chunks(chunks)
  sequences <- as_sequences(data, model, type, mark, time_unit, start, end)
  model <- name_components_from(model, sequences)
  k <- chunk_count(chunks, sequences, cl)
  baseline_loglik(model, sequences, baseline, baseline_args, score, infer, impact, impact_args,
                  cl, chunks, k)
}

# hawkes_loglik() with constant baselines, or a baseline observed at every
# event (a function or matrices).
observed_loglik <- function(model, sequences, baseline, baseline_args, score, infer, impact,
                            impact_args, cl, chunks, k) {
  S <- length(sequences)
  baseline <- per_sequence(baseline, S, "baseline")
  impact <- per_sequence(impact, S, "impact")
  check_named_list(baseline_args, "baseline_args")
  check_named_list(impact_args, "impact_args")
  if (score) check_score_request(baseline, impact)
  if (!is.null(cl)) cluster_ready(cl)
  k <- chunkable(chunks, k, infer, baseline, impact)
  if (k > 1L) {
    impact <- Map(function(i, seq) if (!is.null(i)) checked_impact_matrix(i, model, seq$events + 1L),
                  impact, sequences)
    return(chunked_loglik(model, sequences, k, cl, score, impact))
  }
  options <- list(score = score, infer = infer, baseline_args = baseline_args,
                  impact_args = impact_args)
  jobs <- Map(function(seq, b, i) list(seq = seq, baseline = b, impact = i),
              sequences, baseline, impact)
  results <- if (is.null(cl)) lapply(jobs, evaluate_job, model = model, options = options)
             else cluster_lapply(cl, jobs, evaluate_job, model = model, options = options,
                                 .field = "sequence")
  combine_results(results, model, sequences, score, infer)
}

check_score_request <- function(baseline, impact) {
  if (!all(vapply(baseline, is.null, NA)))
    abort("the score is not available with an observed baseline", class = "vortelle_unsupported")
  if (is.function(impact[[1L]]))
    abort("the score is not available with an impact function", class = "vortelle_unsupported")
}

# A baseline or impact given once for a single sequence, or as a list with one
# entry per sequence; functions apply to every sequence.
per_sequence <- function(x, S, name) {
  if (is.null(x) || is.function(x)) return(rep(list(x), S))
  if (is.matrix(x) && is.numeric(x)) {
    if (S != 1L)
      arg_error(sprintf("with several sequences '%s' must be a function or a list of matrices, ", name),
               "one per sequence")
    return(list(x))
  }
  if (is_matrix_list(x, S)) return(x)
  arg_error(sprintf("'%s' must be a function or a numeric matrix", name),
           if (S > 1L) " (or a list of matrices, one per sequence)")
}

# A plain list of S numeric matrices (or NULL entries).
is_matrix_list <- function(x, S) {
  is.list(x) && !is.object(x) && length(x) == S &&
    all(vapply(x, function(m) is.null(m) || is.matrix(m) && is.numeric(m), NA))
}

# Evaluates one sequence; runs on cluster workers too, so it needs nothing but
# its arguments.
evaluate_job <- function(job, model, options) {
  seq <- job$seq
  n <- length(seq$inter_arrival)
  infer <- options$infer
  observed <- observed_baseline(job$baseline, model$K, n, infer, options$baseline_args,
                                window_tail(seq) > 0)
  impact_matrix <- NULL
  impact <- NULL
  impact_arguments <- NULL
  if (is.function(job$impact)) {
    impact <- with_event(job$impact, seq$type, options$impact_args)
    impact_arguments <- impact_call_arguments(impact, options$impact_args)
  } else if (!is.null(job$impact)) {
    impact_matrix <- checked_impact_matrix(job$impact, model, n)
  }
  keep <- names(impact_arguments)
  call_loglik(seq, model, infer, options$score, impact_matrix, impact,
              "lambda" %in% keep, "lambda_component" %in% keep, observed, impact_arguments)
}

# A precomputed impact of a sequence of `n` rows, checked.
checked_impact_matrix <- function(impact_matrix, model, n) {
  cells <- model$K * model$C
  if (nrow(impact_matrix) != cells || ncol(impact_matrix) != n)
    arg_error(sprintf("a precomputed impact must be a %d x %d matrix (cells by rows, row 1 the start)",
                      cells, n))
  if (any(!is.finite(impact_matrix))) arg_error("precomputed impacts must be finite")
  impact_matrix
}

# An impact function with an `event` argument (as hsim() calls it) gets the
# component of the current event through a wrapper that reads the row `n`.
with_event <- function(fn, type, args) {
  formal <- names(formals(fn))
  if (!"event" %in% formal || "event" %in% names(args)) return(fn)
  # The wrapper's formals are the history arguments by name, so that the
  # likelihood fills them in; its body reads them back by those names.  Its
  # own variables start with a dot, out of the way of the user's names.
  .fn <- fn
  .type <- type
  .wants_n <- "n" %in% formal
  .passed <- setdiff(union(intersect(formal, c("lambda_component_n", "lambda", "lambda_component")),
                           names(args)), "n")
  wrapper <- function(n) {
    values <- mget(.passed, environment())
    if (.wants_n) values$n <- n
    values$event <- as.double(.type[n])
    do.call(.fn, values)
  }
  formals(wrapper) <- c(alist(n = ), stats::setNames(rep(alist(x = ), length(.passed)), .passed))
  wrapper
}

# Named arguments of an impact function: the history arguments it names are
# filled in by the likelihood at every event; the rest come from `args`.
impact_call_arguments <- function(fn, args) {
  filled <- c("n", "lambda_component_n", "lambda", "lambda_component")
  wanted <- setdiff(intersect(filled, names(formals(fn))), names(args))
  c(args, stats::setNames(rep(list(NULL), length(wanted)), wanted))
}

# The observed baseline path of one sequence: from a function through the
# baseline routine, or a user matrix checked here.  A window that goes on
# after the last event (`open`) needs the baseline after the last event
# (column n + 1) for the stretch up to the window end.
observed_baseline <- function(baseline, K, n, infer, args, open = FALSE) {
  if (is.null(baseline)) return(NULL)
  if (open) return(open_window_baseline(baseline, K, n, args))
  columns <- if (infer && n > 1L) n + 1L else n
  if (is.function(baseline))
    return(evaluate_baseline(baseline, c(list(n = NULL), args), K, n, NULL, infer, "baseline"))
  user_baseline_matrix(baseline, K, n, columns)
}

# A user's baseline matrix of n columns, widened to `columns` = n + 1 by
# repeating its last column when the histories need one more.
user_baseline_matrix <- function(baseline, K, n, columns) {
  if (columns == n + 1L && is.matrix(baseline) && ncol(baseline) == n)
    baseline <- cbind(baseline, baseline[, n])
  check_baseline_matrix(baseline, K, columns, sprintf(
    "the baseline path must have %d columns (the start and one per event)", n))
}

open_window_baseline <- function(baseline, K, n, args) {
  path <- if (is.function(baseline))
    evaluate_baseline(baseline, c(list(n = NULL), args), K, n + 1L, NULL, FALSE, "baseline")
  else check_baseline_matrix(baseline, K, n + 1L, sprintf(paste(
    "the baseline path must have %d columns (the start, one per event and one for the time",
    "after the last event, up to the window end)"), n + 1L))
  path[, seq_len(n + 1L), drop = FALSE]
}

check_baseline_matrix <- function(baseline, K, columns, wrong_columns) {
  storage.mode(baseline) <- "double"
  if (nrow(baseline) != K)
    arg_error(sprintf("the baseline path must have %d rows (one per component)", K))
  if (ncol(baseline) != columns) arg_error(wrong_columns)
  if (any(!is.finite(baseline)) || any(baseline < 0))
    arg_error("the baseline path must be finite and nonnegative")
  baseline
}

# Sums the per-sequence results into one "logLik" object; the score is summed,
# histories and residuals are kept per sequence (residuals pooled by component).
combine_results <- function(results, model, sequences, score, infer) {
  ll <- sum(vapply(results, function(r) r$loglikelihood, 0))
  out <- structure(ll, df = length(model_parameters(model)), nobs = count_events(sequences),
                   class = "logLik")
  if (is.nan(ll))
    warn("the log-likelihood is NaN: the intensity of an event's component is negative ",
         "at that event (signed jumps or impacts take it below zero)",
         class = "vortelle_negative_intensity")
  if (any(vapply(results, function(r) isTRUE(r$nonfinite_impact), NA)))
    attr(out, "nonfinite_impact") <- TRUE
  else {
    if (score) {
      total <- results[[1L]]$score
      for (r in results[-1L]) total <- Map(`+`, total, r$score)
      attr(out, "score") <- total
      impact_score <- lapply(results, `[[`, "impact_score")
      if (!all(vapply(impact_score, is.null, NA)))
        attr(out, "impact_score") <- if (length(results) == 1L) impact_score[[1L]] else impact_score
    }
    if (infer) {
      one <- length(results) == 1L
      for (what in c("lambda", "lambda_component", "rambda", "rambda_component")) {
        h <- lapply(results, function(r) name_history(r[[what]], model, what))
        attr(out, what) <- if (one) h[[1L]] else h
      }
      attr(out, "residuals") <- lapply(seq_len(model$K), function(i)
        unlist(lapply(results, function(r) r$residuals[[i]])))
    }
  }
  out
}

name_history <- function(h, model, what) {
  colnames(h) <- if (what %in% c("lambda", "rambda")) component_labels(model, "lambda")
                 else cell_labels(model, "lambda")
  h
}
