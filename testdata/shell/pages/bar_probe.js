// Stands in for the title bar: keeps every pushed state.
window.pushes = [];
window.tavroBar = {
  apply(state) {
    window.pushes.push(state);
  },
};

// Calls a command and keeps its outcome under `key`: "ok {json}" or "err {text}".
window.outcomes = {};
window.probeCall = (key, command, args) => {
  window.tavroIpc.invoke(command, args).then(
    (value) => { window.outcomes[key] = 'ok ' + JSON.stringify(value); },
    (error) => { window.outcomes[key] = 'err ' + (typeof error === 'string' ? error : JSON.stringify(error)); });
};
