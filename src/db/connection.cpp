// SPDX-License-Identifier: MIT
#include "db/connection.h"

#include <climits>

#include "os/folders.h"

namespace ombrelin::db {
namespace {

// Wraps SQLite so that errors come back as results and handles are released by their owners. A
// Connection opens the file and prepares Statements, which are bound, stepped and read, with
// RowReader adding strict type checks on the current row. Statements keep a plain pointer to the
// connection's handle for error texts, so they should be used only while it is open. Transaction
// brackets writes and undoes them unless commit succeeds.
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// SQLite takes the length as an int, and a negative one would mean "read up to the terminator",
// which a string_view need not have. Hence the cap at INT_MAX.
int sql_length(std::string_view sql) {
  return sql.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(sql.size());
}

}  // namespace

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db_));
}

Status Statement::run_to_end() {
  while (true) {
    auto row = step();
    if (!row) return row.failure();
    if (!*row) return {};
  }
}

// Resetting alone keeps the bound values, so they are cleared separately. The return code of the
// reset only repeats the last step's error, which step has already reported.
void Statement::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

Status Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  return fail(sqlite3_errmsg(db_));
}

Status Statement::bind(int index, std::nullptr_t) const {
  return check_bind(sqlite3_bind_null(stmt_.get(), index));
}

// SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's string may be gone before
// the statement is stepped.
Status Statement::bind(int index, std::string_view text) const {
  return check_bind(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(),
                                        SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, double number) const {
  return check_bind(sqlite3_bind_double(stmt_.get(), index, number));
}

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_.get(), index);
  return name != nullptr ? name : "";
}

// The text is fetched before its size because fetching may convert the value and change its byte
// count. Using the size keeps embedded zero bytes.
std::string Statement::text(int index) const {
  const auto* bytes = sqlite3_column_text(stmt_.get(), index);
  const int size = sqlite3_column_bytes(stmt_.get(), index);
  if (bytes == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

// The first error sticks: later reads are refused without replacing it, so a caller can read a
// whole row and check ok() once at the end.
bool RowReader::expect(int index, bool accepted) {
  if (error_) return false;
  if (accepted) return true;
  error_ = fail(std::string("Invalid column type ") + type_name(stmt_.column_type(index)) +
                " at index: " + std::to_string(index) + ", name: " + stmt_.column_name(index));
  return false;
}

std::string RowReader::text(int index) {
  return expect(index, stmt_.column_type(index) == SQLITE_TEXT) ? stmt_.text(index) : "";
}

// NULL is no error here. After an earlier error the result is an empty string rather than nullopt,
// so check ok() before trusting it.
std::optional<std::string> RowReader::optional_text(int index) {
  if (!error_ && stmt_.column_type(index) == SQLITE_NULL) return std::nullopt;
  return text(index);
}

std::int64_t RowReader::integer(int index) {
  return expect(index, stmt_.column_type(index) == SQLITE_INTEGER) ? stmt_.integer(index) : 0;
}

std::optional<std::int64_t> RowReader::optional_integer(int index) {
  if (!error_ && stmt_.column_type(index) == SQLITE_NULL) return std::nullopt;
  return integer(index);
}

// Integers are accepted too, so a stored 3 reads as 3.0; text and NULL are errors.
double RowReader::real(int index) {
  const int type = stmt_.column_type(index);
  if (!expect(index, type == SQLITE_FLOAT || type == SQLITE_INTEGER)) return 0;
  return type == SQLITE_INTEGER ? static_cast<double>(stmt_.integer(index)) : stmt_.real(index);
}

Result<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Owned before the code is checked, because SQLite usually hands out a handle even when opening
  // fails, and it must be closed.
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    return fail(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return connection;
}

Result<Connection> open_private_database(const std::filesystem::path& path) {
  (void)os::create_private_dir(path.parent_path());
  (void)os::make_private_file(path);
  return Connection::open(path);
}

Status Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated string.
  const std::string text(sql);
  char* message = nullptr;
  // Execution stops at the first failing statement; the effects of earlier ones stay unless a
  // surrounding transaction is rolled back.
  const int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // Copied before SQLite's own message buffer is freed.
  std::string error = message != nullptr ? message : error_text();
  sqlite3_free(message);
  return fail(std::move(error));
}

Result<Statement> Connection::prepare_unbound(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), sql_length(sql), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(error_text());
  }
  return Statement(db_.get(), stmt);
}

// The pointer leads into the map: adding entries leaves it valid, but clearing the map does not,
// so use it before asking for another statement.
Result<Statement*> Connection::kept_statement(std::string_view sql) {
  if (const auto it = kept_.find(sql); it != kept_.end()) return &it->second;
  // The program runs a fixed set of statement texts; a caller with texts of its own cannot make
  // the connection keep more than this many.
  constexpr std::size_t kMostKept = 128;
  // With 128 texts kept, a new one drops them all and the map starts again from one.
  if (kept_.size() >= kMostKept) kept_.clear();
  auto prepared = prepare_unbound(sql);
  if (!prepared) return prepared.failure();
  return &kept_.emplace(std::string(sql), std::move(*prepared)).first->second;
}

// IMMEDIATE takes the write lock now, so a competing writer shows up here, after the busy timeout,
// instead of halfway through the writes.
Result<Transaction> Transaction::begin(Connection& db) {
  if (auto begun = db.execute_batch("BEGIN IMMEDIATE"); !begun) return begun.failure();
  return Transaction(db);
}

Transaction::~Transaction() {
  if (db_ != nullptr) (void)db_->execute_batch("ROLLBACK");
}

Status Transaction::commit() {
  auto committed = db_->execute_batch("COMMIT");
  // On failure the pointer stays, so the destructor still rolls back. After a success commit must
  // not be called again.
  if (committed) db_ = nullptr;
  return committed;
}

}  // namespace ombrelin::db
