# Marks that depend on the component of the event.
#
# The simulation routine draws a mark by calling a function of no
# arguments before the event's jump, and does not say whose event it is; its
# impact function, called right after the jump, is given the component.  A
# mark function of one argument `component` (the fitted data's marks of
# each component, for a forecast) is therefore run through the impact
# callback: the routine is given no mark function, so its marks stay 1 and
# its mark effect adds nothing, and the impact adds the jump eta (m - 1) of
# the drawn mark m to the columns the event triggers.  The drawn marks and
# the running sums of marks then replace the routine's 1s.  The draws come
# at the same point of the random stream as the routine's own mark draws.

# Whether a mark function wants the component of the event.
takes_component <- function(mark) is.function(mark) && "component" %in% names(formals(mark))

# The simulation routine of simulation_routine() with a component's mark
# function.  `component_of` gives the model's component of each component
# of the (possibly split, see split_rows()) model that is run.
marked_routine <- function(model, mark = NULL, impact = NULL, component_of = seq_len(model$K)) {
  if (!takes_component(mark)) return(simulation_routine(model, mark, impact))
  drawn <- numeric(0)
  count <- 0L
  # The mark effect of a unit mark excess for an event of each component:
  # eta on the columns it triggers.
  unit <- lapply(seq_len(model$K), function(h) {
    out <- matrix(0, model$K, model$C)
    cols <- model$kernel_mapping[[h]]
    if (!is.null(model$eta)) out[, cols] <- model$eta[, cols]
    out
  })
  jump <- function(lambda_component_n, event) {
    m <- mark(component = component_of[event])
    count <<- count + 1L
    drawn[count] <<- m
    out <- unit[[event]] * (m - 1)
    if (is.null(impact)) out
    else out + impact(lambda_component_n = lambda_component_n, event = event)
  }
  simulate <- simulation_routine(model, NULL, jump)
  function(state, N, Nc, inter_arrival, type, mark, continued = FALSE) {
    drawn <<- numeric(length(inter_arrival))
    count <<- 0L
    with_drawn_marks(simulate(state, N, Nc, inter_arrival, type, mark, continued), drawn)
  }
}

# A routine result with the marks drawn for its events (rows 2, 3, ...) and
# the running sums of marks per component that go with them.
with_drawn_marks <- function(res, drawn) {
  g <- res$generated
  if (g < 2L) return(res)
  rows <- seq.int(2L, g)
  events <- g - 1L
  res$mark[rows] <- drawn[seq_len(events)]
  add <- matrix(0, events, ncol(res$Nc))
  add[cbind(seq_len(events), res$type[rows])] <- drawn[seq_len(events)]
  sums <- matrix(apply(add, 2L, cumsum), events)
  res$Nc[rows, ] <- sums + rep(res$Nc[1L, ], each = events)
  res
}

# A mark function of one argument `component` that draws each event's mark
# from the marks `marks[[i]]` of its component i (1 for a component with
# none).
component_mark_sampler <- function(marks) {
  function(component) {
    own <- marks[[component]]
    if (!length(own)) 1 else own[sample.int(length(own), 1L)]
  }
}

# The mean mark of each component's events, by which the growth of a model
# with mark effects is judged: 1 without mark effects or a mark function;
# for a mark function, the mean of a few of its draws (of each component's,
# for a function of the component), taken from a fixed seed so that the
# simulation's random stream is untouched.
probed_mark_means <- function(model, mark, draws = 16L) {
  K <- model$K
  if (is.null(model$eta) || is.null(mark)) return(rep(1, K))
  mark <- checked_mark(mark)
  with_fixed_seed(1L, {
    if (takes_component(mark))
      vapply(seq_len(K), function(i) mean(vapply(seq_len(draws), function(k) mark(i), 0)), 0)
    else rep(mean(vapply(seq_len(draws), function(k) mark(), 0)), K)
  })
}
