# vortelle: multivariate Hawkes processes with exponential kernels.  The
# package help page is man/vortelle-package.Rd.
"_PACKAGE"
