echo in n4
read n5.cmd
echo still in n4
