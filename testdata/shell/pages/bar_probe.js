// Stands in for the title bar: keeps every pushed state.
window.pushes = [];
window.tavroBar = {
  apply(state) {
    window.pushes.push(state);
  },
};
