c The main job: the fit of the measured TEMPO spectrum (examples/fit-tempo.cmd);
c its FIT draws data, fit and residual into fit-tempo.svg.
read fit-tempo.cmd
