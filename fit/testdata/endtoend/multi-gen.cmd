c Two sites at two director tilt angles: an ordered slow site (rbar 7.0,
c c20 2) and a fast site without order (rbar 8.7), calculated without data;
c the test weights their components.
read nitroxide.cmd
let lemx lomx = 4 3
sites 2
let rbar(1) = 7.0
let c20(1) = 2.0
let rbar(2) = 8.7
series psi 0 90
fit
write multi-psi0.txt multi-psi90.txt
