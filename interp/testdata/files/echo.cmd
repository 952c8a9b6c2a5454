c lines of a command file are echoed
echo from the file
echo off
echo not echoed itself
echo on
echo echoed again
