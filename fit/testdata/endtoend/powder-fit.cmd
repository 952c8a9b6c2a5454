c Powder fit of the rate and the potential from displaced values; the
c 256 measured points are splined onto 128.
read nitroxide.cmd
let lemx lomx = 4 3
let nort = 6
let rbar = 7.7
let c20 = 0.6
data powder nspline 128
vary rbar fdstep 1e-3 c20 fdstep 1e-3
fit maxitr 30
parms powder-fitted.cmd
fit maxitr 0
