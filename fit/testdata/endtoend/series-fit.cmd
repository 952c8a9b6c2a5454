c Series fit of the rate, the ordering potential and the Gaussian width,
c shared by both tilt angles, from displaced values.
read nitroxide.cmd
let rbar = 7.8
let c20 = 1.5
let gib0 = 0.8
series psi 0 90
data series-psi0
data series-psi90
vary rbar fdstep 1e-3 c20 fdstep 1e-3 gib0 fdstep 1e-3
fit maxitr 30
parms series-fitted.cmd
fit maxitr 0
