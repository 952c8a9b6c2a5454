c Two populations of the label, a slow one (rbar 7.0) and a fast one (8.7),
c calculated without data; the guide's script adds noise to make the data.
read label.cmd
sites 2
let rbar(1) = 7.0
let rbar(2) = 8.7
fit
write twosite.txt
