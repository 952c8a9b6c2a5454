c Series fit: one rate and one potential shared by both tilts, from displaced
c values; both spectra in one stacked figure.
read label.cmd
let rbar = 7.8
let c20 = 1.5
series psi 0 90
data series-psi0
data series-psi90
vary rbar fdstep 1e-3 c20 fdstep 1e-3
fit maxitr 30
plot series-fit stacked
