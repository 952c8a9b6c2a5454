c Only the spectrum along the field is measured: the fit of the rate, the
c potential and the width predicts the spectrum across the field (spectrum 2
c of the series, without data), which WRITE writes in the units of the data.
read nitroxide.cmd
let rbar = 7.8
let c20 = 1.5
let gib0 = 0.8
series psi 0 90
data series-psi0
vary rbar fdstep 1e-3 c20 fdstep 1e-3 gib0 fdstep 1e-3
fit maxitr 30
write predicted90.txt
