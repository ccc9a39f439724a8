// Runs inside the module before it starts: a fixed time step asked for by
// the page (Module.fixedStep, seconds) reaches the plugin as FXZEV_FIXED_DT,
// the variable it reads once per process, as caldrift-render sets it.
Module['preRun'] = [].concat(Module['preRun'] || [], function () {
  if (Module['fixedStep'] > 0) ENV['FXZEV_FIXED_DT'] = String(Module['fixedStep']);
});
