// tavro-hub-shell: the desktop shell of the counter PC.
#include "apps/shell/gui/shell.hpp"

int main() {
  tavro_hub::run();
}
