c The shipped example: fit the rate and the ordering potential to a measured
c (here: a calculated, noisy) spectrum, then plot data, fit and residual.
read fit-nitroxide.cmd
plot example-fit
