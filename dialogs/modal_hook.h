// SPDX-License-Identifier: GPL-3.0-or-later
// Showing a dialog modally, with a seam through which a test can answer it in place of the user.
#pragma once
#include <QDialog>
#include <functional>

namespace zuk {

// Called instead of the dialog's own modal loop; returns the modal result. It may click the
// dialog's buttons (they set the result through QDialog::done) and then return d.result().
using ModalHook = std::function<int(QDialog& d)>;

// Installs a hook (tests); an empty one restores the real modal loop.
void setModalHook(ModalHook hook);

// Shows `d` modally and returns its modal result (the hook's answer when one is installed).
int showModal(QDialog& d);

}  // namespace zuk
