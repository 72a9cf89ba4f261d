// SPDX-License-Identifier: GPL-3.0-or-later
// Registers ("add") or removes ("del") the context-menu verbs for this executable's own path.
#include "dialogs/cont_menu.h"

#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "add") == 0) {
    AddZukToContMenu();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "del") == 0) return DelZukFromContMenu() ? 0 : 1;
  return 2;
}
