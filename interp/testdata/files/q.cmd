echo in q
exit
echo never in q
