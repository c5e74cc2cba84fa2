# Fuzzer for the six registered routines.
#
#   Rscript tools/fuzz.R [calls] [seed] [batches]      (or: make fuzz FUZZ_CALLS=.. FUZZ_SEED=..)
#
# Every routine is called `calls` times per batch through .Call with
# arguments drawn from a grammar of valid inputs (small K, C, n) and then
# mutated: wrong R types, lengths and shapes, NA/NaN/Inf/negative/huge
# values, zero and huge dimensions, lists with odd names, callbacks that
# error, warn, draw random numbers, return the wrong thing or re-enter the
# package, classed and S4 objects, environments.  Each batch of one routine
# runs in a child R process (with a memory limit and a time limit), so a
# crash or a hang is caught: the case that caused it is rebuilt from its
# seed and saved with saveRDS under out/fuzz/ for reproduction, and the
# batch resumes after it.
#
# A call passes when it returns or signals a clean R condition within 10 s
# (a call stopped by the time limit inside a slow callback's R code is
# counted apart; one stopped at the routine's own interrupt poll is a hang).  Error
# messages are tallied per routine; messages that look like an untranslated
# C++ exception ("c++ exception", "std::", "bad_alloc", ...) are findings,
# and so is any input object (other than those the simulators document as
# written in place) that differs after the call.
#
# Reproduce a saved case:  R_LIBS=.rlib Rscript tools/fuzz.R --replay out/fuzz/<file>.rds

routines <- c("hawkes_loglik_cpp", "hawkes_simulate_cpp", "hawkes_simulate_equal_cpp",
              "hawkes_simulate_callbacks_cpp", "hawkes_baseline_cpp",
              "hawkes_jacobian_path_cpp")
IMAX <- .Machine$integer.max

# ---------------------------------------------------------------------------
# Building blocks.

pick <- function(x) x[[sample.int(length(x), 1L)]]
chance <- function(p) runif(1) < p

setClass("FuzzS4", representation(x = "numeric"))

weird_values <- function() list(
  NULL, NA, NA_integer_, NA_real_, NaN, Inf, -Inf, -1, 0, 1, 1e308, -1e308, 5e-324,
  IMAX, -IMAX, 2^31, 2^53, TRUE, FALSE, logical(0), numeric(0), integer(0),
  character(0), "a", c("n", "n"), NA_character_, 1i, as.raw(1), list(), list(1),
  list(a = 1, a = 2), list(NULL), list(1, b = 2), quote(x), quote(stop("quoted")),
  as.name("n"), new.env(), globalenv(), emptyenv(), function() NULL,
  function(...) stop("boom"), sum, quote, `(`, structure(1, class = "foo"),
  structure(list(1), class = "data.frame"), data.frame(a = 1:2), factor("a"),
  new("FuzzS4", x = 1), matrix(1, 0, 3), matrix(1, 3, 0), matrix(NA, 2, 2),
  matrix(Inf, 1, 1), matrix("a", 2, 2), matrix(list(1, 2, 3, 4), 2, 2),
  structure(numeric(0), dim = c(0L, IMAX)), structure(integer(0), dim = c(IMAX, 0L)),
  structure(1:6, dim = 1:3), array(1, 1), matrix(TRUE, 2, 2), expression(1),
  as.pairlist(list(a = 1)), seq_len(1e5) / 7, rep(NA_real_, 3), alist(x = ),
  list(n = quote(expr = )), c(1 + 2i, 3), c(1e10, 1))

poke_values <- c(NA, NaN, Inf, -Inf, -1, 0, -0, 1e308, -1e308, 5e-324, 2^31, 1e-300, 1e300)

# One mutation of a value; `depth` limits recursion into lists.
mutate <- function(x, depth = 0L) {
  if (is.object(x) || is.environment(x) || is.function(x)) return(pick(weird_values()))
  kind <- sample.int(12L, 1L)
  if (kind == 1L) return(pick(weird_values()))
  if (kind == 2L && is.atomic(x) && length(x) > 0) {  # poke one element
    i <- sample.int(length(x), 1L)
    if (is.integer(x) && chance(0.5)) x[i] <- pick(list(NA_integer_, 0L, -1L, IMAX, -IMAX, 99L))
    else { storage.mode(x) <- "double"; x[i] <- sample(poke_values, 1L) }
    return(x)
  }
  if (kind == 3L && is.atomic(x)) {  # lose or gain an element (dims dropped)
    return(if (length(x) > 0 && chance(0.5)) as.vector(x)[-1L] else c(as.vector(x), 1))
  }
  if (kind == 4L && is.matrix(x)) return(if (chance(0.5)) t(x) else as.vector(x))
  if (kind == 5L && is.atomic(x) && !is.null(x)) {  # other storage mode
    mode <- pick(c("integer", "logical", "complex", "character", "raw", "double"))
    y <- tryCatch(suppressWarnings({ storage.mode(x) <- mode; x }), error = function(e) x)
    return(y)
  }
  if (kind == 6L && is.atomic(x) && length(x) > 0) {  # odd dims
    d <- pick(list(c(length(x), 1L), c(1L, length(x)), c(length(x), 1L, 1L), length(x)))
    dim(x) <- d
    return(x)
  }
  if (kind == 7L) return(structure(x, class = pick(c("foo", "matrix", "numeric", "data.frame"))))
  if (kind == 8L) return(pick(list(list(x), new("FuzzS4", x = 1), as.environment(list(x = 1)),
                                   function(...) x, function(...) runif(3))))
  if (kind == 9L && is.list(x) && length(x) > 0 && depth < 2L) {  # mutate inside a list
    i <- sample.int(length(x), 1L)
    x[i] <- list(mutate(x[[i]], depth + 1L))
    return(x)
  }
  if (kind == 10L && is.list(x)) {  # names: duplicate, empty, NA, none
    if (length(x) == 0) return(list(1))
    nm <- names(x)
    if (is.null(nm)) nm <- rep("", length(x))
    i <- sample.int(length(x), 1L)
    nm[i] <- pick(list("", NA_character_, nm[1L], "n", "lambda", "lambda_component_n",
                       "lambda_component", "..."))
    if (chance(0.2)) nm <- NULL
    names(x) <- nm
    return(x)
  }
  if (kind == 11L && is.list(x) && length(x) > 0) {
    return(if (chance(0.5)) x[-sample.int(length(x), 1L)] else c(x, list(zz = 1)))
  }
  if (kind == 12L && is.numeric(x) && length(x) > 0)
    return(x * pick(list(-1, 1e300, 0, 1e-300, NaN)))
  pick(weird_values())
}

# ---------------------------------------------------------------------------
# Valid models.

model <- function(K = sample(1:3, 1), C = sample(1:3, 1), n = sample(1:8, 1),
                  equal = chance(0.5), negative = chance(0.2)) {
  beta <- matrix(round(runif(K * C, 0.2, 3), 2), K, C)
  if (equal) beta[] <- beta[, 1]
  alpha <- matrix(round(runif(K * C, 0, 0.6), 2), K, C)
  initial <- matrix(round(runif(K * C, 0, 0.5), 2), K, C)
  if (negative) initial[1, 1] <- -initial[1, 1] / 4
  mapping <- lapply(seq_len(K), function(h) sample.int(C, sample.int(C, 1L)) - 1L)
  type <- c(sample.int(K, 1L), sample.int(K, n - 1L, replace = TRUE))
  list(K = K, C = C, n = n, mu = round(runif(K, 0.1, 2), 2), alpha = alpha, beta = beta,
       eta = matrix(round(runif(K * C, -0.2, 0.2), 2), K, C), initial = initial,
       mapping = mapping, inter_arrival = c(0, round(rexp(n - 1L), 3)), type = type,
       mark = round(runif(n, 0.5, 2), 2))
}

# Callbacks: mostly well-behaved, sometimes not.
matrix_callback <- function(rows, cols, colnames = NULL, scale = 0.05) {
  behaviours <- list(
    function(...) matrix(scale, rows, cols, dimnames = list(NULL, colnames)),
    function(...) matrix(scale, rows, cols, dimnames = list(NULL, colnames)),
    function(...) matrix(scale, rows, cols, dimnames = list(NULL, colnames)),
    function(...) { runif(2); matrix(rexp(rows * cols) / 20, rows, cols, dimnames = list(NULL, colnames)) },
    function(...) matrix(1L, rows, cols, dimnames = list(NULL, rev(colnames))),
    function(...) stop("callback failed"),
    function(...) { warning("callback warned"); matrix(0, rows, cols, dimnames = list(NULL, colnames)) },
    function(...) NULL,
    function(...) "a",
    function(...) matrix(NaN, rows, cols, dimnames = list(NULL, colnames)),
    function(...) matrix(0, rows + 1L, cols),
    function(...) structure(matrix(0, rows, cols), class = "foo"),
    function(...) as.data.frame(matrix(0, rows, cols)),
    function(...) numeric(rows * cols),
    function(...) list(...),
    function(...) sys.call(),
    function(...) environment(),
    function(...) { gc(); matrix(0, rows, cols, dimnames = list(NULL, colnames)) },
    function(...) { a <- list(...); if (length(a)) a[[1]] else matrix(0, rows, cols) },
    function(...) signalCondition(simpleCondition("sig"), "x"),
    function(...) invokeRestart("abort_no_such_restart"),
    function(...) matrix(-1e300, rows, cols, dimnames = list(NULL, colnames)),
    function(n, ...) { if (!missing(n) && is.numeric(n) && n > 3) stop("late failure"); matrix(0, rows, cols, dimnames = list(NULL, colnames)) },
    function(...) { assign("fuzz_kept", list(...), envir = globalenv()); matrix(0, rows, cols, dimnames = list(NULL, colnames)) },
    function(...) { x <- list(...); for (v in x) if (is.matrix(v) && length(v)) v[1] <- -99; matrix(0, rows, cols, dimnames = list(NULL, colnames)) },
    function(...) vortelle_reenter(),
    function(...) invokeRestart("fuzz_escape"),
    function(...) { rm(list = ".Random.seed", envir = globalenv()); matrix(0, rows, cols, dimnames = list(NULL, colnames)) },
    function(...) { assign(".Random.seed", 1:3, envir = globalenv()); matrix(0, rows, cols, dimnames = list(NULL, colnames)) },
    function(...) { RNGkind("L'Ecuyer-CMRG"); runif(1); matrix(0, rows, cols, dimnames = list(NULL, colnames)) },
    function(...) { options(warn = 2); warning("now an error") },
    function(lambda, lambda_component, lambda_component_n, n) matrix(0, rows, cols, dimnames = list(NULL, colnames)),
    quote, sum, `(`, matrix
  )
  pick(behaviours)
}

# A nested call of the package from inside a callback.
vortelle_reenter <- function() {
  m <- model(K = 1, C = 1, n = 3)
  fuzz_call("hawkes_loglik_cpp", loglik_args_from(m))
  matrix(0, 1, 1)
}

# ---------------------------------------------------------------------------
# Argument generators, one per routine: a valid call, then 0-3 mutations.

mutate_args <- function(args, max = 3L, p_none = 0.4) {
  if (chance(p_none)) return(args)
  for (r in seq_len(sample.int(max, 1L))) {
    i <- sample.int(length(args), 1L)
    args[i] <- list(tryCatch(mutate(args[[i]]), error = function(e) NULL))
  }
  args
}

sensitivity_spec <- function(m, P = sample(0:2, 1), impacts = FALSE) {
  KC <- m$K * m$C
  nm <- if (P) paste0("p", seq_len(P)) else character(0)
  jac <- function(r) matrix(round(runif(r * P, -1, 1), 2), r, P, dimnames = list(NULL, nm))
  spec <- list(names = nm, mu = jac(m$K), alpha = jac(KC), beta = jac(KC), eta = jac(KC),
               initial = jac(KC), stateful = impacts && chance(0.5))
  if (chance(0.3)) spec$baseline <- matrix(0, m$K * P, pick(list(1L, m$n)))
  if (impacts) {
    spec$impact_param <- if (chance(0.5)) jac(KC) else matrix_callback(KC, P, nm, 0)
    spec$impact_state <- if (chance(0.5)) matrix(0, KC, KC) else matrix_callback(KC, KC, NULL, 0)
    spec$impact_arguments <- list(param = list(n = NULL, lambda_component_n = NULL),
                                  state = list(lambda_component_n = NULL))
  }
  spec
}

loglik_args_from <- function(m, mode = "plain") {
  a <- list(inter_arrival = m$inter_arrival, type = as.integer(m$type), mark = m$mark, mu = m$mu,
            alpha = m$alpha, beta = m$beta, eta = NULL, initial_state = m$initial,
            kernel_mapping = m$mapping, infer = FALSE, gradient = FALSE, impact_matrix = NULL,
            impact = NULL, keep_lambda = FALSE, keep_lambda_component = FALSE,
            observed_baseline = NULL, impact_arguments = NULL, sensitivity_spec = NULL,
            evaluate_in_namespace = FALSE)
  a$initial_state[] <- abs(a$initial_state)
  if (mode == "infer") a$infer <- TRUE
  if (mode == "score") { a$gradient <- TRUE; a$eta <- m$eta }
  if (mode == "impact_score") {
    a$gradient <- TRUE
    a$impact_matrix <- matrix(round(runif(m$K * m$C * m$n, 0, 0.1), 2), m$K * m$C, m$n)
  }
  if (mode == "callback") {
    a$impact <- matrix_callback(m$K, m$C)
    names_pool <- c("n", "lambda_component_n", "lambda", "lambda_component", "x")
    nm <- sample(names_pool, sample(0:4, 1))
    a$impact_arguments <- setNames(rep(list(NULL), length(nm)), nm)
    a$keep_lambda <- chance(0.5)
    a$keep_lambda_component <- chance(0.5)
    a$infer <- chance(0.5)
    a$evaluate_in_namespace <- chance(0.2)
    if (chance(0.3)) a$eta <- m$eta
  }
  if (mode == "observed") {
    a$infer <- chance(0.5)
    cols <- m$n + (a$infer && m$n > 1)
    a$observed_baseline <- matrix(round(runif(m$K * cols, 0.1, 2), 2), m$K, cols)
  }
  if (mode == "sensitivity") {
    a$gradient <- TRUE
    cb <- chance(0.4)
    if (cb) {
      a$impact <- matrix_callback(m$K, m$C)
      a$impact_arguments <- list(n = NULL, lambda_component_n = NULL)
    } else if (chance(0.3)) {
      a$impact_matrix <- matrix(0, m$K * m$C, m$n)
    }
    a$sensitivity_spec <- sensitivity_spec(m, impacts = cb || !is.null(a$impact_matrix))
  }
  a
}

gen_hawkes_loglik_cpp <- function() {
  mode <- pick(c("plain", "infer", "score", "impact_score", "callback", "callback",
                 "observed", "sensitivity"))
  mutate_args(loglik_args_from(model(), mode))
}

sim_args_from <- function(m) {
  list(mu = m$mu, alpha = m$alpha, beta = m$beta, initial_state = m$initial,
       kernel_mapping = if (chance(0.2)) c(m$mapping[-1], list(integer(0))) else m$mapping,
       N = matrix(0, m$n, m$K), Nc = matrix(0, m$n, m$K), inter_arrival = numeric(m$n),
       type = numeric(m$n), mark = rep(1, m$n))
}

gen_hawkes_simulate_cpp <- function() mutate_args(sim_args_from(model(n = sample(1:30, 1))))
gen_hawkes_simulate_equal_cpp <- function()
  mutate_args(sim_args_from(model(n = sample(1:30, 1), equal = chance(0.9))))

gen_hawkes_simulate_callbacks_cpp <- function() {
  m <- model(n = sample(1:20, 1), equal = chance(0.9))
  a <- sim_args_from(m)
  a["eta"] <- list(if (chance(0.5)) m$eta)
  a["rmark"] <- list(if (chance(0.5)) pick(list(function() runif(1, 0.5, 1.5), function() 2L,
                                                function() TRUE, function() c(1, 2),
                                                function() stop("no mark"), function() NA_real_,
                                                function() { warning("mark warned"); 1 },
                                                function() Inf, runif)))
  a["impact"] <- list(if (chance(0.6)) matrix_callback(m$K, m$C, scale = pick(list(0, 0.01, -0.02))))
  a["component_template"] <- list(if (chance(0.9)) matrix(0, m$K, m$C,
                                                          dimnames = list(paste0("k", 1:m$K), NULL)))
  mutate_args(a)
}

gen_hawkes_baseline_cpp <- function() {
  K <- sample(1:3, 1)
  n <- sample(1:8, 1)
  fn <- pick(list(function(n) matrix(n / 10, K, 1), function(n, scale) matrix(scale, K, 1),
                  function(...) matrix(1L, K, 1), matrix_callback(K, 1)))
  args <- pick(list(list(n = NULL), list(n = 0, scale = 2), list(), list(n = 1, n = 2),
                    list(scale = 1, n = NULL)))
  a <- list(fn = fn, args = args, components = K, observations = n,
            initial_baseline = if (chance(0.3)) matrix(1, K, 1) else NULL,
            infer = chance(0.5), integer_index = chance(0.5))
  if (chance(0.15)) a[[pick(list(3L, 4L))]] <- pick(list(IMAX, IMAX - 1L, 2^30, 46341L,
                                                        -IMAX, 0L, NA_integer_, 1e10))
  mutate_args(a)
}

gen_hawkes_jacobian_path_cpp <- function() {
  K <- sample(1:5, 1)
  n <- sample(1:10, 1)
  P <- sample(0:3, 1)
  nm <- if (P) paste0("p", seq_len(P)) else character(0)
  fn <- if (chance(0.3)) matrix(round(runif(K * P), 2), K, P, dimnames = list(NULL, rev(nm)))
        else pick(list(function(n) matrix(n, K, P, dimnames = list(NULL, nm)),
                       function(...) matrix(1e308, K, P, dimnames = list(NULL, nm)),
                       matrix_callback(K, P, nm)))
  a <- list(fn = fn, args = pick(list(list(n = NULL), list(), list(n = 1, x = 2))),
            components = K, inter_arrival = c(0, rexp(n - 1)),
            type = c(NA, sample.int(K, n - 1, replace = TRUE)), parameter_names = nm)
  if (chance(0.1)) a$components <- pick(list(IMAX, 2^30, 46341L, -1L, NA_integer_))
  if (chance(0.05)) a$parameter_names <- paste0("p", seq_len(pick(list(1e5, 46341))))
  mutate_args(a)
}

# ---------------------------------------------------------------------------
# Calling and judging.

native <- function(name) get(paste0("_vortelle_", name), envir = asNamespace("vortelle"))

fuzz_call <- function(name, args) do.call(.Call, c(list(native(name)), args), quote = TRUE)

# A call that a callback may leave through the restart "fuzz_escape".
escapable_call <- function(name, args)
  withRestarts(fuzz_call(name, args), fuzz_escape = function() list(escaped = TRUE))

suspicious <- "c\\+\\+ exception|std::|bad_alloc|basic_string|vector::|length_error|out_of_range|terminate|unknown reason"

# Inputs that a routine may write in place.
writable <- list(hawkes_simulate_cpp = c("N", "Nc", "inter_arrival"),
                 hawkes_simulate_equal_cpp = c("N", "Nc", "inter_arrival"),
                 hawkes_simulate_callbacks_cpp = c("N", "Nc", "inter_arrival", "mark"))

# What must not change in an argument: data, not closures (compiled on use)
# or environments.
fingerprint <- function(x) {
  if (is.function(x) || is.environment(x)) return(NULL)
  if (is.list(x)) return(list(attributes(x), lapply(x, fingerprint)))
  serialize(x, NULL)
}

# Runs one case and returns a one-line outcome: "ok", "error: <class>: <msg>",
# "warning: <msg>", "interrupt", and "FINDING: ..." for anything wrong.
run_case <- function(name, args) {
  snapshot <- lapply(args, fingerprint)
  warnings <- character(0)
  # A call still running after 10 s is a hang; the routines' interrupt polls
  # (and R's own checks in callbacks) end it as an interrupt or an error.
  setTimeLimit(elapsed = 10)
  on.exit(setTimeLimit())
  judge <- function(value)
    if (is.list(value) || (name == "hawkes_jacobian_path_cpp" && is.matrix(value))) "ok"
    else "FINDING: unexpected result type"
  outcome <- tryCatch(
    # With options(warn = 2) warnings must reach R's conversion to errors,
    # so they are not muffled.
    if (getOption("warn") >= 2) judge(escapable_call(name, args))
    else withCallingHandlers(judge(escapable_call(name, args)), warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }),
    error = function(e) {
      msg <- gsub("[0-9]+", "#", conditionMessage(e))
      paste0("error: ", class(e)[1], ": ", substr(msg, 1, 160))
    },
    interrupt = function(e) "FINDING: hang (ended by the time limit at an interrupt poll)")
  setTimeLimit()
  # The limit reached inside R code is a slow callback (for example one that
  # runs gc() at each of 46341 observations), not a fault of the routine.
  if (grepl("reached elapsed time limit", outcome)) outcome <- "slow: time limit reached in R code"
  if (grepl(suspicious, outcome, ignore.case = TRUE) || any(grepl(suspicious, warnings)))
    outcome <- paste("FINDING: untranslated", outcome)
  skip <- writable[[name]]
  for (i in seq_along(args)) {
    nm <- names(args)[i]
    if (is.null(snapshot[[i]]) || nm %in% skip) next
    if (!identical(snapshot[[i]], fingerprint(args[[i]])))
      outcome <- paste0("FINDING: argument ", nm, " changed; ", outcome)
  }
  if (length(warnings)) outcome <- paste0(outcome, " [warning: ", substr(warnings[1], 1, 80), "]")
  outcome
}

case_seed <- function(seed, routine, i) (seed * 7919L + match(routine, routines) * 1000003L + i) %% IMAX

# Case i of a routine: its arguments and whether warnings are errors for it.
make_case <- function(routine, seed, i) {
  set.seed(case_seed(seed, routine, i), kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
  args <- get(paste0("gen_", routine))()
  attr(args, "warn") <- if (chance(0.1)) 2L else 0L
  args
}

# ---------------------------------------------------------------------------
# Child: one batch of one routine.

child <- function(routine, seed, first, last, dir) {
  suppressPackageStartupMessages(library(vortelle))
  progress <- file.path(dir, paste0("progress-", routine))
  tally <- new.env()
  for (i in first:last) {
    cat(i, file = progress)
    args <- make_case(routine, seed, i)
    options(warn = attr(args, "warn"))
    out <- run_case(routine, args)
    options(warn = 0L)
    key <- sub(" \\[warning.*", "", out)
    tally[[key]] <- (if (is.null(tally[[key]])) 0 else tally[[key]]) + 1
    if (startsWith(out, "FINDING")) {
      f <- file.path(dir, sprintf("finding-%s-%d-%d.rds", routine, seed, i))
      saveRDS(list(routine = routine, seed = seed, case = i, args = args, outcome = out), f)
    }
    if (i %% 500 == 0) invisible(gc())
  }
  counts <- unlist(as.list(tally))
  saveRDS(counts, file.path(dir, sprintf("tally-%s-%d-%d.rds", routine, seed, first)))
}

# ---------------------------------------------------------------------------
# Parent: batches in child processes, crash and hang detection, report.

parent <- function(calls, seed, batches) {
  dir <- file.path("out", "fuzz")
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  unlink(list.files(dir, pattern = "^(tally|progress|finding|crash)-", full.names = TRUE))
  rscript <- file.path(R.home("bin"), "Rscript")
  per_routine <- setNames(integer(length(routines)), routines)
  crashes <- character(0)
  started <- Sys.time()
  for (b in seq_len(batches)) {
    s <- seed + b - 1L
    for (routine in routines) {
      first <- 1L
      while (first <= calls) {
        progress <- file.path(dir, paste0("progress-", routine))
        unlink(progress)
        # 4 GB of address space: a huge allocation fails as an R error
        # instead of taking the machine's memory.
        cmd <- sprintf("ulimit -v 4000000; timeout 300 %s --vanilla tools/fuzz.R --child %s %d %d %d %s > %s 2>&1",
                       rscript, routine, s, first, calls, dir,
                       file.path(dir, paste0("child-", routine, ".log")))
        status <- system(cmd)
        if (status == 0L) { per_routine[routine] <- per_routine[routine] + calls - first + 1L; break }
        at <- suppressWarnings(as.integer(readLines(progress, warn = FALSE)))
        if (!length(at) || is.na(at)) at <- first
        per_routine[routine] <- per_routine[routine] + at - first + 1L
        what <- if (status == 124L) "hang (timeout)" else sprintf("crash (exit status %d)", status)
        f <- file.path(dir, sprintf("crash-%s-%d-%d.rds", routine, s, at))
        saveRDS(list(routine = routine, seed = s, case = at, args = make_case(routine, s, at),
                     outcome = what,
                     log = tail(readLines(file.path(dir, paste0("child-", routine, ".log"))), 30)), f)
        crashes <- c(crashes, sprintf("%s seed %d case %d: %s -> %s", routine, s, at, what, f))
        cat("!!", tail(crashes, 1), "\n")
        first <- at + 1L
      }
    }
  }
  elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  tallies <- list.files(dir, pattern = "^tally-", full.names = TRUE)
  outcomes <- list()
  for (f in tallies) {
    routine <- sub("^tally-(.*)-[0-9]+-[0-9]+\\.rds$", "\\1", basename(f))
    counts <- readRDS(f)
    old <- outcomes[[routine]]
    if (is.null(old)) old <- numeric(0)
    keys <- union(names(old), names(counts))
    outcomes[[routine]] <- setNames(sapply(keys, function(k) sum(old[k], counts[k], na.rm = TRUE)), keys)
  }
  report <- c(sprintf("fuzz: %d calls in %.0f s (seed %d, %d batch(es) of %d calls per routine)",
                      sum(per_routine), elapsed, seed, batches, calls), "",
              sprintf("%-32s %8s %8s %8s %8s", "routine", "calls", "ok", "errors", "findings"))
  for (routine in routines) {
    o <- outcomes[[routine]]
    if (is.null(o)) o <- numeric(0)
    report <- c(report, sprintf("%-32s %8d %8d %8d %8d", routine, per_routine[routine],
                                as.integer(sum(o[startsWith(names(o), "ok")])),
                                as.integer(sum(o[startsWith(names(o), "error")])),
                                as.integer(sum(o[startsWith(names(o), "FINDING")]))))
  }
  findings <- unlist(lapply(names(outcomes), function(r) {
    o <- outcomes[[r]]
    k <- names(o)[startsWith(names(o), "FINDING")]
    if (length(k)) sprintf("  %s: %s (x%d)", r, k, as.integer(o[k]))
  }))
  report <- c(report, "", sprintf("crashes/hangs: %d", length(crashes)), crashes,
              sprintf("findings: %d distinct", length(findings)), findings)
  messages <- unlist(lapply(names(outcomes), function(r) {
    o <- sort(outcomes[[r]], decreasing = TRUE)
    c(paste0("== ", r), sprintf("%7d  %s", as.integer(o), names(o)))
  }))
  writeLines(c(report, "", "Outcomes by message:", messages), file.path(dir, "report.txt"))
  writeLines(report)
  cat(sprintf("full tally: %s\n", file.path(dir, "report.txt")))
  quit(status = if (length(crashes) || length(findings)) 1L else 0L)
}

replay <- function(file) {
  suppressPackageStartupMessages(library(vortelle))
  case <- readRDS(file)
  cat("routine:", case$routine, " seed:", case$seed, " case:", case$case, "\n")
  cat("recorded outcome:", case$outcome, "\n")
  str(case$args, max.level = 1, give.attr = FALSE)
  options(warn = attr(case$args, "warn"))
  cat("now:", run_case(case$routine, case$args), "\n")
}

argv <- commandArgs(TRUE)
if (length(argv) && argv[1] == "--child") {
  child(argv[2], as.integer(argv[3]), as.integer(argv[4]), as.integer(argv[5]), argv[6])
} else if (length(argv) && argv[1] == "--replay") {
  replay(argv[2])
} else {
  num <- function(i, default) if (length(argv) >= i) as.integer(argv[i]) else default
  parent(calls = num(1, 3000L), seed = num(2, 1L), batches = num(3, 1L))
}
