c A nitroxide spin label (14N, I = 1): magnetic tensors, line widths, field sweep
c and a small basis; the sessions of the user guide start from it.
let in2 = 2
let gxx gyy gzz = 2.0089 2.0061 2.0027
let axx ayy azz = 6 6 36
let rbar n nxy = 7.5 0 0
let gib0 = 1.0
let lb = 0.3
let lemx lomx kmx mmx ipnmx = 6 5 2 2 2
let jmx nmx imx = 0 0 0
let cgtol shiftr nstep = 1e-5 1.0 80
let b0 = 3400
let range = 100
let nfield = 128
