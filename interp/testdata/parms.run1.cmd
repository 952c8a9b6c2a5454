series PSI =   0.00       45.0       90.0     
let B0( 1)=     0.000
let B0( 2)=     0.000
let B0( 3)=     0.000
let lb( 1)=  0.000
let lb( 2)=  0.000
let lb( 3)=  0.000
let psi( 1)=   0.000
let psi( 2)=  45.000
let psi( 3)=  90.000
let phase( 1)=   0.00
let phase( 2)=   0.00
let phase( 3)=   0.00

sites =  1

c    *** Parameters for site 1 ***

CARTESIAN  g
let gxx,gyy,gzz =  2.008900, 2.006100, 2.002700
CARTESIAN  A
let in2,Axx,Ayy,Azz =  2,   5.60,   5.60,  33.80
c          W
SPHERICAL  R
let Rbar,N,Nxy =   8.0000,  0.5000,  0.0000
c          D
let gib0,gib2 =  0.000,  0.000
let ipdf = 1
let ml , pml  =  1,  2.50    
let mxy, pmxy =  0,  0.00    
let mzz, pmzz =  0,  0.00    
let ist,djf =  1, 8.5000
let c20,c22,c40,c42,c44 =   1.500,  0.300,  0.000,  0.000,  0.000
let a20,a22,a40,a42,a44 =   0.200,  0.000,  0.000,  0.000,  0.000
let nort =   5
let b10,b20 =   0.000,  0.000
let oss =  0.1000
let betad =  30.00
let bag =   1.00
let lemx,lomx,kmn,kmx,mmn,mmx,ipnmx =  10,  9,  0,  6,  0,  2,  2
let jmx,nmx,imx =  10,  6,  0
let nstep,cgtol,shiftr,shifti =  300, 0.100E-04, 0.100E-02,  0.00    
