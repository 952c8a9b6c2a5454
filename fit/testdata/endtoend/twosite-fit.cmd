c Two-site fit: both rates from displaced values, the scale factors of the
c sites fitted automatically.
read nitroxide.cmd
sites 2
let rbar(1) = 7.2
let rbar(2) = 8.5
data twosite noshift
vary rbar(1) fdstep 1e-3 rbar(2) fdstep 1e-3
fit maxitr 30
parms twosite-fitted.cmd
fit maxitr 0
