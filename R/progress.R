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
