// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a catalogue's tables behind the store's back: catalogues of another fingerprint
// version or an earlier layout, as older or newer programs leave them, and damaged ones.
#pragma once
#include <string>

namespace zuk::recog::test {

// Sets Key to Value in the meta table of the LMDB environment in Dir (created when missing).
// Throws std::runtime_error on failure.
void setCatalogueMeta(const std::string& Dir, const std::string& Key, const std::string& Value);
// Deletes the table Table of the LMDB environment in Dir.
void dropCatalogueTable(const std::string& Dir, const std::string& Table);
// Overwrites the first record of the table Table (or its last) with Bytes.
void overwriteCatalogueRecord(const std::string& Dir, const std::string& Table, bool Last, const std::string& Bytes);

}  // namespace zuk::recog::test
