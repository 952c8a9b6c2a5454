echo in n3
call n4.cmd
echo back in n3
