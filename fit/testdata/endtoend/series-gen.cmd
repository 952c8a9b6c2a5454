c Two director tilt angles of an ordered nitroxide, calculated without data
c and written as the known spectra of the series fit.
read nitroxide.cmd
let c20 = 2.0
series psi 0 90
fit
write series-psi0.txt series-psi90.txt
