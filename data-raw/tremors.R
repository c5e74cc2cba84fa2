# Makes data/tremors.rda: a simulated bivariate catalogue with marks, small
# enough for examples that must run everywhere.  Run from the package root
# with the package installed:  Rscript data-raw/tremors.R
library(vortelle)
truth <- hawkes(mu = c(0.2, 0.1),
                alpha = matrix(c(0.3, 0.1, 0.2, 0.35), 2),
                beta = matrix(c(1.2, 0.6, 1.2, 0.6), 2),
                eta = matrix(c(0.1, 0.05, 0.05, 0.1), 2))
set.seed(20240611)
path <- hsim(truth, horizon = 1000, mark = function() 1 + stats::rexp(1, 2))
tremors <- data.frame(time = round(path$time, 6), type = path$type,
                      mark = round(path$mark, 3))
attr(tremors, "start") <- 0
attr(tremors, "end") <- 1000
save(tremors, file = "data/tremors.rda", compress = "xz", version = 2)
