c Two-site fit: both rates from displaced values; the weights of the sites are
c fitted automatically. FIT PLOT draws data, fit, residual and both components.
read label.cmd
sites 2
let rbar(1) = 7.3
let rbar(2) = 8.4
data twosite noshift
vary rbar(1) fdstep 1e-3 rbar(2) fdstep 1e-3
fit maxitr 30 plot twosite-fit
