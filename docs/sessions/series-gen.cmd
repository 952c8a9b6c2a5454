c An oriented sample at two director tilts (psi 0 and 90 degrees), calculated
c without data; the guide's script adds noise to make the data.
read label.cmd
let c20 = 2.0
series psi 0 90
fit
write series-psi0.txt series-psi90.txt
