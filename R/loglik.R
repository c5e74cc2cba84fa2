# Log-likelihood of event data under a model.

hawkes_loglik <- function(model, data, type = NULL, mark = NULL, score = FALSE,
                          infer = FALSE, baseline = NULL, baseline_args = list(),
                          impact = NULL, impact_args = list(), cl = NULL, start = NULL,
                          end = NULL, time_unit = NULL) {
  check_model(model)
  check_flag(score, "score")
  check_flag(infer, "infer")
  sequences <- as_sequences(data, model, type, mark, time_unit, start, end)
  model <- name_components_from(model, sequences)
  if (is_piecewise(baseline) || has_profile(model))
    return(piecewise_loglik(model, sequences, baseline, score, infer, impact, cl))
  S <- length(sequences)
  baseline <- per_sequence(baseline, S, "baseline")
  impact <- per_sequence(impact, S, "impact")
  check_named_list(baseline_args, "baseline_args")
  check_named_list(impact_args, "impact_args")
  if (score && !all(vapply(baseline, is.null, NA)))
    abort("the score is not available with an observed baseline")
  if (score && is.function(impact[[1L]]))
    abort("the score is not available with an impact function")
  if (!is.null(cl)) cluster_ready(cl)
  options <- list(score = score, infer = infer, baseline_args = baseline_args,
                  impact_args = impact_args)
  jobs <- Map(function(seq, b, i) list(seq = seq, baseline = b, impact = i),
              sequences, baseline, impact)
  results <- if (is.null(cl)) lapply(jobs, evaluate_job, model = model, options = options)
             else cluster_lapply(cl, jobs, evaluate_job, model = model, options = options)
  combine_results(results, model, sequences, score, infer)
}

# A baseline or impact given once for a single sequence, or as a list with one
# entry per sequence; functions apply to every sequence.
per_sequence <- function(x, S, name) {
  if (is.null(x) || is.function(x)) return(rep(list(x), S))
  if (is.matrix(x) && is.numeric(x)) {
    if (S != 1L)
      abort(sprintf("with several sequences '%s' must be a function or a list of matrices, ", name),
           "one per sequence")
    return(list(x))
  }
  if (is.list(x) && !is.object(x) && length(x) == S &&
      all(vapply(x, function(m) is.null(m) || is.matrix(m) && is.numeric(m), NA)))
    return(x)
  abort(sprintf("'%s' must be a function or a numeric matrix", name),
       if (S > 1L) " (or a list of matrices, one per sequence)")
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
    impact_matrix <- job$impact
    cells <- model$K * model$C
    if (nrow(impact_matrix) != cells || ncol(impact_matrix) != n)
      abort(sprintf("a precomputed impact must be a %d x %d matrix (cells by rows, row 1 the start)",
                   cells, n))
    if (any(!is.finite(impact_matrix))) abort("precomputed impacts must be finite")
  }
  keep <- names(impact_arguments)
  res <- call_loglik(seq, model, infer, options$score, impact_matrix, impact,
                     "lambda" %in% keep, "lambda_component" %in% keep, observed,
                     impact_arguments)
  if (!is.null(res$unsupported))
    abort("the impact function must return a plain numeric matrix with one row per component ",
         "and one column per kernel column")
  res
}

# An impact function with an `event` argument (as hsim() calls it) gets the
# component of the current event through a wrapper that reads the row `n`.
with_event <- function(fn, type, args) {
  formal <- names(formals(fn))
  if (!"event" %in% formal || "event" %in% names(args)) return(fn)
  .fn <- fn
  .type <- type
  .wants_n <- "n" %in% formal
  .passed <- setdiff(union(intersect(formal, c("lambda_component_n", "lambda", "lambda_component")),
                           names(args)), "n")
  wrapper <- function(n) NULL
  formals(wrapper) <- c(alist(n = ), stats::setNames(rep(alist(x = ), length(.passed)), .passed))
  body(wrapper) <- quote({
    values <- mget(.passed, environment())
    if (.wants_n) values$n <- n
    values$event <- as.double(.type[n])
    do.call(.fn, values)
  })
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
  if (open) {
    path <- if (is.function(baseline))
      evaluate_baseline(baseline, c(list(n = NULL), args), K, n + 1L, NULL, FALSE, "baseline")
    else check_baseline_matrix(baseline, K, n + 1L, sprintf(paste(
      "the baseline path must have %d columns (the start, one per event and one for the time",
      "after the last event, up to the window end)"), n + 1L))
    return(path[, seq_len(n + 1L), drop = FALSE])
  }
  columns <- if (infer && n > 1L) n + 1L else n
  if (is.function(baseline))
    return(evaluate_baseline(baseline, c(list(n = NULL), args), K, n, NULL, infer, "baseline"))
  if (columns == n + 1L && is.matrix(baseline) && ncol(baseline) == n)
    baseline <- cbind(baseline, baseline[, n])
  check_baseline_matrix(baseline, K, columns, sprintf(
    "the baseline path must have %d columns (the start and one per event)", n))
}

check_baseline_matrix <- function(baseline, K, columns, wrong_columns) {
  storage.mode(baseline) <- "double"
  if (nrow(baseline) != K)
    abort(sprintf("the baseline path must have %d rows (one per component)", K))
  if (ncol(baseline) != columns) abort(wrong_columns)
  if (any(!is.finite(baseline)) || any(baseline < 0))
    abort("the baseline path must be finite and nonnegative")
  baseline
}

# Sums the per-sequence results into one "logLik" object; the score is summed,
# histories and residuals are kept per sequence (residuals pooled by component).
combine_results <- function(results, model, sequences, score, infer) {
  ll <- sum(vapply(results, function(r) r$loglikelihood, 0))
  out <- structure(ll, df = length(model_parameters(model)), nobs = count_events(sequences),
                   class = "logLik")
  if (is.nan(ll))
    warning("the log-likelihood is NaN: the intensity of an event's component is negative ",
            "at that event (signed jumps or impacts take it below zero)", call. = FALSE)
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
