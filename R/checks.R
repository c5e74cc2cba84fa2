# Argument checks at the R boundary, in one voice: messages name arguments in
# single quotes, start in lower case, carry no final full stop and are raised
# without the call (the user did not write the internal function that checks).
# Their class is "vortelle_error" (see domain_error() in R/routine.R).

abort <- function(...) {
  stop(structure(class = c("vortelle_error", "error", "condition"),
                 list(message = paste0(...), call = NULL)))
}

is_flag <- function(x) is.logical(x) && length(x) == 1L && !is.na(x)

check_flag <- function(x, name) {
  if (!is_flag(x)) abort(sprintf("'%s' must be TRUE or FALSE", name))
}

check_model <- function(model) {
  if (!inherits(model, "hawkes_model")) abort("'model' must be a model made by hawkes()")
}

check_function <- function(x, name, null_ok = FALSE) {
  if (!(is.function(x) || null_ok && is.null(x)))
    abort(sprintf("'%s' must be %sa function", name, if (null_ok) "NULL or " else ""))
}

check_named_list <- function(x, name) {
  if (!is.list(x) || is.object(x) || length(x) && (is.null(names(x)) || any(names(x) == "")))
    abort(sprintf("'%s' must be a named list", name))
}

# One number, finite unless `finite = FALSE`, and above `lower` when given.
check_number <- function(x, name, lower = NULL, finite = TRUE) {
  ok <- is.numeric(x) && !is.object(x) && length(x) == 1L && !is.na(x) &&
    (!finite || is.finite(x)) && (is.null(lower) || x > lower)
  if (!ok)
    abort(sprintf("'%s' must be a single %snumber%s", name, if (finite) "finite " else "",
                  if (is.null(lower)) "" else if (lower == 0) " above 0" else
                    sprintf(" above %s", format(lower))))
  as.double(x)
}

# A count given by the user (one whole number of at least `min`), as an integer.
check_count <- function(x, name, min = 1) {
  if (!is.numeric(x) || is.object(x) || length(x) != 1L || is.na(x) || x != round(x) ||
      x < min || x > .Machine$integer.max)
    abort(sprintf("'%s' must be a single whole number of at least %d", name, min))
  as.integer(x)
}
