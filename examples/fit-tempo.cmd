c Fit of a measured spectrum: TEMPO in solution, recorded on a cw X-band
c spectrometer (tempo.DSC/.DTA, licence in LICENSE-EPRpy). The file gives the
c field axis, the microwave frequency (B0 follows it and g0) and the 0.4 G
c field modulation, which the calculated spectrum takes into account.
c Fast motion: the mean rotation rate is held between 1e8 and 10^11.5 per
c second, so that it cannot run off into the motional-narrowing limit where
c the spectrum no longer depends on it.
c Run it with:  cd examples && kivo < fit-tempo.cmd
echo magnetic tensors of the label (g, and the 14N hyperfine in gauss)
let in2 = 2
let gxx gyy gzz = 2.0094 2.0061 2.0022
let axx ayy azz = 7.0 6.0 35.0
spherical a
echo start values: rotation, Gaussian and Lorentzian widths (gauss)
let rbar = 10
let gib0 = 1.0
let lb = 1.5
echo basis set for fast motion
let lemx lomx kmx mmx ipnmx = 8 7 4 4 2
let jmx nmx imx = 0 0 0
echo the measured spectrum, a straight baseline through 40 points at each end
data tempo.DSC bcmode 40
echo fit the mean hyperfine coupling, the rate and the two line widths
vary rbar min 8 max 11.5 fdstep 1e-3
vary a1 gib0 min 0 lb min 0
fit maxitr 40 maxfun 400 plot fit-tempo
