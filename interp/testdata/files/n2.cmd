echo in n2
read nothere.cmd
echo still in n2
read n3.cmd
echo back in n2
