// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/modal_hook.h"

namespace zuk {

namespace {
ModalHook& currentHook() {
  // A function-local static, so the program has a single hook, shared by every dialog.
  static ModalHook hook;
  return hook;
}
}  // namespace

void setModalHook(ModalHook hook) { currentHook() = std::move(hook); }

int showModal(QDialog& d) {
  // Result reset so a hook that returns d.result() without clicking yields 0, not a previous
  // showing's result.
  d.setResult(0);
  if (currentHook()) return currentHook()(d);
  return d.exec();
}

}  // namespace zuk
