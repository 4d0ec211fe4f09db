// SPDX-License-Identifier: MIT
#include "ipc/stored_data_channels.h"

#include <span>

#include "db/device_store.h"
#include "db/favorite_store.h"
#include "db/file_store.h"
#include "db/message_store.h"
#include "db/settings.h"
#include "db/transfer_store.h"
#include "ipc/db_channel.h"
#include "tray/tray_state.h"

namespace ombrelin::ipc {
namespace {

constexpr std::string_view kDeviceNameKey = "deviceName";

using db::Connection;

// Each element in order; the first failure ends the walk and is the outcome.
template <class Store>
Status store_each(std::span<const Json> elements, Store&& store) {
  for (const Json& element : elements) {
    if (auto stored = store(element); !stored) return stored;
  }
  return {};
}

std::span<const Json> elements_of(const Json& array) {
  return array.get_ref<const Json::array_t&>();
}

// A file record for the "filePath" of a transfer or transfer patch; the record then points at it.
// A failure is dropped: the record is stored without "fileId".
void prepare_file(Connection& db, Json& record) {
  const auto path = json_text(record, "filePath");
  if (!path) return;
  auto file_id = db::upsert_file_record(db, *path, json_text(record, "name"),
                                        json_text(record, "mimeType"), json_i64(record, "size"));
  if (file_id) record["fileId"] = std::move(*file_id);
}

// A text transfer points at the shared row of its content; any other at its file.
void prepare_transfer(Connection& db, Json& transfer) {
  if (json_text(transfer, "type") != "text") {
    prepare_file(db, transfer);
    return;
  }
  auto text_id = db::ensure_text_record(db, json_text(transfer, "content").value_or(""));
  if (text_id) transfer["textId"] = std::move(*text_id);
}

Status store_key_values(Connection& db, AppState& state, const Json& key_values) {
  for (const auto& [key, value] : key_values.items()) {
    if (!value.is_string()) continue;
    const std::string& text = value.get_ref<const std::string&>();
    if (auto stored = db::store_setting(db, key, text); !stored) return stored;
    db::note_setting_written(state, db, key);
    if (key == kDeviceNameKey) {
      if (auto named = set_own_device_name(state, text); !named) return named;
    }
  }
  return {};
}

// The pages' older browser-stored data, in a fixed order; a member that is missing or of another
// type is skipped. Nothing is undone when a write fails: what was stored before it stays, and a
// second run writes the same rows again.
Status migrate_from_local_storage(Connection& db, AppState& state, const Json& data) {
  const auto array_member = [&](std::string_view key) -> const Json* {
    if (!data.is_object()) return nullptr;
    const auto it = data.find(key);
    return it != data.end() && it->is_array() ? &*it : nullptr;
  };
  const auto store_list = [&](std::string_view key, auto store) -> Status {
    const Json* list = array_member(key);
    if (list == nullptr) return {};
    return store_each(elements_of(*list), [&](const Json& element) { return store(db, element); });
  };
  if (auto done = store_list("devices", db::upsert_device); !done) return done;
  if (auto done = store_list("transfers", db::upsert_transfer); !done) return done;
  if (auto done = store_list("favorites", db::upsert_favorite); !done) return done;
  if (auto done = store_list("groups", db::upsert_group); !done) return done;
  if (!data.is_object()) return {};
  if (const auto chats = data.find("chatMessages"); chats != data.end() && chats->is_object()) {
    for (const auto& [device_id, messages] : chats->items()) {
      if (!messages.is_array()) continue;
      if (auto done = db::upsert_messages(db, elements_of(messages)); !done) return done;
    }
  }
  if (const auto kv = data.find("kv"); kv != data.end() && kv->is_object()) {
    return store_key_values(db, state, *kv);
  }
  return {};
}

// Key/value writers keep the own device name in step once the connection is released.
Result<Json> after_key_value_write(AppState& state, std::string_view key, const Status& written,
                                   std::string_view new_name) {
  if (!written) return written.failure();
  if (key == kDeviceNameKey) {
    if (auto named = set_own_device_name(state, new_name); !named) return named.failure();
  }
  return Json(nullptr);
}

Result<Json> kv_get(Connection& db, Args& args) {
  auto stored = db::read_setting(db, arg_text(args, 0));
  if (!stored) return stored.failure();
  return *stored ? Json(std::move(**stored)) : Json(nullptr);
}

Result<Json> kv_set(ChannelContext& context, Args& args) {
  const std::string key = arg_text(args, 0);
  const std::string value = arg_text(args, 1);
  const Status written = context.state.db.with([&](Connection& db) -> Status {
    if (auto stored = db::store_setting(db, key, value); !stored) return stored;
    db::note_setting_written(context.state, db, key);
    return {};
  });
  return after_key_value_write(context.state, key, written, value);
}

Result<Json> kv_delete(ChannelContext& context, Args& args) {
  const std::string key = arg_text(args, 0);
  const Status deleted = context.state.db.with([&](Connection& db) -> Status {
    if (auto gone = db::delete_setting(db, key); !gone) return gone;
    db::note_setting_written(context.state, db, key);
    return {};
  });
  return after_key_value_write(context.state, key, deleted, "");
}

void add_key_value_channels(ChannelTable& table) {
  table.add("db:kv:get", db_reader(kv_get));
  table.add("db:kv:set", kv_set);
  table.add("db:kv:delete", kv_delete);
}

void add_device_channels(ChannelTable& table) {
  table.add("db:devices:getAll",
            db_reader([](Connection& db, Args&) { return db::list_devices(db); }));
  table.add("db:devices:upsert", db_writer([](Connection& db, Args& args) {
              return db::upsert_device(db, take_first_arg(args));
            }));
  table.add("db:devices:upsertBatch", db_writer([](Connection& db, Args& args) {
              return store_each(arg_list(args, 0),
                                [&](const Json& device) { return db::upsert_device(db, device); });
            }));
  table.add("db:devices:delete", db_writer([](Connection& db, Args& args) {
              return db::delete_device(db, arg_text(args, 0));
            }));
  table.add("db:devices:updateName", db_writer([](Connection& db, Args& args) {
              return db::update_device_name(db, arg_text(args, 0), arg_text(args, 1));
            }));
  table.add("db:devices:updateStatus", db_writer([](Connection& db, Args& args) {
              std::optional<std::string> address;
              if (args.size() > 2 && args[2].is_string()) address = args[2].get<std::string>();
              return db::update_device_status(db, arg_text(args, 0), arg_text(args, 1), address);
            }));
}

void add_chat_channels(ChannelTable& table) {
  table.add("db:chat:getAll",
            db_reader([](Connection& db, Args&) { return db::list_messages(db); }));
  table.add("db:chat:getByDevice", db_reader([](Connection& db, Args& args) {
              return db::list_device_messages(db, arg_text(args, 0));
            }));
  table.add("db:chat:addMessage", db_writer([](Connection& db, Args& args) {
              return db::upsert_message(db, take_first_arg(args));
            }));
  table.add("db:chat:addMessages", db_writer([](Connection& db, Args& args) {
              return db::upsert_messages(db, arg_list(args, 0));
            }));
  table.add("db:chat:updateMessage", db_writer([](Connection& db, Args& args) {
              return db::update_message(db, arg_text(args, 0), arg_value(args, 1));
            }));
  table.add("db:chat:deleteMessage", db_writer([](Connection& db, Args& args) {
              return db::delete_message(db, arg_text(args, 0));
            }));
  table.add("db:chat:clearDevice", db_writer([](Connection& db, Args& args) {
              return db::clear_device_messages(db, arg_text(args, 0));
            }));
  table.add("db:chat:clearAll",
            db_writer([](Connection& db, Args&) { return db::clear_messages(db); }));
  table.add("db:files:update", db_writer([](Connection& db, Args& args) {
              return db::update_file_by_path(db, take_first_arg(args));
            }));
}

void add_transfer_channels(ChannelTable& table) {
  table.add("db:transfers:getAll",
            db_reader([](Connection& db, Args&) { return db::list_transfers(db); }));
  table.add("db:transfers:add", db_writer([](Connection& db, Args& args) {
              Json transfer = take_first_arg(args);
              prepare_transfer(db, transfer);
              return db::upsert_transfer(db, transfer);
            }));
  table.add("db:transfers:update", db_writer([](Connection& db, Args& args) {
              Json patch = arg_value(args, 1);
              prepare_file(db, patch);
              return db::update_transfer(db, arg_text(args, 0), patch);
            }));
  table.add("db:transfers:delete", db_writer([](Connection& db, Args& args) {
              return db::delete_transfer(db, arg_text(args, 0));
            }));
  table.add("db:transfers:clearDevice", db_writer([](Connection& db, Args& args) {
              return db::clear_device_transfers(db, arg_text(args, 0));
            }));
  table.add("db:transfers:clearCompleted",
            db_writer([](Connection& db, Args&) { return db::clear_completed_transfers(db); }));
  table.add("db:transfers:clearAll",
            db_writer([](Connection& db, Args&) { return db::clear_transfers(db); }));
}

void add_favorite_channels(ChannelTable& table) {
  table.add("db:favorites:getAll",
            db_reader([](Connection& db, Args&) { return db::list_favorites(db); }));
  table.add("db:favorites:add", db_writer([](Connection& db, Args& args) {
              return db::upsert_favorite(db, take_first_arg(args));
            }));
  table.add("db:favorites:update", db_writer([](Connection& db, Args& args) {
              return db::update_favorite(db, arg_text(args, 0), arg_value(args, 1));
            }));
  table.add("db:favorites:delete", db_writer([](Connection& db, Args& args) {
              return db::delete_favorite(db, arg_text(args, 0));
            }));
  table.add("db:groups:getAll",
            db_reader([](Connection& db, Args&) { return db::list_groups(db); }));
  table.add("db:groups:add", db_writer([](Connection& db, Args& args) {
              return db::upsert_group(db, take_first_arg(args));
            }));
  table.add("db:groups:update", db_writer([](Connection& db, Args& args) {
              return db::update_group(db, arg_text(args, 0), arg_value(args, 1));
            }));
  table.add("db:groups:delete", db_writer([](Connection& db, Args& args) {
              return db::delete_group(db, arg_text(args, 0));
            }));
}

// One hold of the connection for the whole import; the device name is set while it is held, the
// database lock being the first of the two.
Result<Json> migrate(ChannelContext& context, Args& args) {
  const Json data = arg_value(args, 0);
  const Status done = context.state.db.with(
      [&](Connection& db) { return migrate_from_local_storage(db, context.state, data); });
  if (!done) return done.failure();
  return Json(nullptr);
}

}  // namespace

Status set_own_device_name(AppState& state, std::string_view stored_name) {
  auto name = state.device_name.write();
  if (!name) return name.failure();
  **name = tray::resolve_device_name(stored_name);
  return {};
}

void add_stored_data_channels(ChannelTable& table) {
  add_key_value_channels(table);
  add_device_channels(table);
  add_chat_channels(table);
  add_transfer_channels(table);
  add_favorite_channels(table);
  table.add("db:migrate:fromLocalStorage", migrate);
}

}  // namespace ombrelin::ipc
