c Two director tilt angles of an ordered nitroxide, calculated without data
c and written as the known spectra of the series fit (a smaller basis keeps
c the tilted calculations fast).
read nitroxide.cmd
let lemx lomx = 4 3
let c20 = 2.0
series psi 0 90
fit
write series-psi0.txt series-psi90.txt
