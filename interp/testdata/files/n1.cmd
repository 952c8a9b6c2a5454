echo in n1
read n2.cmd
echo back in n1
