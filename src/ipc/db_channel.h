// SPDX-License-Identifier: MIT
#pragma once

#include <utility>

#include "db/connection.h"
#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// The frame of a channel that works on the database: `AppState.db` is held for the whole of the
// work, a poisoned lock fails the command before anything is written, and a failing query fails
// the command with its text.

// `work` (Connection&, Args&) -> Status; the channel replies null.
template <class Work>
Channel db_writer(Work work) {
  return [work = std::move(work)](ChannelContext& context, Args& args) -> Result<Json> {
    const Status done =
        context.state.db.with([&](db::Connection& db) -> Status { return work(db, args); });
    if (!done) return done.failure();
    return Json(nullptr);
  };
}

// `read` (Connection&, Args&) -> Result<Json>; the channel replies with what it gives.
template <class Read>
Channel db_reader(Read read) {
  return [read = std::move(read)](ChannelContext& context, Args& args) -> Result<Json> {
    return context.state.db.with(
        [&](db::Connection& db) -> Result<Json> { return read(db, args); });
  };
}

// A reader of whole tables: `read` (Connection&, Args&) -> Result<Rows> copies the rows out while
// `AppState.db` is held, and `reply` (Rows) -> Json makes the reply of them once it is free again,
// so other work on the connection waits for the query alone.
template <class Read, class Reply>
Channel rows_reader(Read read, Reply reply) {
  return [read = std::move(read), reply = std::move(reply)](ChannelContext& context,
                                                            Args& args) -> Result<Json> {
    auto rows = context.state.db.with([&](db::Connection& db) { return read(db, args); });
    if (!rows) return rows.failure();
    return reply(std::move(*rows));
  };
}

}  // namespace ombrelin::ipc
