c Fit with the pruned basis of morda (prune.ind) assigned to the site, from
c displaced values.
read nitroxide.cmd
let rbar = 7.8
let c20 = 1.5
basis prune
assign 1
data pruned noshift
vary rbar fdstep 1e-3 c20 fdstep 1e-3
fit maxitr 30
status basis
