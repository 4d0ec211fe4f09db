// SPDX-License-Identifier: MIT
#include "db/schema.h"

#include "db/schema_sql.h"

namespace ombrelin::db {

// One transaction, so that a first start costs one commit and a failing batch leaves nothing half
// made.
Status init_schema(Connection& db) {
  auto transaction = Transaction::begin(db);
  if (!transaction) return transaction.failure();
  if (auto created = db.execute_batch(kSchemaSql); !created) return created;

  // A failed count is treated as "no version row yet"; a failed insert is dropped, as the tables
  // themselves are in place.
  bool has_version = false;
  if (auto count = db.prepare("SELECT COUNT(*) FROM schema_version")) {
    if (auto row = count->step(); row && *row) has_version = count->integer(0) != 0;
  }
  if (!has_version) (void)db.execute("INSERT INTO schema_version (version) VALUES (1)");
  return transaction->commit();
}

}  // namespace ombrelin::db
