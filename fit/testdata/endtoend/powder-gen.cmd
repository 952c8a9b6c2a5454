c A powder of ordered domains (MOMD): the spectrum of a nitroxide in an
c orienting potential (c20 1), summed over the director orientations,
c calculated without data on 256 points.
read nitroxide.cmd
let lemx lomx = 4 3
let nfield = 256
let c20 = 1.0
let nort = 6
fit
write powder.txt
