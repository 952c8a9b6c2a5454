c Fit of a nitroxide spectrum: fit-nitroxide.dat was calculated by kivo itself
c for a label ordered by the potential a20 = 2.0 (kT) about a director along the
c field, rotating with rbar = 7.5, and 1 % Gaussian noise was added (see its
c comment lines). The fit starts from rbar = 7.8, a20 = 1.5 and finds the
c known values.
c Run it with:  cd examples && kivo < fit-nitroxide.cmd
echo magnetic tensors of the label (gauss) and the nuclear spin (14N, I = 1)
let in2 = 2
let gxx gyy gzz = 2.0089 2.0061 2.0027
let axx ayy azz = 6 6 36
echo start values: mean log10 rotation rate (1/s) and ordering potential (kT)
let rbar n nxy = 7.8 0 0
let a20 = 1.5
echo Gaussian and Lorentzian line widths (gauss), known here
let gib0 = 1.0
let lb = 0.3
echo basis set and tridiagonalisation
let lemx lomx kmx mmx ipnmx = 6 5 2 2 2
let jmx nmx imx = 0 0 0
let cgtol shiftr nstep = 1e-5 1.0 80
echo the spectrum to fit, centred at 3400 G
data fit-nitroxide
let b0 = 3400
echo fit the rate and the potential with difference steps of 0.1 %
vary rbar fdstep 1e-3 a20 fdstep 1e-3
fit maxitr 30
