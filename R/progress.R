# Progress of long work (the starts of a fit, profile intervals, simulated
# forecasts), signalled through the progressr package when it is installed.
# It shows only where the user asked for progress (for instance with
# progressr::handlers(global = TRUE) in an interactive session, or inside
# progressr::with_progress()), so scripts and tests stay silent.
#
# progress_steps(n) returns a function to call once per step; the progress
# ends when the caller of progress_steps() returns.
progress_steps <- function(n) {
  if (n < 2L || !requireNamespace("progressr", quietly = TRUE))
    return(function() invisible(NULL))
  p <- progressr::progressor(steps = n, envir = parent.frame())
  function() p()
}

# Progress of work whose number of steps is not known in advance (the
# evaluations of a fit): progress_count() returns tick(), which reports one
# more evaluation in the message without moving the bar, and done(), which
# ends the progress (the bar full).  Silent where progress is not enabled.
progress_count <- function(what) {
  if (!requireNamespace("progressr", quietly = TRUE))
    return(list(tick = function() invisible(NULL), done = function() invisible(NULL)))
  p <- progressr::progressor(steps = 1L, on_exit = FALSE)
  count <- 0L
  list(tick = function() {
         count <<- count + 1L
         p(sprintf("%s %d", what, count), amount = 0)
       },
       done = function() p(type = "finish"))
}
