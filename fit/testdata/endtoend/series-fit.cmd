c Series fit: the rate and the ordering potential are shared by both tilt
c angles; the fit starts from displaced values.
read nitroxide.cmd
let lemx lomx = 4 3
let rbar = 7.65
let c20 = 1.8
series psi 0 90
data series-psi0 noshift
data series-psi90 noshift
vary rbar fdstep 1e-3 c20 fdstep 1e-3
fit maxitr 30
parms series-fitted.cmd
fit maxitr 0
