c From the rigid limit to fast motion: the label at four rotational rates
c (log10 of the rate in 1/s), calculated without data and plotted one by one.
c Slow motion needs the larger basis.
read label.cmd
let nfield = 256
let lemx lomx kmx mmx ipnmx = 14 9 6 6 2
let cgtol nstep = 1e-6 300
let rbar = 6
fit
plot rate-6 title rbar = 6: rotation at 10^6 per second
let rbar = 7
fit
plot rate-7 title rbar = 7: rotation at 10^7 per second
let rbar = 8
fit
plot rate-8 title rbar = 8: rotation at 10^8 per second
let rbar = 9
fit
plot rate-9 title rbar = 9: rotation at 10^9 per second
