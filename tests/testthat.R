library(testthat)
library(vortelle)
test_check("vortelle")
