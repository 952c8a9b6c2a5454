c The ordered label in the full basis, the reference for the pruned one.
read label.cmd
let c20 = 2.0
fit
write full.dat
