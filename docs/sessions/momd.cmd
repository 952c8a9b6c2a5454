c An ordered label in a sample of randomly oriented domains (MOMD): the ordering
c potential c20 (kT) and the spectrum summed over 10 director orientations.
read label.cmd
let nfield = 256
let lemx lomx = 8 5
let c20 = 2.0
let nort = 10
fit
plot momd title MOMD: c20 = 2 kT, 10 director orientations
