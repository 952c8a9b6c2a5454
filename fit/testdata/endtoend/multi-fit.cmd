c Two sites and two tilt angles: both rates and the potential of the slow
c site from displaced values; the data are normalized and every spectrum
c gets its own scale factors.
read nitroxide.cmd
let lemx lomx = 4 3
sites 2
let rbar(1) = 7.2
let c20(1) = 1.7
let rbar(2) = 8.9
series psi 0 90
data multi-psi0 noshift
data multi-psi90 noshift
vary rbar(1) fdstep 1e-3 c20(1) fdstep 1e-3 rbar(2) fdstep 1e-3
fit maxitr 30
parms multi-fitted.cmd
fit maxitr 0
