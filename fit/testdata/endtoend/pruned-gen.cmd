c The ordered nitroxide in the full basis, calculated without data: the
c known spectrum of the fit with the basis that morda pruned.
read nitroxide.cmd
let c20 = 2.0
fit
write pruned.txt
