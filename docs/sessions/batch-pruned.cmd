c The pruned basis of morda (nitro.ind) attached to the site; the full-basis
c spectrum is loaded as data and one calculation compares the two.
read label.cmd
let c20 = 2.0
basis nitro
assign 1
data full noshift
fit maxitr 0 plot pruned
