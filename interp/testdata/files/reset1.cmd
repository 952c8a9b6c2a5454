echo off
log rlog
vary gyy
reset
echo never
