// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/recognizer/catalogue_meta.h"

#include <lmdb.h>

#include <stdexcept>

namespace zuk::recog::test {
namespace {

// Runs Change in one write transaction on the LMDB environment in Dir.
template <typename Change>
void change(const std::string& Dir, Change&& Do) {
  MDB_env* env = nullptr;
  // Turns any nonzero LMDB code into runtime_error with mdb_strerror's text, closing the
  // environment first. Do receives it so that its own calls fail the same way.
  auto need = [&](int rc) {
    if (rc != 0) {
      if (env) mdb_env_close(env);
      throw std::runtime_error(std::string("lmdb: ") + mdb_strerror(rc));
    }
  };
  need(mdb_env_create(&env));
  // Named tables can be opened only after the maximum count is set, and before mdb_env_open.
  need(mdb_env_set_maxdbs(env, 8));
  // Flags 0 open the environment in Dir read-write. 0644 applies to any files created.
  need(mdb_env_open(env, Dir.c_str(), 0, 0644));
  MDB_txn* txn = nullptr;
  need(mdb_txn_begin(env, nullptr, 0, &txn));
  Do(txn, need);
  // The commit is reached only when Do returns without throwing.
  need(mdb_txn_commit(txn));
  mdb_env_close(env);
}

}  // namespace

void setCatalogueMeta(const std::string& Dir, const std::string& Key, const std::string& Value) {
  change(Dir, [&](MDB_txn* txn, auto& need) {
    MDB_dbi meta = 0;
    // MDB_CREATE makes the meta table if it is absent. mdb_put with flags 0 replaces any value
    // already stored under Key.
    need(mdb_dbi_open(txn, "meta", MDB_CREATE, &meta));
    MDB_val k{Key.size(), const_cast<char*>(Key.data())}, v{Value.size(), const_cast<char*>(Value.data())};
    need(mdb_put(txn, meta, &k, &v, 0));
  });
}

void dropCatalogueTable(const std::string& Dir, const std::string& Table) {
  change(Dir, [&](MDB_txn* txn, auto& need) {
    MDB_dbi dbi = 0;
    // Without MDB_CREATE, opening a missing table fails and throws. A second argument of 1 deletes
    // the table itself, not just its records.
    need(mdb_dbi_open(txn, Table.c_str(), 0, &dbi));
    need(mdb_drop(txn, dbi, 1));
  });
}

void overwriteCatalogueRecord(const std::string& Dir, const std::string& Table, bool Last, const std::string& Bytes) {
  change(Dir, [&](MDB_txn* txn, auto& need) {
    MDB_dbi dbi = 0;
    need(mdb_dbi_open(txn, Table.c_str(), 0, &dbi));
    MDB_cursor* cursor = nullptr;
    need(mdb_cursor_open(txn, dbi, &cursor));
    MDB_val k{}, v{};
    // Positions on the first or last key in the table's order. The cursor is closed before the
    // result is checked, so an empty table (not found) throws with nothing left open. The found
    // key is then reused to replace that record's value.
    const int found = mdb_cursor_get(cursor, &k, &v, Last ? MDB_LAST : MDB_FIRST);
    mdb_cursor_close(cursor);
    need(found);
    v = MDB_val{Bytes.size(), const_cast<char*>(Bytes.data())};
    need(mdb_put(txn, dbi, &k, &v, 0));
  });
}

}  // namespace zuk::recog::test
