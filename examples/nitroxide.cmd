c Nitroxide spin label (14N, I = 1) in slow rotational diffusion: magnetic tensors,
c tensor forms and their conversion, and the choice of the parameters to fit.
c Run it with:  kivo < nitroxide.cmd   (or READ nitroxide.cmd at the KIVO> prompt)
echo g and hyperfine (gauss) tensors of a doxyl nitroxide
let in2 = 2
let gxx gyy gzz = 2.0089 2.0061 2.0027
let axx ayy azz = 5.6 5.6 33.8
echo line widths (gauss) and the field sweep
let wxx wyy wzz = 0.5 0.5 0.5
let b0 = 3400
let range = 100
let nfield = 256
echo diffusion: mean log10 rate (1/s) and the anisotropy of the log rates
let rbar n = log 1.0e8 0.5
echo g as mean, anisotropy and rhombicity
spherical g
echo diffusion tensor as principal values, and back
cartesian r
spherical r
echo hyperfine tensor in axial form (perpendicular, parallel)
axial a
echo orienting potential (units of kT)
let c20 = 1.5
echo fit the mean rate, the potential and the line width
vary rbar c20
vary wxx fdstep 1e-3
echo a varied tensor keeps its form
axial r
fix c20
vary c20 scale 0.5
