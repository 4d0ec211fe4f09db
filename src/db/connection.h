// SPDX-License-Identifier: MIT
#pragma once

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "state/result.h"

namespace ombrelin::db {

inline constexpr int kBusyTimeoutMs = 5000;

class Connection;

// One prepared statement with its values bound; finalized when it goes out of scope.
class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  // Steps to the next row: true when a row is ready, false when the rows are done.
  Result<bool> step();
  // Steps through every row, dropping them.
  Status run_to_end();
  // Makes the statement ready to run again and forgets its values.
  void reset();

  // Binds the values to ?1, ?2, ... in order.
  template <class... Args>
  Status bind_all(const Args&... args);

  int column_type(int index) const { return sqlite3_column_type(stmt_.get(), index); }
  std::string column_name(int index) const;
  std::string text(int index) const;
  std::int64_t integer(int index) const { return sqlite3_column_int64(stmt_.get(), index); }
  double real(int index) const { return sqlite3_column_double(stmt_.get(), index); }

  sqlite3_stmt* handle() const { return stmt_.get(); }

 private:
  friend class Connection;
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  Status check_bind(int rc) const;
  Status bind(int index, std::nullptr_t) const;
  Status bind(int index, std::string_view text) const;
  Status bind(int index, double number) const;
  template <std::integral Integer>
  Status bind(int index, Integer number) const {
    return check_bind(sqlite3_bind_int64(stmt_.get(), index, static_cast<sqlite3_int64>(number)));
  }
  template <class T>
  Status bind(int index, const std::optional<T>& value) const {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// Reads the columns of the current row with strict types; the first column that does not hold
// its type is remembered as the error, and later reads give empty values.
class RowReader {
 public:
  explicit RowReader(const Statement& stmt) : stmt_(stmt) {}

  std::string text(int index);
  std::optional<std::string> optional_text(int index);
  std::int64_t integer(int index);
  std::optional<std::int64_t> optional_integer(int index);
  double real(int index);

  bool ok() const { return !error_; }
  Failure failure() const { return *error_; }

 private:
  bool expect(int index, bool accepted);

  const Statement& stmt_;
  std::optional<Failure> error_;
};

// The program's SQLite connection. Not safe for concurrent use: callers serialise it.
class Connection {
 public:
  // Opens read-write, creating the file, with URI names, no per-connection mutex, extended
  // result codes and the busy timeout.
  static Result<Connection> open(const std::filesystem::path& path);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  // Runs several statements separated by semicolons; rows they return are dropped.
  Status execute_batch(std::string_view sql);

  template <class... Args>
  Result<Statement> prepare(std::string_view sql, const Args&... args);

  // Binds and steps a statement through all its rows. The statement is prepared once per
  // connection and kept for the next call with the same text, so a batch of rows written in a
  // loop prepares nothing again; it is reset and its values cleared after every run.
  template <class... Args>
  Status execute(std::string_view sql, const Args&... args);

  std::string error_text() const { return sqlite3_errmsg(db_.get()); }
  // Whether a transaction is open; SQLite ends one by itself after some failures.
  bool in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }
  sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Connection(sqlite3* db) : db_(db) {}

  Result<Statement> prepare_unbound(std::string_view sql);
  // The kept statement of `sql`, prepared on first use.
  Result<Statement*> kept_statement(std::string_view sql);

  std::unique_ptr<sqlite3, Closer> db_;
  // Declared after the handle, so the statements are finalized before it closes.
  std::map<std::string, Statement, std::less<>> kept_;
};

// The program's own database: creates its folder private to the user (0700) and the file readable
// by the user only (0600), then opens it. Failures to prepare the folder or file show in the open.
Result<Connection> open_private_database(const std::filesystem::path& path);

// BEGIN IMMEDIATE on creation; rolls back unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Connection& db) : db_(&db) {}
  Connection* db_;
};

// Runs `write` (a callable giving a Status) inside one BEGIN IMMEDIATE ... COMMIT, so that a batch
// of rows costs one commit. What `write` stored before it failed is committed all the same, and its
// failure is the outcome; a failed commit is the outcome when `write` succeeded.
template <class Write>
Status in_one_transaction(Connection& db, Write&& write) {
  auto transaction = Transaction::begin(db);
  if (!transaction) return transaction.failure();
  const Status written = write();
  const Status committed = transaction->commit();
  return written ? committed : written;
}

template <class... Args>
Status Statement::bind_all(const Args&... args) {
  int index = 0;
  Status bound;
  ((bound ? (bound = bind(++index, args), 0) : 0), ...);
  return bound;
}

template <class... Args>
Result<Statement> Connection::prepare(std::string_view sql, const Args&... args) {
  auto stmt = prepare_unbound(sql);
  if (!stmt) return stmt;
  if (auto bound = stmt->bind_all(args...); !bound) return bound.failure();
  return stmt;
}

template <class... Args>
Status Connection::execute(std::string_view sql, const Args&... args) {
  auto kept = kept_statement(sql);
  if (!kept) return kept.failure();
  Statement& stmt = **kept;
  Status done = stmt.bind_all(args...);
  if (done) done = stmt.run_to_end();
  stmt.reset();
  return done;
}

}  // namespace ombrelin::db
