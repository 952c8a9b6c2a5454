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

sites =  2

c    *** Parameters for site 1 ***

CARTESIAN  g(1)
let gxx(1),gyy(1),gzz(1) =  2.008900, 2.006100, 2.002700
CARTESIAN  A(1)
let in2(1),Axx(1),Ayy(1),Azz(1) =  2,   5.60,   5.60,  33.80
c          W(1)
SPHERICAL  R(1)
let Rbar(1),N(1),Nxy(1) =   8.0000,  0.5000,  0.0000
c          D(1)
let gib0(1),gib2(1) =  0.000,  0.000
let ipdf(1) = 1
let ml (1), pml (1) =  1,  2.50    
let mxy(1), pmxy(1) =  0,  0.00    
let mzz(1), pmzz(1) =  0,  0.00    
let ist(1),djf(1) =  1, 8.5000
let c20(1),c22(1),c40(1),c42(1),c44(1) =   1.500,  0.300,  0.000,  0.000,  0.000
let a20(1),a22(1),a40(1),a42(1),a44(1) =   0.200,  0.000,  0.000,  0.000,  0.000
let nort(1) =   5
let b10(1),b20(1) =   0.000,  0.000
let oss(1) =  0.1000
let betad(1) =  30.00
let bag(1) =   1.00
let lemx(1),lomx(1),kmn(1) =  10,  9,  0
let kmx(1),mmn(1),mmx(1),ipnmx(1) =   6,  0,  2,  2
let jmx(1),nmx(1),imx(1) =  10,  6,  0
let nstep(1),cgtol(1) =  300, 0.100E-04
let shiftr(1),shifti(1) =  0.100E-02,  0.00    

c    *** Parameters for site 2 ***

SPHERICAL  g(2)
let g1(2),g2(2),g3(2) =  2.006000,-0.004000, 0.002000
CARTESIAN  A(2)
let in2(2),Axx(2),Ayy(2),Azz(2) =  2,   5.60,   5.60,  33.80
AXIAL      W(2)
let Wprp(2),Wpll(2) =   0.500,  0.800
SPHERICAL  R(2)
let Rbar(2),N(2),Nxy(2) =   8.0000,  0.5000,  0.0000
c          D(2)
let gib0(2),gib2(2) =  0.000,  0.000
let ipdf(2) = 2
let djf(2),djfprp(2) =  7.5000, 8.5000
let c20(2),c22(2) =    123456.0    ,  0.300
let c40(2),c42(2),c44(2) =   0.000,  0.000,  0.000
let a20(2),a22(2),a40(2),a42(2),a44(2) =   0.200,  0.000,  0.000,  0.000,  0.000
let nort(2) =   5
let b10(2),b20(2) =   0.000,  0.000
let oss(2) =  0.1000
let betad(2) =  30.00
let bag(2) =   1.00
let lemx(2),lomx(2),kmn(2) =  10,  9,  0
let kmx(2),mmn(2),mmx(2),ipnmx(2) =   6,  0,  2,  2
let jmx(2),nmx(2),imx(2) =  10,  6,  0
let nstep(2),cgtol(2) =  300, 0.100E-04
let shiftr(2),shifti(2) =  0.100E-02,  0.00    
