// SPDX-License-Identifier: GPL-3.0-or-later
// The modal results of the program's dialogs, numbered as the forms library numbers them.
#pragma once

namespace zuk {

inline constexpr int mrOk = 1;     // "Rename File And Write Tags"
inline constexpr int mrCancel = 2;  // "OK, Thanks", or a dialog closed by its close box
inline constexpr int mrRetry = 4;  // "Wrong! Delete Bad Tags And Rescan"
inline constexpr int mrYes = 6;    // "Add To Context Menu"
inline constexpr int mrNo = 7;     // "Remove From Context Menu"

}  // namespace zuk
