# Log-likelihood of event data under a model.

hawkes_loglik <- function(model, data, type = NULL, mark = NULL, score = FALSE,
                          infer = FALSE, baseline = NULL, baseline_args = list(),
                          impact = NULL, impact_args = list(), cl = NULL, time_unit = NULL) {
  check_model(model)
  check_flag(score, "score")
  check_flag(infer, "infer")
  sequences <- as_sequences(data, model, type, mark, time_unit)
  model <- name_components_from(model, sequences)
  S <- length(sequences)
  baseline <- per_sequence(baseline, S, "baseline")
  impact <- per_sequence(impact, S, "impact")
  if (!is.list(baseline_args) || length(baseline_args) && is.null(names(baseline_args)))
    stop("'baseline_args' must be a named list", call. = FALSE)
  if (!is.list(impact_args) || length(impact_args) && is.null(names(impact_args)))
    stop("'impact_args' must be a named list", call. = FALSE)
  if (score && !all(vapply(baseline, is.null, NA)))
    stop("the score is not available with an observed baseline", call. = FALSE)
  if (score && is.function(impact[[1L]]))
    stop("the score is not available with an impact function", call. = FALSE)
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
      stop(sprintf("with several sequences '%s' must be a function or a list of matrices, ", name),
           "one per sequence", call. = FALSE)
    return(list(x))
  }
  if (is.list(x) && !is.object(x) && length(x) == S &&
      all(vapply(x, function(m) is.null(m) || is.matrix(m) && is.numeric(m), NA)))
    return(x)
  stop(sprintf("'%s' must be a function or a numeric matrix", name),
       if (S > 1L) " (or a list of matrices, one per sequence)", call. = FALSE)
}

# Evaluates one sequence; runs on cluster workers too, so it needs nothing but
# its arguments.
evaluate_job <- function(job, model, options) {
  seq <- job$seq
  n <- length(seq$inter_arrival)
  infer <- options$infer
  observed <- observed_baseline(job$baseline, model$K, n, infer, options$baseline_args)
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
      stop(sprintf("a precomputed impact must be a %d x %d matrix (cells by rows, row 1 the start)",
                   cells, n), call. = FALSE)
    if (any(!is.finite(impact_matrix))) stop("precomputed impacts must be finite", call. = FALSE)
  }
  keep <- names(impact_arguments)
  res <- hawkes_loglik_cpp(seq$inter_arrival, seq$type, seq$mark, model$mu, model$alpha,
                           model$beta, model$eta, model$initial_state, model$mapping0,
                           infer, options$score, impact_matrix, impact,
                           "lambda" %in% keep, "lambda_component" %in% keep, observed,
                           impact_arguments, NULL, FALSE)
  if (!is.null(res$unsupported))
    stop("the impact function must return a plain numeric matrix with one row per component ",
         "and one column per kernel column", call. = FALSE)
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
# baseline routine, or a user matrix checked here.
observed_baseline <- function(baseline, K, n, infer, args) {
  if (is.null(baseline)) return(NULL)
  columns <- if (infer && n > 1L) n + 1L else n
  if (is.function(baseline))
    return(evaluate_baseline(baseline, c(list(n = NULL), args), K, n, NULL, infer, "baseline"))
  storage.mode(baseline) <- "double"
  if (nrow(baseline) != K)
    stop(sprintf("the baseline path must have %d rows (one per component)", K), call. = FALSE)
  if (columns == n + 1L && ncol(baseline) == n)
    baseline <- cbind(baseline, baseline[, n])
  if (ncol(baseline) != columns)
    stop(sprintf("the baseline path must have %d columns (the start and one per event)", n),
         call. = FALSE)
  if (any(!is.finite(baseline)) || any(baseline < 0))
    stop("the baseline path must be finite and nonnegative", call. = FALSE)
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
