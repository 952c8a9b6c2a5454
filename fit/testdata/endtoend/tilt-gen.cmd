c Two director tilt angles of an ordered nitroxide in the larger basis of
c nitroxide.cmd, calculated without data: the known spectra of the
c three-parameter series fit.
read nitroxide.cmd
let c20 = 2.0
series psi 0 90
fit
write tilt-psi0.txt tilt-psi90.txt
