# Registration, dynamic lookup and the once-per-process precision switch.

test_that("exactly the six routines are registered, in order, and nothing else is reachable", {
  routines <- getDLLRegisteredRoutines("vortelle")$.Call
  expect_identical(
    unname(vapply(routines, function(r) r$name, "")),
    c("_vortelle_hawkes_baseline_cpp", "_vortelle_hawkes_jacobian_path_cpp",
      "_vortelle_hawkes_loglik_cpp", "_vortelle_hawkes_simulate_cpp",
      "_vortelle_hawkes_simulate_callbacks_cpp", "_vortelle_hawkes_simulate_equal_cpp"))
  expect_identical(unname(vapply(routines, function(r) r$numParameters, 0L)),
                   c(7L, 6L, 19L, 10L, 14L, 10L))
  dll <- getLoadedDLLs()[["vortelle"]]
  expect_false(unclass(dll)$dynamicLookup)
  expect_error(getNativeSymbolInfo("R_init_vortelle", dll))
  expect_error(.Call("hawkes_loglik_cpp_impl", PACKAGE = "vortelle"))
})

test_that("the precision switch asks R once; a failed first attempt is retried", {
  out <- as.character(run_child(stderr = TRUE, code = '
    library(vortelle)
    sim <- function() vortelle:::hawkes_simulate_equal_cpp(1, matrix(0), matrix(1), matrix(0), list(0L),
      matrix(0, 1, 1), matrix(0, 1, 1), 0, 1, 1)$generated
    msg <- function(expr) tryCatch({ expr; "ok" }, error = function(e) conditionMessage(e))
    base <- baseenv(); orig <- get("capabilities", base)
    unlockBinding("capabilities", base)
    assign("capabilities", 1, envir = base)
    cat(msg(sim()), "\n")
    cat(msg(vortelle:::hawkes_baseline_cpp(function() matrix(1), list(), 1L, 1L, NULL, FALSE, TRUE)), "\n")
    assign("capabilities", function(x) stop("no capabilities here"), envir = base)
    cat(msg(sim()), "\n")
    assign("capabilities", function(x) c(TRUE, TRUE), envir = base)
    cat(msg(sim()), "\n")
    assign("capabilities", orig, envir = base)
    cat(msg(sim()), "\n")
    assign("capabilities", 1, envir = base)
    cat(msg(sim()), "\n")
    assign("capabilities", orig, envir = base)
  '))
  expect_identical(trimws(out), c(
    "Cannot convert object to a function: [type=double; target=CLOSXP, SPECIALSXP, or BUILTINSXP].",
    "ok",
    "no capabilities here",
    "Expecting a single value: [extent=2].",
    "ok",
    "ok"))
})
