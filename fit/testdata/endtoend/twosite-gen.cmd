c Two sites of the same label, a slow (rbar 7.0) and a fast one (rbar 8.7),
c calculated without data; the test weights their components.
read nitroxide.cmd
sites 2
let rbar(2) = 8.7
let rbar(1) = 7.0
fit
write twosite.txt
