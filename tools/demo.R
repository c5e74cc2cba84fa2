# A short tour of vortelle: simulate, evaluate and fit.
library(vortelle)
cat("vortelle", as.character(packageVersion("vortelle")), "\n")
